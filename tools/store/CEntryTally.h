// What stats and the report count of the entries a filter selects: entries per event, log type, user,
// device, workstation (of a site's table) and quarter hour, and the first and last time and id. Memory grows with the distinct
// values, never with the entries.
#ifndef LOGDB_TOOLS_STORE_CENTRYTALLY_H
#define LOGDB_TOOLS_STORE_CENTRYTALLY_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "tools/store/IEntrySink.h"

namespace logdb_tool {

// Log types in the timeline: system, operate, alarm, and any other code.
const size_t kTypeSlots = 4;

// Entries per quarter hour since the epoch (every time zone's offset is a whole number of them), by
// type slot.
using QuarterCounts = std::unordered_map<int64_t, std::array<long long, kTypeSlots>>;

// The quarter hour since the epoch that holds nTime (rounded down for times before it).
int64_t QuarterOf(int64_t nTime);

// Not shared between threads.
class CEntryTally : public IEntrySink {
 public:
  // One entry as a tally pass hands it: reads only the counted fields (IEntrySink); an empty
  // devName falls back on devId.
  void Add(const LogRow& row) override;

  long long Total() const { return m_nTotal; }
  int64_t FirstTime() const { return m_nFirst; }  // INT64_MAX while there is no entry
  int64_t LastTime() const { return m_nLast; }    // INT64_MIN while there is no entry
  // Of a pass that read the ids (TallyFields::kCountsChannelsNotes).
  int64_t FirstId() const { return m_nFirstId; }
  int64_t LastId() const { return m_nLastId; }
  const std::map<int64_t, long long>& Events() const { return m_events; }
  const std::map<int64_t, long long>& Types() const { return m_types; }
  const std::unordered_map<std::string, long long>& Users() const { return m_users; }
  const std::unordered_map<std::string, long long>& Devices() const { return m_devices; }
  // Empty for a store: only a site's table names the workstation of an entry.
  const std::unordered_map<std::string, long long>& Workstations() const { return m_workstations; }
  const QuarterCounts& Quarters() const { return m_quarters; }

 private:
  long long m_nTotal = 0;
  int64_t m_nFirst = INT64_MAX, m_nLast = INT64_MIN;
  int64_t m_nFirstId = INT64_MAX, m_nLastId = INT64_MIN;
  std::map<int64_t, long long> m_events, m_types;
  std::unordered_map<std::string, long long> m_users, m_devices, m_workstations;
  QuarterCounts m_quarters;
  int64_t m_nLastQuarter = INT64_MIN;  // the quarter m_pQuarter counts (entries come in time order)
  std::array<long long, kTypeSlots>* m_pQuarter = nullptr;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CENTRYTALLY_H
