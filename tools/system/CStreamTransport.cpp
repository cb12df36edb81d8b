// Octet-counted syslog through the system's connection to the collector.
#include "tools/system/CStreamTransport.h"

namespace logdb_tool {

bool CStreamTransport::Connect(std::string* pError, bool* pFatal) {
  Close();
  m_pConnection = m_connect(m_target, pError, pFatal);
  return m_pConnection != nullptr;
}

bool CStreamTransport::Alive() {
  if (m_pConnection == nullptr) return false;
  // A collector sends nothing on this stream: what there is to read is its close.
  char buf[4096];
  std::string why;
  for (;;) {
    const long n = m_pConnection->Read(buf, sizeof(buf), 0, &why);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

void CStreamTransport::Close() {
  if (m_pConnection != nullptr) m_pConnection->Close();
  m_pConnection.reset();
  DropBuffered();
}

long long CStreamTransport::WriteSome(const char* p, size_t n, std::string* pError) {
  if (m_pConnection == nullptr) {
    *pError = "not connected";
    return -1;
  }
  if (!m_pConnection->WriteAll(p, n, m_target.nTimeoutS * 1000, pError)) return -1;
  return static_cast<long long>(n);
}

}  // namespace logdb_tool
