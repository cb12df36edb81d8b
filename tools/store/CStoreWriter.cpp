#include "tools/store/CStoreWriter.h"

#include <cstdio>
#include <cstring>

#include "handler/CLogDBHandler.h"
#include "platform/CStoreClaim.h"
#include "platform/CStoreKey.h"
#include "tables/CTbClientLog.h"
#include "tables/ClientLogPrintLog.h"
#include "tools/common/ToolError.h"
#include "tools/store/CStoreConnection.h"
#include "tools/store/ConfiguredKey.h"
#include "tools/store/KeyMessages.h"
#include "tools/store/StoreChange.h"
#include "tools/store/StorePath.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// The library forms a store's path as DIR + NAME + ".db", with NAME under 64 bytes and DIR under 512.
bool SplitLibraryPath(const std::string& path, std::string* pDir, std::string* pName) {
  const std::string kSuffix = ".db";
  if (path.size() <= kSuffix.size() || path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const size_t nSlash = path.find_last_of(CToolPlatform::PathSeparators());
  std::string dir = nSlash == std::string::npos ? "./" : path.substr(0, nSlash + 1);
  const std::string base = path.substr(nSlash == std::string::npos ? 0 : nSlash + 1);
  std::string name = base.substr(0, base.size() - kSuffix.size());
  if (name.empty() || name.size() >= 64 || dir.size() >= 512) return false;
  *pDir = dir;
  *pName = name;
  return true;
}

}  // namespace

CStoreWriter::CStoreWriter(const std::string& dir, const std::string& name) : m_dir(dir), m_name(name) {
  if (!m_dir.empty() && std::string(CToolPlatform::PathSeparators()).find(m_dir.back()) == std::string::npos) {
    m_dir += CToolPlatform::PathSeparator();
  }
  m_path = ReadStorePath({m_dir, m_name, "", ""});
}

CStoreWriter::CStoreWriter(const StoreOptions& so) : CStoreWriter(so.dir, so.name) {
  if (so.file.empty()) return;
  m_path = so.file;
  m_bExisting = true;
  m_bTableLayer = !SplitLibraryPath(so.file, &m_dir, &m_name);
}

CStoreWriter::~CStoreWriter() { Close(); }

void CStoreWriter::OnPrintLog(void* pContext, const vorn::VPrintLogRecord& record) {
  auto* self = static_cast<CStoreWriter*>(pContext);
  const char* szMessage = record.szMessage ? record.szMessage : "";
  // The key's lines: the tool has said what there was to say when it read the key itself.
  if (record.szFile != nullptr && std::strcmp(record.szFile, "StoreKey") == 0) return;
  if (record.nLine == Movrel::kClientLogLineCreate) {
    // Opening is single-threaded: no entry is written before the open has returned.
    static const std::string kPrefix = "sqlite3_exec ERROR error msg = ";
    self->m_tableRefusal = szMessage;
    if (self->m_tableRefusal.compare(0, kPrefix.size(), kPrefix) == 0) self->m_tableRefusal.erase(0, kPrefix.size());
    return;
  }
  if (record.nLine == Movrel::kClientLogLineInsert) ++self->m_nWriteFailures;
  CToolPlatform::WriteMessage("logdb: store error: " + Printable(szMessage) + "\n");
}

