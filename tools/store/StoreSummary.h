// What info, verify and stats find out about a store, for other commands to show in their own form.
#ifndef LOGDB_TOOLS_STORE_STORESUMMARY_H
#define LOGDB_TOOLS_STORE_STORESUMMARY_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/store/CStoreReader.h"

namespace logdb_tool {

// info's lines, in its order: (name, value), e.g. ("journal mode", "wal"). Values are as the store
// holds them (not yet made printable). bRanges: with the first and last id and time, which take a
// pass over the whole table. Throws as CStoreReader::Fail does.
std::vector<std::pair<std::string, std::string>> StoreInfoLines(const CStoreReader& store, bool bRanges = true);

// One of verify's checks: what was checked and, when it failed, what was found.
struct StoreCheck {
  bool bOk = false;
  std::string what;
  std::string detail;
};
// verify's checks, in its order: the integrity check, the tables, the dictionaries, no trigger or
// view. The store may have been opened without the log table's check.
std::vector<StoreCheck> CheckStore(const CStoreReader& store);

// The histogram bucket (local time, UTC after SetUtc(true)) that holds nTime, as stats labels it:
// "YYYY-MM-DD" or "YYYY-MM-DD hh:00".
std::string BucketLabel(int64_t nTime, bool bByHour);
// The start of the bucket after the one that holds nTime, or -1 when it cannot be worked out.
int64_t NextBucket(int64_t nTime, bool bByHour);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_STORESUMMARY_H
