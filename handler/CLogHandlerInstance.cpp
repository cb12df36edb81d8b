// The process's one handler, and what happens to it at exit.
#include "CLogHandlerInstance.h"

#include "handler/CLogDBHandler.h"
#include "handler/HandlerAtExit.h"

namespace Movrel {

ILogDBHandler* CLogHandlerInstance::m_pLogDBHandler = nullptr;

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
  }
  return m_pLogDBHandler;
}

void CLogHandlerInstance::UninitLogDBHandler() {
  if (m_pLogDBHandler != nullptr) {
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
