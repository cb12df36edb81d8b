// Opening the store and carrying the client log operations to the tables.
#include "CLogDBHandler.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "CFileSystem.h"
#include "EncryptSqlite.h"
#include "VCharsetConv.h"
#include "VRefPtr.h"
#include "VStr.h"

using vorn::VStr;

namespace Movrel {

namespace {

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

}  // namespace

CLogDBHandler::CLogDBHandler()
    : vorn::VMessageQueueTpl<CLogDBHandler>(1, 1024),
      m_bOpened(false),
      m_pDB(nullptr),
      m_pTbClientLog(nullptr),
      m_pTbDevLog(nullptr),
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
  sqlite3* const apDb[3] = {m_pDB, m_pTbClientLog ? m_pTbClientLog->GetDB() : nullptr,
                            m_pTbDevLog ? m_pTbDevLog->GetDB() : nullptr};
  for (int i = 0; i < 3; ++i) {
    bool bSeen = false;
    for (int j = 0; j < i; ++j) bSeen = bSeen || apDb[j] == apDb[i];
    if (!bSeen) sqlite3_close(apDb[i]);
  }
  m_pDB = nullptr;
  delete m_pTbClientLog;
  m_pTbClientLog = nullptr;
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
    if (m_pTbClientLog && m_pTbClientLog->GetDB() == pDb) continue;
    if (m_pTbDevLog && m_pTbDevLog->GetDB() == pDb) continue;
    bool bSeen = false;
    for (int j = 0; j < i; ++j) bSeen = bSeen || ppEarlier[j] == pDb;
    if (!bSeen) sqlite3_close(pDb);
  }
}

