// Times on the command line and in output. The tool stores seconds since the epoch.
#ifndef LOGDB_TOOLS_TOOLTIME_H
#define LOGDB_TOOLS_TOOLTIME_H

#include <cstdint>
#include <string>

namespace logdb_tool {

enum class DateOnly { kStartOfDay, kEndOfDay };

// Parses a plain integer (taken as it is), or an ISO 8601 date (YYYY-MM-DD) or date-time
// (YYYY-MM-DD[T| ]hh:mm[:ss]) in local time, or with a trailing Z or +hh:mm / -hh:mm offset.
// A date alone means the start or the end of that day. Throws a usage error naming the text.
int64_t ParseTime(const std::string& text, DateOnly dateOnly);

// "YYYY-MM-DD hh:mm:ss" in local time; the plain number when it is no representable time.
std::string FormatTime(int64_t nTime);

// Seconds since the epoch now.
int64_t Now();

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_TOOLTIME_H
