#include "tools/store/StorePath.h"

#include <sqlite3.h>

#include <cerrno>
#include <string>

#include "tools/common/ToolError.h"
#include "tools/system/CToolPlatform.h"
#include "tools/system/CToolSafety.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

bool HotJournalWaits(const std::string& path, int rc) {
  // The opener's connection reports primary codes: SQLITE_READONLY_ROLLBACK reaches it as READONLY.
  return rc == SQLITE_READONLY_ROLLBACK || ((rc & 0xff) == SQLITE_READONLY && PathExists(path + "-journal"));
}

std::string HotJournalMessage(const std::string& path) {
  return path + ": an interrupted change waits to be rolled back: run 'logdb --file " + path +
         " verify --repair' as a user who may write the file";
}

void RequireRegularFile(const std::string& path) {
  std::string error;
  switch (CToolSafety::KindOf(path, &error)) {
    case CToolSafety::kRegular:
      return;
    case CToolSafety::kDirectory:
      throw ToolError(kExitStore, path + " is a directory, not a store");
    case CToolSafety::kOther:
      throw ToolError(kExitStore, path + " is not a regular file (a FIFO, a device or a socket), not a store");
    case CToolSafety::kMissing:
      if (!error.empty()) throw ToolError(kExitStore, "cannot reach " + path + ": " + error);
      throw ToolError(kExitStore, "no store at " + path);
  }
}

bool PathExists(const std::string& path) { return CToolPlatform::Status(path).nError == 0; }

bool OtherProcessUses(const std::string& path) { return CToolPlatform::OtherProcessUses(path); }

StoreFileMark MarkStoreFile(const std::string& path) {
  StoreFileMark mark;
  mark.bKnown = CToolPlatform::FileIdentity(path, &mark.nVolume, &mark.nFile);
  return mark;
}

bool StoreReplaced(sqlite3* pDb, const std::string& path, const StoreFileMark& mark) {
  int bMoved = 0;
  if (sqlite3_file_control(pDb, "main", SQLITE_FCNTL_HAS_MOVED, &bMoved) == SQLITE_OK && bMoved != 0) return true;
  if (!mark.bKnown) return false;
  const StoreFileMark now = MarkStoreFile(path);
  return !now.bKnown || now.nVolume != mark.nVolume || now.nFile != mark.nFile;
}

}  // namespace logdb_tool
