// The log database handler: owns the connection, the table objects and the worker queue.
#ifndef LOGDB_CLOGDBHANDLER_H
#define LOGDB_CLOGDBHANDLER_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ILogDBHandler.h"
#include "VMessageQueueTpl.h"
#include "handler/CClientLogPool.h"
#include "platform/CStoreClaim.h"
#include "tables/CTbClientLog.h"
#include "tables/CTbDevLog.h"

struct sqlite3;

namespace Movrel {

// Threads: the worker thread only inserts (HandleClientLogInfo). Host threads add, prune, list and
// count at once; all share one serialized SQLite connection, and the handler takes no lock.
// Construction, OpenLogDB and destruction happen on one host thread while no other call runs.
//
// A busy or locked store: the worker's insert does not wait inside SQLite for a lock another
// connection holds (the connection's busy handler refuses at once on the inserting thread), so the
// connection the host's threads share is free again at once. The worker keeps the entry and waits
// with the connection free: first as SQLite's busy timeout would (the opener's, short sleeps
// between tries), then, with the entry's one line logged, with pauses from the first retry pause
// doubling up to the longest; later entries wait behind it. Host threads keep the opener's busy
// timeout for their own statements (a prune waits for the write lock). When the worker is asked to
// stop (destruction, or a repeated OpenLogDB) it keeps trying for the drain bound at most; then
// each entry it cannot write at once is dropped with one line of its own. An entry gets one line
// whatever happens to it: one dropped after its busy line gets no second.
//
// The claim: each connection the handler opens holds a shared claim on its store (CStoreClaim)
// until it closes, taken before the open, waiting up to the opener's busy timeout while a change
// that replaces the store (rekey, vacuum in place) holds it exclusively. So no such change
// replaces the file under a connection of the handler.
//
// A replaced store: when an insert fails, or has written its row, and the store's file at its path
// is not the file the connection has open (another program replaced or removed it: in WAL mode
// the engine writes on into a replaced file), the worker opens the path once more, with its claim,
// and, when its tables are ready, makes the new table object the one every thread uses (published
// atomically; the earlier object and its connection stay until destruction, since a host thread
// may still be inside a call on them). The entry is then written on the new connection; otherwise
// it is lost and gets its line, the one written into the replaced file too.
class CLogDBHandler : public vorn::VMessageQueueTpl<CLogDBHandler>, public ILogDBHandler {
 public:
  static constexpr unsigned kFirstRetryPauseMs = 10;
  static constexpr unsigned kMaxRetryPauseMs = 1000;
  static constexpr unsigned kDrainBoundMs = 30000;

  // How long the worker waits for a busy store. The holder makes every handler with the defaults;
  // only a program that links the library's code itself (its tests) can choose others.
  struct SRetryBounds {
    unsigned nFirstPauseMs = kFirstRetryPauseMs;  // the first pause between two tries of an entry
    unsigned nMaxPauseMs = kMaxRetryPauseMs;      // pauses double up to this
    unsigned nDrainMs = kDrainBoundMs;            // how long a stop keeps trying, from its request
    int nBusyWaitMs = -1;  // the first wait for a busy store, before the entry's line; -1: the opener's
  };

  // Starts the worker. When no thread can be created, the handler is made without one:
  // IsRunning() is false and the holder does not hand it out. Throws only std::bad_alloc.
  CLogDBHandler() : CLogDBHandler(SRetryBounds()) {}
  explicit CLogDBHandler(const SRetryBounds& bounds);
  // Writes every queued entry (within the drain bound on a busy store), stops the worker, closes
  // the store.
  ~CLogDBHandler() override;

