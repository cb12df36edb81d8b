// Syslog over a stream to the collector, RFC 6587 octet counting over TCP or inside TLS (RFC 5425):
// the framing of COctetCountingTransport written through a connection of the system's.
#ifndef LOGDB_TOOLS_SYSTEM_CSTREAMTRANSPORT_H
#define LOGDB_TOOLS_SYSTEM_CSTREAMTRANSPORT_H

#include <functional>
#include <memory>
#include <string>

#include "tools/system/COctetCountingTransport.h"
#include "tools/system/ICollectorConnection.h"

namespace logdb_tool {

// One connection at a time, made by ConnectToCollector; one thread, as ISyslogTransport.
class CStreamTransport : public COctetCountingTransport {
 public:
  // Makes the connection: ConnectToCollector, or a test's own.
  using Connector = std::function<std::unique_ptr<ICollectorConnection>(const SyslogTarget&, std::string*, bool*)>;

  CStreamTransport(const SyslogTarget& target, Connector connect) : m_target(target), m_connect(std::move(connect)) {}
  ~CStreamTransport() override { Close(); }

  bool Connect(std::string* pError, bool* pFatal) override;
  bool Alive() override;
  void Close() override;

 protected:
  long long WriteSome(const char* p, size_t n, std::string* pError) override;

 private:
  const SyslogTarget m_target;
  const Connector m_connect;
  std::unique_ptr<ICollectorConnection> m_pConnection;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CSTREAMTRANSPORT_H
