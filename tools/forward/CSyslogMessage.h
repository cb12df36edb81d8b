// Log entries as RFC 5424 syslog messages, for a collector that relays them (rsyslog, syslog-ng).
#ifndef LOGDB_TOOLS_FORWARD_CSYSLOGMESSAGE_H
#define LOGDB_TOOLS_FORWARD_CSYSLOGMESSAGE_H

#include <cstdint>
#include <string>

#include "tools/store/LogRow.h"

namespace logdb_tool {

// The structured data's SD-ID: the name "logdb" under the private enterprise number 32473, which
// RFC 5612 reserves for documentation and examples.
extern const char* const kSyslogSdId;

// Where the messages come from: the same for every entry of one run.
struct SyslogOrigin {
  int nFacility = 16;    // local0
  std::string hostname;  // the workstation's name
  std::string storeId;   // the store's identity (StoreIdentity)
};

// The facility for a name ("local0" to "local7", "user", "daemon", "auth", ...) or a number 0 to
// 23. Throws a usage error naming the value.
int ParseFacility(const std::string& name);

// The severity of a log type: alarm log (3) warning, operate log (2) notice, system log (1) and any
// other info.
int SyslogSeverity(int64_t nLogType);

// A store's identity for the collector: 16 hex digits of FNV-1a (64 bits) over the workstation's
// name, a zero byte and the store file's absolute path. The same for every run on that machine,
// different for each store file and each workstation.
std::string StoreIdentity(const std::string& hostname, const std::string& absolutePath);

// Writes into *pOut one RFC 5424 message without framing:
//   <PRI>1 TIMESTAMP HOSTNAME logdb - MSGID [logdb@32473 id=".." store=".." ...] BOM note
// TIMESTAMP is the entry's time with its offset from UTC (local time, +00:00 where that is UTC, as
// export writes it; Z after SetUtc(true)), or
// "-" when it is no representable time. MSGID is the event name with every character outside
// printable ASCII (spaces included) as '_', cut to 32. Parameter values are escaped as RFC 5424
// says (", \ and ]); bytes that are not UTF-8 become U+FFFD. Reuses *pOut's buffer. Any thread.
void FormatSyslogMessage(const LogRow& row, const SyslogOrigin& origin, std::string* pOut);

// HOSTNAME as RFC 5424 takes it: printable ASCII without spaces (others as '_'), at most 255
// characters, "-" when empty.
std::string SyslogHostname(const std::string& name);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_FORWARD_CSYSLOGMESSAGE_H
