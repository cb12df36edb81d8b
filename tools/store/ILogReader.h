// What the reading commands ask of a store, without a word of how it is kept: rows in order, rows
// after an id, counts, tallies and ids. CStoreReader answers it from the SQLite file.
#ifndef LOGDB_TOOLS_STORE_ILOGREADER_H
#define LOGDB_TOOLS_STORE_ILOGREADER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/store/IEntrySink.h"
#include "tools/store/IRowCursor.h"
#include "tools/store/LogRow.h"
#include "tools/store/ReadFilter.h"

namespace logdb_tool {

// The order of a pass: by id either way, or as the store holds the rows (cheapest, no order promised).
enum class RowOrder { kOldestFirst, kNewestFirst, kAsStored };

// Bounds on the ids of a pass, besides the filter's conditions; each applies when its flag is set.
struct RowIds {
  bool bAfter = false;  // nID > nAfter
  int64_t nAfter = 0;
  bool bUpTo = false;  // nID <= nUpTo
  int64_t nUpTo = 0;
  bool bFrom = false;  // nID >= nFrom
  int64_t nFrom = 0;

  static RowIds After(int64_t nId) {
    RowIds ids;
    ids.bAfter = true;
    ids.nAfter = nId;
    return ids;
  }
};

// What a tally pass reads of each entry: what stats counts (time, user, codes, device), or that and
// the channel, a login's note and the entry's id besides (the report's ids, alarms and sessions).
enum class TallyFields { kCounts, kCountsChannelsNotes };

// At most nLimit rows (-1: no limit) after skipping nOffset.
struct RowPaging {
  long long nLimit = -1;
  long long nOffset = 0;
};

// Every operation reads on the reader's own thread and throws ToolError kExitStore with the
// reader's path and what failed ("the query failed" when a question cannot be asked at all).
class ILogReader {
 public:
  virtual ~ILogReader() = default;

  // The entries filter and ids select, in order, paged. The cursor belongs to the caller and must
  // be destroyed before the reader.
  virtual std::unique_ptr<IRowCursor> Rows(const ReadFilter& filter, RowOrder eOrder, const RowIds& ids,
                                           const RowPaging& paging) const = 0;
  // The entries with these ids, in the order given; an id that is not there is skipped. A failed
  // read ends with the store error for what.
  virtual std::vector<LogRow> EntriesById(const std::vector<int64_t>& ids, const std::string& what) const = 0;
  // How many entries filter selects ("counting failed").
  virtual long long CountEntries(const ReadFilter& filter) const = 0;
  // One pass over the entries filter selects, in the order they were written, each handed to sink
  // with the counted fields (IEntrySink; with kCounts, the channel, note and nID are left). A failed
  // step ends with "<szPass> stopped after N entries".
  virtual void Tally(const ReadFilter& filter, TallyFields eFields, IEntrySink& sink, const char* szPass) const = 0;
  // The newest id, 0 when there is no entry ("reading the newest id failed"). Ends its read at once.
  virtual int64_t NewestId() const = 0;
  // The oldest and newest id, both 0 when there is no entry ("reading the ids failed").
  virtual void IdRange(int64_t* pOldest, int64_t* pNewest) const = 0;
  // The id of the oldest of the newest nCount (at least 1) entries filter and ids select; false when
  // fewer than nCount are selected, so that every one of them is among the newest.
  virtual bool OldestOfNewest(const ReadFilter& filter, const RowIds& ids, long long nCount, int64_t* pId) const = 0;
  // Everything read between these two calls sees one moment of the store ("reading failed").
  virtual void BeginSnapshot() const = 0;
  virtual void EndSnapshot() const = 0;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_ILOGREADER_H
