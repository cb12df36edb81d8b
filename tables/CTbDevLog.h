// The device log table: only made ready; nothing reads or writes it afterwards.
#ifndef LOGDB_CTBDEVLOG_H
#define LOGDB_CTBDEVLOG_H

#include "tables/ILogTableBase.h"

namespace Movrel {

class CTbDevLog : public ILogTableBase {
 public:
  CTbDevLog();
  ~CTbDevLog() override;
  // Makes "DevLog" + szSuffix ready on pDB. Failures are not logged.
  bool CreateDBTable(sqlite3* pDB, const char* szSuffix) override;
};

}  // namespace Movrel

#endif  // LOGDB_CTBDEVLOG_H
