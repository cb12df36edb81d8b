// info's lines, verify's checks and stats' time buckets.
#include "tools/store/StoreSummary.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

#include "platform/CSideFile.h"
#include "tables/CSchemaGate.h"
#include "tables/CSqliteStmt.h"
#include "tables/CTbClientLog.h"
#include "tables/LogSchema.h"
#include "tables/dict/LogDictionaries.h"
#include "tools/store/ReadQuery.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

namespace {

// Steps are 1024 and 1048576 bytes, and the exact count is always shown: 1023 gives "1023 bytes",
// 1536 gives "1.5 KB (1536 bytes)".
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
bool QueryInts(const CStoreReader& store, const char* szSql, std::vector<int64_t>* pValues, std::vector<bool>* pNull) {
  Movrel::CSqliteStmt stmt;
  int rc = stmt.Prepare(store.Db(), szSql);
  if (rc != SQLITE_OK) store.Fail(rc, "reading failed");
  rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) store.Fail(rc, "reading failed");
  pValues->clear();
  pNull->clear();
  for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
    pValues->push_back(sqlite3_column_int64(stmt.get(), i));
    pNull->push_back(sqlite3_column_type(stmt.get(), i) == SQLITE_NULL);
  }
  return true;
}

std::string PragmaText(const CStoreReader& store, const char* szSql) {
  Movrel::CSqliteStmt stmt;
  if (stmt.Prepare(store.Db(), szSql) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_ROW) return "?";
  return ColumnText(stmt.get(), 0);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> StoreInfoLines(const CStoreReader& store, bool bRanges) {
  const std::string& path = store.Path();
  const CToolPlatform::FileStatus st = CToolPlatform::Status(path);
  const CToolPlatform::FileStatus wal = CToolPlatform::Status(path + "-wal");
  const bool bWal = wal.nError == 0;
  std::vector<std::pair<std::string, std::string>> lines;
  lines.emplace_back("path", path);
  lines.emplace_back("size", Size(st.nSize) + (bWal ? ", write-ahead log " + Size(wal.nSize) : ""));
  lines.emplace_back("encryption",
                     store.Keyed() ? "SQLCipher 3 format, 4 KB pages (opened with the configured key)" : "none");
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
  QueryInts(store, "SELECT count(*) FROM main.ClientLog", &v, &bNull);
  lines.emplace_back("entries", std::to_string(v[0]));
  if (bRanges && v[0] > 0) {
    QueryInts(store, "SELECT min(nID), max(nID), min(nOperTime), max(nOperTime) FROM main.ClientLog", &v, &bNull);
    lines.emplace_back("ids", std::to_string(v[0]) + " to " + std::to_string(v[1]));
    lines.emplace_back("times", FormatTime(v[2]) + " to " + FormatTime(v[3]) + (IsUtc() ? " UTC" : ""));
  }
  lines.emplace_back("engine", std::string("SQLite ") + sqlite3_libversion());
  return lines;
}

namespace {

using Checks = std::vector<StoreCheck>;

void Report(Checks* pChecks, bool bOk, const std::string& what, const std::string& detail = "") {
  pChecks->push_back({bOk, what, detail});
}

std::string JoinedBy(const std::vector<std::string>& items, const char* szSeparator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : szSeparator) + item;
  return text;
}

// The file's pages and indexes.
void CheckIntegrity(const CStoreReader& store, Checks* pChecks) {
  Movrel::CSqliteStmt stmt;
  int rc = stmt.Prepare(store.Db(), "PRAGMA main.integrity_check(20)");
  std::string problems;
  int nLines = 0;
  while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const std::string line = ColumnText(stmt.get(), 0);
    if (line == "ok") continue;
    problems += (nLines++ ? "; " : "") + line;
  }
  if (rc != SQLITE_DONE) {
    Report(pChecks, false, "integrity check", "could not run: " + CStoreReader::Reason(rc));
  } else {
    Report(pChecks, problems.empty(), "integrity check", problems);
  }
}

// The tables through the library's schema gate: what it would refuse, and what it accepts as a
// variant of its own schema. Returns whether each table that is there is sound, by name.
std::map<std::string, bool> CheckTables(const CStoreReader& store, Checks* pChecks) {
  std::vector<const Movrel::LogTable*> tables = {&Movrel::kClientLogTable, &Movrel::kDevLogTable};
  for (const Movrel::LogTable* pDict : Movrel::kDictTables) tables.push_back(pDict);
  std::map<std::string, bool> tableSound;
  for (const Movrel::LogTable* pTable : tables) {
    const Movrel::SchemaVerdict verdict = Movrel::CSchemaGate::Judge(store.Db(), pTable->szName, *pTable);
    const std::string what = std::string("table ") + pTable->szName;
    std::string detail;
    const auto add = [&detail](const std::string& text) { detail += (detail.empty() ? "" : "; ") + text; };
    if (verdict.eKind == Movrel::SchemaVerdict::kAbsent) {
      Report(pChecks, false, what, "missing");
      continue;
    }
    for (const std::string& refusal : verdict.refusals) add(refusal);
    if (!verdict.missing.empty()) add("lacks " + JoinedBy(verdict.missing, ", "));
    tableSound[pTable->szName] = detail.empty();
    if (detail.empty() && !verdict.variants.empty()) {
      for (const std::string& variant : verdict.variants) add(variant);
      detail = "accepted with " + detail;
    }
    Report(pChecks, tableSound[pTable->szName], what, detail);
  }
  return tableSound;
}

