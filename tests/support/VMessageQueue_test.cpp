/*
 * Drives the message queue with real threads and checks order, message lifetime, stopping and
 * restarting. Tests push counted messages, the worker hands each to the handler registered for its
 * type, and Recorder notes what arrived and on which thread. Stop is the synchronising step: it
 * returns after everything queued has been processed, so results are read after it. StopWaiter
 * covers a handler that is still busy when the stop comes, and the last test covers the callback
 * after a large backlog.
 */
#include "VMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "VMessageQueueTpl.h"
#include "VRefPtr.h"

namespace {

// Counts the living messages through a counter shared by the test. It is atomic because messages
// are created on pushing threads and destroyed on the worker. The tests declare the counter before
// the queue, so it outlives messages the queue still holds.
struct NumberMsg : public vorn::VMessage {
  NumberMsg(int nType, int nProducer, int nSeq, std::atomic<int>* pAlive)
      : vorn::VMessage(nType), m_nProducer(nProducer), m_nSeq(nSeq), m_pAlive(pAlive) {
    ++*m_pAlive;
  }
  ~NumberMsg() override { --*m_pAlive; }
  int m_nProducer;
  int m_nSeq;
  std::atomic<int>* m_pAlive;
};

// Records what the worker processed; can hold the worker inside a message until released.
class Recorder : public vorn::VMessageQueueTpl<Recorder> {
 public:
  Recorder() : vorn::VMessageQueueTpl<Recorder>(1, 1024) { RegisterMsgHandler(1, &Recorder::OnNumber); }
  // Stop has to run in this destructor. The worker uses the mutex, the gate and the vectors of
  // this class, and they are already destroyed when the base destructor runs.
  ~Recorder() override { Stop(); }
  using vorn::VMessageQueue::SetBacklogDrainedHandler;

  int OnNumber(vorn::VMessage* pMsg) {
    // The cast is valid because the tests push only NumberMsg objects to a Recorder; the type
    // number alone does not guarantee it.
    auto* p = static_cast<NumberMsg*>(pMsg);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting releases the mutex, so Hold and Seen can still get in while the worker is parked.
    // The message is recorded only after the gate opens.
    m_gate.wait(lock, [this] { return !m_bHold; });
    m_seen.emplace_back(p->m_nProducer, p->m_nSeq);
    m_threads.push_back(std::this_thread::get_id());
    return 0;
  }
  void OnUnhandledMsg(vorn::VMessage*) override { ++m_nUnhandled; }

  void Hold(bool bHold) {
    {
      // The flag changes under the mutex that the waiting worker uses for its check, so a wake-up
      // cannot slip in between that check and the wait.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bHold = bHold;
    }
    m_gate.notify_all();
  }
  // Returns a copy made under the lock, so the caller can walk through it while the worker goes on
  // recording.
  std::vector<std::pair<int, int>> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }
  std::atomic<int> m_nUnhandled{0};

 private:
  std::mutex m_mutex;
  std::condition_variable m_gate;
  bool m_bHold = false;
  std::vector<std::pair<int, int>> m_seen;
  std::vector<std::thread::id> m_threads;
};

void Push(Recorder& q, int nType, int nProducer, int nSeq, std::atomic<int>* pAlive) {
  // The new message has no references yet, so this pointer takes the first one and would delete
  // the message at the end of the function if the queue did not hold its own.
  vorn::VRefPtr<NumberMsg> p(new NumberMsg(nType, nProducer, nSeq, pAlive));
  EXPECT_EQ(0, q.PushMsg(p.get()));
  // The pusher drops its reference here; the queue's own keeps the message alive.
}

