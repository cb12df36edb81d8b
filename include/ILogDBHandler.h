// The log database handler's interface.
#ifndef LOGDB_ILOGDBHANDLER_H
#define LOGDB_ILOGDBHANDLER_H

#include <cstdint>

#include "ClientLogInfo.h"
#include "LogDBExport.h"

namespace Movrel {

// Results: 0 success; -1 a rejected argument, a store not (yet) opened, or a store that failed to
// open; -2 SQLite rejected a prune. Times are 64-bit values in the caller's unit, only compared.
// Nothing throws but std::bad_alloc.
//
// Threads: AddClientLog, DeleteClientLog, QueryClientLog and GetClientLogCount may be called from
// several threads at once. OpenLogDB is called from one thread while no other call is in progress.
class LOGDB_API ILogDBHandler {
 public:
  ILogDBHandler();
  ILogDBHandler(const ILogDBHandler&);
  ILogDBHandler& operator=(const ILogDBHandler&);
  virtual ~ILogDBHandler();

  // Does nothing; returns 0.
  virtual int Reserved(std::intptr_t nReserved) = 0;

  // Opens or creates the store szDir + szName + ".db". szDir null: "log/" under the current
  // directory (Windows "log\"); szDir is used verbatim as a prefix, no separator added, and its
  // missing directories are created. szName null: "LogDB". nReserved is ignored (pass 0).
  // 0 when the file opened, whether or not its tables became ready (while they are not, the next
  // call opens the file again); -1 when a directory could not be created, the current directory
  // could not be read, the file did not open (a wrong key or a refused key file included), or the
  // worker, which a repeated open pauses, could not be restarted for want of a thread: the queued
  // entries then wait for a call that can restart it (or for the handler's destruction, which
  // writes them). Once the tables are ready, later calls return 0 and change nothing but restart
  // such a worker.
  virtual int OpenLogDB(const char* szDir, const char* szName, std::intptr_t nReserved) = 0;

  // Copies the record and queues it for the worker thread, which inserts it; returns at once.
  // 0 queued; -1 null record or no store opened yet. The caller keeps the record. While the store
  // is busy or locked by another process the worker keeps the entry and tries it again, later
  // entries behind it; any other failure of the insert drops it, with one print-log line.
  virtual int AddClientLog(const ClientLogInfo* pInfo) = 0;

  // Deletes every entry with nOperTime <= nTime, on the calling thread. 0 done (any number of
  // rows); -1 nTime <= 0 or no store; -2 SQLite rejected it.
  virtual int DeleteClientLog(int64_t nTime) = 0;

  // Lists the entries with nStart <= nOperTime <= nEnd whose event code (nDecrInfo) is one of pCodes'
  // values and, when szKeyword is not null, whose user, event, device, channel and note text
  // contains it (SQL LIKE: '%' and '_' are wildcards, ASCII case ignored). nPageSize 0 lists all,
  // else up to nPageSize entries from position nOffset, oldest first. New records go into pResults
  // under keys after those it holds; the caller deletes each one. 0, also when nothing matched;
  // -1 nStart <= 0, nEnd <= 0, nEnd < nStart, or no store.
  virtual int QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                             int nOffset, int nPageSize, ClientLogResultMap* pResults) = 0;

  // Counts what QueryClientLog with page size 0 would list into *pCount. Results as for it; a
  // rejected call leaves *pCount unchanged.
  virtual int GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                int* pCount) = 0;
};

}  // namespace Movrel

#endif  // LOGDB_ILOGDBHANDLER_H
