// The file-system walk the store's directory needs, the same on every system. The calls it makes of
// the system are CFileSystem_posix.cpp and CFileSystem_win.cpp.
#include "platform/CFileSystem.h"

#include <cstring>

#include "VStr.h"

namespace Movrel {

namespace {
// The UTF-8 form of the longest directory a host may give (511 bytes of its code page).
const int kPathBufferSize = 1536;
}

int CFileSystem::CreateDirectories(const char* szDir, int nLen) {
  if (szDir == nullptr) return -1;
  if (Exists(szDir)) return 0;

  char szPath[kPathBufferSize] = {0};
  char szFold[kPathBufferSize] = {0};
  vorn::VStr::strcpy_x(szPath, sizeof(szPath), szDir);
  // Keeps i at 511 or below, so both the read of szPath[i] and the terminator written to szFold[i]
  // stay inside the buffers.
  if (nLen > kPathBufferSize) nLen = kPathBufferSize;

  int nResult = 0;
  // Starting at 1 skips a leading separator, which would give an empty prefix. For "/a/b/c" with
  // nLen 6, i = 2 makes "/a" and i = 4 makes "/a/b"; "c" has no separator after it and is left
  // out.
  for (int i = 1; i < nLen; ++i) {
    if (!IsSeparator(szPath[i])) continue;
    std::memcpy(szFold, szPath, static_cast<size_t>(i));
    szFold[i] = '\0';
    if (Exists(szFold)) continue;
    nResult = MakeDir(szFold);
    if (nResult != 0) break;
  }
  return nResult;
}

}  // namespace Movrel
