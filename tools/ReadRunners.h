// The reading commands, each run once its options are parsed. Each returns the exit code, or throws
// ToolError with its code.
#ifndef LOGDB_TOOLS_READRUNNERS_H
#define LOGDB_TOOLS_READRUNNERS_H

#include <string>

#include "CRowWriter.h"
#include "ReadFilter.h"

namespace logdb_tool {

struct ListSettings {
  long long nOffset = 0;
  long long nLimit = 0;   // 0: no limit
  long long nLast = -1;   // the newest N; -1: not asked
  bool bReverse = false;  // newest first
  bool bFollow = false;   // then wait for new entries until interrupted
  bool bFull = false;     // never cut a table cell
  bool bPager = true;     // page a terminal's output
  RowFormat format = RowFormat::kTable;
  std::string cursorFile;  // follow, export: start after its id, record the last entry written
};

int RunList(const std::string& path, const ReadFilter& filter, const ListSettings& settings);
int RunCount(const std::string& path, const ReadFilter& filter);

struct StatsSettings {
  bool bByHour = false;  // the histogram per hour instead of per day
  int nTop = 10;         // users and devices shown
  bool bPager = true;
};
int RunStats(const std::string& path, const ReadFilter& filter, const StatsSettings& settings);
int RunEvents(bool bPager);
int RunInfo(const std::string& path);
int RunVerify(const std::string& path);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_READRUNNERS_H