// What one dictionary holds against what the library seeds it with; "" when they agree.
std::string DictionaryDifferences(const CStoreReader& store, const Movrel::LogTable& dict) {
  const char* szColumn = dict.pColumns[1].szName;
  Movrel::CSqliteStmt stmt;
  const std::string sql = std::string("SELECT nID, ") + szColumn + " FROM main." + dict.szName + " ORDER BY nID";
  int rc = stmt.Prepare(store.Db(), sql.c_str());
  std::string detail;
  int i = 0;
  while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const int64_t nID = sqlite3_column_int64(stmt.get(), 0);
    const std::string text = ColumnText(stmt.get(), 1);
    if (i >= dict.nRows) {
      detail += (detail.empty() ? "" : "; ") + std::string("extra row ") + std::to_string(nID);
    } else if (nID != dict.pRows[i].nID || text != dict.pRows[i].szText) {
      detail += (detail.empty() ? "" : "; ") + std::string("row ") + std::to_string(nID) + " '" + text +
                "', expected " + std::to_string(dict.pRows[i].nID) + " '" + dict.pRows[i].szText + "'";
    }
    ++i;
  }
  if (rc != SQLITE_DONE) return "could not be read: " + CStoreReader::Reason(rc);
  if (i < dict.nRows) {
    detail += (detail.empty() ? "" : "; ") + std::string("holds ") + std::to_string(i) + " of its " +
              std::to_string(dict.nRows) + " rows";
  }
  return detail;
}

// The dictionaries the gate found sound hold what the library seeds them with.
void CheckDictionaries(const CStoreReader& store, const std::map<std::string, bool>& tableSound, Checks* pChecks) {
  for (const Movrel::LogTable* pDict : Movrel::kDictTables) {
    const auto it = tableSound.find(pDict->szName);
    if (it == tableSound.end() || !it->second) continue;
    const std::string detail = DictionaryDifferences(store, *pDict);
    Report(pChecks, detail.empty(), std::string("dictionary ") + pDict->szName, detail);
  }
}

// What the table layer itself refuses or would not use, and ids it never writes: NULL, duplicate,
// fractional, negative or beyond the record's; an empty dictionary.
void CheckTableLayer(const CStoreReader& store, Checks* pChecks) {
  std::vector<std::string> findings;
  Movrel::CTbClientLog::CheckStore(store.Db(), nullptr, &findings);
  Report(pChecks, findings.empty(), "ClientLog as the library writes it", JoinedBy(findings, "; "));
}

// Triggers and views never run: the opener turns both off. They are shown, not failed.
void CheckTriggersAndViews(const CStoreReader& store, Checks* pChecks) {
  Movrel::CSqliteStmt stmt;
  int rc = stmt.Prepare(store.Db(),
                        "SELECT type, name FROM main.sqlite_master WHERE type IN ('trigger', 'view') ORDER BY name");
  std::string found;
  while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    found += (found.empty() ? "" : ", ") + ColumnText(stmt.get(), 0) + " " + ColumnText(stmt.get(), 1);
  }
  Report(pChecks, true, "triggers and views",
         found.empty() ? "" : "the file carries " + found + ", which never run: the library turns them off");
}

// Committed frames of the WAL that the engine would silently skip.
void CheckWal(const CStoreReader& store, Checks* pChecks) {
  const std::string problem = Movrel::WalFormat::FrameMismatch((store.Path() + "-wal").c_str());
  Report(pChecks, problem.empty(), "write-ahead log", problem);
}

}  // namespace

std::vector<StoreCheck> CheckStore(const CStoreReader& store) {
  Checks checks;
  CheckIntegrity(store, &checks);
  const std::map<std::string, bool> tableSound = CheckTables(store, &checks);
  CheckDictionaries(store, tableSound, &checks);
  CheckTableLayer(store, &checks);
  CheckTriggersAndViews(store, &checks);
  CheckWal(store, &checks);
  return checks;
}

std::string BucketLabel(int64_t nTime, bool bByHour) {
  const std::string text = FormatTime(nTime);
  // 19 is the length of "YYYY-MM-DD hh:mm:ss". Text of another length cannot be cut at these
  // places and is returned whole. By hour the first 14 characters, up to the colon, get "00"
  // added; by day the first 10 are the date.
  if (text.size() != 19) return text;
  return bByHour ? text.substr(0, 14) + "00" : text.substr(0, 10);
}

// Steps through calendar fields instead of adding 86400 seconds, because a local day can last 23
// or 25 hours when the clocks change.
int64_t NextBucket(int64_t nTime, bool bByHour) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(nTime);
  if (!CToolPlatform::BreakDownTime(t, IsUtc(), &tm)) return -1;
  tm.tm_min = tm.tm_sec = 0;
  if (bByHour) {
    // The field may run past its range, hour 24 or day 32; turning the fields back into a time has
    // to carry that over, so that hour 24 becomes 00:00 of the next day.
    tm.tm_hour += 1;
  } else {
    tm.tm_hour = 0;
    tm.tm_mday += 1;
  }
  // Minus one has the conversion work out whether summer time applies, as it may differ between
  // this bucket and the next.
  tm.tm_isdst = -1;
  const std::time_t next = CToolPlatform::MakeTime(&tm, IsUtc());
  // A result that is not later than t, from a repeated hour or a failed conversion, is replaced by
  // a fixed step: t = 1000 by hour gives 4600. A caller walking from bucket to bucket thus moves
  // forward.
  return next <= t ? static_cast<int64_t>(t) + (bByHour ? 3600 : 86400) : static_cast<int64_t>(next);
}

}  // namespace logdb_tool
