// stats, events, info and verify: what a store holds, summed up, and whether it is sound.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>
#include <vector>

#include "COutput.h"
#include "CReadStore.h"
#include "CSqliteStmt.h"
#include "CTablePrinter.h"
#include "LogDictionaries.h"
#include "LogEntryFields.h"
#include "ReadRunners.h"
#include "StoreSummary.h"
#include "ToolError.h"
#include "ToolText.h"
#include "ToolTime.h"

namespace logdb_tool {

namespace {

// A histogram fills the buckets between its first and last one up to this many; beyond, it shows
// only those that hold entries.
const size_t kMaxFilledBuckets = 2000;

// The share with one decimal: 1 of 3 gives "33.3%". A whole of 0 gives "0.0%" instead of a
// division by zero.
std::string Percent(long long nPart, long long nWhole) {
  char sz[32];
  std::snprintf(sz, sizeof(sz), "%.1f%%",
                nWhole > 0 ? 100.0 * static_cast<double>(nPart) / static_cast<double>(nWhole) : 0.0);
  return sz;
}

// A NULL column becomes an empty string. The text is fetched before its length because
// sqlite3_column_bytes then reports the size of that UTF-8 form, and the explicit length keeps any
// zero byte inside the value.
std::string Text(sqlite3_stmt* pStmt, int nCol) {
  const unsigned char* p = sqlite3_column_text(pStmt, nCol);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(pStmt, nCol)))
           : std::string();
}

// SQLite integers have 64 bits and dictionary codes are int. Without the range test, 4294967310
// would narrow to 14 on the usual platforms and show that event's name. Codes out of range give
// "", as unknown ones do.
std::string DictName(Dict dict, int64_t nCode) {
  if (nCode < INT32_MIN || nCode > INT32_MAX) return "";
  return CodeText(dict, static_cast<int>(nCode));
}

// Prints the nTop largest counts. Equal counts are ordered by name, since the hash map's own order
// is arbitrary and the output should not vary with it. Shares are of nTotal, so a shortened table
// adds up to less than 100%. nTop must not be negative, as it is cast to size_t; RunStats has
// already refused anything below 1.
void PrintRanked(COutput& out, const char* szTitle, const std::unordered_map<std::string, long long>& counts,
                 long long nTotal, int nTop) {
  std::vector<std::pair<std::string, long long>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::string title = szTitle;
  // The title is changed before the cut, while size() still tells how many names there were: 37
  // users with nTop 10 give "USER (top 10 of 37)".
  if (ranked.size() > static_cast<size_t>(nTop)) {
    title += " (top " + std::to_string(nTop) + " of " + std::to_string(ranked.size()) + ")";
    ranked.resize(static_cast<size_t>(nTop));
  }
  CTablePrinter table({{title}, {"ENTRIES", true, true}, {"SHARE", true, true}}, out.Width(), false, out);
  for (const auto& r : ranked)
    table.AddRow({r.first.empty() ? "(none)" : r.first, std::to_string(r.second), Percent(r.second, nTotal)});
  table.Finish();
  out.Write("\n");
}

// Unlike PrintRanked this shows each code that occurs, including those without a dictionary text.
// The map delivers codes in ascending order and the stable sort preserves that among equal counts.
void PrintCodes(COutput& out, const char* szTitle, Dict dict, const std::map<int64_t, long long>& counts,
                long long nTotal) {
  std::vector<std::pair<int64_t, long long>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  CTablePrinter table({{szTitle}, {"CODE", true, true}, {"ENTRIES", true, true}, {"SHARE", true, true}}, out.Width(),
                      false, out);
  for (const auto& r : ranked) {
    const std::string name = DictName(dict, r.first);
    table.AddRow({name.empty() ? "(not in the dictionary)" : name, std::to_string(r.first), std::to_string(r.second),
                  Percent(r.second, nTotal)});
  }
  table.Finish();
  out.Write("\n");
}

// Units are powers of 1024, and the exact count is kept beside the rounded one: 1536 gives "1.5 KB
// (1536 bytes)".
std::string Size(long long nBytes) {
  char sz[64];
  if (nBytes < 1024) {
    std::snprintf(sz, sizeof(sz), "%lld bytes", nBytes);
  } else if (nBytes < 1024 * 1024) {
    std::snprintf(sz, sizeof(sz), "%.1f KB (%lld bytes)", static_cast<double>(nBytes) / 1024.0, nBytes);
  } else {
    std::snprintf(sz, sizeof(sz), "%.1f MB (%lld bytes)", static_cast<double>(nBytes) / 1048576.0, nBytes);
  }
  return sz;
}

