// Worker thread and message list of VMessageQueue.
#include "VMessageQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "VPrintLog.h"
#include "VRefPtr.h"

namespace vorn {

namespace {

// After this many messages, an emptied queue gives the heap they took back to the system. Below it
// the freed memory is simply reused by the next messages.
const unsigned kTrimAfterMessages = 16384;

void ReleaseFreeHeap() {
#if defined(__GLIBC__)
  // glibc keeps freed small blocks in its arenas for the process's life otherwise.
  malloc_trim(0);
#endif
}

}  // namespace

struct VMessageQueue::Impl {
  std::mutex mutex;                     // guards everything below but the thread handle
  std::condition_variable wake;         // signalled on push and on stop
  std::deque<VRefPtr<VMessage>> queue;  // waiting messages, oldest first
  bool bStopRequested = false;
  bool bRunning = false;
  BacklogDrainedFn pfnBacklogDrained = nullptr;
  std::mutex lifecycleMutex;            // serialises Start and Stop
  std::thread worker;
};

VMessageQueue::VMessageQueue(unsigned, unsigned) : m_pImpl(new Impl) {}

VMessageQueue::~VMessageQueue() {
  // Last resort only: a derived class stops the worker in its own destructor.
  Stop();
  // Messages pushed while no worker ran are released unprocessed.
}

int VMessageQueue::Start() {
  std::lock_guard<std::mutex> lifecycle(m_pImpl->lifecycleMutex);
  if (m_pImpl->worker.joinable()) {
    return m_pImpl->worker.get_id() == std::this_thread::get_id() ? -1 : 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->bStopRequested = false;
    m_pImpl->bRunning = true;
  }
  try {
    m_pImpl->worker = std::thread(&VMessageQueue::WorkerLoop, this);
  } catch (...) {
    // No thread (EAGAIN under a process limit, or no memory for one): the messages keep waiting.
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->bRunning = false;
    return -1;
  }
  return 0;
}

int VMessageQueue::SignalStop() {
  {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->bStopRequested = true;
  }
  m_pImpl->wake.notify_all();
  return 0;
}

int VMessageQueue::Stop() {
  if (m_pImpl->worker.joinable() && m_pImpl->worker.get_id() == std::this_thread::get_id()) {
    return -1;  // joining itself would never return
  }
  std::lock_guard<std::mutex> lifecycle(m_pImpl->lifecycleMutex);
  if (!m_pImpl->worker.joinable()) {
    // No worker to hand them to: what is waiting is processed here, as the worker would have.
    SignalStop();
    ProcessWaiting();
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->bStopRequested = false;
    return 0;
  }
  SignalStop();
  m_pImpl->worker.join();
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  m_pImpl->bRunning = false;
  m_pImpl->bStopRequested = false;
  return 0;
}

int VMessageQueue::PushMsg(VMessage* pMsg) {
  if (pMsg == nullptr) {
    return -1;
  }
  VRefPtr<VMessage> pRef(pMsg);  // the reference is taken before the lock, released by the worker
  {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->queue.push_back(std::move(pRef));
  }
  m_pImpl->wake.notify_one();
  return 0;
}

int VMessageQueue::QueueSize() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  return static_cast<int>(m_pImpl->queue.size());
}

int VMessageQueue::ProcessMsg(VMessage*) { return 0; }

bool VMessageQueue::IsRunning() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  return m_pImpl->bRunning;
}

bool VMessageQueue::IsStopRequested() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  return m_pImpl->bStopRequested;
}

bool VMessageQueue::WaitForStopRequest(unsigned nTimeoutMs) const {
  std::unique_lock<std::mutex> lock(m_pImpl->mutex);
  return m_pImpl->wake.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                                [this] { return m_pImpl->bStopRequested; });
}

void VMessageQueue::SetBacklogDrainedHandler(BacklogDrainedFn pfnHandler) {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  m_pImpl->pfnBacklogDrained = pfnHandler;
}

namespace {

void ProcessOne(VMessageQueue* pQueue, VMessage* pMsg) {
  try {
    pQueue->ProcessMsg(pMsg);
  } catch (const std::exception& e) {
    VPrintLog::instance()->Log("VMessageQueue", __LINE__, "vorn::VMessageQueue::WorkerLoop", "",
                               VPrintLog::LEVEL_ERROR, "message of type %d dropped: %s", pMsg->GetType(),
                               e.what());
  } catch (...) {
    VPrintLog::instance()->Log("VMessageQueue", __LINE__, "vorn::VMessageQueue::WorkerLoop", "",
                               VPrintLog::LEVEL_ERROR, "message of type %d dropped: unknown exception",
                               pMsg->GetType());
  }
}

}  // namespace

void VMessageQueue::ProcessWaiting() {
  std::deque<VRefPtr<VMessage>> batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_pImpl->mutex);
      if (m_pImpl->queue.empty()) return;
      batch.swap(m_pImpl->queue);
    }
    for (auto& pMsg : batch) {
      ProcessOne(this, pMsg.get());
      pMsg = nullptr;
    }
    batch.clear();
  }
}

void VMessageQueue::WorkerLoop() {
  // Messages are taken in batches: one swap under the lock hands everything waiting to the worker,
  // so a long queue never holds up a pusher.
  std::deque<VRefPtr<VMessage>> batch;
  size_t nSinceTrim = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_pImpl->mutex);
      if (m_pImpl->queue.empty() && nSinceTrim >= kTrimAfterMessages) {
        // A backlog has just been emptied: give its memory back before waiting for more.
        nSinceTrim = 0;
        const BacklogDrainedFn pfnDrained = m_pImpl->pfnBacklogDrained;
        lock.unlock();
        std::deque<VRefPtr<VMessage>>().swap(batch);
        if (pfnDrained != nullptr) pfnDrained(this);
        ReleaseFreeHeap();
        continue;
      }
      m_pImpl->wake.wait(lock, [this] { return !m_pImpl->queue.empty() || m_pImpl->bStopRequested; });
      if (m_pImpl->queue.empty()) {
        break;  // stop requested and nothing left
      }
      batch.swap(m_pImpl->queue);
    }
    nSinceTrim += batch.size();
    for (auto& pMsg : batch) {
      ProcessOne(this, pMsg.get());
      pMsg = nullptr;  // release each message as soon as it is done, not at the end of the batch
    }
    batch.clear();
  }
  if (nSinceTrim >= kTrimAfterMessages) {
    BacklogDrainedFn pfnDrained = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_pImpl->mutex);
      pfnDrained = m_pImpl->pfnBacklogDrained;
    }
    if (pfnDrained != nullptr) pfnDrained(this);
    ReleaseFreeHeap();
  }
}

}  // namespace vorn
