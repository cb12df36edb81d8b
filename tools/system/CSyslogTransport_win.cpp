// logdb forward's transports on Windows: what COctetCountingTransport frames, carried over TCP or
// TLS by the connection of CCollectorConnection_win.cpp (Winsock, Schannel). This build has no RELP
// yet: asking for it is a usage error before anything is read or sent.
#include <string>

#include "tools/common/ToolError.h"
#include "tools/system/COctetCountingTransport.h"
#include "tools/system/CSyslogTransport.h"
#include "tools/system/ICollectorConnection.h"

namespace logdb_tool {

namespace {

// RFC 6587 octet counting over TCP, or inside TLS (RFC 5425).
class CStreamTransport : public COctetCountingTransport {
 public:
  explicit CStreamTransport(SyslogTarget target) : m_target(std::move(target)) {}
  ~CStreamTransport() override { Close(); }

  bool Connect(std::string* pError, bool* pFatal) override {
    Close();
    m_pConnection = ConnectToCollector(m_target, pError, pFatal);
    return m_pConnection != nullptr;
  }

  bool Alive() override {
    if (!m_pConnection) return false;
    // A collector sends nothing on this stream: what there is to read is its close.
    char buf[4096];
    std::string why;
    for (;;) {
      const long n = m_pConnection->Read(buf, sizeof(buf), 0, &why);
      if (n > 0) continue;
      return n == 0;
    }
  }

  void Close() override {
    if (m_pConnection) m_pConnection->Close();
    m_pConnection.reset();
    DropBuffered();
  }

 protected:
  long long WriteSome(const char* p, size_t n, std::string* pError) override {
    if (!m_pConnection) {
      *pError = "not connected";
      return -1;
    }
    if (!m_pConnection->WriteAll(p, n, m_target.nTimeoutS * 1000, pError)) return -1;
    return static_cast<long long>(n);
  }

 private:
  SyslogTarget m_target;
  std::unique_ptr<ICollectorConnection> m_pConnection;
};

}  // namespace

std::unique_ptr<ISyslogTransport> MakeSyslogTransport(const SyslogTarget& target) {
  if (target.bRelp) return MakeRelpTransport(target);
  return std::unique_ptr<ISyslogTransport>(new CStreamTransport(target));
}

std::unique_ptr<ISyslogTransport> MakeRelpTransport(const SyslogTarget&) {
  throw UsageError("--relp: this build of logdb for Windows has no RELP; use --tls or TCP");
}

}  // namespace logdb_tool
