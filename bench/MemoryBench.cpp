// Resident memory around a storm of entries: before it, at its peak, once the worker has drained
// it, and after UninitLogDBHandler. A program of its own, so that no other benchmark's heap is in
// the figures. Target: resident memory after the drain within 2x of before the storm.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <thread>

#include "LogDB.h"
#include "TestSupport.h"

namespace {

// Resident set size of this process, in MB.
double ResidentMb() {
  long nPages = 0, nResident = 0;
  std::ifstream("/proc/self/statm") >> nPages >> nResident;
  return static_cast<double>(nResident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

Movrel::ClientLogInfo Sample(int64_t nTime) {
  Movrel::ClientLogInfo r;
  r.nOperTime = nTime;
  r.nLogType = 2;
  vorn::VStr::strcpy_x(r.szLogType, sizeof(r.szLogType), "operate log");
  r.nDecrInfo = 3;
  vorn::VStr::strcpy_x(r.szDecrInfo, sizeof(r.szDecrInfo), "start play");
  vorn::VStr::strcpy_x(r.szUserName, sizeof(r.szUserName), "operator1");
  vorn::VStr::strcpy_x(r.szDevName, sizeof(r.szDevName), "Lobby NVR");
  vorn::VStr::strcpy_x(r.szChnlName, sizeof(r.szChnlName), "Reception");
  vorn::VStr::strcpy_x(r.szNote, sizeof(r.szNote), "preset 3");
  return r;
}

void BM_StormMemory(benchmark::State& state) {
  const int nEntries = static_cast<int>(state.range(0));
  for (auto _ : state) {
    logdb_test::TempDir dir;
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    if (pHandler == nullptr || pHandler->OpenLogDB((dir.path() + "/").c_str(), nullptr, 0) != 0) {
      state.SkipWithError("no store");
      return;
    }
    const Movrel::LogCodeMap codes = {{0, 3}};
    // One entry written first, so that the connection's page cache is in the figure before.
    const Movrel::ClientLogInfo first = Sample(1);
    pHandler->AddClientLog(&first);
    int nCount = 0;
    while (pHandler->GetClientLogCount(1, LLONG_MAX, nullptr, &codes, &nCount) == 0 && nCount < 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double dBefore = ResidentMb();

    const auto tStart = std::chrono::steady_clock::now();
    for (int i = 2; i <= nEntries + 1; ++i) {
      const Movrel::ClientLogInfo e = Sample(i);
      pHandler->AddClientLog(&e);
    }
    const double dQueuedS = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    const double dPeak = ResidentMb();

    while (pHandler->GetClientLogCount(1, LLONG_MAX, nullptr, &codes, &nCount) == 0 && nCount < nEntries + 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double dDrainS = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    // The worker gives the memory back right after its last insert; give it that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double dDrained = ResidentMb();
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
    const double dAfterUninit = ResidentMb();

    state.counters["rss_before_MB"] = dBefore;
    state.counters["rss_peak_MB"] = dPeak;
    state.counters["rss_drained_MB"] = dDrained;
    state.counters["rss_after_uninit_MB"] = dAfterUninit;
    state.counters["drained_over_before"] = dDrained / dBefore;
    state.counters["bytes_per_queued_entry"] = (dPeak - dBefore) * 1024.0 * 1024.0 / nEntries;
    state.counters["queue_s"] = dQueuedS;
    state.counters["drain_s"] = dDrainS;
    std::printf("%d entries: RSS before %.1f MB, peak %.1f MB, drained %.1f MB, after Uninit %.1f MB; "
                "drained / before %.2f (target <= 2.0: %s); %.0f bytes per queued entry; queued in %.2f s, "
                "drained in %.1f s\n",
                nEntries, dBefore, dPeak, dDrained, dAfterUninit, dDrained / dBefore,
                dDrained / dBefore <= 2.0 ? "met" : "MISSED", (dPeak - dBefore) * 1024.0 * 1024.0 / nEntries,
                dQueuedS, dDrainS);
  }
}

}  // namespace

BENCHMARK(BM_StormMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
