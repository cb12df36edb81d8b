// Resident memory around a storm of entries: before it, at its peak, once the worker has drained
// it, and after UninitLogDBHandler. A program of its own, so that no other benchmark's heap is in
// the figures. Target: resident memory after the drain within 2x of before the storm.
//
// The drain is watched from another process (this program run with --count DIR/): a count in this
// process would scan the table and fill its connection's page cache, which is not the storm's.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "LogDB.h"
#include "tests/testing/TestSupport.h"

extern char** environ;

namespace {

const Movrel::LogCodeMap kCodes = {{0, 3}};

// Number of entries in the store under szDir, counted by another process; -1 when it failed.
int CountElsewhere(const std::string& dir) {
  int aFds[2];
  if (pipe(aFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, aFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, aFds[0]);
  std::string self = "/proc/self/exe", flag = "--count";
  char* argv[] = {&self[0], &flag[0], const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(aFds[1]);
  std::string out;
  char buf[64];
  ssize_t n;
  while (rc == 0 && (n = read(aFds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(aFds[0]);
  int nStatus = 0;
  if (rc != 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) return -1;
  return std::atoi(out.c_str());
}

// The other process's side.
int PrintCount(const char* szDir) {
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  int nCount = -1;
  if (pHandler == nullptr || pHandler->OpenLogDB(szDir, nullptr, 0) != 0 ||
      pHandler->GetClientLogCount(1, LLONG_MAX, nullptr, &kCodes, &nCount) != 0) {
    return 1;
  }
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
  std::printf("%d\n", nCount);
  return 0;
}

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
    // One entry written first, so that the connection and its first pages are in the figure before.
    const Movrel::ClientLogInfo first = Sample(1);
    pHandler->AddClientLog(&first);
    int nCount = 0;
    while (pHandler->GetClientLogCount(1, LLONG_MAX, nullptr, &kCodes, &nCount) == 0 && nCount < 1) {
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

    const std::string dirArg = dir.path() + "/";
    while ((nCount = CountElsewhere(dirArg)) < nEntries + 1) {
      if (nCount < 0) {
        state.SkipWithError("the counting process failed");
        Movrel::CLogHandlerInstance::UninitLogDBHandler();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    const double dDrainS = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    // The worker gives the memory back right after its last insert: wait until the figure settles.
    double dDrained = ResidentMb();
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const double dNow = ResidentMb();
      if (dNow >= dDrained - 0.1) {
        dDrained = std::min(dDrained, dNow);
        break;
      }
      dDrained = dNow;
    }
    const struct mallinfo2 heap = mallinfo2();
    const double dHeapUsedMb = static_cast<double>(heap.uordblks) / (1024.0 * 1024.0);
    const double dHeapFreeMb = static_cast<double>(heap.fordblks) / (1024.0 * 1024.0);
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
    const double dAfterUninit = ResidentMb();

    state.counters["rss_before_MB"] = dBefore;
    state.counters["rss_peak_MB"] = dPeak;
    state.counters["rss_drained_MB"] = dDrained;
    state.counters["rss_after_uninit_MB"] = dAfterUninit;
    state.counters["heap_used_drained_MB"] = dHeapUsedMb;
    state.counters["heap_free_drained_MB"] = dHeapFreeMb;
    state.counters["drained_over_before"] = dDrained / dBefore;
    state.counters["bytes_per_queued_entry"] = (dPeak - dBefore) * 1024.0 * 1024.0 / nEntries;
    state.counters["queue_s"] = dQueuedS;
    state.counters["drain_s"] = dDrainS;
    std::printf("%d entries: RSS before %.1f MB, peak %.1f MB, drained %.1f MB (heap in use %.1f MB, free %.1f MB), "
                "after Uninit %.1f MB; "
                "drained / before %.2f (target <= 2.0: %s); %.0f bytes per queued entry; queued in %.2f s, "
                "drained in %.1f s\n",
                nEntries, dBefore, dPeak, dDrained, dHeapUsedMb, dHeapFreeMb, dAfterUninit, dDrained / dBefore,
                dDrained / dBefore <= 2.0 ? "met" : "MISSED", (dPeak - dBefore) * 1024.0 * 1024.0 / nEntries,
                dQueuedS, dDrainS);
  }
}

}  // namespace

BENCHMARK(BM_StormMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// A smaller storm, for a quick look: --benchmark_filter=BM_StormMemory/200000
BENCHMARK(BM_StormMemory)->Arg(200000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--count") == 0) return PrintCount(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