TEST(VMessageQueue, DeliversInPushOrderOnOneWorkerAndStopDrains) {
  std::atomic<int> nAlive{0};
  Recorder q;
  ASSERT_EQ(0, q.Start());
  EXPECT_TRUE(q.IsRunning());
  q.Hold(true);  // keep the worker busy so that messages pile up behind it
  for (int i = 0; i < 5000; ++i) Push(q, 1, 0, i, &nAlive);
  EXPECT_GT(nAlive.load(), 0);
  // The gate must open before Stop, which waits for the worker; with the gate closed neither would
  // ever finish.
  q.Hold(false);
  ASSERT_EQ(0, q.Stop());
  EXPECT_FALSE(q.IsRunning());

  const auto seen = q.Seen();
  ASSERT_EQ(5000u, seen.size());
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(i, seen[static_cast<size_t>(i)].second);
  const auto threads = q.Threads();
  for (const auto& id : threads) EXPECT_EQ(threads.front(), id);
  EXPECT_NE(std::this_thread::get_id(), threads.front());
  EXPECT_EQ(0, nAlive.load()) << "every message is released once processed";
  EXPECT_EQ(0, q.QueueSize());
}

TEST(VMessageQueue, KeepsEachProducersOrderAcrossThreads) {
  std::atomic<int> nAlive{0};
  Recorder q;
  q.Start();
  const int kThreads = 6, kEach = 3000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&q, &nAlive, t] {
      for (int i = 0; i < kEach; ++i) Push(q, 1, t, i, &nAlive);
    });
  }
  // All producers are joined first, so every push is in the queue before Stop drains it.
  for (auto& t : producers) t.join();
  q.Stop();

  const auto seen = q.Seen();
  ASSERT_EQ(static_cast<size_t>(kThreads * kEach), seen.size());
  // next[t] is the number expected from producer t. Producers may interleave freely: (0,0), (1,0),
  // (0,1) passes, while (0,1) ahead of (0,0) fails.
  std::vector<int> next(kThreads, 0);
  for (const auto& s : seen) {
    ASSERT_EQ(next[static_cast<size_t>(s.first)], s.second) << "producer " << s.first;
    ++next[static_cast<size_t>(s.first)];
  }
  EXPECT_EQ(0, nAlive.load());
}

TEST(VMessageQueue, StopTwiceAndRestart) {
  std::atomic<int> nAlive{0};
  Recorder q;
  EXPECT_EQ(0, q.Stop()) << "stopping a queue that never ran";
  q.Start();
  EXPECT_EQ(0, q.Start()) << "starting twice is harmless";
  Push(q, 1, 0, 0, &nAlive);
  q.Stop();
  EXPECT_EQ(0, q.Stop());
  EXPECT_EQ(0, q.Start());
  Push(q, 1, 0, 1, &nAlive);
  q.Stop();
  // The recorder keeps its list across the restart, so one message from each run makes 2.
  EXPECT_EQ(2u, q.Seen().size());
}

TEST(VMessageQueue, UnregisteredTypeGoesToOnUnhandledAndIsDropped) {
  std::atomic<int> nAlive{0};
  Recorder q;
  q.Start();
  Push(q, 42, 0, 0, &nAlive);
  // A registered message follows the unknown one to show that the worker carries on after it.
  Push(q, 1, 0, 1, &nAlive);
  q.Stop();
  EXPECT_EQ(1, q.m_nUnhandled.load());
  EXPECT_EQ(1u, q.Seen().size());
  EXPECT_EQ(0, nAlive.load());
}

TEST(VMessageQueue, NullMessageIsRefusedAndMessagesPushedBeforeStartWait) {
  std::atomic<int> nAlive{0};
  Recorder q;
  EXPECT_EQ(-1, q.PushMsg(nullptr));
  Push(q, 1, 0, 0, &nAlive);
  EXPECT_EQ(1, q.QueueSize());
  q.Start();
  q.Stop();
  EXPECT_EQ(1u, q.Seen().size());
}

// With no worker to drain the queue, Stop itself runs the handlers in push order, so a handler may
// run on the thread that calls Stop.
TEST(VMessageQueue, StopWithoutAWorkerProcessesWhatWaitsOnTheCallingThread) {
  std::atomic<int> nAlive{0};
  Recorder q;
  for (int i = 0; i < 3; ++i) Push(q, 1, 0, i, &nAlive);
  EXPECT_FALSE(q.IsRunning());
  EXPECT_EQ(0, q.Stop());
  const auto seen = q.Seen();
  ASSERT_EQ(3u, seen.size()) << "nothing pushed is released unprocessed";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, seen[static_cast<size_t>(i)].second);
  for (const auto& id : q.Threads()) EXPECT_EQ(std::this_thread::get_id(), id);
  EXPECT_EQ(0, nAlive.load());
}

