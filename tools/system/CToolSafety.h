// Calls the logdb tool needs to keep keys and stores safe, in their POSIX and Windows forms: what kind
// of file a path names, the owner and permissions a replacing file takes over, and keeping a process
// that holds a key out of core dumps. (Replacing a file atomically and durably is
// CToolPlatform::RenameOver.)
#ifndef LOGDB_TOOLS_SYSTEM_CTOOLSAFETY_H
#define LOGDB_TOOLS_SYSTEM_CTOOLSAFETY_H

#include <string>

namespace logdb_tool {

class CToolSafety {
 public:
  enum FileKind {
    kMissing,    // nothing at the path (or a path that cannot be looked at; *pError says why)
    kRegular,    // a regular file (or a link to one)
    kDirectory,  // a directory
    kOther,      // a FIFO, a device, a socket: nothing a store can be
  };
  // What path names, without opening it (a FIFO's open would block). On a failure other than a
  // missing file, kMissing with *pError set (when given) to the reason; otherwise *pError is empty.
  static FileKind KindOf(const std::string& path, std::string* pError = nullptr);

  // Gives to the owner and the permissions of from, so that a file that replaces another is used as
  // that one was. Best effort: the owner changes only for a process allowed to (root). true when the
  // permissions were copied (or the system has none to copy).
  static bool CopyOwnerAndMode(const std::string& from, const std::string& to);

  // Creates a new, empty file at path that only its owner may read or write (POSIX: mode 0600; on
  // Windows the folder's inherited rules). 0, or an errno value (EEXIST when something is there).
  static int CreatePrivateFile(const std::string& path);

  // Keeps the process out of core dumps and out of other processes' reach through /proc (Linux:
  // PR_SET_DUMPABLE 0), for as long as it lives. Call once a key is in memory. true when done (or
  // nothing to do on this system).
  static bool MakeUndumpable();
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CTOOLSAFETY_H
