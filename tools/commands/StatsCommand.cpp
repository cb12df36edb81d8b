// stats: entries per event, log type, user and device, and a histogram per day or hour.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/options/FilterOptions.h"
#include "tools/output/COutput.h"
#include "tools/output/CTablePrinter.h"
#include "tools/store/CEntryTally.h"
#include "tools/store/LogEntryFields.h"
#include "tools/store/LogSource.h"
#include "tools/store/StoreSummary.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolText.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

namespace {

// Counts a store's selected entries in one pass and prints them as ranked tables and a bar
// histogram. The function AddStatsCommand returns turns the parsed options into settings and a
// filter, then calls RunStats. RunStats collects counts by code, user, device and quarter hour in
// maps, and starts printing only after the last row was read, so a failed read throws before any
// table appears. Codes and names go through PrintCodes and PrintRanked, which take their shares
// from the same total. The quarter hours are then folded into labelled days or hours, gaps are
// filled, and bars are scaled to the largest bucket.
struct StatsSettings {
  bool bByHour = false;  // the histogram per hour instead of per day
  int nTop = 10;         // users and devices shown
  bool bPager = true;
};

// A histogram fills the buckets between its first and last one up to this many; beyond, it shows
// only those that hold entries.
const size_t kMaxFilledBuckets = 2000;

// One decimal: 1 of 3 gives "33.3%". A whole of zero gives "0.0%" instead of a division by zero.
std::string Percent(long long nPart, long long nWhole) {
  char sz[32];
  std::snprintf(sz, sizeof(sz), "%.1f%%",
                nWhole > 0 ? 100.0 * static_cast<double>(nPart) / static_cast<double>(nWhole) : 0.0);
  return sz;
}

// Codes are read from the store as 64 bits while CodeText takes an int. Without the range test, a
// larger code would be narrowed and could take the name of another one. An empty result makes
// PrintCodes say that the code is not in the dictionary.
std::string DictName(Dict dict, int64_t nCode) {
  if (nCode < INT32_MIN || nCode > INT32_MAX) return "";
  return CodeText(dict, static_cast<int>(nCode));
}

// The map comes in no fixed order, so equal counts are sorted by name to give the same table on
// each run. Shares are of nTotal, not of the rows shown, so a shortened table adds up to less than
// 100%.
void PrintRanked(COutput& out, const char* szTitle, const std::unordered_map<std::string, long long>& counts,
                 long long nTotal, int nTop) {
  std::vector<std::pair<std::string, long long>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::string title = szTitle;
  // RunStats has refused an nTop below 1, so the cast cannot wrap. The title takes the full size
  // before the resize: 25 users with nTop 10 give "USER (top 10 of 25)".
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

// Lists the codes without a limit, unlike PrintRanked. The map is ordered by code and the sort is
// stable, so codes with equal counts stay in ascending order.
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

// What the filter selects of the store (or the site's table), tallied in one pass.
CEntryTally TallyStore(const StoreOptions& store, const ReadFilter& filter) {
  CEntryTally tally;
  OpenLogReader(store, filter)->Tally(filter, TallyFields::kCounts, tally, "stats");
  return tally;
}

void PrintSpan(COutput& out, const CEntryTally& tally) {
  const long long nTotal = tally.Total();
  out.Write(std::to_string(nTotal) + (nTotal == 1 ? " entry" : " entries") + ", " + FormatTime(tally.FirstTime()) +
            " to " + FormatTime(tally.LastTime()) + (IsUtc() ? " UTC" : "") + "\n\n");
}

using HistogramRows = std::vector<std::pair<std::string, long long>>;

// Entries per local day or hour, from the tally's quarter hours (every time zone's offset is a whole
// number of them); the empty buckets between the first and the last are filled when there are not
// too many.
HistogramRows Histogram(const QuarterCounts& quarterSlots, bool bByHour) {
  std::unordered_map<int64_t, long long> quarters;
  for (const auto& q : quarterSlots) {
    long long nCount = 0;
    for (long long n : q.second) nCount += n;
    quarters[q.first] = nCount;
  }
  std::map<std::string, int64_t> starts;  // label -> bucket start, for quarters of the same bucket
  for (const auto& q : quarters) {
    const std::string label = BucketLabel(q.first * 900, bByHour);
    auto it = starts.find(label);
    if (it == starts.end()) it = starts.emplace(label, q.first * 900).first;
    it->second = std::min(it->second, q.first * 900);
  }
  std::map<std::string, long long> byLabel;
  for (const auto& q : quarters) byLabel[BucketLabel(q.first * 900, bByHour)] += q.second;
  HistogramRows rows(byLabel.begin(), byLabel.end());
  if (starts.empty()) return rows;
  HistogramRows filled;
  const std::string lastLabel = starts.rbegin()->first;
  int64_t t = starts.begin()->second;
  for (size_t i = 0;; ++i) {
    const std::string label = BucketLabel(t, bByHour);
    auto it = byLabel.find(label);
    if (filled.empty() || filled.back().first != label)
      filled.emplace_back(label, it == byLabel.end() ? 0 : it->second);
    if (label >= lastLabel) return filled;
    if (i >= kMaxFilledBuckets) return rows;
    t = NextBucket(t, bByHour);
    if (t < 0) return rows;
  }
}

void PrintHistogram(COutput& out, const HistogramRows& rows, bool bByHour) {
  long long nMax = 1;
  for (const auto& r : rows) nMax = std::max(nMax, r.second);
  const size_t nLabel = bByHour ? 16 : 10;
  const size_t nCount = std::to_string(nMax).size();
  const size_t nWidth = out.Width() > 0 ? out.Width() : 80;
  const size_t nBar = nWidth > nLabel + nCount + 4 ? nWidth - nLabel - nCount - 4 : 10;
  const bool bBlocks = TerminalTakesUtf8();
  out.Write(std::string(bByHour ? "PER HOUR" : "PER DAY") + (IsUtc() ? " (UTC)" : "") + "\n");
  for (const auto& r : rows) {
    std::string line = r.first;
    line.append(nLabel > r.first.size() ? nLabel - r.first.size() : 0, ' ');
    std::string count = std::to_string(r.second);
    line += "  " + std::string(nCount - count.size(), ' ') + count + "  ";
    const size_t nCells =
        r.second == 0
            ? 0
            : std::max<size_t>(1, static_cast<size_t>(std::llround(static_cast<double>(r.second) * nBar / nMax)));
    for (size_t i = 0; i < nCells; ++i) line += bBlocks ? "\xE2\x96\x88" : "#";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.Write(line + "\n");
  }
}

int RunStats(const StoreOptions& store, const ReadFilter& filter, const StatsSettings& s) {
  if (s.nTop < 1) throw UsageError("--top must be at least 1");
  const CEntryTally tally = TallyStore(store, filter);
  COutput& out = COutput::Stdout();
  if (s.bPager) out.StartPager();
  if (tally.Total() == 0) {
    out.Write("No entries.\n");
    out.Finish();
    return kExitOk;
  }
  PrintSpan(out, tally);
  PrintCodes(out, "EVENT", Dict::kEvent, tally.Events(), tally.Total());
  PrintCodes(out, "LOG TYPE", Dict::kLogType, tally.Types(), tally.Total());
  PrintRanked(out, "USER", tally.Users(), tally.Total(), s.nTop);
  PrintRanked(out, "DEVICE", tally.Devices(), tally.Total(), s.nTop);
  if (!tally.Workstations().empty()) PrintRanked(out, "WORKSTATION", tally.Workstations(), tally.Total(), s.nTop);
  PrintHistogram(out, Histogram(tally.Quarters(), s.bByHour), s.bByHour);
  out.Finish();
  return kExitOk;
}

}  // namespace

CommandRunner AddStatsCommand(CLI::App& app, const StoreOptions& store, bool bOptions) {
  auto pStats = std::make_shared<StatsSettings>();
  auto pStatsBy = std::make_shared<std::string>("day");
  auto pStatsNoPager = std::make_shared<bool>(false);
  CLI::App* pStatsCmd =
      app.add_subcommand("stats", "Entries per event, log type, user and device, and per day or hour");
  std::shared_ptr<FilterHandles> pStatsFilter;
  if (bOptions) pStatsFilter = AddFilterOptions(pStatsCmd);
  pStatsCmd->add_option("--by", *pStatsBy, "The histogram per day (default) or per hour")
      ->check(CLI::IsMember({"day", "hour"}));
  pStatsCmd->add_option("--top", pStats->nTop, "Users and devices shown (default: 10)");
  pStatsCmd->add_flag("--no-pager", *pStatsNoPager, "Do not page the output on a terminal");
  return [&store, pStats, pStatsBy, pStatsNoPager, pStatsFilter]() -> int {
    StatsSettings s = *pStats;
    s.bByHour = *pStatsBy == "hour";
    s.bPager = !*pStatsNoPager;
    return RunStats(store, MakeFilter(*pStatsFilter), s);
  };
}

}  // namespace logdb_tool
