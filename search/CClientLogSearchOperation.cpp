#include "search/CClientLogSearchOperation.h"

namespace Movrel {

// The forwards below use m_pSearch without a null check because it is filled here, before any call
// can arrive.
CClientLogSearchOperation::CClientLogSearchOperation() : m_pSearch(new CClientLogSearch) {}
CClientLogSearchOperation::~CClientLogSearchOperation() = default;

int CClientLogSearchOperation::OpenLogDB(const char* szDir, const char* szName) {
  return m_pSearch->OpenLogDB(szDir, szName);
}
int CClientLogSearchOperation::SetLogDBHandler(ILogDBHandler* pHandler) { return m_pSearch->SetLogDBHandler(pHandler); }
int CClientLogSearchOperation::ResetLogDBHandler() { return m_pSearch->ResetLogDBHandler(); }
int CClientLogSearchOperation::AddClientLog(const ClientLogInfo* pInfo) { return m_pSearch->AddClientLog(pInfo); }
int CClientLogSearchOperation::DeleteClientLog(int64_t nTime) { return m_pSearch->DeleteClientLog(nTime); }

int CClientLogSearchOperation::QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword,
                                              const LogCodeMap* pCodes, int nOffset, int nPageSize,
                                              ClientLogResultMap* pResults) {
  return m_pSearch->QueryClientLog(nStart, nEnd, szKeyword, pCodes, nOffset, nPageSize, pResults);
}

int CClientLogSearchOperation::GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword,
                                                 const LogCodeMap* pCodes, int* pCount) {
  // The search object applies the same range test as for QueryClientLog, so both calls refuse the
  // same ranges.
  return m_pSearch->GetClientLogCount(nStart, nEnd, szKeyword, pCodes, pCount);
}

}  // namespace Movrel