void CStoreWriter::Open() {
  if (m_bExisting) RequireExistingStore(StoreOptions{"", "", m_path, ""});
  const bool bNew = !PathExists(m_path);
  // The library reads the key itself when it opens the store; here it only tells whether one is
  // configured, and a key file that cannot be used is named before the library is started.
  std::string key;
  LoadConfiguredKey(&key);
  const bool bKeyed = !key.empty();
  Movrel::CStoreKey::Wipe(&key);

  if (m_bTableLayer) {
    OpenTable();
  } else {
    vorn::VPrintLog::instance()->SetSink(&CStoreWriter::OnPrintLog, this);
    m_pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    if (m_pHandler == nullptr) {
      vorn::VPrintLog::instance()->SetSink(nullptr, nullptr);
      throw ToolError(kExitFailed, "the library cannot start its worker thread (a process or thread limit?)");
    }
    m_pLog = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(m_pHandler);
    // The tool's texts are UTF-8: they go to the library as they are, not through the host
    // interface's code page, which has no room for most names. The holder's handler is the
    // library's own (this program links the library's code).
    auto* pHandler = static_cast<Movrel::CLogDBHandler*>(m_pHandler);
    if (pHandler->OpenLogDBUtf8(m_dir.empty() ? nullptr : m_dir.c_str(), m_name.empty() ? nullptr : m_name.c_str()) !=
        0) {
      if (!bNew) {
        // The library says only that it failed: the file itself tells why (a wrong key, a plain
        // store given one, damage), in the words every command uses.
        Close();
        CStoreConnection probe;
        probe.Open(m_path, true);
      }
      throw ToolError(kExitStore, "cannot open the store " + Printable(m_path));
    }
    // A store whose tables cannot be read leaves a count untouched.
    int nCount = -1;
    const Movrel::LogCodeMap any = {{0, 1}};
    m_pLog->GetClientLogCount(1, INT64_MAX, nullptr, &any, &nCount);
    if (nCount < 0) {
      if (!m_tableRefusal.empty()) throw ToolError(kExitStore, Printable(m_path) + ": " + Printable(m_tableRefusal));
      throw ToolError(kExitStore, NotAStoreMessage(Printable(m_path), bKeyed));
    }
  }
  if (bNew && !m_bAnnounced) {
    CToolPlatform::WriteMessage("logdb: created a new store at " + Printable(m_path) + "\n");
  }
  m_bAnnounced = true;
}

void CStoreWriter::OpenTable() {
  m_pClaim.reset(new Movrel::CStoreClaim);
  ClaimForWriting(m_pClaim.get(), m_path);
  m_pFile.reset(new CStoreConnection);
  m_pFile->Open(m_path, false);
  vorn::VPrintLog::instance()->SetSink(&CStoreWriter::OnPrintLog, this);
  m_pTable.reset(new Movrel::CTbClientLog);
  if (!m_pTable->CreateDBTable(m_pFile->Db(), nullptr)) {
    throw ToolError(kExitStore, "the ClientLog table of " + Printable(m_path) + " cannot take entries" +
                                    (m_tableRefusal.empty() ? "" : ": " + Printable(m_tableRefusal)));
  }
}

int CStoreWriter::Close() {
  if (m_pHandler != nullptr) {
    Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
    Movrel::CLogHandlerInstance::UninitLogDBHandler();  // writes what is still queued
    { Movrel::CClientLogSearchImp holder; }
    m_pHandler = nullptr;
    m_pLog = nullptr;
    vorn::VPrintLog::instance()->SetSink(nullptr, nullptr);
  }
  if (m_pFile) {
    m_pTable.reset();  // its statements before its connection
    m_pFile.reset();
    m_pClaim.reset();  // once the connection is closed
    vorn::VPrintLog::instance()->SetSink(nullptr, nullptr);
  }
  return m_nWriteFailures.load();
}

void CStoreWriter::Add(const Movrel::ClientLogInfo& info) {
  if (m_pTable) {
    // A refusal is logged at the insert's line and counted there, as the library's worker does.
    std::lock_guard<std::mutex> lock(m_tableMutex);
    m_pTable->AddClientLogInfo(&info);
    return;
  }
  if (m_pLog->AddClientLog(&info) != 0) throw ToolError(kExitFailed, "the store did not take the entry");
}

void CStoreWriter::DeleteUpTo(int64_t nTime) {
  if (m_pTable) {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    if (m_pTable->DeleteClientLogInfo(nTime) != 0) throw ToolError(kExitFailed, "the store refused the prune");
    return;
  }
  if (m_pLog->DeleteClientLog(nTime) != 0) throw ToolError(kExitFailed, "the store refused the prune");
}

std::string StorePath(const StoreOptions& so) { return CStoreWriter(so).Path(); }

void RequireExistingStore(const StoreOptions& so) {
  if (so.file.empty()) return;
  CStoreConnection file;
  file.Open(so.file, true);  // a regular file, readable with the configured key
  file.CountEntries();       // with the log table
}

}  // namespace logdb_tool
