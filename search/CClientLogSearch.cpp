#include "search/CClientLogSearch.h"

namespace Movrel {

CClientLogSearch::CClientLogSearch() : m_pHandler(nullptr) {}
CClientLogSearch::~CClientLogSearch() = default;

void CClientLogSearch::OnTimer(int) {}

int CClientLogSearch::OpenLogDB(const char* szDir, const char* szName) {
  if (m_pHandler == nullptr) return -1;
  return m_pHandler->OpenLogDB(szDir, szName, 0);
}

int CClientLogSearch::SetLogDBHandler(ILogDBHandler* pHandler) {
  // A null is refused and leaves the current handler in place; only ResetLogDBHandler detaches it.
  if (pHandler == nullptr) return -1;
  m_pHandler = pHandler;
  return 0;
}

int CClientLogSearch::ResetLogDBHandler() {
  m_pHandler = nullptr;
  return 0;
}

int CClientLogSearch::AddClientLog(const ClientLogInfo* pInfo) {
  if (pInfo == nullptr || m_pHandler == nullptr) return -1;
  return m_pHandler->AddClientLog(pInfo);
}

int CClientLogSearch::DeleteClientLog(int64_t nTime) {
  if (nTime <= 0 || m_pHandler == nullptr) return -1;
  return m_pHandler->DeleteClientLog(nTime);
}

int CClientLogSearch::QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                     int nOffset, int nPageSize, ClientLogResultMap* pResults) {
  // Both ends must be positive and may be equal: 5 to 5 passes, 5 to 4 returns -1.
  if (nStart <= 0 || nEnd <= 0 || nEnd < nStart || m_pHandler == nullptr) return -1;
  return m_pHandler->QueryClientLog(nStart, nEnd, szKeyword, pCodes, nOffset, nPageSize, pResults);
}

int CClientLogSearch::GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword,
                                        const LogCodeMap* pCodes, int* pCount) {
  if (nStart <= 0 || nEnd <= 0 || nEnd < nStart || m_pHandler == nullptr) return -1;
  return m_pHandler->GetClientLogCount(nStart, nEnd, szKeyword, pCodes, pCount);
}

}  // namespace Movrel
