// Search object of the client log component: holds the borrowed handler and makes the checks.
#ifndef LOGDB_CCLIENTLOGSEARCH_H
#define LOGDB_CCLIENTLOGSEARCH_H

#include "ILogDBHandler.h"
#include "VTimerHandler.h"

namespace Movrel {

class CClientLogSearch : public vorn::VTimerHandler {
 public:
  CClientLogSearch();
  ~CClientLogSearch() override;

  void OnTimer(int nTimerID) override;

  int OpenLogDB(const char* szDir, const char* szName);
  int SetLogDBHandler(ILogDBHandler* pHandler);
  int ResetLogDBHandler();
  int AddClientLog(const ClientLogInfo* pInfo);
  int DeleteClientLog(int64_t nTime);
  int QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes, int nOffset,
                     int nPageSize, ClientLogResultMap* pResults);
  int GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes, int* pCount);

 private:
  ILogDBHandler* m_pHandler;  // borrowed; null when detached
};

}  // namespace Movrel

#endif  // LOGDB_CCLIENTLOGSEARCH_H
