// Opening the store and carrying the client log operations to the tables.
#include "handler/CLogDBHandler.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "VCharsetConv.h"
#include "VPrintLog.h"
#include "VRefPtr.h"
#include "VStr.h"
#include "platform/CFileSystem.h"
#include "platform/EncryptSqlite.h"

using vorn::VStr;

namespace Movrel {

namespace {

// Whether the text is well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool IsUtf8(const char* szText) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(szText);
  while (*p != 0) {
    const unsigned c = *p;
    int nMore = 0;
    unsigned nMin = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      nMore = 1;
      nMin = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      nMore = 2;
      nMin = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      nMore = 3;
      nMin = 0x10000;
    } else {
      return false;
    }
    unsigned nCode = c & (0x3Fu >> nMore);
    for (int i = 1; i <= nMore; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      nCode = (nCode << 6) | (p[i] & 0x3Fu);
    }
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) return false;
    p += nMore + 1;
  }
  return true;
}

// The one line of an open refused because the host's text is not in its code page.
void LogUnconvertible(const char* szWhat) {
  vorn::VPrintLog::instance()->Log("LogDBHandler", __LINE__, "Movrel::CLogDBHandler::OpenLogDB", "",
                                   vorn::VPrintLog::LEVEL_ERROR,
                                   "OpenLogDB: the %s is not text of the ANSI code page; nothing is opened", szWhat);
}

// The connection's busy timeout in ms, as the opener set it.
int BusyTimeoutMs(sqlite3* pDb) {
  sqlite3_stmt* pStmt = nullptr;
  int nMs = 0;
  if (sqlite3_prepare_v2(pDb, "PRAGMA busy_timeout;", -1, &pStmt, nullptr) == SQLITE_OK &&
      sqlite3_step(pStmt) == SQLITE_ROW) {
    nMs = sqlite3_column_int(pStmt, 0);
  }
  sqlite3_finalize(pStmt);
  return nMs;
}

// SQLite's own busy timeout sleeps these in turn, then 100 ms at a time, until the timeout has
// passed.
const int kBusyDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
const int kBusyDelays = static_cast<int>(sizeof(kBusyDelaysMs) / sizeof(kBusyDelaysMs[0]));

// The sleep after the nTries-th refusal (0-based) of a wait bounded by nTimeoutMs, as SQLite's busy
// timeout takes it; 0 once the timeout has passed.
int BusyDelayMs(int nTries, int nTimeoutMs) {
  int nPriorMs = 0;  // slept after the earlier refusals
  for (int i = 0; i < nTries && i < kBusyDelays; ++i) nPriorMs += kBusyDelaysMs[i];
  if (nTries > kBusyDelays) nPriorMs += (nTries - kBusyDelays) * kBusyDelaysMs[kBusyDelays - 1];
  const int nDelayMs = kBusyDelaysMs[nTries < kBusyDelays ? nTries : kBusyDelays - 1];
  return std::max(0, std::min(nDelayMs, nTimeoutMs - nPriorMs));
}

// Set while the calling thread runs the worker's insert: its busy handler then gives up at once.
thread_local bool t_bInserting = false;

class CInsertingScope {
 public:
  CInsertingScope() : m_bWas(t_bInserting) { t_bInserting = true; }
  ~CInsertingScope() { t_bInserting = m_bWas; }
  CInsertingScope(const CInsertingScope&) = delete;
  CInsertingScope& operator=(const CInsertingScope&) = delete;

 private:
  bool m_bWas;
};

}  // namespace

CLogDBHandler::CLogDBHandler(const SRetryBounds& bounds)
    : vorn::VMessageQueueTpl<CLogDBHandler>(1, 1024),
      m_bOpened(false),
      m_pDB(nullptr),
      m_pTbClientLog(nullptr),
      m_pTbDevLog(nullptr),
      m_bStoreIdKnown(false),
      m_nReopens(0),
      m_bounds(bounds),
      m_nHostBusyMs(0),
      m_bDrainClock(false),
      m_bDrainExpired(false) {
  SetBacklogDrainedHandler(&CLogDBHandler::OnBacklogDrained);
  if (IsRunning()) Stop();
  Start();  // -1 without a thread: IsRunning() stays false, which the holder checks
  RegisterMsgHandler(MSG_CLIENT_LOG_INFO, &CLogDBHandler::HandleClientLogInfo);
}