// Runs a statement that yields one row of integers; false when it yields none.
bool QueryInts(const CReadStore& store, const char* szSql, std::vector<int64_t>* pValues, std::vector<bool>* pNull) {
  Movrel::CSqliteStmt stmt;
  int rc = stmt.Prepare(store.Db(), szSql);
  if (rc != SQLITE_OK) store.Fail(rc, "reading failed");
  rc = sqlite3_step(stmt.get());
  // An empty result leaves both vectors as they were, so a caller that reads them without checking
  // the return value needs a query that yields a row, such as an aggregate.
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) store.Fail(rc, "reading failed");
  pValues->clear();
  pNull->clear();
  for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
    // sqlite3_column_int64 reads NULL as 0. The parallel flag in pNull is what tells a stored 0
    // from a missing value.
    pValues->push_back(sqlite3_column_int64(stmt.get(), i));
    pNull->push_back(sqlite3_column_type(stmt.get(), i) == SQLITE_NULL);
  }
  return true;
}

std::string PragmaText(const CReadStore& store, const char* szSql) {
  Movrel::CSqliteStmt stmt;
  if (stmt.Prepare(store.Db(), szSql) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_ROW) return "?";
  return Text(stmt.get(), 0);
}

}  // namespace

// Cuts a formatted time down to its day or hour. A 19-character text ending in 17:42:10 becomes 16
// characters ending in 17:00 by hour, or its first 10 characters by day. A text of another length
// has no known layout and is returned whole.
std::string BucketLabel(int64_t nTime, bool bByHour) {
  const std::string text = FormatTime(nTime);
  if (text.size() != 19) return text;
  return bByHour ? text.substr(0, 14) + "00" : text.substr(0, 10);
}

// The start of the bucket after the one nTime falls in, or -1 when the time cannot be broken down.
// The calendar functions do the carrying: 31 January 17:42 by day becomes day 32 at 00:00, which
// they read as 1 February; 23:50 by hour becomes hour 24, which is 00:00 of the next day.
int64_t NextBucket(int64_t nTime, bool bByHour) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(nTime);
  if ((IsUtc() ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) return -1;
  tm.tm_min = tm.tm_sec = 0;
  if (bByHour) {
    tm.tm_hour += 1;
  } else {
    tm.tm_hour = 0;
    tm.tm_mday += 1;
  }
  // -1 has mktime work out whether daylight saving applies at the new time. The flag copied from
  // nTime may be wrong on the far side of a clock change.
  tm.tm_isdst = -1;
  const std::time_t next = IsUtc() ? timegm(&tm) : std::mktime(&tm);
  // mktime returns -1 when it fails, and an hour that a clock change skips may resolve to a time
  // that is not later. A fixed step is taken then, so that a loop over buckets moves forward.
  return next <= t ? static_cast<int64_t>(t) + (bByHour ? 3600 : 86400) : static_cast<int64_t>(next);
}

