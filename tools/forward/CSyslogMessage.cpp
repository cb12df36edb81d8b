#include "tools/forward/CSyslogMessage.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "tools/common/ToolError.h"
#include "tools/store/LogEntryFields.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

// The name@number form is the one RFC 5424 sets for privately defined elements. Receivers find the
// parameters under this text.
const char* const kSyslogSdId = "logdb@32473";

namespace {

struct Facility {
  const char* szName;
  int nCode;
};

// Code 15 has no name here, so ParseFacility takes it only as a number.
const Facility kFacilities[] = {{"kern", 0},      {"user", 1},    {"mail", 2},    {"daemon", 3},    {"auth", 4},
                                {"syslog", 5},    {"lpr", 6},     {"news", 7},    {"uucp", 8},      {"cron", 9},
                                {"authpriv", 10}, {"ftp", 11},    {"ntp", 12},    {"security", 13}, {"console", 14},
                                {"local0", 16},   {"local1", 17}, {"local2", 18}, {"local3", 19},   {"local4", 20},
                                {"local5", 21},   {"local6", 22}, {"local7", 23}};

// The length of the UTF-8 sequence at p[0..n), or 0 when it is none (overlong forms, surrogates and
// code points above U+10FFFF included).
size_t Utf8Length(const unsigned char* p, size_t n) {
  // n must be at least 1, since the first byte is read before any length check.
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  size_t nLen;
  unsigned nMin;
  if ((c & 0xE0) == 0xC0) {
    nLen = 2;
    nMin = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    nLen = 3;
    nMin = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    nLen = 4;
    nMin = 0x10000;
  } else {
    return 0;
  }
  if (n < nLen) return 0;
  // The mask leaves the payload bits of the first byte: 1F, 0F and 07 for two, three and four
  // bytes.
  unsigned cp = c & (0x3F >> (nLen - 1));
  for (size_t i = 1; i < nLen; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < nMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return nLen;
}

// Appends text as UTF-8, a byte that starts no sequence as U+FFFD; with bParam also escapes what a
// PARAM-VALUE must escape.
void AppendUtf8(std::string& out, const std::string& text, bool bParam) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t nLen = Utf8Length(p + i, n - i);
    if (nLen == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so a valid character right after a stray lead byte survives.
      ++i;
      continue;
    }
    // Unescaped, a quote would end the value early. a]b goes out as a\]b.
    if (bParam && nLen == 1 && (p[i] == '"' || p[i] == '\\' || p[i] == ']')) out += '\\';
    out.append(text, i, nLen);
    i += nLen;
  }
}

// Printable ASCII without spaces, others as '_', at most nMax characters; "-" when empty.
std::string PrintableAscii(const std::string& text, size_t nMax) {
  // Works on bytes, so a two-byte character such as é becomes two underscores.
  std::string s;
  for (char ch : text) {
    if (s.size() == nMax) break;
    const auto c = static_cast<unsigned char>(ch);
    s += c >= 33 && c <= 126 ? ch : '_';
  }
  return s.empty() ? "-" : s;
}

// The row's text of a code, else the dictionary's, else "".
std::string CodeName(const std::string& text, Dict dict, int64_t nCode) {
  // A code beyond 32 bits is not looked up: narrowed to int, it could hit the name of another
  // code.
  if (!text.empty() || nCode < INT32_MIN || nCode > INT32_MAX) return text;
  return CodeText(dict, static_cast<int>(nCode));
}

void AppendTimestamp(std::string& out, int64_t nTime) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(nTime);
  const bool bUtc = IsUtc();
  if (static_cast<int64_t>(t) != nTime || !CToolPlatform::BreakDownTime(t, bUtc, &tm) || tm.tm_year + 1900 < 0 ||
      tm.tm_year + 1900 > 9999) {
    out += '-';
    return;
  }
  // The offset: how far the local time, read as UTC, is ahead of the time.
  long nOffset = 0;
  if (!bUtc) {
    std::tm asUtc = tm;
    const std::time_t local = CToolPlatform::MakeTime(&asUtc, true);
    // -1 is the failure, or 1969-12-31 23:59:59 itself (Windows reads no time before 1970 as UTC).
    const bool bLastSecondOf1969 = tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31 && tm.tm_hour == 23 &&
                                   tm.tm_min == 59 && tm.tm_sec == 59;
    if (local == static_cast<std::time_t>(-1) && !bLastSecondOf1969) {
      out += '-';
      return;
    }
    nOffset = static_cast<long>(local - t);
  }
  char sz[40];
  std::snprintf(sz, sizeof(sz), "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  out += sz;
  // As export writes time_text: Z for UTC asked for, a local time with its offset even when that is
  // 0, so that the collector's files and an export read alike.
  if (bUtc) {
    out += 'Z';
    return;
  }
  const long nAbs = nOffset < 0 ? -nOffset : nOffset;
  std::snprintf(sz, sizeof(sz), "%c%02ld:%02ld", nOffset < 0 ? '-' : '+', nAbs / 3600, nAbs / 60 % 60);
  out += sz;
}

}  // namespace

