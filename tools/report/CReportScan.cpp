#include "tools/report/CReportScan.h"

#include <algorithm>

#include "tools/store/StoreSummary.h"

namespace logdb_tool {

namespace {

const int64_t kLoginCode = 1;
const int64_t kLogoutCode = 2;

}  // namespace

CReportScan::CReportScan(size_t nMaxAlarms, size_t nMaxSessions)
    : m_nMaxAlarms(nMaxAlarms), m_nMaxSessions(nMaxSessions) {
  m_lastAlarms.reserve(nMaxAlarms);
}

// Works out the label once per quarter hour and reuses it while entries stay in that quarter. The
// returned reference is to m_day, which the next call may overwrite.
const std::string& CReportScan::DayOf(int64_t nTime) {
  const int64_t nQuarter = QuarterOf(nTime);
  if (nQuarter != m_nDayQuarter) {
    m_nDayQuarter = nQuarter;
    m_day = BucketLabel(nQuarter * 900, false);
  }
  return m_day;
}

void CReportScan::Add(const LogRow& row) {
  m_tally.Add(row);
  const std::string& device = row.devName.empty() ? row.devId : row.devName;

  if (row.nDecrInfo >= kFirstAlarmCode && row.nDecrInfo <= kLastAlarmCode) {
    ++m_nAlarms;
    const std::string& channel = row.chnlName.empty() ? row.chnlId : row.chnlName;
    m_alarmKey.assign(device).append(1, '\0').append(channel);
    auto it = m_alarmRows.find(m_alarmKey);
    if (it == m_alarmRows.end()) {
      it = m_alarmRows.emplace(m_alarmKey, ReportAlarmRow{}).first;
      it->second.device = device;
      it->second.channel = channel;
    }
    const size_t nKind = static_cast<size_t>(row.nDecrInfo - kFirstAlarmCode);
    ++it->second.nTotal;
    ++it->second.kinds[nKind];
    ++it->second.days[DayOf(row.nOperTime)][nKind];
    if (m_nMaxAlarms > 0) {
      if (m_lastAlarms.size() < m_nMaxAlarms) {
        m_lastAlarms.push_back(row.nID);
      } else {
        m_lastAlarms[m_nNextAlarm] = row.nID;
      }
      m_nNextAlarm = (m_nNextAlarm + 1) % m_nMaxAlarms;
    }
  }

  // Sessions: a login opens one for its user, the user's logout closes it; a second login closes
  // the first without a logout.
  if (row.nDecrInfo == kLoginCode) {
    auto it = m_open.find(row.user);
    if (it != m_open.end()) {
      ReportSession earlier = std::move(it->second);
      m_open.erase(it);
      CloseSession(std::move(earlier));
    }
    ReportSession& s = m_open[row.user];
    s.user = row.user;
    s.note = row.note;
    s.nLogin = row.nOperTime;
    s.nLoginId = row.nID;
  } else {
    auto it = m_open.find(row.user);
    if (row.nDecrInfo == kLogoutCode) {
      if (it == m_open.end()) {
        ++m_userSessions[row.user].nLogoutsAlone;
      } else {
        ReportSession s = std::move(it->second);
        m_open.erase(it);
        s.bClosed = true;
        s.nLogout = row.nOperTime;
        CloseSession(std::move(s));
      }
    } else if (it != m_open.end()) {
      ++it->second.nActions;
      ++it->second.events[row.nDecrInfo];
    }
  }
}

// The sums are updated before the size limit applies, so they also cover sessions the list drops.
// A logout stamped earlier than its login counts as zero seconds.
void CReportScan::CloseSession(ReportSession&& session) {
  ++m_nSessions;
  ReportUserSessions& u = m_userSessions[session.user];
  ++u.nSessions;
  u.nActions += session.nActions;
  if (session.bClosed) {
    ++u.nClosed;
    const int64_t nLength = std::max<int64_t>(0, session.nLogout - session.nLogin);
    u.nTotalSeconds += nLength;
    u.nLongestSeconds = std::max(u.nLongestSeconds, nLength);
  }
  if (m_nMaxSessions == 0) return;
  m_sessions.push_back(std::move(session));
  if (m_sessions.size() > m_nMaxSessions) m_sessions.pop_front();
}

void CReportScan::Finish() {
  std::vector<ReportSession> open;
  for (auto& o : m_open) open.push_back(std::move(o.second));
  m_open.clear();
  // The map has no order of its own. Closing by login id makes the result repeatable and lets the
  // latest logins survive the limit.
  std::sort(open.begin(), open.end(),
            [](const ReportSession& a, const ReportSession& b) { return a.nLoginId < b.nLoginId; });
  for (auto& s : open) CloseSession(std::move(s));
  std::stable_sort(m_sessions.begin(), m_sessions.end(), [](const ReportSession& a, const ReportSession& b) {
    return a.nLogin != b.nLogin ? a.nLogin < b.nLogin : a.nLoginId < b.nLoginId;
  });
  // The ring's oldest alarm is at m_nNextAlarm once it is full.
  if (m_lastAlarms.size() == m_nMaxAlarms && m_nNextAlarm > 0) {
    std::rotate(m_lastAlarms.begin(), m_lastAlarms.begin() + static_cast<std::ptrdiff_t>(m_nNextAlarm),
                m_lastAlarms.end());
  }
  m_nNextAlarm = 0;
  std::reverse(m_lastAlarms.begin(), m_lastAlarms.end());
}

// The pointers refer into m_alarmRows, so they hold only as long as the scan does. Ties fall back
// on device and channel, since the map's own order is arbitrary.
std::vector<const ReportAlarmRow*> CReportScan::AlarmRows() const {
  std::vector<const ReportAlarmRow*> rows;
  for (const auto& r : m_alarmRows) rows.push_back(&r.second);
  std::sort(rows.begin(), rows.end(), [](const ReportAlarmRow* a, const ReportAlarmRow* b) {
    if (a->nTotal != b->nTotal) return a->nTotal > b->nTotal;
    return a->device != b->device ? a->device < b->device : a->channel < b->channel;
  });
  return rows;
}

}  // namespace logdb_tool
