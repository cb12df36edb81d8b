// The file-system calls of the store on Windows. Paths are UTF-8 and reach the system through the
// wide forms of the API, so a folder name outside the ANSI code page is the name created.
#include <windows.h>

#include <string>

#include "platform/CFileSystem.h"

namespace Movrel {

namespace {

// The UTF-8 text as UTF-16; false when it is not UTF-8 (nothing is then looked at or created).
bool WidePath(const char* szPath, std::wstring* pWide) {
  const int nLen = static_cast<int>(std::char_traits<char>::length(szPath));
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, szPath, nLen, nullptr, 0);
  if (n <= 0) return false;
  pWide->assign(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, szPath, nLen, &(*pWide)[0], n);
  return true;
}

}  // namespace

const char* CFileSystem::DefaultLogFolder() { return "\\log\\"; }

bool CFileSystem::IsSeparator(char c) { return c == '\\' || c == '/'; }

bool CFileSystem::GetCurrentDir(char* szBuf, int nSize) {
  if (szBuf == nullptr || nSize <= 0) return false;
  szBuf[0] = '\0';
  const DWORD nWide = GetCurrentDirectoryW(0, nullptr);
  if (nWide == 0) return false;
  std::wstring dir(nWide, L'\0');
  const DWORD nGot = GetCurrentDirectoryW(nWide, &dir[0]);
  if (nGot == 0 || nGot >= nWide) return false;
  const int n = WideCharToMultiByte(CP_UTF8, 0, dir.data(), static_cast<int>(nGot), nullptr, 0, nullptr, nullptr);
  if (n <= 0 || n >= nSize) return false;
  WideCharToMultiByte(CP_UTF8, 0, dir.data(), static_cast<int>(nGot), szBuf, n, nullptr, nullptr);
  szBuf[n] = '\0';
  return true;
}

bool CFileSystem::Exists(const char* szPath) {
  std::wstring wide;
  if (szPath == nullptr || szPath[0] == '\0' || !WidePath(szPath, &wide)) return false;
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int CFileSystem::MakeDir(const char* szPath) {
  std::wstring wide;
  if (szPath == nullptr || szPath[0] == '\0' || !WidePath(szPath, &wide)) return -1;
  return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : -1;
}

}  // namespace Movrel
