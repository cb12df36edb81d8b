// The report as one self-contained HTML page: its style and its one script inline, allowed by a
// Content-Security-Policy that names their hashes and nothing else, every text from the store
// escaped, readable with scripting off and printable on A4.
#ifndef LOGDB_TOOLS_REPORT_CHTMLREPORT_H
#define LOGDB_TOOLS_REPORT_CHTMLREPORT_H

#include <string>
#include <utility>
#include <vector>

#include "tools/report/CReportScan.h"
#include "tools/report/CSvgTimeline.h"
#include "tools/store/StoreSummary.h"

namespace logdb_tool {

// Text for HTML content or a quoted attribute: made printable first (control characters, the
// bidirectional overrides and bytes that are not UTF-8 shown escaped, as on a terminal), then & < >
// " and ' as character references.
std::string HtmlText(const std::string& text);

// 1234567 as "1,234,567".
std::string Grouped(long long n);

// The Content-Security-Policy of the page: nothing from anywhere, only its own style and script.
std::string ReportPolicy();

// What the page says about the store and how it was made.
struct ReportHeader {
  std::string title;                                         // the store's name
  std::vector<std::pair<std::string, std::string>> info;     // info's lines
  std::vector<StoreCheck> checks;                            // verify's checks
  std::vector<std::pair<std::string, std::string>> filters;  // the filters used (empty: none)
  std::string madeAt;                                        // the time it was made
  std::string version;                                       // of the tool
};

class CHtmlReport {
 public:
  // lastAlarms: the entries of scan.LastAlarmIds(). entries: every entry scan counted, oldest first,
  // or null when there were more than nMaxEntries.
  CHtmlReport(const ReportHeader& header, const CReportScan& scan, const CSvgTimeline& timeline,
              const std::vector<LogRow>& lastAlarms, const std::vector<LogRow>* pEntries, size_t nMaxEntries)
      : m_header(header),
        m_scan(scan),
        m_timeline(timeline),
        m_lastAlarms(lastAlarms),
        m_pEntries(pEntries),
        m_nMaxEntries(nMaxEntries) {}

  // The whole page.
  std::string Page() const;

 private:
  void Header(std::string& out) const;
  void Timeline(std::string& out) const;
  void Tops(std::string& out) const;
  void AlarmMap(std::string& out) const;
  void Sessions(std::string& out) const;
  void EntryTable(std::string& out, const char* szId, const std::vector<LogRow>& rows) const;
  void Alarms(std::string& out) const;
  void Entries(std::string& out) const;

  const ReportHeader& m_header;
  const CReportScan& m_scan;
  const CSvgTimeline& m_timeline;
  const std::vector<LogRow>& m_lastAlarms;
  const std::vector<LogRow>* m_pEntries;
  size_t m_nMaxEntries;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_REPORT_CHTMLREPORT_H