// A handler that waits for something until the queue is asked to stop, as a retry loop does.
class StopWaiter : public vorn::VMessageQueueTpl<StopWaiter> {
 public:
  StopWaiter() : vorn::VMessageQueueTpl<StopWaiter>(1, 16) { RegisterMsgHandler(1, &StopWaiter::OnMsg); }
  ~StopWaiter() override { Stop(); }
  int OnMsg(vorn::VMessage*) {
    m_bStoppedBefore = IsStopRequested();
    // Set after the first flag is sampled. The test calls Stop as soon as it sees this value, so
    // the other order could let the stop arrive before the sample.
    m_nEntered = 1;
    // Only a stop request ends this loop, so Stop must raise the request before it waits for the
    // worker, or it would never return.
    while (!WaitForStopRequest(10)) {
    }
    m_bStoppedAfter = IsStopRequested();
    return 0;
  }
  std::atomic<int> m_nEntered{0};
  // Both flags start at the opposite of the expected value, so a handler that never ran fails the
  // test. They need no atomics because the test touches them only while no worker is running.
  bool m_bStoppedBefore = true;
  bool m_bStoppedAfter = false;
};

TEST(VMessageQueue, HandlerSeesTheStopRequestWhileItWaits) {
  StopWaiter q;
  ASSERT_EQ(0, q.Start());
  // This reference lasts for the whole test, so the same message can be pushed again after the
  // queue has dropped its own.
  vorn::VRefPtr<vorn::VMessage> p(new vorn::VMessage(1));
  q.PushMsg(p.get());
  while (q.m_nEntered.load() == 0) std::this_thread::yield();
  EXPECT_EQ(0, q.Stop()) << "returns once the handler has seen the request";
  EXPECT_FALSE(q.m_bStoppedBefore);
  EXPECT_TRUE(q.m_bStoppedAfter);
  // A restart forgets the last stop.
  q.m_nEntered = 0;
  // Set back to true so that the false expected below can only come from the second run.
  q.m_bStoppedBefore = true;
  ASSERT_EQ(0, q.Start());
  q.PushMsg(p.get());
  while (q.m_nEntered.load() == 0) std::this_thread::yield();
  EXPECT_EQ(0, q.Stop());
  EXPECT_FALSE(q.m_bStoppedBefore);
}

// The drained handler is a plain function that receives only the queue, so it reports through
// globals. The -1 marks a handler that has not run yet.
std::atomic<int> g_nBacklogsDrained{0};
std::atomic<int> g_nAliveAtDrain{-1};
std::atomic<int>* g_pAlive = nullptr;

void CountDrained(vorn::VMessageQueue* pQueue) {
  ++g_nBacklogsDrained;
  g_nAliveAtDrain = g_pAlive->load();
  EXPECT_EQ(0, pQueue->QueueSize());
}

TEST(VMessageQueue, AfterALargeBacklogTheDrainedHandlerRunsOnceEverythingIsReleased) {
  std::atomic<int> nAlive{0};
  g_pAlive = &nAlive;
  g_nBacklogsDrained = 0;
  Recorder q;
  q.SetBacklogDrainedHandler(&CountDrained);
  q.Start();
  for (int i = 0; i < 100; ++i) Push(q, 1, 0, i, &nAlive);
  q.Stop();
  EXPECT_EQ(0, g_nBacklogsDrained.load()) << "a short queue is no backlog";

  q.Start();
  // The worker is parked before the first push, so all 40000 messages pile up behind the gate
  // whatever the thread timing.
  q.Hold(true);
  const int kBacklog = 40000;
  for (int i = 0; i < kBacklog; ++i) Push(q, 1, 1, i, &nAlive);
  q.Hold(false);
  q.Stop();
  EXPECT_EQ(1, g_nBacklogsDrained.load());
  EXPECT_EQ(0, g_nAliveAtDrain.load()) << "every message was released before";
  // The 100 messages of the first run are still in the list, which makes 40100.
  EXPECT_EQ(static_cast<size_t>(100 + kBacklog), q.Seen().size());
  // The counter is a local of this test, so the global must not keep pointing at it.
  g_pAlive = nullptr;
}

}  // namespace
