#include "CLogHandlerInstance.h"

#include "CLogDBHandler.h"

namespace Movrel {

ILogDBHandler* CLogHandlerInstance::m_pLogDBHandler = nullptr;

CLogHandlerInstance::CLogHandlerInstance() = default;
CLogHandlerInstance::~CLogHandlerInstance() = default;
CLogHandlerInstance& CLogHandlerInstance::operator=(const CLogHandlerInstance&) { return *this; }

ILogDBHandler* CLogHandlerInstance::InitLogDBHandler() {
  if (m_pLogDBHandler == nullptr) {
    m_pLogDBHandler = new CLogDBHandler;
  }
  return m_pLogDBHandler;
}

void CLogHandlerInstance::UninitLogDBHandler() {
  if (m_pLogDBHandler != nullptr) {
    delete m_pLogDBHandler;
    m_pLogDBHandler = nullptr;
  }
}

}  // namespace Movrel
