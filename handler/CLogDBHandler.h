// The log database handler: owns the connection, the table objects and the worker queue.
#ifndef LOGDB_CLOGDBHANDLER_H
#define LOGDB_CLOGDBHANDLER_H

#include "CTbClientLog.h"
#include "CTbDevLog.h"
#include "ILogDBHandler.h"
#include "VMessageQueueTpl.h"

struct sqlite3;

namespace Movrel {

// Threads: the worker thread only inserts (HandleClientLogInfo). Host threads add, prune, list and
// count at once; all share one serialized SQLite connection, and the handler takes no lock.
// Construction, OpenLogDB and destruction happen on one host thread while no other call runs.
class CLogDBHandler : public vorn::VMessageQueueTpl<CLogDBHandler>, public ILogDBHandler {
 public:
  CLogDBHandler();
  // Writes every queued entry, stops the worker, closes the store.
  ~CLogDBHandler() override;

  int Reserved(std::intptr_t nReserved) override;
  int OpenLogDB(const char* szDir, const char* szName, std::intptr_t nReserved) override;
  int AddClientLog(const ClientLogInfo* pInfo) override;
  int DeleteClientLog(int64_t nTime) override;
  int QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes, int nOffset,
                     int nPageSize, ClientLogResultMap* pResults) override;
  int GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                        int* pCount) override;

  // Worker thread: inserts one queued record (message type 1). Returns the insert's result.
  int HandleClientLogInfo(vorn::VMessage* pMsg);

 private:
  int CreateLogDirectory(const char* szDir, int nLen);
  // Closes each of the earlier connections that is neither the current one nor held by a table
  // object.
  void CloseSuperseded(sqlite3* const* ppEarlier, int nCount);

  bool m_bOpened;
  sqlite3* m_pDB;
  CTbClientLog* m_pTbClientLog;
  CTbDevLog* m_pTbDevLog;
};

}  // namespace Movrel

#endif  // LOGDB_CLOGDBHANDLER_H
