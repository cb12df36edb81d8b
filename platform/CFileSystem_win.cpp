// The file-system calls of the store on Windows, through the ANSI forms of the API.
#include <windows.h>

#include "platform/CFileSystem.h"

namespace Movrel {

const char* CFileSystem::DefaultLogFolder() { return "\\log\\"; }

bool CFileSystem::IsSeparator(char c) { return c == '\\' || c == '/'; }

bool CFileSystem::GetCurrentDir(char* szBuf, int nSize) {
  if (szBuf == nullptr || nSize <= 0) return false;
  szBuf[0] = '\0';
  const DWORD nLen = GetCurrentDirectoryA(static_cast<DWORD>(nSize), szBuf);
  if (nLen == 0 || nLen >= static_cast<DWORD>(nSize)) {
    szBuf[0] = '\0';
    return false;
  }
  return true;
}

bool CFileSystem::Exists(const char* szPath) {
  if (szPath == nullptr || szPath[0] == '\0') return false;
  return GetFileAttributesA(szPath) != INVALID_FILE_ATTRIBUTES;
}

int CFileSystem::MakeDir(const char* szPath) {
  if (szPath == nullptr || szPath[0] == '\0') return -1;
  return CreateDirectoryA(szPath, nullptr) ? 0 : -1;
}

}  // namespace Movrel
