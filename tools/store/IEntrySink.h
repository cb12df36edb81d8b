// Where a reader's tally pass hands each entry it counts.
#ifndef LOGDB_TOOLS_STORE_IENTRYSINK_H
#define LOGDB_TOOLS_STORE_IENTRYSINK_H

#include "tools/store/LogRow.h"

namespace logdb_tool {

// Receives the entries of a tally pass in the order the store holds them (the order they were
// written). Only the counted fields are filled: nOperTime, user, nLogType, nDecrInfo, devName, and
// devId when devName is empty; when the pass reads them (TallyFields), also chnlName, chnlId when
// chnlName is empty, note (a login's only) and nID. A site's table also fills workstation.
class IEntrySink {
 public:
  virtual ~IEntrySink() = default;
  virtual void Add(const LogRow& row) = 0;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_IENTRYSINK_H
