#include "tools/text/ToolTime.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "tools/common/ToolError.h"
#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

namespace {

bool g_bUtc = false;

bool ParseInteger(const std::string& text, int64_t* pValue) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return false;
  }
  errno = 0;
  char* pEnd = nullptr;
  const long long n = std::strtoll(text.c_str(), &pEnd, 10);
  if (errno == ERANGE || *pEnd != '\0') return false;
  *pValue = n;
  return true;
}

std::string Trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string s = text.substr(b, e - b);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::time_t MakeTime(std::tm* pTm) {
  if (!g_bUtc) pTm->tm_isdst = -1;
  return CToolPlatform::MakeTime(pTm, g_bUtc);
}

bool BreakDown(std::time_t t, std::tm* pTm) { return CToolPlatform::BreakDownTime(t, g_bUtc, pTm); }

// The start of the day nDays away from today.
int64_t StartOfDay(int nDays) {
  std::tm tm{};
  BreakDown(std::time(nullptr), &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_mday += nDays;
  return static_cast<int64_t>(MakeTime(&tm));
}

// Seconds of a unit, or 0 for no unit.
double UnitSeconds(const std::string& unit) {
  static const struct {
    const char* szName;
    double fSeconds;
  } kUnits[] = {{"s", 1},           {"sec", 1},         {"secs", 1},         {"second", 1},   {"seconds", 1},
                {"m", 60},          {"min", 60},        {"mins", 60},        {"minute", 60},  {"minutes", 60},
                {"h", 3600},        {"hr", 3600},       {"hrs", 3600},       {"hour", 3600},  {"hours", 3600},
                {"d", 86400},       {"day", 86400},     {"days", 86400},     {"w", 604800},   {"week", 604800},
                {"weeks", 604800},  {"month", 2629800}, {"months", 2629800}, {"y", 31557600}, {"year", 31557600},
                {"years", 31557600}};
  for (const auto& u : kUnits) {
    if (unit == u.szName) return u.fSeconds;
  }
  return 0;
}

// "-1h", "+2d", "30min ago", "1h 30min ago": true with *pTime set.
bool ParseRelative(const std::string& s, int64_t* pTime) {
  static const std::regex relative(R"(^([+-]?)\s*((?:\d+\s*[a-z]+\s*)+?)(\s*ago)?$)");
  static const std::regex part(R"((\d+)\s*([a-z]+))");
  std::smatch m;
  if (!std::regex_match(s, m, relative)) return false;
  const bool bAgo = m[3].matched;
  const std::string sign = m[1];
  if (sign.empty() == !bAgo) return false;  // exactly one of a sign and "ago"
  if (bAgo && !sign.empty()) return false;
  double fSeconds = 0;
  const std::string parts = m[2];
  for (auto it = std::sregex_iterator(parts.begin(), parts.end(), part); it != std::sregex_iterator(); ++it) {
    const double fUnit = UnitSeconds((*it)[2]);
    if (fUnit == 0) return false;
    fSeconds += std::stod((*it)[1]) * fUnit;
  }
  if (fSeconds > 1e15) return false;
  const int64_t nDelta = static_cast<int64_t>(std::llround(fSeconds));
  *pTime = Now() + (sign == "+" ? nDelta : -nDelta);
  return true;
}

}  // namespace

int64_t ParseTime(const std::string& text, DateOnly dateOnly) {
  int64_t nValue = 0;
  if (ParseInteger(text, &nValue)) return nValue;

  const std::string word = Trimmed(text);
  if (word == "now") return Now();
  if (word == "today") return StartOfDay(0);
  if (word == "yesterday") return StartOfDay(-1);
  if (word == "tomorrow") return StartOfDay(1);
  if (ParseRelative(word, &nValue)) return nValue;

  static const std::regex iso(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:?\d{2})?)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, iso)) {
    throw UsageError("'" + text +
                     "' is no time: use YYYY-MM-DD, YYYY-MM-DDThh:mm[:ss], seconds since 1970, now, today, "
                     "yesterday, or a relative time such as -1h or \"2 days ago\"");
  }
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  const bool bHasTime = m[4].matched;
  if (bHasTime) {
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
  } else if (dateOnly == DateOnly::kEndOfDay) {
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
  }
  const std::tm wanted = tm;
  std::time_t t;
  if (m[7].matched) {
    t = CToolPlatform::MakeTime(&tm, true);
    const std::string zone = m[7];
    if (zone != "Z") {
      const int nHours = std::stoi(zone.substr(1, 2));
      const int nMinutes = std::stoi(zone.substr(zone.size() - 2));
      if (nHours > 23 || nMinutes > 59) throw UsageError("'" + text + "' has no valid time zone offset");
      const long nOffset = (nHours * 60L + nMinutes) * 60L;
      t -= zone[0] == '+' ? nOffset : -nOffset;
    }
  } else {
    t = MakeTime(&tm);
  }
  // mktime and timegm normalise 2026-02-30 into March: such a date is no date.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != wanted.tm_mday || tm.tm_mon != wanted.tm_mon ||
      tm.tm_hour > 23 || wanted.tm_hour > 23 || wanted.tm_min > 59 || wanted.tm_sec > 60) {
    throw UsageError("'" + text + "' is no valid date or time");
  }
  return static_cast<int64_t>(t);
}