int CLogDBHandler::OpenLogDB(const char* szDir, const char* szName, std::intptr_t) {
  if (m_bOpened) {
    // The store is kept; a worker that could not be restarted earlier is tried again.
    return Start() == 0 ? 0 : -1;
  }

  char szDirBuf[512] = {0};
  char szNameBuf[64] = {0};
  char szPath[1024] = {0};
  if (szDir == nullptr) {
    char szCurDir[512] = {0};
    // Without a readable current directory the default would land at the root of the file system.
    if (!CFileSystem::GetCurrentDir(szCurDir, sizeof(szCurDir))) return -1;
    VStr::sprintf_x(szDirBuf, sizeof(szDirBuf), "%s%s", szCurDir, CFileSystem::DefaultLogFolder());
  } else {
    VStr::sprintf_x(szDirBuf, sizeof(szDirBuf), "%s", szDir);
  }
  VStr::sprintf_x(szNameBuf, sizeof(szNameBuf), "%s", szName != nullptr ? szName : "LogDB");

  const int nDirResult = CreateLogDirectory(szDirBuf, static_cast<int>(std::strlen(szDirBuf)));
  VStr::sprintf_x(szPath, sizeof(szPath), "%s%s.db", szDirBuf, szNameBuf);
  if (nDirResult != 0) return -1;

  char szConvPath[1024] = {0};
  vorn::VCharsetConv conv(1, 2);
  conv.SetCP(4, 1);
  conv.Conv(szPath, sizeof(szPath), szConvPath, sizeof(szConvPath));

  // A repeated open (the tables were not ready before) replaces connections the worker may still be
  // inserting on: let it finish what is queued first (without a worker, this thread does), and
  // resume it afterwards.
  struct WorkerPause {
    CLogDBHandler* pHandler;
    ~WorkerPause() {
      if (pHandler) pHandler->Start();  // only on an early way out: an allocation failure
    }
  } workerPause{m_pTbClientLog != nullptr ? this : nullptr};
  const bool bPaused = workerPause.pHandler != nullptr;
  if (bPaused) {
    Stop();
    ResetDrain();
  }
  sqlite3* const apEarlier[3] = {m_pDB, m_pTbClientLog ? m_pTbClientLog->GetDB() : nullptr,
                                 m_pTbDevLog ? m_pTbDevLog->GetDB() : nullptr};

  int nResult = 0;
  if (sqlite3_openwithencrypt(szConvPath, &m_pDB) != 0) {
    m_pDB = nullptr;
    nResult = -1;
  } else {
    if (m_pTbClientLog == nullptr) m_pTbClientLog = new CTbClientLog;
    if (m_pTbDevLog == nullptr) m_pTbDevLog = new CTbDevLog;
    if (m_pTbClientLog->CreateDBTable(m_pDB, nullptr) && m_pTbDevLog->CreateDBTable(m_pDB, nullptr)) {
      m_bOpened = true;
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
  if (pInfo == nullptr || m_pTbClientLog == nullptr) return -1;

  vorn::VRefPtr<ClientLogInfo> pCopy(new ClientLogInfo);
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
  const ClientLogInfo* pInfo = static_cast<ClientLogInfo*>(pMsg);
  if (m_bDrainExpired) return WriteOrDrop(pInfo);

  char szError[512] = {0};
  int nResult = m_pTbClientLog->TryAddClientLogInfo(pInfo, false, szError, sizeof(szError));
  // One line for the entry, at its first failure, whatever happens to it later.
  if (nResult != 0 && szError[0] != '\0') CTbClientLog::LogInsertFailure(szError);
  unsigned nPauseMs = kFirstRetryPauseMs;
  while (nResult == CTbClientLog::INSERT_BUSY) {
    if (IsStopRequested()) {
      const auto tNow = std::chrono::steady_clock::now();
      if (!m_bDrainClock) {
        m_bDrainClock = true;
        m_tDrainEnd = tNow + std::chrono::milliseconds(kDrainBoundMs);
      }
      if (tNow >= m_tDrainEnd) {
        m_bDrainExpired = true;
        LogDropped(szError);
        return -2;
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(nPauseMs), m_tDrainEnd - tNow));
    } else {
      WaitForStopRequest(nPauseMs);  // a stop starts the drain bound at once
    }
    nPauseMs = std::min(nPauseMs * 2, kMaxRetryPauseMs);
    nResult = m_pTbClientLog->TryAddClientLogInfo(pInfo, false, szError, sizeof(szError));
    if (nResult == -2 && szError[0] != '\0') CTbClientLog::LogInsertFailure(szError);
  }
  return nResult;
}

int CLogDBHandler::WriteOrDrop(const ClientLogInfo* pInfo) {
  sqlite3* pDb = m_pTbClientLog->GetDB();
  const int nBusyMs = BusyTimeoutMs(pDb);
  sqlite3_busy_timeout(pDb, 0);
  char szError[512] = {0};
  const int nResult = m_pTbClientLog->TryAddClientLogInfo(pInfo, false, szError, sizeof(szError));
  sqlite3_busy_timeout(pDb, nBusyMs);
  if (nResult == CTbClientLog::INSERT_BUSY) {
    LogDropped(szError);
    return -2;
  }
  if (nResult != 0 && szError[0] != '\0') CTbClientLog::LogInsertFailure(szError);
  return nResult;
}

void CLogDBHandler::LogDropped(const char* szError) {
  char szLine[768] = {0};
  VStr::sprintf_x(szLine, sizeof(szLine), "%s; entry dropped: the store stayed busy for the %u s of the drain at stop",
                  szError[0] != '\0' ? szError : "database is locked", kDrainBoundMs / 1000);
  CTbClientLog::LogInsertFailure(szLine);
}

void CLogDBHandler::OnBacklogDrained(vorn::VMessageQueue* pQueue) {
  // The table objects exist whenever entries were queued, and change only while the worker is
  // stopped. The pages come back from the file when a listing needs them again.
  CLogDBHandler* pHandler = static_cast<CLogDBHandler*>(pQueue);
  sqlite3* pDb = pHandler->m_pTbClientLog != nullptr ? pHandler->m_pTbClientLog->GetDB() : nullptr;
  if (pDb != nullptr) sqlite3_db_release_memory(pDb);
}

void CLogDBHandler::ResetDrain() {
  m_bDrainClock = false;
  m_bDrainExpired = false;
}

int CLogDBHandler::DeleteClientLog(int64_t nTime) {
  if (nTime <= 0 || m_pTbClientLog == nullptr) return -1;
  return m_pTbClientLog->DeleteClientLogInfo(nTime);
}

int CLogDBHandler::QueryClientLog(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                  int nOffset, int nPageSize, ClientLogResultMap* pResults) {
  if (nStart <= 0 || nEnd <= 0 || nEnd < nStart || m_pTbClientLog == nullptr) return -1;
  return m_pTbClientLog->QueryClientLogInfo(nStart, nEnd, szKeyword, pCodes, nOffset, nPageSize, pResults);
}

int CLogDBHandler::GetClientLogCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                     int* pCount) {
  if (nStart <= 0 || nEnd <= 0 || nEnd < nStart || m_pTbClientLog == nullptr) return -1;
  return m_pTbClientLog->GetClientLogInfoCount(nStart, nEnd, szKeyword, pCodes, pCount);
}

}  // namespace Movrel