// Reads all selected rows once into counters and prints only after the scan has ended. A failure
// during the scan therefore leaves no half-written report, and the pager is not started before
// there is something to show.
int RunStats(const std::string& path, const ReadFilter& filter, const StatsSettings& s) {
  if (s.nTop < 1) throw UsageError("--top must be at least 1");
  CReadStore store(path);
  store.Open();
  // One pass over the selected rows; the histogram is gathered per quarter hour (every time zone's
  // offset is a whole number of them) and folded into local hours or days afterwards.
  Movrel::CSqliteStmt stmt;
  // The column order here is the contract for the indexes 0 to 5 in the loop below; change both
  // together.
  const std::string sql =
      "SELECT nDecrInfo, nLogType, szUserName, szDevName, szDevID, nOperTime FROM main.ClientLog" + WhereSql(filter);
  int rc = stmt.Prepare(store.Db(), sql.c_str());
  if (rc != SQLITE_OK) store.Fail(rc, "the query failed");
  // The placeholders come from WhereSql, so the same filter must be bound here, before the first
  // step.
  if (BindFilter(stmt.get(), filter) < 0) store.Fail(SQLITE_ERROR, "the query failed");
  std::map<int64_t, long long> events, types;
  std::unordered_map<std::string, long long> users, devices;
  std::unordered_map<int64_t, long long> quarters;
  long long nTotal = 0;
  // Starting at the opposite extremes lets the first row set both. They are printed only when at
  // least one row was read.
  int64_t nFirst = INT64_MAX, nLastTime = INT64_MIN;
  std::string key;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    sqlite3_stmt* p = stmt.get();
    ++nTotal;
    ++events[sqlite3_column_int64(p, 0)];
    ++types[sqlite3_column_int64(p, 1)];
    const unsigned char* szUser = sqlite3_column_text(p, 2);
    // NULL and an empty name give the same empty key, so they are counted together and PrintRanked
    // shows them as "(none)". The string is reused from row to row to spare allocations.
    key.assign(szUser ? reinterpret_cast<const char*>(szUser) : "", szUser ? sqlite3_column_bytes(p, 2) : 0);
    ++users[key];
    const unsigned char* szDev = sqlite3_column_text(p, 3);
    int nCol = 3;
    // An entry without a device name is counted under its device id. nCol follows the choice,
    // because the length must be taken from the same column as the text. Entries with the same
    // device name count as one device, whatever their ids.
    if (szDev == nullptr || *szDev == '\0') {
      szDev = sqlite3_column_text(p, 4);
      nCol = 4;
    }
    key.assign(szDev ? reinterpret_cast<const char*>(szDev) : "", szDev ? sqlite3_column_bytes(p, nCol) : 0);
    ++devices[key];
    const int64_t nTime = sqlite3_column_int64(p, 5);
    nFirst = std::min(nFirst, nTime);
    nLastTime = std::max(nLastTime, nTime);
    // Rounds down for times before 1970 too, where plain division would round towards zero. -1
    // gives -((1 + 899) / 900) = -1 and -901 gives -2, while 1000 gives 1. Without it the quarters
    // on both sides of 1970 would merge into number 0.
    ++quarters[nTime >= 0 ? nTime / 900 : -((-nTime + 899) / 900)];
  }
  if (rc != SQLITE_DONE) store.Fail(rc, "stats stopped after " + std::to_string(nTotal) + " entries");

  COutput& out = COutput::Stdout();
  if (s.bPager) out.StartPager();
  if (nTotal == 0) {
    out.Write("No entries.\n");
    out.Finish();
    return kExitOk;
  }
  out.Write(std::to_string(nTotal) + (nTotal == 1 ? " entry" : " entries") + ", " + FormatTime(nFirst) + " to " +
            FormatTime(nLastTime) + (IsUtc() ? " UTC" : "") + "\n\n");
  PrintCodes(out, "EVENT", Dict::kEvent, events, nTotal);
  PrintCodes(out, "LOG TYPE", Dict::kLogType, types, nTotal);
  PrintRanked(out, "USER", users, nTotal, s.nTop);
  PrintRanked(out, "DEVICE", devices, nTotal, s.nTop);

  std::map<std::string, int64_t> starts;  // label -> bucket start, for quarters of the same bucket
  // Finds the earliest quarter hour with entries for each label. For a day with entries at 08:00
  // and 17:15 it is the one at 08:00. The quarters come in arbitrary order, hence the minimum.
  for (const auto& q : quarters) {
    const std::string label = BucketLabel(q.first * 900, s.bByHour);
    auto it = starts.find(label);
    if (it == starts.end()) it = starts.emplace(label, q.first * 900).first;
    it->second = std::min(it->second, q.first * 900);
  }
  std::map<std::string, long long> byLabel;
  // Up to four quarters add up to one hour. When the clocks go back, both passes of the repeated
  // hour have the same label and land in one row.
  for (const auto& q : quarters) byLabel[BucketLabel(q.first * 900, s.bByHour)] += q.second;
  std::vector<std::pair<std::string, long long>> rows(byLabel.begin(), byLabel.end());
  if (!starts.empty()) {
    // Fill the empty buckets between the first and the last, when there are not too many.
    std::vector<std::pair<std::string, long long>> filled;
    const std::string lastLabel = starts.rbegin()->first;
    // This is the first quarter with entries, not necessarily the start of its bucket. The label
    // is the same either way, and NextBucket moves to proper bucket starts from there.
    int64_t t = starts.begin()->second;
    bool bOk = true;
    for (size_t i = 0; bOk; ++i) {
      const std::string label = BucketLabel(t, s.bByHour);
      auto it = byLabel.find(label);
      // Skips a label that equals the previous one, so a step that stays within the same label
      // does not print its count twice.
      if (filled.empty() || filled.back().first != label)
        filled.emplace_back(label, it == byLabel.end() ? 0 : it->second);
      // Labels put the year first and have a fixed width, so comparing them as text compares them
      // in time. Using >= ends the walk even if a step passes over the last label.
      if (label >= lastLabel) break;
      // Giving up drops the filled list, and rows keeps only the buckets with entries. 90 days by
      // hour would be 2160 buckets, so the empty hours are left out there. A next start below 0,
      // whether a failure or a time before 1970, has the same effect.
      if (i >= kMaxFilledBuckets) bOk = false;
      t = NextBucket(t, s.bByHour);
      if (t < 0) bOk = false;
    }
    if (bOk) rows.swap(filled);
  }
  // Starting at 1 keeps the bar scaling below from ever dividing by zero.
  long long nMax = 1;
  for (const auto& r : rows) nMax = std::max(nMax, r.second);
  const size_t nLabel = s.bByHour ? 16 : 10;
  const size_t nCount = std::to_string(nMax).size();
  const size_t nWidth = out.Width() > 0 ? out.Width() : 80;
  // The bar gets what the label, the count and two gaps of two spaces leave. On 80 columns by day
  // with a largest count of 1234 that is 80 - 10 - 4 - 4 = 62. The sizes are unsigned, so the
  // comparison must come before the subtraction; a terminal that is too narrow gets a bar of 10.
  const size_t nBar = nWidth > nLabel + nCount + 4 ? nWidth - nLabel - nCount - 4 : 10;
  const bool bBlocks = TerminalTakesUtf8();
  out.Write(std::string(s.bByHour ? "PER HOUR" : "PER DAY") + (IsUtc() ? " (UTC)" : "") + "\n");
  for (const auto& r : rows) {
    std::string line = r.first;
    // A label returned whole by BucketLabel can be longer than nLabel. It gets no padding then, as
    // the unsigned difference would wrap around.
    line.append(nLabel > r.first.size() ? nLabel - r.first.size() : 0, ' ');
    std::string count = std::to_string(r.second);
    line += "  " + std::string(nCount - count.size(), ' ') + count + "  ";
    // The largest count fills the bar and the others are scaled and rounded: with 62 cells and a
    // maximum of 1234, 617 gives 31. A count of 5 would round to 0 but is given one cell, so that
    // a bucket with entries never looks empty.
    const size_t nCells =
        r.second == 0
            ? 0
            : std::max<size_t>(1, static_cast<size_t>(std::llround(static_cast<double>(r.second) * nBar / nMax)));
    for (size_t i = 0; i < nCells; ++i) line += bBlocks ? "\xE2\x96\x88" : "#";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.Write(line + "\n");
  }
  out.Finish();
  return kExitOk;
}