CLogDBHandler::~CLogDBHandler() {
  // Every accepted entry is written before the worker stops; only then do its table objects and
  // connections go.
  Stop();
  m_pWorkerInsert.reset();  // its statement goes before its connection
  // Every connection still open: the current one, those the table objects hold, those a reopen
  // left. Each claim goes once its connection is closed.
  for (SClaimedConnection& c : m_connections) sqlite3_close(c.pDb);
  m_connections.clear();
  m_pDB = nullptr;
  delete m_pTbClientLog.exchange(nullptr);
  m_retired.clear();
  delete m_pTbDevLog;
  m_pTbDevLog = nullptr;
}

int CLogDBHandler::Reserved(std::intptr_t) { return 0; }

int CLogDBHandler::CreateLogDirectory(const char* szDir, int nLen) {
  return CFileSystem::CreateDirectories(szDir, nLen);
}

void CLogDBHandler::CloseSuperseded(sqlite3* const* ppEarlier, int nCount) {
  for (int i = 0; i < nCount; ++i) {
    sqlite3* pDb = ppEarlier[i];
    if (pDb == nullptr || pDb == m_pDB) continue;
    if (ClientTable() && ClientTable()->GetDB() == pDb) continue;
    if (m_pTbDevLog && m_pTbDevLog->GetDB() == pDb) continue;
    bool bSeen = false;
    for (int j = 0; j < i; ++j) bSeen = bSeen || ppEarlier[j] == pDb;
    if (!bSeen) CloseConnection(pDb);
  }
}

void CLogDBHandler::CloseConnection(sqlite3* pDb) {
  sqlite3_close(pDb);
  for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
    if (it->pDb == pDb) {
      m_connections.erase(it);  // the claim goes with it
      return;
    }
  }
}

int CLogDBHandler::OpenClaimed(const char* szPath, sqlite3** ppDb) {
  *ppDb = nullptr;
  // Taken before the open and waited for as the opener waits for a lock: a change that replaces
  // the store finishes first, and the open then finds the new file.
  std::unique_ptr<CStoreClaim> pClaim(new CStoreClaim);
  const CStoreClaim::Result claim = pClaim->Take(szPath, CStoreClaim::kShared, kStoreBusyTimeoutMs);
  if (claim == CStoreClaim::kHeld) return SQLITE_BUSY;
  // A claim file that cannot be made (a folder this process may not create files in, where the
  // engine can make no WAL either): the store is opened as before the claim existed.
  if (claim != CStoreClaim::kTaken) pClaim.reset();
  // Held, the claim says no change runs: what a stopped one left beside the store goes (its copy
  // may hold the entries in plaintext).
  if (pClaim) CStoreClaim::RemoveChangeCopies(szPath);
  CStoreClaim::SFileId id;
  bool bIdKnown = CStoreClaim::FileIdOf(szPath, &id);
  sqlite3* pDb = nullptr;
  const int rc = sqlite3_openwithencrypt(szPath, &pDb);
  if (rc != 0) return rc;
  if (!bIdKnown) bIdKnown = CStoreClaim::FileIdOf(szPath, &id);  // a new file, made by the open
  m_connections.push_back(SClaimedConnection{pDb, std::move(pClaim)});
  m_storePath = szPath;
  m_storeId = id;
  m_bStoreIdKnown = bIdKnown;
  *ppDb = pDb;
  return 0;
}

bool CLogDBHandler::StoreReplaced(sqlite3* pDb) const {
  // The engine's answer where its file layer gives one (POSIX: the open file's inode against the
  // path's, which cannot be reused while the file is open); otherwise (Windows) the file's identity
  // at the open against the path's now. One look at the path per insert either way.
  int bMoved = 0;
  if (sqlite3_file_control(pDb, "main", SQLITE_FCNTL_HAS_MOVED, &bMoved) == SQLITE_OK) return bMoved != 0;
  if (!m_bStoreIdKnown) return false;
  CStoreClaim::SFileId now;
  return !CStoreClaim::FileIdOf(m_storePath.c_str(), &now) || now != m_storeId;
}