std::string FormatTimeIso(int64_t nTime) {
  std::string text = FormatTime(nTime);
  if (text.size() != 19 || text[10] != ' ') return text;  // no representable time: the number
  text[10] = 'T';
  if (g_bUtc) return text + "Z";
  // Offsets change at quarter hours at the earliest: the last quarter hour's is kept.
  static int64_t s_nQuarter = INT64_MIN;
  static std::string s_offset;
  const int64_t nQuarter = nTime >= 0 ? nTime / 900 : -((-nTime + 899) / 900);
  if (nQuarter != s_nQuarter) {
    s_nQuarter = nQuarter;
    const std::time_t t = static_cast<std::time_t>(nTime);
    std::tm tm{};
    s_offset.clear();
    if (CToolPlatform::BreakDownTime(t, false, &tm)) {
      const long nOffset = static_cast<long>(CToolPlatform::MakeTime(&tm, true) - t);
      const long nMinutes = (nOffset < 0 ? -nOffset : nOffset) / 60 % (24 * 60);
      char sz[48];
      std::snprintf(sz, sizeof(sz), "%c%02ld:%02ld", nOffset < 0 ? '-' : '+', nMinutes / 60, nMinutes % 60);
      s_offset = sz;
    }
  }
  return text + s_offset;
}

std::string FormatTime(int64_t nTime) {
  // Offsets from UTC are whole quarter hours, so within one quarter hour only minutes and seconds
  // move: the broken-down start of the last one is kept.
  static int64_t s_nQuarter = INT64_MIN;
  static bool s_bUtc = false;
  static std::tm s_tm{};
  static bool s_bValid = false;
  const int64_t nQuarter = nTime >= 0 ? nTime / 900 : -((-nTime + 899) / 900);
  if (nQuarter != s_nQuarter || s_bUtc != g_bUtc) {
    s_nQuarter = nQuarter;
    s_bUtc = g_bUtc;
    const int64_t nStart = nQuarter * 900;
    const std::time_t t = static_cast<std::time_t>(nStart);
    s_bValid = static_cast<int64_t>(t) == nStart && BreakDown(t, &s_tm) && s_tm.tm_year <= 9999 - 1900 &&
               s_tm.tm_year >= -1900;
  }
  if (!s_bValid) return std::to_string(nTime);
  const int nInQuarter = static_cast<int>(nTime - nQuarter * 900);
  const int nSeconds = s_tm.tm_min * 60 + s_tm.tm_sec + nInQuarter;
  if (nSeconds >= 3600) {  // an offset that is no quarter hour: the slow way
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(nTime);
    char sz[32];
    if (!BreakDown(t, &tm) || std::strftime(sz, sizeof(sz), "%Y-%m-%d %H:%M:%S", &tm) == 0) {
      return std::to_string(nTime);
    }
    return sz;
  }
  char sz[64];
  std::snprintf(sz, sizeof(sz), "%04d-%02d-%02d %02d:%02d:%02d", s_tm.tm_year + 1900, s_tm.tm_mon + 1, s_tm.tm_mday,
                s_tm.tm_hour, nSeconds / 60, nSeconds % 60);
  return sz;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

void SetUtc(bool bUtc) { g_bUtc = bUtc; }

bool IsUtc() { return g_bUtc; }

}  // namespace logdb_tool
