// Message queue that dispatches each message by its type to a member function of T.
#ifndef VORN_VMESSAGEQUEUETPL_H
#define VORN_VMESSAGEQUEUETPL_H

#include <map>

#include "VMessageQueue.h"

namespace vorn {

// Handlers are registered before the first message is pushed and not changed afterwards; the worker
// reads the table without a lock.
template <class T>
class VMessageQueueTpl : public VMessageQueue {
 public:
  typedef int (T::*MsgHandlerEntry)(VMessage* pMsg);

  VMessageQueueTpl(unsigned nWorkers, unsigned nCapacityHint) : VMessageQueue(nWorkers, nCapacityHint) {}
  ~VMessageQueueTpl() override { m_mapMsgHandler.clear(); }

  // Worker thread: calls the handler registered for the message's type, or OnUnhandledMsg.
  int ProcessMsg(VMessage* pMsg) override {
    if (pMsg == nullptr) return 0;
    const auto it = m_mapMsgHandler.find(pMsg->GetType());
    if (it == m_mapMsgHandler.end()) {
      OnUnhandledMsg(pMsg);
    } else {
      (static_cast<T*>(this)->*(it->second))(pMsg);
    }
    return 0;
  }

  // Called for a message of a type without handler; the message is then dropped.
  virtual void OnUnhandledMsg(VMessage*) {}

  // One handler per type; a second registration replaces the first.
  void RegisterMsgHandler(int nType, MsgHandlerEntry pfnHandler) { m_mapMsgHandler[nType] = pfnHandler; }

 private:
  std::map<int, MsgHandlerEntry> m_mapMsgHandler;
};

}  // namespace vorn

#endif  // VORN_VMESSAGEQUEUETPL_H