bool CLogDBHandler::ReopenReplacedStore() {
  CTbClientLog* pTable = ClientTable();
  if (m_nReopens >= kMaxReopens) return false;
  ++m_nReopens;
  sqlite3* pDb = nullptr;
  if (OpenClaimed(m_storePath.c_str(), &pDb) != 0) return false;
  // The handler's busy handler, as InstallBusyHandler gives it (the timeout it keeps is the same).
  sqlite3_busy_handler(pDb, &CLogDBHandler::OnBusy, this);
  std::unique_ptr<CTbClientLog> pNew(new CTbClientLog);
  if (!pNew->CreateDBTable(pDb, nullptr)) {
    pNew.reset();
    CloseConnection(pDb);
    return false;
  }
  {
    CTbDevLog dev;  // a store made anew gets its device table too
    dev.CreateDBTable(pDb, nullptr);
  }
  m_retired.reserve(m_retired.size() + 1);
  m_retired.emplace_back(pTable);
  m_pTbClientLog.store(pNew.release(), std::memory_order_release);
  return true;
}

int CLogDBHandler::InsertOnce(const ClientLogInfo* pInfo, char* szError, int nErrorSize) {
  const int nResult = TryInsert(pInfo, szError, nErrorSize);
  // A failure, or a row written into a file that is no longer the store (in WAL mode the engine
  // writes on into a replaced file): the entry goes to the file now at the store's path. The look
  // at the path costs a stat.
  if (nResult == CTbClientLog::INSERT_BUSY || nResult == -1 || m_storePath.empty() ||
      !StoreReplaced(ClientTable()->GetDB())) {
    return nResult;
  }
  if (ReopenReplacedStore()) {
    szError[0] = '\0';
    return TryInsert(pInfo, szError, nErrorSize);
  }
  if (nResult == 0) {
    VStr::sprintf_x(szError, nErrorSize, "%s", "the store's file was replaced or removed under the connection");
    return -2;
  }
  return nResult;
}

int CLogDBHandler::OpenLogDB(const char* szDir, const char* szName, std::intptr_t) {
  if (m_bOpened) {
    // The store is kept; a worker that could not be restarted earlier is tried again.
    return Start() == 0 ? 0 : -1;
  }

  char szDirBuf[512] = {0};
  char szNameBuf[64] = {0};
  if (szDir != nullptr) VStr::sprintf_x(szDirBuf, sizeof(szDirBuf), "%s", szDir);
  VStr::sprintf_x(szNameBuf, sizeof(szNameBuf), "%s", szName != nullptr ? szName : "LogDB");

  // Converted once: the folders, the claim, the store and its journal are all named by this form.
  char szDirUtf8[kMaxUtf8DirLength] = {0};
  char szNameUtf8[kMaxUtf8NameLength] = {0};
  vorn::VCharsetConv conv(vorn::VCharsetConv::CS_ANSI, vorn::VCharsetConv::CS_UTF8);
  if ((szDirBuf[0] != '\0' && conv.Conv(szDirBuf, sizeof(szDirBuf), szDirUtf8, sizeof(szDirUtf8)) < 0) ||
      conv.Conv(szNameBuf, sizeof(szNameBuf), szNameUtf8, sizeof(szNameUtf8)) < 0) {
    LogUnconvertible(szDirBuf[0] != '\0' && szDirUtf8[0] == '\0' ? "directory" : "name");
    return -1;
  }
  return OpenStore(szDir != nullptr ? szDirUtf8 : nullptr, szNameUtf8);
}

int CLogDBHandler::OpenLogDBUtf8(const char* szDir, const char* szName) {
  if (m_bOpened) return Start() == 0 ? 0 : -1;
  const char* szGivenName = szName != nullptr ? szName : "LogDB";
  if ((szDir != nullptr && (std::strlen(szDir) >= static_cast<size_t>(kMaxUtf8DirLength) || !IsUtf8(szDir))) ||
      std::strlen(szGivenName) >= static_cast<size_t>(kMaxUtf8NameLength) || !IsUtf8(szGivenName)) {
    return -1;
  }
  return OpenStore(szDir, szGivenName);
}