// Prints the dictionaries built into the program and opens no store, so it works without one and
// does not show what a particular file's dictionary tables hold.
int RunEvents(bool bPager) {
  COutput& out = COutput::Stdout();
  if (bPager) out.StartPager();
  struct Section {
    const char* szTitle;
    const Movrel::LogDictEntry* pRows;
    int nRows;
  };
  const Section sections[] = {
      {"EVENT", Movrel::kDecrInfoDict, Movrel::DictSize(Movrel::kDecrInfoDict)},
      {"LOG TYPE", Movrel::kLogTypeDict, Movrel::DictSize(Movrel::kLogTypeDict)},
      {"DEVICE TYPE", Movrel::kDevTypeDict, Movrel::DictSize(Movrel::kDevTypeDict)},
  };
  bool bFirst = true;
  for (const Section& section : sections) {
    if (!bFirst) out.Write("\n");
    bFirst = false;
    CTablePrinter table({{"CODE", true, true}, {section.szTitle}}, out.Width(), false, out);
    for (int i = 0; i < section.nRows; ++i) {
      table.AddRow(
          {std::to_string(section.pRows[i].nID), section.pRows[i].szText[0] ? section.pRows[i].szText : "(none)"});
    }
    table.Finish();
  }
  out.Finish();
  return kExitOk;
}

