// What the report counts, in one pass over the entries a filter selects: the tally stats shows too
// (entries per event, type, user, device and quarter hour), alarms per device and channel and day,
// user sessions, and the ids of the last alarms. Memory grows with the distinct users, devices, channels and days,
// never with the entries.
#ifndef LOGDB_TOOLS_REPORT_CREPORTSCAN_H
#define LOGDB_TOOLS_REPORT_CREPORTSCAN_H

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/store/CEntryTally.h"
#include "tools/store/IEntrySink.h"
#include "tools/store/LogRow.h"

namespace logdb_tool {

// The alarm events (video lost 13 to external alarm 18): the heat map's kinds.
const int kFirstAlarmCode = 13;
const int kLastAlarmCode = 18;
const size_t kAlarmKinds = kLastAlarmCode - kFirstAlarmCode + 1;

// A login and what followed it up to the same user's logout.
struct ReportSession {
  std::string user;
  std::string note;     // the login's note (the workstation it came from)
  int64_t nLogin = 0;   // times
  int64_t nLogout = 0;  // valid when bClosed
  int64_t nLoginId = 0;
  bool bClosed = false;                 // a logout ended it (else another login did, or the entries end first)
  long long nActions = 0;               // the user's entries in between
  std::map<int64_t, long long> events;  // their event codes
};

// A user's sessions summed up.
struct ReportUserSessions {
  long long nSessions = 0;      // logins
  long long nClosed = 0;        // ended by a logout
  long long nLogoutsAlone = 0;  // logouts without a login before them
  long long nActions = 0;       // entries inside sessions
  int64_t nTotalSeconds = 0;    // of the closed sessions
  int64_t nLongestSeconds = 0;
};

// Alarms of one device and channel on each day (by day label), per kind.
struct ReportAlarmRow {
  std::string device, channel;
  long long nTotal = 0;
  std::array<long long, kAlarmKinds> kinds{};
  std::map<std::string, std::array<long long, kAlarmKinds>> days;
};

// Fed by a reader's tally pass (ILogReader::Tally). Not shared between threads.
class CReportScan : public IEntrySink {
 public:
  // Keeps the ids of the newest nMaxAlarms alarms and the newest nMaxSessions sessions.
  explicit CReportScan(size_t nMaxAlarms = 200, size_t nMaxSessions = 100);

  // One entry, in the order the store holds them (the order they were written). Reads only the
  // counted fields (IEntrySink); an empty devName or chnlName falls back on devId or chnlId.
  void Add(const LogRow& row) override;
  // After the last entry: closes the sessions still open and orders what is kept.
  void Finish();

  const CEntryTally& Tally() const { return m_tally; }
  long long Total() const { return m_tally.Total(); }
  int64_t FirstTime() const { return m_tally.FirstTime(); }
  int64_t LastTime() const { return m_tally.LastTime(); }
  int64_t FirstId() const { return m_tally.FirstId(); }
  int64_t LastId() const { return m_tally.LastId(); }
  const std::map<int64_t, long long>& Events() const { return m_tally.Events(); }
  const std::map<int64_t, long long>& Types() const { return m_tally.Types(); }
  const std::unordered_map<std::string, long long>& Users() const { return m_tally.Users(); }
  const std::unordered_map<std::string, long long>& Devices() const { return m_tally.Devices(); }
  const QuarterCounts& Quarters() const { return m_tally.Quarters(); }
  // Every device and channel with an alarm, the most alarms first.
  std::vector<const ReportAlarmRow*> AlarmRows() const;
  long long Alarms() const { return m_nAlarms; }
  // Sessions by their login, oldest first; at most nMaxSessions, the newest.
  const std::deque<ReportSession>& Sessions() const { return m_sessions; }
  long long SessionCount() const { return m_nSessions; }
  const std::map<std::string, ReportUserSessions>& UserSessions() const { return m_userSessions; }
  // The ids of the newest alarms, newest first (Add keeps only their ids, the page reads them).
  const std::vector<int64_t>& LastAlarmIds() const { return m_lastAlarms; }
  size_t MaxAlarms() const { return m_nMaxAlarms; }

 private:
  void CloseSession(ReportSession&& session);
  const std::string& DayOf(int64_t nTime);

  size_t m_nMaxAlarms, m_nMaxSessions;
  CEntryTally m_tally;

  long long m_nAlarms = 0;
  std::unordered_map<std::string, ReportAlarmRow> m_alarmRows;  // by device and channel
  std::string m_alarmKey;
  int64_t m_nDayQuarter = INT64_MIN;  // the quarter hour m_day was worked out for
  std::string m_day;

  std::unordered_map<std::string, ReportSession> m_open;  // by user
  std::deque<ReportSession> m_sessions;
  long long m_nSessions = 0;
  std::map<std::string, ReportUserSessions> m_userSessions;

  std::vector<int64_t> m_lastAlarms;  // a ring until Finish
  size_t m_nNextAlarm = 0;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_REPORT_CREPORTSCAN_H