int CLogDBHandler::OpenStore(const char* szDirUtf8, const char* szNameUtf8) {
  char szDirBuf[kMaxUtf8DirLength] = {0};
  char szPath[kMaxUtf8DirLength + kMaxUtf8NameLength + 8] = {0};
  if (szDirUtf8 == nullptr) {
    char szCurDir[kMaxUtf8DirLength] = {0};
    // Without a readable current directory the default would land at the root of the file system.
    if (!CFileSystem::GetCurrentDir(szCurDir, sizeof(szCurDir))) return -1;
    // At a drive's root ("C:\") the current directory ends in its separator already: one is enough.
    const char* szFolder = CFileSystem::DefaultLogFolder();
    const size_t nCurLen = std::strlen(szCurDir);
    if (nCurLen > 0 && CFileSystem::IsSeparator(szCurDir[nCurLen - 1])) ++szFolder;
    VStr::sprintf_x(szDirBuf, sizeof(szDirBuf), "%s%s", szCurDir, szFolder);
  } else {
    VStr::sprintf_x(szDirBuf, sizeof(szDirBuf), "%s", szDirUtf8);
  }

  const int nDirResult = CreateLogDirectory(szDirBuf, static_cast<int>(std::strlen(szDirBuf)));
  VStr::sprintf_x(szPath, sizeof(szPath), "%s%s.db", szDirBuf, szNameUtf8);
  if (nDirResult != 0) return -1;
  // A repeated open (the tables were not ready before) replaces connections the worker may still be
  // inserting on: let it finish what is queued first (without a worker, this thread does), and
  // resume it afterwards.
  struct WorkerPause {
    CLogDBHandler* pHandler;
    ~WorkerPause() {
      if (pHandler) pHandler->Start();  // only on an early way out: an allocation failure
    }
  } workerPause{ClientTable() != nullptr ? this : nullptr};
  const bool bPaused = workerPause.pHandler != nullptr;
  if (bPaused) {
    Stop();
    ResetDrain();
  }
  m_pWorkerInsert.reset();  // prepared on a connection this open may close
  sqlite3* const apEarlier[3] = {m_pDB, ClientTable() ? ClientTable()->GetDB() : nullptr,
                                 m_pTbDevLog ? m_pTbDevLog->GetDB() : nullptr};

  int nResult = 0;
  if (OpenClaimed(szPath, &m_pDB) != 0) {
    m_pDB = nullptr;
    nResult = -1;
  } else {
    InstallBusyHandler(m_pDB);
    if (ClientTable() == nullptr) m_pTbClientLog.store(new CTbClientLog, std::memory_order_release);
    if (m_pTbDevLog == nullptr) m_pTbDevLog = new CTbDevLog;
    if (ClientTable()->CreateDBTable(m_pDB, nullptr) && m_pTbDevLog->CreateDBTable(m_pDB, nullptr)) {
      m_bOpened = true;
      m_recordPool.Refill();  // the first entries of a burst find records ready too
    }
  }
  CloseSuperseded(apEarlier, 3);
  workerPause.pHandler = nullptr;
  // No thread for the worker: -1, and what is queued (or queued from now on) waits for the next
  // OpenLogDB that can start one, or is written by the destructor.
  if (bPaused && Start() != 0) nResult = -1;
  return nResult;
}

