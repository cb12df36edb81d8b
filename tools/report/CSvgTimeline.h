// The report's timeline: entries per hour (or per day), stacked by log type, as an inline SVG with
// its axes, labels, legend and the busiest buckets marked.
#ifndef LOGDB_TOOLS_REPORT_CSVGTIMELINE_H
#define LOGDB_TOOLS_REPORT_CSVGTIMELINE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/report/CReportScan.h"

namespace logdb_tool {

struct TimelineBucket {
  std::string label;  // "YYYY-MM-DD hh:00" or "YYYY-MM-DD", as stats labels its histogram
  std::array<long long, kTypeSlots> counts{};
  long long Total() const { return counts[0] + counts[1] + counts[2] + counts[3]; }
};

class CSvgTimeline {
 public:
  // Buckets are hours when the entries span at most nMaxHourSpan seconds, else days.
  CSvgTimeline(const QuarterCounts& quarters, int64_t nFirst, int64_t nLast, int64_t nMaxHourSpan = 14 * 86400);

  bool ByHour() const { return m_bByHour; }
  // From the first bucket to the last, those without entries included, as stats fills its histogram
  // (up to 2000 of them; beyond, only those with entries).
  const std::vector<TimelineBucket>& Buckets() const { return m_buckets; }
  // The indexes of the busiest buckets, the busiest first (at most nCount, none without entries).
  std::vector<size_t> Busiest(size_t nCount) const;

  // The SVG element: one <g class="bar"> per bucket, its title the bucket's label and counts.
  std::string Svg() const;

 private:
  bool m_bByHour = true;
  std::vector<TimelineBucket> m_buckets;
};

// The names of the type slots as the legend shows them.
const std::array<const char*, kTypeSlots>& TypeSlotNames();

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_REPORT_CSVGTIMELINE_H
