#include "search/CDevLogSearch.h"

namespace Movrel {

CDevLogSearch::CDevLogSearch() : m_pHandler(nullptr) {}
CDevLogSearch::~CDevLogSearch() = default;

void CDevLogSearch::OnTimer(int) {}

int CDevLogSearch::OpenLogDB(const char* szDir, const char* szName) {
  if (m_pHandler == nullptr) return -1;
  return m_pHandler->OpenLogDB(szDir, szName, 0);
}

int CDevLogSearch::SetLogDBHandler(ILogDBHandler* pHandler) {
  // A null argument leaves the earlier handler attached; detaching goes through ResetLogDBHandler.
  if (pHandler == nullptr) return -1;
  m_pHandler = pHandler;
  return 0;
}

int CDevLogSearch::ResetLogDBHandler() {
  m_pHandler = nullptr;
  return 0;
}

}  // namespace Movrel