int CLogDBHandler::AddClientLog(const ClientLogInfo* pInfo) {
  if (pInfo == nullptr || ClientTable() == nullptr) return -1;

  // A record of the pool: resident memory while the worker keeps up with the list. The queue's
  // reference keeps it out of the list until it is written.
  vorn::VRefPtr<ClientLogInfo> pCopy(m_recordPool.Acquire());
  ClientLogInfo& r = *pCopy;
  r.nID = pInfo->nID;
  r.nOperTime = pInfo->nOperTime;
  r.nLogType = pInfo->nLogType;
  VStr::strcpy_x(r.szLogType, sizeof(r.szLogType), pInfo->szLogType);
  r.nDecrInfo = pInfo->nDecrInfo;
  VStr::strcpy_x(r.szDecrInfo, sizeof(r.szDecrInfo), pInfo->szDecrInfo);
  r.nDevType = pInfo->nDevType;
  VStr::strcpy_x(r.szDevType, sizeof(r.szDevType), pInfo->szDevType);
  VStr::strcpy_x(r.szUserName, sizeof(r.szUserName), pInfo->szUserName);
  VStr::strcpy_x(r.szDevID, sizeof(r.szDevID), pInfo->szDevID);
  VStr::strcpy_x(r.szDevName, sizeof(r.szDevName), pInfo->szDevName);
  VStr::strcpy_x(r.szChnlID, sizeof(r.szChnlID), pInfo->szChnlID);
  VStr::strcpy_x(r.szChnlName, sizeof(r.szChnlName), pInfo->szChnlName);
  VStr::strcpy_x(r.szNote, sizeof(r.szNote), pInfo->szNote);

  PushMsg(pCopy.get());
  return 0;
}

int CLogDBHandler::HandleClientLogInfo(vorn::VMessage* pMsg) {
  const int nResult = WriteClientLogInfo(static_cast<ClientLogInfo*>(pMsg));
  // The host's next records are made here, between inserts, where their page faults cost no call.
  m_recordPool.Refill();
  return nResult;
}

int CLogDBHandler::WriteClientLogInfo(const ClientLogInfo* pInfo) {
  if (m_bDrainExpired) return WriteOrDrop(pInfo);

  char szError[512] = {0};
  int nResult = InsertOnce(pInfo, szError, sizeof(szError));
  if (nResult != 0 && nResult != CTbClientLog::INSERT_BUSY && szError[0] != '\0') {
    CTbClientLog::LogInsertFailure(szError);
  }
  // A busy store is first waited for as SQLite's busy timeout would (short sleeps up to the
  // opener's timeout) and then tried with the growing pauses; the entry's one line comes when the
  // first wait is over. Every pause is taken with the connection free: host threads list, count
  // and prune meanwhile.
  const int nBusyWaitMs = m_bounds.nBusyWaitMs >= 0 ? m_bounds.nBusyWaitMs : m_nHostBusyMs;
  int nBusyTries = 0;
  bool bReported = false;
  unsigned nPauseMs = m_bounds.nFirstPauseMs;
  while (nResult == CTbClientLog::INSERT_BUSY) {
    unsigned nThisPauseMs = 0;
    if (!bReported) {
      const int nDelayMs = BusyDelayMs(nBusyTries++, nBusyWaitMs);
      if (nDelayMs > 0) {
        nThisPauseMs = static_cast<unsigned>(nDelayMs);
      } else {
        // One line for the entry, at its first failure, whatever happens to it later.
        if (szError[0] != '\0') CTbClientLog::LogInsertFailure(szError);
        bReported = true;
      }
    }
    if (bReported) {
      nThisPauseMs = nPauseMs;
      nPauseMs = std::max(1u, std::min(nPauseMs * 2, m_bounds.nMaxPauseMs));
    }
    if (IsStopRequested()) {
      const auto tNow = std::chrono::steady_clock::now();
      if (!m_bDrainClock) {
        m_bDrainClock = true;
        m_tDrainEnd = tNow + std::chrono::milliseconds(m_bounds.nDrainMs);
      }
      if (tNow >= m_tDrainEnd) {
        m_bDrainExpired = true;
        if (!bReported) LogDropped(szError);  // an entry with its busy line has had its one line
        return -2;
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(nThisPauseMs), m_tDrainEnd - tNow));
    } else {
      WaitForStopRequest(nThisPauseMs);  // a stop starts the drain bound at once
    }
    nResult = InsertOnce(pInfo, szError, sizeof(szError));
    if (nResult == -2 && szError[0] != '\0' && !bReported) CTbClientLog::LogInsertFailure(szError);
  }
  return nResult;
}

