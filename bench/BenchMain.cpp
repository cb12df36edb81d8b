// Runs every benchmark and prints the table of ratios against their baselines, measured in the same
// run on the same file system, with the target of each.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

// Keeps each run's real time per iteration (ms), by "function/args".
class Collector : public benchmark::ConsoleReporter {
 public:
  // Runs that failed and aggregate rows such as means are skipped, so only plain iteration runs
  // reach the map. A repeated key keeps its last time. Everything is still forwarded to the base
  // class, which prints the usual console output.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      std::string key = r.run_name.function_name;
      if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
      // The adjusted time is in the run's own unit: dividing by that unit's multiplier gives
      // seconds, and the other multiplier turns them into milliseconds. A run of 5,000,000 ns
      // becomes 5e6 * 1e3 / 1e9 = 5 ms.
      times[key] = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                   benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// One row of the final table. A NaN in dValue means that a figure it needs was not produced in
// this run.
struct Line {
  std::string figure;
  double dValue;    // the ratio (or figure) measured
  std::string target;
  std::function<bool(double)> meets;  // empty: reported only
};

// The empty predicate is tested first, so a row without a target says "reported" even when its
// value is NaN. NaN is the one value unequal to itself; without the second test its comparison
// would be false and the row would read "MISSED".
std::string Verdict(const Line& l) {
  if (!l.meets) return "reported";
  if (l.dValue != l.dValue) return "not measured";
  return l.meets(l.dValue) ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library starts, because in this role the process is the lock
  // holder spawned by the busy-store benchmark, which expects "locked" as the first line on
  // standard output.
  if (argc == 3 && std::string(argv[1]) == "--hold-write-lock") return logdb_bench::HoldWriteLock(argv[2]);
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  // This is a copy, so it has to be taken after the benchmarks have run and published.
  const auto pub = logdb_bench::Published();
  // A name nobody published yields NaN, which carries through the divisions below. A run filtered
  // to a few benchmarks therefore still prints the whole table.
  const auto get = [&](const std::string& k) {
    auto it = pub.find(k);
    return it == pub.end() ? 0.0 / 0.0 : it->second;
  };
  const auto t = [&](const std::string& k) {
    auto it = collector.times.find(k);
    return it == collector.times.end() ? 0.0 / 0.0 : it->second;
  };
  const auto atMost = [](double d) { return [d](double v) { return v <= d; }; };
  const auto atLeast = [](double d) { return [d](double v) { return v >= d; }; };

  std::vector<Line> lines;
  // These names must match the ones the host call benchmark builds: "busy" plus the thread count,
  // or "asleep".
  for (const char* szRegime : {"busy1", "busy8", "asleep"}) {
    const std::string r = szRegime;
    const std::string label = r == "busy1" ? "1 thread, worker busy" : r == "busy8" ? "8 threads, worker busy"
                                                                                     : "1 thread, worker asleep";
    for (const char* szStat : {"median", "p99"}) {
      const std::string s = szStat;
      lines.push_back({"AddClientLog / floor, " + label + ", " + s, get("host." + r + ".logdb." + s) /
                                                                         get("host." + r + ".floor." + s),
                       "<= 1.5", atMost(1.5)});
      lines.push_back({"AddClientLog / spdlog async, " + label + ", " + s,
                       get("host." + r + ".logdb." + s) / get("host." + r + ".spdlog." + s), "<= 1.0", atMost(1.0)});
    }
  }
  lines.push_back({"AddClientLog median, worker busy / worker asleep (does not grow while the worker waits)",
                   get("host.busy1.logdb.median") / get("host.asleep.logdb.median"), "<= 1.5", atMost(1.5)});
  // Rates are the inverse of times, so the raw time goes on top: 100 ms raw against 105 ms for
  // logdb gives 0.952, which meets 0.95.
  lines.push_back({"sustained writing: rate logdb / raw SQLite (WAL, as opened)",
                   get("write.wal.ms") / get("write.logdb.ms"), ">= 0.95", atLeast(0.95)});
  lines.push_back({"sustained writing: raw WAL rate / raw rollback journal rate (what the opener gains)",
                   get("write.rollback.ms") / get("write.wal.ms"), "", nullptr});
  for (int nRows : {10000, 100000, 1000000}) {
    // nCase is a set of bits: 1 adds the keyword, 2 selects a page, 4 a count. Case 3 is a page
    // with keyword and case 5 a count with keyword; stopping before 6 avoids combining count and
    // page.
    for (int nCase = 0; nCase < 6; ++nCase) {
      const std::string what = std::string(nCase & 4 ? "count" : nCase & 2 ? "page of 100 from the middle" : "listing all") +
                               (nCase & 1 ? ", keyword" : "");
      lines.push_back({"rows/s logdb / raw, " + std::to_string(nRows) + " rows, " + what,
                       get("query." + std::to_string(nRows) + "." + std::to_string(nCase) + ".raw.ms") /
                           get("query." + std::to_string(nRows) + "." + std::to_string(nCase) + ".logdb.ms"),
                       ">= 0.9", atLeast(0.9)});
    }
  }
  lines.push_back({"insert near 1M rows / near 0 rows (time per entry)",
                   get("growth.insert1M.ms") / get("growth.insert0.ms"),
                   "<= 1.5", atMost(1.5)});
  // Taken from the collector, since this benchmark publishes no figure. Filling the store is
  // outside its timing.
  lines.push_back({"prune of 10k of 1M rows, ms", t("BM_PruneOnePercent"), "", nullptr});
  // A lambda of its own because the target is strict: atMost(50) would accept exactly 50.
  lines.push_back({"host count while another process holds the write lock, mean of 20, ms",
                   get("busy.count.mean.ms"), "< 50", [](double v) { return v < 50; }});
  lines.push_back({"host count while another process holds the write lock, slowest of 20, ms",
                   get("busy.count.max.ms"), "< 50", [](double v) { return v < 50; }});
  // The numerator is the allocator's growth per entry, so it includes chunk overhead and whatever
  // the queue allocates for itself.
  lines.push_back({"memory per queued entry / sizeof(ClientLogInfo)",
                   get("growth.queued.bytes") / get("growth.queued.sizeof"), "<= 1.5", atMost(1.5)});

  char szDate[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(szDate, sizeof(szDate), "%Y-%m-%d", std::localtime(&now));
  // Zeroed first, so the system and machine names print as empty strings if uname fails.
  utsname un{};
  uname(&un);
  std::printf("\n## logdb benchmarks, %s, %ld cores, %s %s\n\n", szDate, sysconf(_SC_NPROCESSORS_ONLN), un.sysname,
              un.machine);
  std::printf("Absolute figures (median / p99 ns per host call):\n\n");
  for (const char* szRegime : {"busy1", "busy8", "asleep"}) {
    std::printf("- %s: logdb %.0f / %.0f, floor %.0f / %.0f, spdlog %.0f / %.0f\n", szRegime,
                get(std::string("host.") + szRegime + ".logdb.median"), get(std::string("host.") + szRegime + ".logdb.p99"),
                get(std::string("host.") + szRegime + ".floor.median"), get(std::string("host.") + szRegime + ".floor.p99"),
                get(std::string("host.") + szRegime + ".spdlog.median"),
                get(std::string("host.") + szRegime + ".spdlog.p99"));
  }
  std::printf("- sustained writing, 3000 entries (median of rounds): logdb %.0f ms, raw WAL %.0f ms, raw rollback %.0f ms\n",
              get("write.logdb.ms"), get("write.wal.ms"), get("write.rollback.ms"));
  std::printf("- memory per queued entry: %.0f bytes, sizeof(ClientLogInfo) %.0f\n\n", get("growth.queued.bytes"),
              get("growth.queued.sizeof"));
  std::printf("| figure | ratio | target | verdict |\n|---|---|---|---|\n");
  for (const Line& l : lines) {
    // The verdict uses the unrounded value: 1.504 against a limit of 1.5 prints as 1.50 and still
    // reads "MISSED". Verdicts do not affect the exit code.
    std::printf("| %s | %.2f | %s | %s |\n", l.figure.c_str(), l.dValue, l.target.c_str(), Verdict(l).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
