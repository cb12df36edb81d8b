// The transports to a collector over the system's connection (ConnectToCollector).
#include <memory>

#include "tools/system/CRelpClient.h"
#include "tools/system/CStreamTransport.h"
#include "tools/system/CSyslogTransport.h"
#include "tools/system/ICollectorConnection.h"

namespace logdb_tool {

std::unique_ptr<ISyslogTransport> MakeSyslogTransport(const SyslogTarget& target) {
  if (target.bRelp) return MakeRelpTransport(target);
  return std::unique_ptr<ISyslogTransport>(new CStreamTransport(target, &ConnectToCollector));
}

std::unique_ptr<ISyslogTransport> MakeRelpTransport(const SyslogTarget& target) {
  return std::unique_ptr<ISyslogTransport>(new CRelpClient(target, &ConnectToCollector));
}

}  // namespace logdb_tool
