// add, list, count and prune.
#include "Commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "CProgressBar.h"
#include "CTablePrinter.h"
#include "EntryReader.h"
#include "ToolError.h"
#include "ToolTime.h"

namespace logdb_tool {

namespace {

std::string ReadAll(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// RFC 4180: a field is quoted when it holds a separator, a quote, a line break or edge blanks.
void PrintCsvRow(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string& c = cells[i];
    if (i) line += ',';
    const bool bQuote = c.find_first_of(",\"\r\n") != std::string::npos ||
                        (!c.empty() && (c.front() == ' ' || c.back() == ' '));
    if (!bQuote) {
      line += c;
      continue;
    }
    line += '"';
    // An inner quote is doubled: a"b is written as "a""b".
    for (char ch : c) line += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    line += '"';
  }
  std::printf("%s\n", line.c_str());
}

// Adds the entries and shows how many the worker has written, until all are in the file.
void AddAll(CLogStore& store, const std::vector<Movrel::ClientLogInfo>& entries, bool bProgress) {
  CProgressBar progress(static_cast<long long>(entries.size()), "Writing", bProgress && entries.size() >= 1000);
  Filter mine;  // what these entries add to the count
  int64_t nMin = INT64_MAX, nMax = 1;
  for (const auto& e : entries) {
    // Keyed by the code itself, so a code that many entries share is asked for once.
    mine.codes[e.nDecrInfo] = e.nDecrInfo;
    nMin = std::min<int64_t>(nMin, e.nOperTime);
    nMax = std::max<int64_t>(nMax, e.nOperTime);
  }
  mine.nFrom = nMin;
  mine.nTo = nMax;
  const bool bTrack = bProgress && entries.size() >= 1000;
  // The filter can also match entries that were in the store already, so their number is taken
  // before the first Add and subtracted later. With 50 such entries and 2000 new ones, the count
  // climbs from 50 to 2050 and the bar from 0 to 2000.
  const int nBefore = bTrack ? store.Count(mine) : 0;
  for (const auto& e : entries) store.Add(e);
  while (bTrack) {
    const int nWritten = store.Count(mine) - nBefore;
    progress.Update(nWritten);
    // Failed entries do not show up in the count; unless they are added here, one failure would
    // keep the loop running. Below 1000 entries the loop is skipped, and RunAdd learns the outcome
    // from Close alone.
    if (nWritten + store.WriteFailures() >= static_cast<int>(entries.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

Filter MakeFilter(const FilterOptions& o) {
  Filter f;
  // A date without a time is read as the start of its day here and as the end of its day for --to,
  // so the same date in both covers that day.
  if (!o.from.empty()) f.nFrom = ParseTime(o.from, DateOnly::kStartOfDay);
  if (!o.to.empty()) f.nTo = ParseTime(o.to, DateOnly::kEndOfDay);
  if (f.nFrom < 0 || f.nTo < 0) throw UsageError("times must not be negative");
  if (f.nFrom == 0) f.nFrom = 1;  // the store counts times from 1 on
  if (f.nTo == 0) throw UsageError("--to must be after 1970-01-01 00:00:00 UTC");
  if (f.nTo < f.nFrom) throw UsageError("--to (" + o.to + ") is before --from (" + o.from + ")");
  if (o.codes.empty()) {
    f.codes = EveryEvent();
  } else {
    int nKey = 0;
    // The keys are just running numbers and the parsed code is the value: two --code options fill
    // f.codes[0] and f.codes[1].
    for (const auto& code : o.codes) f.codes[nKey++] = ParseCode(Dict::kEvent, code);
  }
  f.bKeyword = o.bKeyword;
  f.keyword = o.keyword;
  return f;
}

void PrintTable(const std::vector<std::unique_ptr<Movrel::ClientLogInfo>>& entries) {
  CTablePrinter table({"ID", "TIME", "USER", "TYPE", "EVENT", "DEVICE", "CHANNEL", "NOTE"});
  for (const auto& e : entries) {
    // An entry without a device or channel name shows the ID in that column.
    table.AddRow({std::to_string(e->nID), FormatTime(e->nOperTime), e->szUserName, e->szLogType, e->szDecrInfo,
                  e->szDevName[0] ? e->szDevName : e->szDevID, e->szChnlName[0] ? e->szChnlName : e->szChnlID,
                  e->szNote});
  }
  table.Print(stdout);
}

int RunAdd(const StoreOptions& so, const AddOptions& o) {
  std::vector<Movrel::ClientLogInfo> entries;
  if (!o.fromFile.empty()) {
    if (!o.fields.empty()) throw UsageError("give entries either as options or with --from-file, not both");
    // All input is parsed before the store is opened, so a bad record ends the command with
    // nothing added.
    entries = ReadEntries(ReadAll(o.fromFile), o.inputFormat);
  } else {
    EntryBuilder builder;
    for (const auto& f : o.fields) builder.Set(f.first, f.second);
    entries.push_back(builder.Build());
  }

  CLogStore store(so.dir, so.name);
  store.Open();
  AddAll(store, entries, o.bProgress);
  // Close has to come before the success message, as its result is the number of entries that
  // failed.
  const int nFailed = store.Close();
  if (nFailed > 0) {
    throw ToolError(kExitFailed, std::to_string(nFailed) + " of " + std::to_string(entries.size()) +
                                     " entries could not be written to " + store.Path());
  }
  std::printf("Added %zu %s to %s\n", entries.size(), entries.size() == 1 ? "entry" : "entries", store.Path().c_str());
  return kExitOk;
}

int RunList(const StoreOptions& so, const FilterOptions& fo, const ListOptions& o) {
  const Filter filter = MakeFilter(fo);
  if (o.nOffset < 0 || o.nLimit < 0) throw UsageError("--offset and --limit must not be negative");
  if (o.format != "table" && o.format != "csv" && o.format != "json") {
    throw UsageError("unknown format '" + o.format + "' (table, csv or json)");
  }
  CLogStore store(so.dir, so.name);
  store.Open();
  int nOffset = o.nOffset, nLimit = o.nLimit;
  // --last overrides --offset and --limit; a negative value means it was not given, and 0 prints
  // nothing, not even a header. With 100 matches, --last 20 lists from offset 80; with 5 matches
  // the offset stays at 0 and all 5 are listed.
  if (o.nLast >= 0) {
    if (o.nLast == 0) return kExitOk;
    const int nCount = store.Count(filter);
    nOffset = std::max(0, nCount - o.nLast);
    nLimit = o.nLast;
  } else if (nLimit == 0 && nOffset > 0) {
    nLimit = -1;  // an offset alone: every row from it on
  }
  const auto entries = store.List(filter, nOffset, nLimit);
  // The entries are held in memory by now, so the store can be closed before printing.
  store.Close();

  if (o.format == "json") {
    for (const auto& e : entries) {
      // An indent of -1 keeps each object on one line. The replace handler turns bytes that are
      // not valid UTF-8 into U+FFFD, where the default one would throw in the middle of the
      // listing.
      std::printf("%s\n", EntryJson(*e).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    }
  } else if (o.format == "csv") {
    PrintCsvRow(FieldNames());
    for (const auto& e : entries) PrintCsvRow(EntryValues(*e));
  } else {
    PrintTable(entries);
  }
  return kExitOk;
}

int RunCount(const StoreOptions& so, const FilterOptions& fo) {
  const Filter filter = MakeFilter(fo);
  CLogStore store(so.dir, so.name);
  store.Open();
  std::printf("%d\n", store.Count(filter));
  return kExitOk;
}

int RunPrune(const StoreOptions& so, const std::string& before) {
  const int64_t nBefore = ParseTime(before, DateOnly::kStartOfDay);
  // Times count from 1 and the deletion below stops at nBefore - 1, so 2 is the smallest value
  // that can remove something.
  if (nBefore <= 1) throw UsageError("--before must be after 1970-01-01 00:00:01 UTC");
  CLogStore store(so.dir, so.name);
  store.Open();
  Filter all;
  all.codes = EveryEvent();
  // The number removed is the difference of the counts before and after, so both must use the same
  // filter.
  const int nCountBefore = store.Count(all);
  // With nBefore 1000, times up to 999 go and an entry at 1000 stays.
  store.DeleteUpTo(nBefore - 1);  // entries strictly older than the time given
  const int nCountAfter = store.Count(all);
  std::printf("Removed %d %s older than %s; %d left in %s\n", nCountBefore - nCountAfter,
              nCountBefore - nCountAfter == 1 ? "entry" : "entries", FormatTime(nBefore).c_str(), nCountAfter,
              store.Path().c_str());
  return kExitOk;
}

}  // namespace logdb_tool
