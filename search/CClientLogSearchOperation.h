// The client log component handed to the host; forwards to its search object.
#ifndef LOGDB_CCLIENTLOGSEARCHOPERATION_H
#define LOGDB_CCLIENTLOGSEARCHOPERATION_H

#include "IClientLogSearchComponent.h"
#include "VRefPtr.h"
#include "search/CClientLogSearch.h"

namespace Movrel {

class CClientLogSearchOperation : public IClientLogSearchComponent {
 public:
  CClientLogSearchOperation();
  ~CClientLogSearchOperation() override;
  CClientLogSearchOperation(const CClientLogSearchOperation&) = delete;
  CClientLogSearchOperation& operator=(const CClientLogSearchOperation&) = delete;

  int OpenLogDB(const char* szDir, const char* szName) override;
  int SetLogDBHandler(ILogDBHandler* pHandler) override;
  int ResetLogDBHandler() override;
  int AddClientLog(const ClientLogInfo* pInfo) override;
  int DeleteClientLog(int64_t nTime) override;
  int QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes, int nOffset,
                     int nPageSize, ClientLogResultMap* pResults) override;
  int GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                        int* pCount) override;

 private:
  vorn::VRefPtr<CClientLogSearch> m_pSearch;  // the only reference: lives as long as the component
};

}  // namespace Movrel

#endif  // LOGDB_CCLIENTLOGSEARCHOPERATION_H
