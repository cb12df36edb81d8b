// A host's count while another process holds the store's write lock and the worker has an entry
// it cannot write. A WAL reader needs no write lock, so the count should take what a count takes;
// a worker that waited for the lock inside SQLite would hold the shared connection, and the count
// with it, for up to the busy timeout. Target: under 50 ms per count.
//
// The lock is held by this program run as "logdb_bench --hold-write-lock PATH" in a process of its
// own: it opens the store as the library does, takes the lock, says "locked" and keeps it until its
// standard input ends.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "platform/EncryptSqlite.h"

extern char** environ;

namespace logdb_bench {

int HoldWriteLock(const char* szPath) {
  sqlite3* pDb = nullptr;
  if (sqlite3_openwithencrypt(szPath, &pDb) != 0) return 3;
  if (sqlite3_exec(pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 4;
  std::printf("locked\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(pDb);
  return 0;
}

namespace {

const int kRows = 10000;
const int kCounts = 20;
const Movrel::LogCodeMap kCodes = {{0, 3}};

// The other process, holding the lock from Start() until the destructor.
class CLockHolder {
 public:
  bool Start(const std::string& path) {
    int aIn[2], aOut[2];
    if (pipe(aIn) != 0 || pipe(aOut) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, aIn[0], 0);
    posix_spawn_file_actions_adddup2(&actions, aOut[1], 1);
    posix_spawn_file_actions_addclose(&actions, aIn[1]);
    posix_spawn_file_actions_addclose(&actions, aOut[0]);
    std::string self = "/proc/self/exe", flag = "--hold-write-lock", arg = path;
    char* argv[] = {&self[0], &flag[0], &arg[0], nullptr};
    const int rc = posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(aIn[0]);
    close(aOut[1]);
    m_nIn = aIn[1];
    std::string line;
    char c;
    while (rc == 0 && read(aOut[0], &c, 1) == 1 && c != '\n') line += c;
    close(aOut[0]);
    return rc == 0 && line == "locked";
  }
  ~CLockHolder() {
    if (m_nIn >= 0) close(m_nIn);
    int nStatus = 0;
    if (m_pid > 0) waitpid(m_pid, &nStatus, 0);
  }

 private:
  pid_t m_pid = -1;
  int m_nIn = -1;
};

void BM_CountWhileAnotherProcessHoldsTheWriteLock(benchmark::State& state) {
  BenchDir dir;
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  if (pHandler == nullptr || pHandler->OpenLogDB(dir.slash().c_str(), nullptr, 0) != 0) {
    state.SkipWithError("the store does not open");
    return;
  }
  for (int i = 1; i <= kRows; ++i) {
    const Movrel::ClientLogInfo e = SampleEntry(i, 3);
    pHandler->AddClientLog(&e);
  }
  int nCount = 0;
  while (nCount < kRows) {
    pHandler->GetClientLogCount(1, LLONG_MAX, nullptr, &kCodes, &nCount);
    if (nCount < kRows) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<int64_t> samples;
  {
    CLockHolder holder;
    if (!holder.Start(dir.slash() + "LogDB.db")) {
      state.SkipWithError("the other process did not take the lock");
      Movrel::CLogHandlerInstance::UninitLogDBHandler();
      return;
    }
    // The worker meets the lock with this entry and keeps trying it.
    const Movrel::ClientLogInfo e = SampleEntry(kRows + 1, 3);
    pHandler->AddClientLog(&e);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto _ : state) {
      for (int i = 0; i < kCounts; ++i) {
        // Counts spread over the worker's tries and pauses.
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
        const int64_t t0 = NowNs();
        pHandler->GetClientLogCount(1, LLONG_MAX, nullptr, &kCodes, &nCount);
        samples.push_back(NowNs() - t0);
        benchmark::DoNotOptimize(nCount);
      }
    }
  }
  Movrel::CLogHandlerInstance::UninitLogDBHandler();  // the other process has let go: the entry is written
  double dTotalNs = 0;
  for (int64_t n : samples) dTotalNs += static_cast<double>(n);
  const double dMeanMs = samples.empty() ? 0 : dTotalNs / static_cast<double>(samples.size()) / 1e6;
  const Latency l = Percentiles(samples);  // sorts them
  const double dMaxMs = samples.empty() ? 0 : static_cast<double>(samples.back()) / 1e6;
  state.counters["mean_ms"] = dMeanMs;
  state.counters["median_ms"] = l.dMedian / 1e6;
  state.counters["max_ms"] = dMaxMs;
  Publish("busy.count.mean.ms", dMeanMs);
  Publish("busy.count.max.ms", dMaxMs);
}
BENCHMARK(BM_CountWhileAnotherProcessHoldsTheWriteLock)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace logdb_bench
