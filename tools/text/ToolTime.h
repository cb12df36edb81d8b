// Times on the command line and in output. The tool stores seconds since the epoch.
#ifndef LOGDB_TOOLS_TEXT_TOOLTIME_H
#define LOGDB_TOOLS_TEXT_TOOLTIME_H

#include <cstdint>
#include <string>

namespace logdb_tool {

enum class DateOnly { kStartOfDay, kEndOfDay };

// Parses, in local time (or UTC after SetUtc(true)):
// - a plain integer, taken as it is;
// - an ISO 8601 date (YYYY-MM-DD) or date-time (YYYY-MM-DD[T| ]hh:mm[:ss]), with an optional
//   trailing Z or +hh:mm / -hh:mm offset; a date alone means the start or the end of that day;
// - now, today, yesterday, tomorrow (the last three: the start of that day);
// - a time relative to now: -1h, +2d, "30min ago", "2 days ago", "1h 30min ago" (units s, min, h,
//   d, w, months of 30.44 days, years of 365.25 days; m is minutes).
// Throws a usage error naming the text.
int64_t ParseTime(const std::string& text, DateOnly dateOnly);

// "YYYY-MM-DD hh:mm:ss" in local time (UTC after SetUtc(true)); the plain number when it is no
// representable time. Called for every row of a listing, so it keeps the last quarter hour it
// worked out; one thread at a time.
std::string FormatTime(int64_t nTime);

// The same in ISO 8601 with the offset from UTC: "2026-12-23T14:01:19+01:00", or "...Z" after
// SetUtc(true), for JSON; the plain number when it is no representable time. One thread at a time.
std::string FormatTimeIso(int64_t nTime);

// Seconds since the epoch now.
int64_t Now();

// Times given and shown in UTC instead of local time. Call before any parsing or formatting.
void SetUtc(bool bUtc);
bool IsUtc();

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_TEXT_TOOLTIME_H
