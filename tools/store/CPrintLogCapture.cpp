#include "tools/store/CPrintLogCapture.h"

#include <cstring>

#include "VPrintLog.h"

namespace logdb_tool {

CPrintLogCapture::CPrintLogCapture() { vorn::VPrintLog::instance()->SetSink(&CPrintLogCapture::OnLine, this); }

CPrintLogCapture::~CPrintLogCapture() { vorn::VPrintLog::instance()->SetSink(nullptr, nullptr); }

void CPrintLogCapture::OnLine(void* pContext, const vorn::VPrintLogRecord& record) {
  static const std::string kPrefix = "sqlite3_exec ERROR error msg = ";
  std::string& last = static_cast<CPrintLogCapture*>(pContext)->m_last;
  last = record.szMessage ? record.szMessage : "";
  if (last.compare(0, kPrefix.size(), kPrefix) == 0) last.erase(0, kPrefix.size());
}

}  // namespace logdb_tool
