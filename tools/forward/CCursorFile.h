// Where a reader of the store stopped, and which store it was: the id of the last entry it passed
// on, kept in a small file so that the next run starts right after it, in the same store.
#ifndef LOGDB_TOOLS_FORWARD_CCURSORFILE_H
#define LOGDB_TOOLS_FORWARD_CCURSORFILE_H

#include <cstdint>
#include <string>

#include "tools/store/StorePath.h"

namespace logdb_tool {

// An entry of a store as a cursor saw it: the store's first, which a new file at the same path does
// not share, and the last passed on, which a copy of the store holds too.
struct StoreAnchor {
  bool bKnown = false;  // false while the store has no entry yet
  int64_t nId = 0;
  int64_t nTime = 0;
  uint64_t nHash = 0;  // EntryHash of its fields
};

// What a cursor file holds.
struct CursorRecord {
  int64_t nId = 0;      // the last entry passed on, 0 before the first
  std::string storeId;  // the identity its entries went out under; empty when not yet known
  StoreAnchor first;    // the store's first entry; unknown in a file of an earlier version
  StoreAnchor last;     // the entry nId, when it could be read as it was recorded
  StoreFileMark file;   // the store file it was seen in (device and inode, volume and file index)
};

// The file holds the id in decimal and a line end (all an earlier version wrote, and still read),
// then the store's lines, each at most once and in this order:
//   store 9c1d5e0b7f3a2e41
//   first ID TIME HASH
//   last ID TIME HASH
//   file VOLUME FILE
// It is replaced whole (a temporary file beside it, synced, then renamed over it and the rename
// synced), so a reader, or a run after a power loss, sees the old record or the new one. One thread.
class CCursorFile {
 public:
  explicit CCursorFile(std::string path);

  // The record the file holds, an empty one (id 0) when there is no file (start from the
  // beginning). A file that holds anything else (empty, cut short, not a number, a line of no
  // known kind) throws a usage error naming it: a damaged cursor is never taken for a start from 0.
  CursorRecord Load() const;
  // Records rec. Throws ToolError kExitFailed naming the cursor file and the reason when it cannot
  // be written.
  void Save(const CursorRecord& rec);
  // Throws ToolError kExitFailed naming the cursor file's directory unless it exists and this user
  // may create files in it: checked before anything is read or sent, so that no entry goes out that
  // could not be recorded.
  void CheckDirectory() const;

  const std::string& Path() const { return m_path; }
  // The directory the file is in ("." for a bare name).
  std::string Directory() const;

 private:
  std::string m_path;
  std::string m_tempPath;
};

// The error for a store whose newest id is below a cursor's: the file was replaced or emptied, and
// reading it again from the start would send old entries again or skip new ones.
[[noreturn]] void ThrowIdsWentBack(const std::string& storePath, int64_t nNewest, const CCursorFile& cursor,
                                   int64_t nCursor);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_FORWARD_CCURSORFILE_H
