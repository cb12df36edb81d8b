// Where a reader's tally pass hands each entry it counts.
#ifndef LOGDB_TOOLS_STORE_IENTRYSINK_H
#define LOGDB_TOOLS_STORE_IENTRYSINK_H

#include "tools/store/LogRow.h"

namespace logdb_tool {

// Receives the entries of a tally pass in the order the store holds them (the order they were
// written). Only the counted fields are filled: nID, nOperTime, user, nLogType, nDecrInfo, devName
// (the device's name, else its id), chnlName (the same for the channel) and note (a login's only);
// devId and chnlId are empty.
class IEntrySink {
 public:
  virtual ~IEntrySink() = default;
  virtual void Add(const LogRow& row) = 0;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_IENTRYSINK_H
