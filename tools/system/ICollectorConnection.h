// The byte stream under every transport to a collector, the same interface on every system; each
// system connects in its own source beside this header (CCollectorConnection_posix.cpp,
// CCollectorConnection_win.cpp).
#ifndef LOGDB_TOOLS_SYSTEM_ICOLLECTORCONNECTION_H
#define LOGDB_TOOLS_SYSTEM_ICOLLECTORCONNECTION_H

#include <cstddef>
#include <memory>
#include <string>

#include "tools/system/CSyslogTransport.h"

namespace logdb_tool {

// A connected byte stream to the collector: TCP, or TLS over TCP. Used from one thread.
class ICollectorConnection {
 public:
  virtual ~ICollectorConnection() = default;
  // Writes every byte, waiting up to nTimeoutMs for the peer to take them. false: broken or timed out (*pError).
  virtual bool WriteAll(const char* pData, size_t nSize, int nTimeoutMs, std::string* pError) = 0;
  // Reads what has arrived, waiting up to nTimeoutMs (0: no wait). >0: bytes read; 0: nothing in that time;
  // -1: closed by the peer or broken (*pError says which).
  virtual long Read(char* pBuffer, size_t nSize, int nTimeoutMs, std::string* pError) = 0;
  // A clean end (TLS close_notify when it still works), then the socket goes. Idempotent.
  virtual void Close() = 0;
};
// Connects to target.host:target.port, inside TLS when target.bTls. nullptr with the reason in *pError, and *pFatal
// set when trying again cannot help (a certificate not valid for the name, a file that cannot be read).
std::unique_ptr<ICollectorConnection> ConnectToCollector(const SyslogTarget& target, std::string* pError,
                                                         bool* pFatal);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_ICOLLECTORCONNECTION_H
