// The process's one handler, and what happens to it at exit.
#include "CLogHandlerInstance.h"

#include <atomic>

#include "handler/CLogDBHandler.h"
#include "handler/HandlerAtExit.h"
#include "handler/HeldLogDBHandler.h"

namespace Movrel {

ILogDBHandler* CLogHandlerInstance::m_pLogDBHandler = nullptr;

namespace {
// m_pLogDBHandler as the library's other ways in read it: set and cleared with it.
std::atomic<ILogDBHandler*> g_pHeldHandler{nullptr};
}  // namespace

ILogDBHandler* HeldLogDBHandler() { return g_pHeldHandler.load(std::memory_order_acquire); }

CLogHandlerInstance::CLogHandlerInstance() = default;
CLogHandlerInstance::~CLogHandlerInstance() = default;
CLogHandlerInstance& CLogHandlerInstance::operator=(const CLogHandlerInstance&) { return *this; }

ILogDBHandler* CLogHandlerInstance::InitLogDBHandler() {
  if (m_pLogDBHandler == nullptr) {
    CLogDBHandler* pHandler = new CLogDBHandler;
    if (!pHandler->IsRunning()) {
      // No thread for its worker: no handler. A later call tries again.
      delete pHandler;
      return nullptr;
    }
    m_pLogDBHandler = pHandler;
    g_pHeldHandler.store(pHandler, std::memory_order_release);
  }
  return m_pLogDBHandler;
}

void CLogHandlerInstance::UninitLogDBHandler() {
  if (m_pLogDBHandler != nullptr) {
    g_pHeldHandler.store(nullptr, std::memory_order_release);
    delete m_pLogDBHandler;
    m_pLogDBHandler = nullptr;
  }
}

namespace {

// A host that ends with a normal exit (returning from main, exit()) without UninitLogDBHandler:
// this destructor runs among the library's own at exit, or when the library is unloaded.
struct CExitDrain {
  ~CExitDrain() { HandlerAtExit(); }
};
CExitDrain g_exitDrain;

}  // namespace

}  // namespace Movrel