// Gathers label and value pairs without printing them, so the caller decides on the layout.
// bRanges adds the lowest and highest id and time, which take another query. The store must be
// open already.
std::vector<std::pair<std::string, std::string>> StoreInfoLines(const CReadStore& store, bool bRanges) {
  const std::string& path = store.Path();
  struct stat st {};
  stat(path.c_str(), &st);
  struct stat wal {};
  // SQLite keeps its write-ahead log beside the database under the same name plus "-wal". Its size
  // is given separately, since recent entries may still be there and not in the main file.
  const bool bWal = stat((path + "-wal").c_str(), &wal) == 0;
  std::vector<std::pair<std::string, std::string>> lines;
  lines.emplace_back("path", path);
  lines.emplace_back("size", Size(st.st_size) + (bWal ? ", write-ahead log " + Size(wal.st_size) : ""));
  lines.emplace_back("encryption", store.Keyed() ? "SQLCipher 3 format, 4 KB pages (opened with the configured key)" : "none");
  lines.emplace_back("journal mode", PragmaText(store, "PRAGMA main.journal_mode"));
  std::vector<int64_t> v;
  std::vector<bool> bNull;
  {
    std::vector<int64_t> size, count, freed;
    if (QueryInts(store, "PRAGMA main.page_size", &size, &bNull) &&
        QueryInts(store, "PRAGMA main.page_count", &count, &bNull) &&
        QueryInts(store, "PRAGMA main.freelist_count", &freed, &bNull)) {
      lines.emplace_back("pages", std::to_string(count[0]) + " of " + std::to_string(size[0]) + " bytes, " +
                                      std::to_string(freed[0]) + " free");
    }
  }
  // count(*) yields one row even for an empty table, so v[0] exists here.
  QueryInts(store, "SELECT count(*) FROM main.ClientLog", &v, &bNull);
  lines.emplace_back("entries", std::to_string(v[0]));
  // With no entries, min and max would be NULL and would read as id 0 and the time 0, so both
  // lines are skipped. The next query overwrites v, which is why the count is written out first.
  if (bRanges && v[0] > 0) {
    QueryInts(store, "SELECT min(nID), max(nID), min(nOperTime), max(nOperTime) FROM main.ClientLog", &v, &bNull);
    lines.emplace_back("ids", std::to_string(v[0]) + " to " + std::to_string(v[1]));
    lines.emplace_back("times", FormatTime(v[2]) + " to " + FormatTime(v[3]) + (IsUtc() ? " UTC" : ""));
  }
  lines.emplace_back("engine", std::string("SQLite ") + sqlite3_libversion());
  return lines;
}

int RunInfo(const std::string& path) {
  CReadStore store(path);
  store.Open();
  COutput& out = COutput::Stdout();
  for (const auto& l : StoreInfoLines(store)) {
    std::string line = l.first + ":";
    // Aligns the values at column 14. The longest label, "journal mode", takes 13 characters with
    // its colon. A label of more than 13 characters would make this unsigned subtraction wrap
    // around, so raise the 14 before adding one.
    line.append(14 - line.size(), ' ');
    out.Write(line + Printable(l.second) + "\n");
  }
  out.Finish();
  return kExitOk;
}