  int Reserved(std::intptr_t nReserved) override;
  // The host's directory and name are in its ANSI code page (the same bytes on POSIX): they are
  // bounded as they are (511 and 63 bytes) and converted to UTF-8 once, and that form names every
  // file the open makes or opens. A text that does not convert opens nothing: -1, with one
  // print-log line (file "LogDBHandler").
  int OpenLogDB(const char* szDir, const char* szName, std::intptr_t nReserved) override;
  // OpenLogDB for a caller whose texts are UTF-8 on every system (the logdb tool): the same
  // results and steps, without the conversion. A directory of kMaxUtf8DirLength bytes or more, a
  // name of kMaxUtf8NameLength or more, or a text that is not UTF-8 is refused with -1 (a cut
  // would name another folder). Host thread, as OpenLogDB.
  static constexpr int kMaxUtf8DirLength = 1536;
  static constexpr int kMaxUtf8NameLength = 192;
  int OpenLogDBUtf8(const char* szDir, const char* szName);
  int AddClientLog(const ClientLogInfo* pInfo) override;
  int DeleteClientLog(int64_t nTime) override;
  int QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes, int nOffset,
                     int nPageSize, ClientLogResultMap* pResults) override;
  int GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                        int* pCount) override;

  // Worker thread: inserts one queued record (message type 1), trying again while the store is
  // busy or locked (see above). Returns the insert's result: 0, or -2 when it was dropped.
  int HandleClientLogInfo(vorn::VMessage* pMsg);

 private:
  // A connection the handler opened, with the claim on its store held while it is open (none when
  // the claim file cannot be made, e.g. in a folder the process may not write).
  struct SClaimedConnection {
    sqlite3* pDb;
    std::unique_ptr<CStoreClaim> pClaim;
  };
  // At most this many reopens of a replaced store in a handler's life: each keeps its earlier
  // connection until destruction.
  static constexpr int kMaxReopens = 8;

  int CreateLogDirectory(const char* szDir, int nLen);
  // The steps of an open once the directory (null: the default folder) and the name are UTF-8.
  int OpenStore(const char* szDirUtf8, const char* szNameUtf8);
  // Worker thread: the insert of one record, with its waits for a busy store (HandleClientLogInfo).
  int WriteClientLogInfo(const ClientLogInfo* pInfo);
  // The client table object every thread uses now.
  CTbClientLog* ClientTable() const { return m_pTbClientLog.load(std::memory_order_acquire); }
  // Opens the store at szPath (UTF-8) with a shared claim on it: SQLITE_OK with *ppDb set, or an
  // error with *ppDb null; SQLITE_BUSY when a change held the store for the whole busy timeout.
  // Records the file's identity for StoreReplaced. Host thread (worker stopped) or worker thread.
  int OpenClaimed(const char* szPath, sqlite3** ppDb);
  // Closes a connection the handler opened and lets its claim go.
  void CloseConnection(sqlite3* pDb);
  // Worker thread: whether the file at the store's path is no longer the one pDb has open (the
  // engine's SQLITE_FCNTL_HAS_MOVED, or the file's identity since the open).
  bool StoreReplaced(sqlite3* pDb) const;
  // Worker thread, once the store was found replaced: opens its path again (see above). true when
  // a new table object is in use.
  bool ReopenReplacedStore();
  // Worker thread: TryInsert, and once more on the reopened store when the store was replaced.
  int InsertOnce(const ClientLogInfo* pInfo, char* szError, int nErrorSize);
  // Closes each of the earlier connections that is neither the current one nor held by a table
  // object.
  void CloseSuperseded(sqlite3* const* ppEarlier, int nCount);
  // Worker thread: one attempt of the insert, refused at once by a lock another connection holds.
  int TryInsert(const ClientLogInfo* pInfo, char* szError, int nErrorSize);
  // Worker thread, once the drain bound has passed: one attempt; an entry that still meets a busy
  // store is dropped with one line.
  int WriteOrDrop(const ClientLogInfo* pInfo);
  // Worker thread: the one line for an entry given up on.
  void LogDropped(const char* szError) const;
  // Host thread, after an open: gives the new connection the busy handler below, which keeps the
  // opener's busy timeout for every thread but an inserting worker.
  void InstallBusyHandler(sqlite3* pDb);
  // SQLite's busy handler of the handler's connections (called with the connection's mutex held):
  // 0 at once (give up) on a thread inside TryInsert, otherwise a sleep and 1 (try again) until
  // the opener's busy timeout has passed.
  static int OnBusy(void* pHandler, int nTries);
  // Host thread, worker stopped: forgets the last stop's drain bound.
  void ResetDrain();
  // Worker thread, once a large backlog is written: gives back the page cache it filled.
  static void OnBacklogDrained(vorn::VMessageQueue* pQueue);

  bool m_bOpened;
  sqlite3* m_pDB;
  // Read by host threads at any time; replaced by the worker only when it reopens a replaced store,
  // by OpenLogDB only while the worker is stopped.
  std::atomic<CTbClientLog*> m_pTbClientLog;
  CTbDevLog* m_pTbDevLog;

  // Changed by OpenLogDB while the worker is stopped, by the worker, and by the destructor.
  std::vector<SClaimedConnection> m_connections;         // every connection the handler opened and keeps
  std::vector<std::unique_ptr<CTbClientLog>> m_retired;  // table objects a reopen replaced
  // The worker's insert, kept prepared between entries on the table's connection of the moment;
  // made again when the table or its connection changes. Used by the worker alone, dropped by
  // OpenLogDB and the destructor once the worker has stopped, before they close connections.
  std::unique_ptr<CTbClientLog::CPreparedInsert> m_pWorkerInsert;
  std::string m_storePath;         // the path of the last store opened (UTF-8)
  CStoreClaim::SFileId m_storeId;  // its file, as it was before that open
  bool m_bStoreIdKnown;
  int m_nReopens;

  const SRetryBounds m_bounds;
  int m_nHostBusyMs;  // the opener's busy timeout, kept for host threads; set by the host's open

  // The records AddClientLog copies entries into; the worker gives them back once written and keeps
  // the free list filled. Members go after the destructor has drained the queue.
  CClientLogPool m_recordPool;

  // Worker thread only (or the stopping thread once no worker runs).
  bool m_bDrainClock;                                 // a stop's bound is counting
  std::chrono::steady_clock::time_point m_tDrainEnd;  // when it passes
  bool m_bDrainExpired;                               // passed: no more waiting for locks
};

}  // namespace Movrel

#endif  // LOGDB_CLOGDBHANDLER_H
