// The connection to a syslog collector: RFC 6587 octet counting over TCP, the same inside TLS
// (RFC 5425), or RELP. The transports are the same everywhere (CStreamTransport, CRelpClient, made in
// SyslogTransports.cpp) over the system's byte stream (ICollectorConnection.h). What this header
// declares besides is the same everywhere (CSyslogTransport.cpp).
#ifndef LOGDB_TOOLS_SYSTEM_CSYSLOGTRANSPORT_H
#define LOGDB_TOOLS_SYSTEM_CSYSLOGTRANSPORT_H

#include <cstddef>
#include <memory>
#include <string>

namespace logdb_tool {

struct SyslogTarget {
  std::string host;  // a name or an address (IPv6 without brackets)
  std::string port;
  bool bRelp = false;
  bool bTls = false;
  std::string caFile;    // the certificates the collector's must chain to; empty: the system's
  std::string certFile;  // our own certificate and key, for a collector that asks for one
  std::string keyFile;
  std::string peerName;  // the name the collector's certificate must carry (default: host)
  size_t nWindow = 128;  // messages that may wait for the collector (RELP) or in our buffer (TCP)
  int nTimeoutS = 15;    // how long a collector that takes nothing is waited for
};

// Parses HOST:PORT, [IPV6]:PORT. Throws a usage error naming the text.
SyslogTarget ParseSyslogTarget(const std::string& text);

// One connection at a time to the collector, used from one thread. Messages go in order; each is
// either sent or, when the connection breaks, sent again by the caller after a new Connect.
class ISyslogTransport {
 public:
  virtual ~ISyslogTransport() = default;

  // Connects (again). Returns false with the reason in *pError, and *pFatal set when trying again
  // cannot help (a certificate that is not valid for the peer's name, a file that cannot be read).
  virtual bool Connect(std::string* pError, bool* pFatal) = 0;
  // Sends one message (without framing). False when the connection broke: *pError says why; the
  // caller closes, connects again and sends again what was not confirmed.
  virtual bool Send(const std::string& message, std::string* pError) = 0;
  // Passes on what is buffered. False when the connection broke.
  virtual bool Flush(std::string* pError) = 0;
  // Whether the connection is still open as far as can be told without sending: false once the
  // collector has closed it.
  virtual bool Alive() = 0;
  // Of the messages sent on this connection, how many of the newest are not yet known to have
  // arrived: RELP's not yet acknowledged (at most the window), TCP's still in our buffer. The ones
  // before them are confirmed.
  virtual size_t Unconfirmed() const = 0;
  // Passes on what is buffered and waits, at most nTimeoutMs, until every message sent is
  // confirmed. False with the reason in *pError when some are still not (or the connection broke).
  virtual bool WaitConfirmed(int nTimeoutMs, std::string* pError) = 0;
  // Ends the connection (a clean close when it still works).
  virtual void Close() = 0;
};

// The transport for the target: RELP, TCP or TLS. TLS is the system's (GnuTLS on POSIX systems,
// Schannel on Windows), loaded at the first TLS connection; when it cannot be, that Connect fails as
// fatal with the loader's reason.
std::unique_ptr<ISyslogTransport> MakeSyslogTransport(const SyslogTarget& target);
std::unique_ptr<ISyslogTransport> MakeRelpTransport(const SyslogTarget& target);

// The absolute form of a path (the current directory in front of a relative one, symbolic links
// resolved where they exist).
std::string AbsolutePath(const std::string& path);
// Milliseconds of a steady clock.
long long SteadyMs();

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CSYSLOGTRANSPORT_H
