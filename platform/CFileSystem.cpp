// Windows and POSIX forms of the file-system calls.
#include "platform/CFileSystem.h"

#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "VStr.h"

namespace Movrel {

namespace {
const int kPathBufferSize = 512;
}

const char* CFileSystem::DefaultLogFolder() {
#if defined(_WIN32)
  return "\\log\\";
#else
  return "/log/";
#endif
}

bool CFileSystem::IsSeparator(char c) {
#if defined(_WIN32)
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

bool CFileSystem::GetCurrentDir(char* szBuf, int nSize) {
  if (szBuf == nullptr || nSize <= 0) return false;
  szBuf[0] = '\0';
#if defined(_WIN32)
  const DWORD nLen = GetCurrentDirectoryA(static_cast<DWORD>(nSize), szBuf);
  if (nLen == 0 || nLen >= static_cast<DWORD>(nSize)) {
    szBuf[0] = '\0';
    return false;
  }
  return true;
#else
  if (getcwd(szBuf, static_cast<size_t>(nSize)) == nullptr) {
    szBuf[0] = '\0';
    return false;
  }
  // Linux reports an unreachable directory (outside the process's root) as "(unreachable)...".
  return szBuf[0] == '/';
#endif
}

bool CFileSystem::Exists(const char* szPath) {
  if (szPath == nullptr || szPath[0] == '\0') return false;
#if defined(_WIN32)
  return GetFileAttributesA(szPath) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return stat(szPath, &st) == 0;
#endif
}

int CFileSystem::MakeDir(const char* szPath) {
  if (szPath == nullptr || szPath[0] == '\0') return -1;
#if defined(_WIN32)
  return CreateDirectoryA(szPath, nullptr) ? 0 : -1;
#else
  return mkdir(szPath, 0755) == 0 ? 0 : -1;
#endif
}

int CFileSystem::CreateDirectories(const char* szDir, int nLen) {
  if (szDir == nullptr) return -1;
  if (Exists(szDir)) return 0;

  char szPath[kPathBufferSize] = {0};
  char szFold[kPathBufferSize] = {0};
  vorn::VStr::strcpy_x(szPath, sizeof(szPath), szDir);
  if (nLen > kPathBufferSize) nLen = kPathBufferSize;

  int nResult = 0;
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
