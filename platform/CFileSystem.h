// File-system calls the store needs: the current directory, existence, creating directories. Paths
// are UTF-8 on every system.
#ifndef LOGDB_CFILESYSTEM_H
#define LOGDB_CFILESYSTEM_H

namespace Movrel {

// The system's calls are CFileSystem_posix.cpp and CFileSystem_win.cpp; CreateDirectories, the same
// everywhere, is CFileSystem.cpp. Any thread.
class CFileSystem {
 public:
  // The folder, relative to the current directory, where the store goes by default:
  // "\log\" on Windows, "/log/" on POSIX.
  static const char* DefaultLogFolder();
  // True for a character that separates path components: '\' and '/' on Windows, '/' on POSIX.
  static bool IsSeparator(char c);
  // Writes the current directory in UTF-8 into szBuf (nSize bytes, terminated). false when it cannot be read
  // or does not fit; szBuf then holds the empty text.
  static bool GetCurrentDir(char* szBuf, int nSize);
  // True when something (file or directory) exists under the name.
  static bool Exists(const char* szPath);
  // Creates one directory. 0 on success, -1 on failure.
  static int MakeDir(const char* szPath);
  // Creates the missing directories along szDir, of which nLen is the length in bytes: every
  // component that ends at a separator, parent before child, from position 1 on; the text after the
  // last separator is not created. Nothing is created when szDir exists as a whole.
  // Returns the result of the last creation (0 or -1; the walk stops at the first failure), or 0 when
  // none was needed. Directories made before a failure stay.
  static int CreateDirectories(const char* szDir, int nLen);
};

}  // namespace Movrel

#endif  // LOGDB_CFILESYSTEM_H
