#include "store/CLogStore.h"

#include "ClientLogPrintLog.h"

#include <cstdio>

#include "CStoreKey.h"
#include "CToolPlatform.h"
#include "VCharsetConv.h"
#include "common/ToolError.h"
#include "common/ToolText.h"
#include "store/CStoreFile.h"

namespace logdb_tool {

namespace {

// The text in the character set the host interface takes its paths in (the ANSI code page on
// Windows; the same bytes on POSIX). Empty when it cannot be converted.
std::string HostText(const std::string& text) {
  if (text.empty()) return text;
  std::string out(text.size() * 4 + 16, '\0');
  vorn::VCharsetConv conv(vorn::VCharsetConv::CS_UTF8, vorn::VCharsetConv::CS_ANSI);
  const int n = conv.Conv(text.c_str(), static_cast<int>(text.size()), &out[0], static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

CLogStore::CLogStore(const std::string& dir, const std::string& name) : m_dir(dir), m_name(name) {
  if (!m_dir.empty() && std::string(CToolPlatform::PathSeparators()).find(m_dir.back()) == std::string::npos) {
    m_dir += CToolPlatform::PathSeparator();
  }
  m_path = ReadStorePath({m_dir, m_name});
}

CLogStore::~CLogStore() { Close(); }

void CLogStore::OnPrintLog(void* pContext, const vorn::VPrintLogRecord& record) {
  auto* self = static_cast<CLogStore*>(pContext);
  if (record.nLine == Movrel::kClientLogLineInsert) ++self->m_nWriteFailures;
  std::fprintf(stderr, "logdb: store error: %s\n", Printable(record.szMessage ? record.szMessage : "").c_str());
}

void CLogStore::Open() {
  // The library reads the key itself when it opens the store; here it only tells whether one is
  // configured, and a key file that cannot be used is named before the library is started.
  std::string key;
  LoadConfiguredKey(&key);
  const bool bKeyed = !key.empty();
  Movrel::CStoreKey::Wipe(&key);

  vorn::VPrintLog::instance()->SetSink(&CLogStore::OnPrintLog, this);
  m_pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  if (m_pHandler == nullptr) {
    vorn::VPrintLog::instance()->SetSink(nullptr, nullptr);
    throw ToolError(kExitFailed, "the library cannot start its worker thread (a process or thread limit?)");
  }
  m_pLog = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(m_pHandler);
  const std::string dir = HostText(m_dir);
  const std::string name = HostText(m_name);
  if ((!m_dir.empty() && dir.empty()) || (!m_name.empty() && name.empty())) {
    throw ToolError(kExitStore, "cannot open the store " + Printable(m_path) +
                                    ": its path has characters the library's interface cannot take");
  }
  if (m_pLog->OpenLogDB(dir.empty() ? nullptr : dir.c_str(), name.empty() ? nullptr : name.c_str()) != 0) {
    throw ToolError(kExitStore, "cannot open the store " + Printable(m_path) +
                                    (bKeyed ? " (is " + ConfiguredKeyName() + " the store's key?)" : ""));
  }
  // A store whose tables cannot be read leaves a count untouched.
  int nCount = -1;
  const Movrel::LogCodeMap any = {{0, 1}};
  m_pLog->GetClientLogCount(1, INT64_MAX, nullptr, &any, &nCount);
  if (nCount < 0) {
    throw ToolError(kExitStore, "cannot read the store " + Printable(m_path) +
                                    (bKeyed ? ": not a store, or " + ConfiguredKeyName() + " is not its key"
                                            : std::string(": not a store, or an encrypted one (set LOGDB_KEY)")));
  }
}

int CLogStore::Close() {
  if (m_pHandler != nullptr) {
    Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
    Movrel::CLogHandlerInstance::UninitLogDBHandler();  // writes what is still queued
    { Movrel::CClientLogSearchImp holder; }
    m_pHandler = nullptr;
    m_pLog = nullptr;
    vorn::VPrintLog::instance()->SetSink(nullptr, nullptr);
  }
  return m_nWriteFailures.load();
}

void CLogStore::Add(const Movrel::ClientLogInfo& info) {
  if (m_pLog->AddClientLog(&info) != 0) throw ToolError(kExitFailed, "the store did not take the entry");
}

void CLogStore::DeleteUpTo(int64_t nTime) {
  if (m_pLog->DeleteClientLog(nTime) != 0) throw ToolError(kExitFailed, "the store refused the prune");
}

std::string StorePath(const StoreOptions& so) { return CLogStore(so.dir, so.name).Path(); }

}  // namespace logdb_tool