int CLogDBHandler::TryInsert(const ClientLogInfo* pInfo, char* szError, int nErrorSize) {
  CInsertingScope inserting;
  // One prepare per table and connection instead of one per entry: the statement's text depends
  // on the table's name alone, and the engine prepares it again itself when the schema changes.
  CTbClientLog* pTable = ClientTable();
  if (!m_pWorkerInsert || !m_pWorkerInsert->Serves(pTable)) {
    m_pWorkerInsert.reset();
    m_pWorkerInsert = std::make_unique<CTbClientLog::CPreparedInsert>(pTable);
  }
  return m_pWorkerInsert->TryAdd(pInfo, false, szError, nErrorSize);
}

int CLogDBHandler::WriteOrDrop(const ClientLogInfo* pInfo) {
  char szError[512] = {0};
  const int nResult = InsertOnce(pInfo, szError, sizeof(szError));
  if (nResult == CTbClientLog::INSERT_BUSY) {
    LogDropped(szError);
    return -2;
  }
  if (nResult != 0 && szError[0] != '\0') CTbClientLog::LogInsertFailure(szError);
  return nResult;
}

void CLogDBHandler::LogDropped(const char* szError) const {
  char szLine[768] = {0};
  const bool bSeconds = m_bounds.nDrainMs % 1000 == 0;
  VStr::sprintf_x(szLine, sizeof(szLine), "%s; entry dropped: the store stayed busy for the %u %s of the drain at stop",
                  szError[0] != '\0' ? szError : "database is locked",
                  bSeconds ? m_bounds.nDrainMs / 1000 : m_bounds.nDrainMs, bSeconds ? "s" : "ms");
  CTbClientLog::LogInsertFailure(szLine);
}

void CLogDBHandler::InstallBusyHandler(sqlite3* pDb) {
  // Every connection the handler opens comes from the same opener, with the same timeout.
  m_nHostBusyMs = BusyTimeoutMs(pDb);
  sqlite3_busy_handler(pDb, &CLogDBHandler::OnBusy, this);
}

int CLogDBHandler::OnBusy(void* pHandler, int nTries) {
  // The worker waits outside the connection's mutex instead, where host threads can use it.
  if (t_bInserting) return 0;
  const int nDelayMs = BusyDelayMs(nTries, static_cast<const CLogDBHandler*>(pHandler)->m_nHostBusyMs);
  if (nDelayMs <= 0) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
  return 1;
}

void CLogDBHandler::OnBacklogDrained(vorn::VMessageQueue* pQueue) {
  // The table objects exist whenever entries were queued, and change only while the worker is
  // stopped or on the worker itself (a reopen). The pages come back from the file when a listing needs them again.
  CLogDBHandler* pHandler = static_cast<CLogDBHandler*>(pQueue);
  CTbClientLog* pTable = pHandler->ClientTable();
  sqlite3* pDb = pTable != nullptr ? pTable->GetDB() : nullptr;
  if (pDb != nullptr) sqlite3_db_release_memory(pDb);
}

void CLogDBHandler::ResetDrain() {
  m_bDrainClock = false;
  m_bDrainExpired = false;
}

int CLogDBHandler::DeleteClientLog(int64_t nTime) {
  CTbClientLog* pTable = ClientTable();  // the one a reopen may replace meanwhile stays valid
  if (nTime <= 0 || pTable == nullptr) return -1;
  return pTable->DeleteClientLogInfo(nTime);
}

int CLogDBHandler::QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                  int nOffset, int nPageSize, ClientLogResultMap* pResults) {
  CTbClientLog* pTable = ClientTable();
  if (nStart <= 0 || nEnd <= 0 || nEnd < nStart || pTable == nullptr) return -1;
  return pTable->QueryClientLogInfo(nStart, nEnd, szKeyword, pCodes, nOffset, nPageSize, pResults);
}

int CLogDBHandler::GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                     int* pCount) {
  CTbClientLog* pTable = ClientTable();
  if (nStart <= 0 || nEnd <= 0 || nEnd < nStart || pTable == nullptr) return -1;
  return pTable->GetClientLogInfoCount(nStart, nEnd, szKeyword, pCodes, pCount);
}

}  // namespace Movrel
