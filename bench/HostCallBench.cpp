// The host's call: AddClientLog through the component, against the floor of what the interface
// demands (take a record from a bounded free list the consumer keeps filled, bounded copy of its
// texts, push onto a mutex-guarded queue) and against spdlog's asynchronous logger. Per-call latency, median and 99th percentile.
//
// Regimes: "busy" calls come back to back while the consumer works (the worker is inserting and
// waiting on the disk); "asleep" each call finds the consumer waiting for work.
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VRefPtr.h"
#include "bench/BenchSupport.h"
#include "handler/CClientLogPool.h"

namespace logdb_bench {

namespace {

const int kBusyCalls = 16000;  // per measurement, spread over the threads
const int kAsleepCalls = 1500;
const auto kAsleepGap = std::chrono::microseconds(1500);

// The floor's records come from the handler's own pool (handler/CClientLogPool): a bounded free list
// over slabs of resident pages, which the consumer gives records back to and keeps filled between
// items, so a caller's copy takes no page fault here either and the two stay comparable.
using RecordPtr = vorn::VRefPtr<Movrel::ClientLogInfo>;

// The floor's queue: a mutex, a deque and a consumer that either sleeps on the condition or works
// for as long as an insert takes, then gives the record back to the pool.
class FloorQueue {
 public:
  explicit FloorQueue(std::chrono::microseconds workPerItem) : m_work(workPerItem), m_thread([this] { Run(); }) {
    m_pool.Refill();  // as the handler's open does
  }
  ~FloorQueue() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStop = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }
  Movrel::CClientLogPool& Pool() { return m_pool; }
  void Push(RecordPtr p) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(p));
    }
    m_wake.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      RecordPtr p;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
        if (m_queue.empty()) return;
        p = std::move(m_queue.front());
        m_queue.pop_front();
      }
      if (m_work.count() > 0) std::this_thread::sleep_for(m_work);
      p = nullptr;  // its last reference: back to the pool
      m_pool.Refill();
    }
  }
  // Before the thread and the queue: the records go back to it until the thread has ended.
  Movrel::CClientLogPool m_pool;
  std::chrono::microseconds m_work;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<RecordPtr> m_queue;
  bool m_bStop = false;
  std::thread m_thread;
};

