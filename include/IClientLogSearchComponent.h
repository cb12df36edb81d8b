// The component through which a host works on the client operation log.
#ifndef LOGDB_ICLIENTLOGSEARCHCOMPONENT_H
#define LOGDB_ICLIENTLOGSEARCHCOMPONENT_H

#include <cstdint>

#include "ClientLogInfo.h"
#include "ILogDBHandler.h"
#include "LogDBExport.h"

namespace Movrel {

// Checks the arguments and an attached handler, then passes the call on to the handler's operation
// of the same name and returns its result (see ILogDBHandler). -1 for every rejection: a null
// record, a time <= 0, nEnd < nStart, or no handler attached.
// SetLogDBHandler and ResetLogDBHandler are called from one thread while no other call runs.
class LOGDB_API IClientLogSearchComponent {
 public:
  IClientLogSearchComponent();
  IClientLogSearchComponent(const IClientLogSearchComponent&);
  IClientLogSearchComponent& operator=(const IClientLogSearchComponent&);
  virtual ~IClientLogSearchComponent();

  virtual int OpenLogDB(const char* szDir, const char* szName) = 0;
  // Attaches the handler (borrowed, never deleted). -1 for null, which keeps the attached one.
  virtual int SetLogDBHandler(ILogDBHandler* pHandler) = 0;
  // Detaches the handler. Always 0.
  virtual int ResetLogDBHandler() = 0;
  virtual int AddClientLog(const ClientLogInfo* pInfo) = 0;
  virtual int DeleteClientLog(int64_t nTime) = 0;
  virtual int QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                             int nOffset, int nPageSize, ClientLogResultMap* pResults) = 0;
  virtual int GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                int* pCount) = 0;
};

}  // namespace Movrel

#endif  // LOGDB_ICLIENTLOGSEARCHCOMPONENT_H
