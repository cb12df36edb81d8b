/*
 * Converts between command-line text and seconds since 1970. Parsing tries a plain integer first
 * and the ISO pattern second, so text made of digits alone is taken as seconds and never as a
 * date. Dates are built in a broken-down time that the C library turns into seconds, and its
 * normalised result is compared with what was asked for. Formatting goes the other way in local
 * time and falls back to the bare number.
 */
#include "ToolTime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "ToolError.h"

namespace logdb_tool {

namespace {

// The digit check comes before strtoll because strtoll itself would skip leading blanks: " 5" and
// a lone "-" are refused here, "+5" is 5. *pValue is left alone on failure.
bool ParseInteger(const std::string& text, int64_t* pValue) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return false;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number fail.
  errno = 0;
  char* pEnd = nullptr;
  const long long n = std::strtoll(text.c_str(), &pEnd, 10);
  if (errno == ERANGE || *pEnd != '\0') return false;
  *pValue = n;
  return true;
}

}  // namespace

int64_t ParseTime(const std::string& text, DateOnly dateOnly) {
  int64_t nValue = 0;
  if (ParseInteger(text, &nValue)) return nValue;

  static const std::regex iso(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:?\d{2})?)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, iso)) {
    throw UsageError("'" + text + "' is no time: use YYYY-MM-DD, YYYY-MM-DDThh:mm[:ss] or seconds since 1970");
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
  // timegm and mktime rewrite tm in place: 2026-02-30 comes back as day 2 of month index 2, which
  // differs from this copy.
  const std::tm wanted = tm;
  std::time_t t;
  if (m[7].matched) {
    t = timegm(&tm);
    const std::string zone = m[7];
    if (zone != "Z") {
      const int nHours = std::stoi(zone.substr(1, 2));
      // Counting from the end reads 30 from both +05:30 and +0530.
      const int nMinutes = std::stoi(zone.substr(zone.size() - 2));
      if (nHours > 23 || nMinutes > 59) throw UsageError("'" + text + "' has no valid time zone offset");
      const long nOffset = (nHours * 60L + nMinutes) * 60L;
      // The fields were read as UTC, so an offset ahead of UTC is taken off: 12:00+02:00 is 10:00
      // UTC.
      t -= zone[0] == '+' ? nOffset : -nOffset;
    }
  } else {
    // -1 lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    t = std::mktime(&tm);
  }
  // mktime and timegm normalise 2026-02-30 into March: such a date is no date.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != wanted.tm_mday || tm.tm_mon != wanted.tm_mon ||
      tm.tm_hour > 23 || wanted.tm_hour > 23 || wanted.tm_min > 59 || wanted.tm_sec > 60) {
    throw UsageError("'" + text + "' is no valid date or time");
  }
  return static_cast<int64_t>(t);
}

std::string FormatTime(int64_t nTime) {
  const std::time_t t = static_cast<std::time_t>(nTime);
  std::tm tm{};
  char sz[32];
  if (static_cast<int64_t>(t) != nTime || localtime_r(&t, &tm) == nullptr || tm.tm_year > 9999 - 1900 ||
      tm.tm_year < -1900 ||
      std::strftime(sz, sizeof(sz), "%Y-%m-%d %H:%M:%S", &tm) == 0) {
    return std::to_string(nTime);
  }
  return sz;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace logdb_tool
