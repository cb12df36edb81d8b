#include "tools/store/CEntryTally.h"

#include <algorithm>

namespace logdb_tool {

namespace {

size_t TypeSlot(int64_t nLogType) { return nLogType >= 1 && nLogType <= 3 ? static_cast<size_t>(nLogType - 1) : 3; }

}  // namespace

int64_t QuarterOf(int64_t nTime) { return nTime >= 0 ? nTime / 900 : -((-nTime + 899) / 900); }

void CEntryTally::Add(const LogRow& row) {
  ++m_nTotal;
  m_nFirst = std::min(m_nFirst, row.nOperTime);
  m_nLast = std::max(m_nLast, row.nOperTime);
  m_nFirstId = std::min(m_nFirstId, row.nID);
  m_nLastId = std::max(m_nLastId, row.nID);
  ++m_events[row.nDecrInfo];
  ++m_types[row.nLogType];
  ++m_users[row.user];
  ++m_devices[row.devName.empty() ? row.devId : row.devName];
  if (!row.workstation.empty()) ++m_workstations[row.workstation];
  const int64_t nQuarter = QuarterOf(row.nOperTime);
  if (nQuarter != m_nLastQuarter || m_pQuarter == nullptr) {
    m_pQuarter = &m_quarters.try_emplace(nQuarter).first->second;  // stays valid as the map grows
    m_nLastQuarter = nQuarter;
  }
  ++(*m_pQuarter)[TypeSlot(row.nLogType)];
}

}  // namespace logdb_tool
