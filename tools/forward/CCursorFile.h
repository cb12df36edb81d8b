// Where a reader of the store stopped: the id of the last entry it passed on, kept in a small file so
// that the next run starts right after it.
#ifndef LOGDB_TOOLS_FORWARD_CCURSORFILE_H
#define LOGDB_TOOLS_FORWARD_CCURSORFILE_H

#include <cstdint>
#include <string>

namespace logdb_tool {

// The file holds the id in decimal and a line end, nothing else. It is replaced whole (a temporary
// file beside it, synced, then renamed over it and the rename synced), so a reader, or a run after a
// power loss, sees the old id or the new one. One thread.
class CCursorFile {
 public:
  explicit CCursorFile(std::string path);

  // The id the file names, or 0 when there is no file (start from the beginning). A file that holds
  // anything else (empty, cut short, not a number) throws a usage error naming it: a damaged cursor
  // is never taken for a start from 0.
  int64_t Load() const;
  // Records nId. Throws ToolError kExitFailed with the reason when the file cannot be written.
  void Save(int64_t nId);

  const std::string& Path() const { return m_path; }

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