void BoundedCopy(char* dst, const char* src, size_t nWidth) {
  const size_t n = strnlen(src, nWidth - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

RecordPtr FloorCopy(Movrel::CClientLogPool& pool, const Movrel::ClientLogInfo& s) {
  RecordPtr p(pool.Acquire());
  p->nID = s.nID;
  p->nOperTime = s.nOperTime;
  p->nLogType = s.nLogType;
  p->nDecrInfo = s.nDecrInfo;
  p->nDevType = s.nDevType;
  BoundedCopy(p->szUserName, s.szUserName, sizeof(s.szUserName));
  BoundedCopy(p->szLogType, s.szLogType, sizeof(s.szLogType));
  BoundedCopy(p->szDecrInfo, s.szDecrInfo, sizeof(s.szDecrInfo));
  BoundedCopy(p->szDevID, s.szDevID, sizeof(s.szDevID));
  BoundedCopy(p->szDevName, s.szDevName, sizeof(s.szDevName));
  BoundedCopy(p->szDevType, s.szDevType, sizeof(s.szDevType));
  BoundedCopy(p->szChnlID, s.szChnlID, sizeof(s.szChnlID));
  BoundedCopy(p->szChnlName, s.szChnlName, sizeof(s.szChnlName));
  BoundedCopy(p->szNote, s.szNote, sizeof(s.szNote));
  return p;
}

// Runs nCalls calls of fn over nThreads threads and returns every call's time.
template <class Fn>
std::vector<int64_t> Measure(int nThreads, int nCalls, bool bAsleep, Fn fn) {
  std::vector<std::vector<int64_t>> perThread(static_cast<size_t>(nThreads));
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& samples = perThread[static_cast<size_t>(t)];
      const int nMine = nCalls / nThreads;
      samples.reserve(static_cast<size_t>(nMine));
      const Movrel::ClientLogInfo entry = SampleEntry(1000 + t, 3);
      for (int i = 0; i < nMine; ++i) {
        if (bAsleep) std::this_thread::sleep_for(kAsleepGap);
        const int64_t t0 = NowNs();
        fn(entry);
        samples.push_back(NowNs() - t0);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (auto& v : perThread) all.insert(all.end(), v.begin(), v.end());
  return all;
}

void Report(benchmark::State& state, const std::string& name, std::vector<int64_t>& samples) {
  const Latency l = Percentiles(samples);
  state.counters[name + "_median_ns"] = l.dMedian;
  state.counters[name + "_p99_ns"] = l.dP99;
  Publish("host." + std::string(state.range(1) ? "asleep" : "busy" + std::to_string(state.range(0))) + "." + name +
              ".median",
          l.dMedian);
  Publish("host." + std::string(state.range(1) ? "asleep" : "busy" + std::to_string(state.range(0))) + "." + name +
              ".p99",
          l.dP99);
}

std::vector<int64_t> RoundLogdb(int nThreads, bool bAsleep) {
  BenchDir dir;
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  Movrel::IClientLogSearchComponent* pLog = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  pLog->SetLogDBHandler(pHandler);
  pLog->OpenLogDB(dir.slash().c_str(), nullptr);
  auto samples = Measure(nThreads, bAsleep ? kAsleepCalls : kBusyCalls, bAsleep,
                         [pLog](const Movrel::ClientLogInfo& e) { pLog->AddClientLog(&e); });
  Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
  Movrel::CLogHandlerInstance::UninitLogDBHandler();  // drains, untimed
  return samples;
}

std::vector<int64_t> RoundFloor(int nThreads, bool bAsleep) {
  // Busy: the consumer works as long as an insert takes; asleep: it is idle between calls.
  FloorQueue queue(std::chrono::microseconds(bAsleep ? 0 : 200));
  return Measure(nThreads, bAsleep ? kAsleepCalls : kBusyCalls, bAsleep,
                 [&queue](const Movrel::ClientLogInfo& e) { queue.Push(FloorCopy(queue.Pool(), e)); });
}

std::vector<int64_t> RoundSpdlog(int nThreads, bool bAsleep) {
  BenchDir dir;
  spdlog::init_thread_pool(8192, 1);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir.path() + "/spd.log");
  auto logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                       spdlog::async_overflow_policy::block);
  auto samples = Measure(nThreads, bAsleep ? kAsleepCalls : kBusyCalls, bAsleep,
                         [&logger](const Movrel::ClientLogInfo& e) {
                           logger->info("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", e.szUserName, e.nOperTime,
                                        e.nLogType, e.szLogType, e.nDecrInfo, e.szDecrInfo, e.szDevID, e.szDevName,
                                        e.nDevType, e.szDevType, e.szChnlID, e.szChnlName, e.szNote);
                         });
  logger->flush();
  logger.reset();
  spdlog::shutdown();
  return samples;
}

void Append(std::vector<int64_t>& all, const std::vector<int64_t>& more) { all.insert(all.end(), more.begin(), more.end()); }

// The three contenders take turns, round after round, so that the machine's noise falls on all.
void BM_HostCall(benchmark::State& state) {
  const int nThreads = static_cast<int>(state.range(0));
  const bool bAsleep = state.range(1) != 0;
  const int kRounds = 5;
  for (auto _ : state) {
    std::vector<int64_t> logdb, floor, spd;
    for (int r = 0; r < kRounds; ++r) {
      Append(logdb, RoundLogdb(nThreads, bAsleep));
      Append(floor, RoundFloor(nThreads, bAsleep));
      Append(spd, RoundSpdlog(nThreads, bAsleep));
    }
    Report(state, "logdb", logdb);
    Report(state, "floor", floor);
    Report(state, "spdlog", spd);
  }
}

}  // namespace

BENCHMARK(BM_HostCall)->Args({1, 0})->Args({8, 0})->Args({1, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace logdb_bench
