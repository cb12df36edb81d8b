// Message queue with its worker thread, of the vorn support library.
#ifndef VORN_VMESSAGEQUEUE_H
#define VORN_VMESSAGEQUEUE_H

#include <memory>

#include "VMessage.h"

namespace vorn {

// Messages pushed on any thread are handed to ProcessMsg on the queue's one worker thread, one at a
// time, in push order. The queue holds its own reference to each message until it is processed.
//
// PushMsg never refuses or drops a message, whatever the queue's length. Stop() lets the worker
// process every message still waiting, then joins it; once it returns no ProcessMsg runs until the
// next Start(). When no worker runs (it never started, or could not), Stop() processes what is
// waiting on the calling thread instead, so nothing pushed is released unprocessed. Stop() is safe
// to call twice and Start() after Stop() starts a new worker.
// A derived class that overrides ProcessMsg calls Stop() in its own destructor, so that the worker
// never runs into a half-destroyed object.
//
// Nothing here throws: a worker thread that cannot be created (a process or thread limit) makes
// Start() return -1, and the messages wait for a later Start() or Stop().
//
// Memory: once the worker has emptied a backlog of many messages, it calls the derived class's
// backlog-drained handler, if any, then hands the freed heap back to the system (malloc_trim on
// glibc), so that a burst does not keep its peak for the process's life.
class VORN_API VMessageQueue : public virtual VRefObj {
 public:
  // nWorkers: the queue runs one worker thread, which is what keeps messages in push order; other
  // values are accepted and mean the same. nCapacityHint: the expected number of waiting messages;
  // only a hint, never a limit.
  VMessageQueue(unsigned nWorkers, unsigned nCapacityHint);
  ~VMessageQueue() override;
  VMessageQueue(const VMessageQueue&) = delete;
  VMessageQueue& operator=(const VMessageQueue&) = delete;

  // Starts the worker. 0 on success or when it runs already; -1 when called from the worker itself
  // or when no thread can be created (IsRunning() then stays false).
  virtual int Start();
  // Asks the worker to stop once the queue is empty, without waiting for it. Returns 0.
  virtual int SignalStop();
  // Processes what is waiting, then joins the worker. 0; -1 when called from the worker itself.
  virtual int Stop();
  // Queues the message, taking a reference to it. 0; -1 for a null message.
  virtual int PushMsg(VMessage* pMsg);
  // Number of messages waiting (not counting one being processed).
  virtual int QueueSize() const;
  // Called on the worker thread for each message. The base drops the message.
  virtual int ProcessMsg(VMessage* pMsg);

  bool IsRunning() const;

 protected:
  // For ProcessMsg: true once SignalStop() or Stop() has asked the worker to finish (until the next
  // Start()). A handler that waits for something uses it to bound its wait while the queue drains.
  bool IsStopRequested() const;
  // For ProcessMsg: waits up to nTimeoutMs, returning early when a stop is requested. Returns
  // IsStopRequested().
  bool WaitForStopRequest(unsigned nTimeoutMs) const;

  // Called on the worker thread once it has emptied a backlog of many messages, right before the
  // queue gives the freed heap back: a derived class releases its own caches there. Null: none.
  typedef void (*BacklogDrainedFn)(VMessageQueue* pQueue);
  void SetBacklogDrainedHandler(BacklogDrainedFn pfnHandler);

 private:
  struct Impl;
  void WorkerLoop();
  // Processes the waiting messages on the calling thread until none is left.
  void ProcessWaiting();

  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace vorn

#endif  // VORN_VMESSAGEQUEUE_H
