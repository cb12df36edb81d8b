// Worker thread and message list of VMessageQueue.
#include "VMessageQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "VPrintLog.h"
#include "VRefPtr.h"

namespace vorn {

struct VMessageQueue::Impl {
  std::mutex mutex;                     // guards everything below but the thread handle
  std::condition_variable wake;         // signalled on push and on stop
  std::deque<VRefPtr<VMessage>> queue;  // waiting messages, oldest first
  bool bStopRequested = false;
  bool bRunning = false;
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
  m_pImpl->worker = std::thread(&VMessageQueue::WorkerLoop, this);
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

void VMessageQueue::WorkerLoop() {
  // Messages are taken in batches: one swap under the lock hands everything waiting to the worker,
  // so a long queue never holds up a pusher.
  std::deque<VRefPtr<VMessage>> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_pImpl->mutex);
      m_pImpl->wake.wait(lock, [this] { return !m_pImpl->queue.empty() || m_pImpl->bStopRequested; });
      if (m_pImpl->queue.empty()) {
        return;  // stop requested and nothing left
      }
      batch.swap(m_pImpl->queue);
    }
    for (auto& pMsg : batch) {
      try {
        ProcessMsg(pMsg.get());
      } catch (const std::exception& e) {
        VPrintLog::instance()->Log("VMessageQueue", __LINE__, "vorn::VMessageQueue::WorkerLoop", "",
                                   VPrintLog::LEVEL_ERROR, "message of type %d dropped: %s",
                                   pMsg->GetType(), e.what());
      } catch (...) {
        VPrintLog::instance()->Log("VMessageQueue", __LINE__, "vorn::VMessageQueue::WorkerLoop", "",
                                   VPrintLog::LEVEL_ERROR, "message of type %d dropped: unknown exception",
                                   pMsg->GetType());
      }
      pMsg = nullptr;  // release each message as soon as it is done, not at the end of the batch
    }
    batch.clear();
  }
}

}  // namespace vorn