// Runs the checks in order and returns a result for each, good or bad. A failed check does not
// stop those after it; only the dictionary check depends on an earlier one, through tableSound.
std::vector<StoreCheck> CheckStore(const CReadStore& store) {
  std::vector<StoreCheck> checks;
  auto report = [&](bool bOk, const std::string& what, const std::string& detail = "") {
    checks.push_back({bOk, what, detail});
  };

  // The file's pages and indexes.
  {
    Movrel::CSqliteStmt stmt;
    // SQLite answers with a single row "ok" or with one row for each problem, here 20 at most.
    // Anything other than "ok" is collected into one detail text.
    int rc = stmt.Prepare(store.Db(), "PRAGMA main.integrity_check(20)");
    std::string problems;
    int nLines = 0;
    // If preparing failed there is no statement to step, and rc still holds that error. The test
    // after the loop then reports that the check could not run, not that it passed.
    while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      const std::string line = Text(stmt.get(), 0);
      if (line == "ok") continue;
      problems += (nLines++ ? "; " : "") + line;
    }
    if (rc != SQLITE_DONE) {
      report(false, "integrity check", "could not run: " + CReadStore::Reason(rc));
    } else {
      report(problems.empty(), "integrity check", problems);
    }
  }

  // The tables as the library makes them.
  struct Expected {
    const char* szTable;
    std::vector<std::pair<const char*, const char*>> columns;
  };
  std::vector<std::pair<const char*, const char*>> clientColumns;
  // The expected ClientLog columns come from the shared list, so a change there reaches this
  // check. The columns of the other tables are written out below, in table order, because they are
  // compared by position.
  for (const LogColumn& c : ClientLogColumns()) clientColumns.emplace_back(c.szName, c.szType);
  const std::vector<Expected> tables = {
      {"ClientLog", clientColumns},
      {"DevLog",
       {{"nID", "BIGINT"},
        {"szUserName", "varchar(64)"},
        {"nOperTime", "BIGINT"},
        {"nLogType", "INT"},
        {"szDecrInfo", "varchar(256)"},
        {"szDevID", "varchar(32)"},
        {"szDevName", "varchar(256)"},
        {"nDevType", "INT"},
        {"szChnlID", "varchar(32)"},
        {"szChnlName", "varchar(256)"},
        {"szNote", "varchar(256)"}}},
      {"logtype", {{"nID", "BIGINT"}, {"szLogType", "varchar(256)"}}},
      {"decrinfo", {{"nID", "BIGINT"}, {"szDecrInfo", "varchar(256)"}}},
      {"devtype", {{"nID", "BIGINT"}, {"szDevType", "varchar(256)"}}},
  };
  std::map<std::string, bool> tableSound;
  for (const Expected& t : tables) {
    Movrel::CSqliteStmt master;
    // SQLite ignores ASCII case in table names, so the look-up does as well. An index or a view
    // can carry the name too, which is why the type is read along with the statement.
    master.Prepare(store.Db(), "SELECT type, sql FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE");
    sqlite3_bind_text(master.get(), 1, t.szTable, -1, SQLITE_STATIC);
    int rc = sqlite3_step(master.get());
    const std::string what = std::string("table ") + t.szTable;
    if (rc != SQLITE_ROW) {
      report(false, what, rc == SQLITE_DONE ? "missing" : CReadStore::Reason(rc));
      continue;
    }
    const std::string type = Text(master.get(), 0);
    std::string sql = Text(master.get(), 1);
    for (char& c : sql) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // sqlite_master lists virtual tables with the type "table", so only the start of the creating
    // statement gives them away. The text was put in lower case for this, and 20 is the length of
    // the phrase compared.
    if (type != "table" || sql.compare(0, 20, "create virtual table") == 0) {
      report(false, what, "is a " + (type == "table" ? std::string("virtual table") : type) + ", not a plain table");
      continue;
    }
    std::vector<std::string> names, types;
    std::string detail;
    for (const LogColumnInfo& c : TableColumns(store.Db(), t.szTable, &rc)) {
      names.push_back(c.name);
      types.push_back(c.type);
      if (c.bGenerated) detail += (detail.empty() ? "" : "; ") + c.name + " is computed";
      if (c.bPrimaryKey && c.name != "nID") detail += (detail.empty() ? "" : "; ") + c.name + " is the primary key";
    }
    // TableColumns reports through rc, which can be judged only after its rows were taken. On an
    // error the partial column list is dropped, so that it is not reported as missing columns.
    if (rc != SQLITE_DONE) {
      report(false, what, "columns could not be read: " + CReadStore::Reason(rc));
      continue;
    }
    // Compares by position, up to the longer of the two lists. One column missing in the middle
    // therefore shows as several differences: if the third of five is gone, positions 3 and 4 do
    // not match and the fifth is reported as lacking. Names and types are compared without regard
    // to ASCII case.
    for (size_t i = 0; i < std::max(names.size(), t.columns.size()); ++i) {
      if (i >= names.size()) {
        detail += (detail.empty() ? "" : "; ") + std::string("lacks ") + t.columns[i].first;
      } else if (i >= t.columns.size()) {
        detail += (detail.empty() ? "" : "; ") + std::string("has the extra column ") + names[i];
      } else if (sqlite3_stricmp(names[i].c_str(), t.columns[i].first) != 0) {
        detail += (detail.empty() ? "" : "; ") + std::string("column ") + std::to_string(i + 1) + " is " + names[i] +
                  ", not " + t.columns[i].first;
      } else if (sqlite3_stricmp(types[i].c_str(), t.columns[i].second) != 0) {
        detail += (detail.empty() ? "" : "; ") + names[i] + " is " + (types[i].empty() ? "untyped" : types[i]) +
                  ", not " + t.columns[i].second;
      }
    }
    // The dictionary check below reads this. Tables that left the loop early have no entry.
    tableSound[t.szTable] = detail.empty();
    report(detail.empty(), what, detail);
  }

  // The dictionaries hold what the library seeds them with.
  struct Dictionary {
    const char* szTable;
    const char* szColumn;
    const Movrel::LogDictEntry* pRows;
    int nRows;
  };
  const Dictionary dicts[] = {
      {"logtype", "szLogType", Movrel::kLogTypeDict, Movrel::DictSize(Movrel::kLogTypeDict)},
      {"decrinfo", "szDecrInfo", Movrel::kDecrInfoDict, Movrel::DictSize(Movrel::kDecrInfoDict)},
      {"devtype", "szDevType", Movrel::kDevTypeDict, Movrel::DictSize(Movrel::kDevTypeDict)},
  };
  for (const Dictionary& d : dicts) {
    // A table with a wrong shape has been reported already, and its columns may not be there to
    // select. Looking up a table without an entry creates one with false, so missing tables are
    // skipped too.
    if (!tableSound[d.szTable]) continue;
    Movrel::CSqliteStmt stmt;
    // Rows are paired with the built-in ones by position, so this order must match the order of
    // the built-in arrays, which have to be ascending by nID.
    const std::string sql = std::string("SELECT nID, ") + d.szColumn + " FROM main." + d.szTable + " ORDER BY nID";
    int rc = stmt.Prepare(store.Db(), sql.c_str());
    std::string detail;
    int i = 0;
    while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      const int64_t nID = sqlite3_column_int64(stmt.get(), 0);
      const std::string text = Text(stmt.get(), 1);
      // A row missing in the middle shifts the rest. If ids 1, 2 and 3 are expected and the table
      // has 1 and 3, row 3 is compared with 2 and reported, and the count after the loop adds
      // "holds 2 of its 3 rows".
      if (i >= d.nRows) {
        detail += (detail.empty() ? "" : "; ") + std::string("extra row ") + std::to_string(nID);
      } else if (nID != d.pRows[i].nID || text != d.pRows[i].szText) {
        detail += (detail.empty() ? "" : "; ") + std::string("row ") + std::to_string(nID) + " '" + text +
                  "', expected " + std::to_string(d.pRows[i].nID) + " '" + d.pRows[i].szText + "'";
      }
      ++i;
    }
    if (rc != SQLITE_DONE) {
      // Replaces the differences found so far, since a reading that broke off says nothing
      // reliable about the rows.
      detail = "could not be read: " + CReadStore::Reason(rc);
    } else if (i < d.nRows) {
      detail += (detail.empty() ? "" : "; ") + std::string("holds ") + std::to_string(i) + " of its " +
                std::to_string(d.nRows) + " rows";
    }
    report(detail.empty(), std::string("dictionary ") + d.szTable, detail);
  }

  // The library's schema has no trigger and no view; anything else is the file author's.
  {
    Movrel::CSqliteStmt stmt;
    int rc = stmt.Prepare(store.Db(),
                          "SELECT type, name FROM main.sqlite_master WHERE type IN ('trigger', 'view') ORDER BY name");
    std::string found;
    while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      found += (found.empty() ? "" : ", ") + Text(stmt.get(), 0) + " " + Text(stmt.get(), 1);
    }
    report(found.empty(), "no triggers or views", found.empty() ? "" : "the file carries " + found);
  }
  return checks;
}

// Prints a line for each check and then a verdict, and returns kExitOk only when none failed.
// Scripts can rely on the exit code without reading the text.
int RunVerify(const std::string& path) {
  CReadStore store(path);
  store.Open(false);
  COutput& out = COutput::Stdout();
  int nProblems = 0;
  for (const StoreCheck& c : CheckStore(store)) {
    if (!c.bOk) ++nProblems;
    out.Write(std::string(c.bOk ? "ok      " : "FAILED  ") + Printable(c.what) +
              (c.detail.empty() ? "" : ": " + Printable(c.detail)) + "\n");
  }
  out.Write(nProblems == 0 ? "The store is sound.\n"
                           : std::to_string(nProblems) + (nProblems == 1 ? " problem" : " problems") + " found.\n");
  out.Finish();
  return nProblems == 0 ? kExitOk : kExitFailed;
}

}  // namespace logdb_tool
