// The file-system calls of the store on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CFileSystem.h"

namespace Movrel {

const char* CFileSystem::DefaultLogFolder() { return "/log/"; }

bool CFileSystem::IsSeparator(char c) { return c == '/'; }

bool CFileSystem::GetCurrentDir(char* szBuf, int nSize) {
  if (szBuf == nullptr || nSize <= 0) return false;
  szBuf[0] = '\0';
  if (getcwd(szBuf, static_cast<size_t>(nSize)) == nullptr) {
    szBuf[0] = '\0';
    return false;
  }
  // Linux reports an unreachable directory (outside the process's root) as "(unreachable)...".
  return szBuf[0] == '/';
}

bool CFileSystem::Exists(const char* szPath) {
  if (szPath == nullptr || szPath[0] == '\0') return false;
  struct stat st;
  return stat(szPath, &st) == 0;
}

int CFileSystem::MakeDir(const char* szPath) {
  if (szPath == nullptr || szPath[0] == '\0') return -1;
  return mkdir(szPath, 0755) == 0 ? 0 : -1;
}

}  // namespace Movrel
