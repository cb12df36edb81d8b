// What the connection to a collector needs that is the same on every system besides the transports:
// the target's text, paths and the clock.
#include "tools/system/CSyslogTransport.h"

#include <chrono>
#include <filesystem>

#include "tools/common/ToolError.h"

namespace logdb_tool {

SyslogTarget ParseSyslogTarget(const std::string& text) {
  SyslogTarget t;
  size_t nColon;
  if (!text.empty() && text[0] == '[') {
    const size_t nClose = text.find(']');
    if (nClose == std::string::npos || nClose + 1 >= text.size() || text[nClose + 1] != ':') {
      throw UsageError("--to takes HOST:PORT or [IPV6]:PORT, not '" + text + "'");
    }
    t.host = text.substr(1, nClose - 1);
    nColon = nClose + 1;
  } else {
    nColon = text.rfind(':');
    if (nColon == std::string::npos || text.find(':') != nColon) {
      throw UsageError("--to takes HOST:PORT or [IPV6]:PORT, not '" + text + "'");
    }
    t.host = text.substr(0, nColon);
  }
  t.port = text.substr(nColon + 1);
  long nPort = 0;
  for (char c : t.port) nPort = c >= '0' && c <= '9' && nPort < 100000 ? nPort * 10 + (c - '0') : 100000;
  if (t.host.empty() || t.port.empty() || nPort < 1 || nPort > 65535) {
    throw UsageError("--to takes HOST:PORT with a port from 1 to 65535, not '" + text + "'");
  }
  return t;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  // u8path and u8string: the path is UTF-8 on every system.
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(path), error);
  if (error) return path;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.u8string() : canonical.u8string();
}

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace logdb_tool