int ParseFacility(const std::string& name) {
  for (const Facility& f : kFacilities) {
    if (name == f.szName) return f.nCode;
  }
  // At most two digits reach stoi, so it cannot throw; 24 to 99 fall through to the error.
  if (!name.empty() && name.size() <= 2 && name.find_first_not_of("0123456789") == std::string::npos) {
    const int n = std::stoi(name);
    if (n <= 23) return n;
  }
  std::string names;
  for (const Facility& f : kFacilities) names += (names.empty() ? "" : ", ") + std::string(f.szName);
  throw UsageError("--facility: unknown facility '" + name + "' (a number 0 to 23 or one of: " + names + ")");
}

// A log type without a case of its own, unknown ones included, goes out as info and is not
// refused.
int SyslogSeverity(int64_t nLogType) {
  switch (nLogType) {
    case 3:
      return 4;  // warning
    case 2:
      return 5;  // notice
    default:
      return 6;  // info
  }
}

// A 64-bit FNV-1a hash, so the same host name and path give the same identity on every run; a
// moved store gets a new one.
std::string StoreIdentity(const std::string& hostname, const std::string& absolutePath) {
  uint64_t h = 14695981039346656037ULL;
  auto Mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ULL;
  };
  for (char c : hostname) Mix(static_cast<unsigned char>(c));
  // The zero byte keeps the parts apart: without it "ab" with "c" and "a" with "bc" would hash
  // alike.
  Mix(0);
  for (char c : absolutePath) Mix(static_cast<unsigned char>(c));
  char sz[17];
  std::snprintf(sz, sizeof(sz), "%016llx", static_cast<unsigned long long>(h));
  return sz;
}

// 255 is the longest host name RFC 5424 allows.
std::string SyslogHostname(const std::string& name) { return PrintableAscii(name, 255); }

void FormatSyslogMessage(const LogRow& r, const SyslogOrigin& origin, std::string* pOut) {
  std::string& out = *pOut;
  out.clear();
  out += '<';
  // Eight severities to a facility: local0 (16) with a warning (4) gives 16 * 8 + 4 = 132.
  out += std::to_string(origin.nFacility * 8 + SyslogSeverity(r.nLogType));
  out += ">1 ";
  AppendTimestamp(out, r.nOperTime);
  out += ' ';
  out += SyslogHostname(origin.hostname);
  // The "-" is the process id, left nil.
  out += " logdb - ";
  const std::string event = CodeName(r.decrInfo, Dict::kEvent, r.nDecrInfo);
  // The message id may have 32 visible ASCII characters at most; the event parameter below carries
  // the name uncut. With no name the code stands in.
  out += event.empty() ? std::to_string(r.nDecrInfo) : PrintableAscii(event, 32);
  out += " [";
  out += kSyslogSdId;
  // szName goes out as it is, so it must be free of blanks, quotes, "=" and "]".
  auto Param = [&out](const char* szName, const std::string& value) {
    out += ' ';
    out += szName;
    out += "=\"";
    AppendUtf8(out, value, true);
    out += '"';
  };
  Param("id", std::to_string(r.nID));
  Param("store", origin.storeId);
  Param("user", r.user);
  Param("event", event);
  Param("device_id", r.devId);
  Param("device", r.devName);
  Param("channel_id", r.chnlId);
  Param("channel", r.chnlName);
  Param("type", CodeName(r.logType, Dict::kLogType, r.nLogType));
  Param("event_code", std::to_string(r.nDecrInfo));
  Param("type_code", std::to_string(r.nLogType));
  Param("device_type", CodeName(r.devType, Dict::kDeviceType, r.nDevType));
  Param("device_type_code", std::to_string(r.nDevType));
  Param("time", std::to_string(r.nOperTime));
  // RFC 5424 marks message text as UTF-8 by a byte-order mark in front of it.
  out += "] \xEF\xBB\xBF";
  // The note runs to the end of the message, so its quotes and brackets need no escape.
  AppendUtf8(out, r.note, false);
}

}  // namespace logdb_tool
