// The file-system calls of the store on Windows: host text through the ANSI forms of the API, UTF-8
// through the wide forms.
#include <windows.h>

#include <string>

#include "platform/CFileSystem.h"

namespace Movrel {

namespace {

// szPath (UTF-8) as UTF-16; false when it is not UTF-8.
bool WidePath(const char* szPath, std::wstring* pWide) {
  const int nWide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, szPath, -1, nullptr, 0);
  if (nWide <= 0) return false;
  pWide->assign(static_cast<size_t>(nWide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, szPath, -1, &(*pWide)[0], nWide);
  pWide->resize(static_cast<size_t>(nWide - 1));  // without the terminator
  return true;
}

bool CurrentDirUtf8(char* szBuf, int nSize) {
  const DWORD nWide = GetCurrentDirectoryW(0, nullptr);
  if (nWide == 0) return false;
  std::wstring wide(nWide, L'\0');
  const DWORD nLen = GetCurrentDirectoryW(nWide, &wide[0]);
  if (nLen == 0 || nLen >= nWide) return false;
  const int nOut = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(nLen), nullptr, 0, nullptr, nullptr);
  if (nOut <= 0 || nOut >= nSize) return false;
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(nLen), szBuf, nOut, nullptr, nullptr);
  szBuf[nOut] = '\0';
  return true;
}

}  // namespace

const char* CFileSystem::DefaultLogFolder() { return "\\log\\"; }

bool CFileSystem::IsSeparator(char c) { return c == '\\' || c == '/'; }

bool CFileSystem::GetCurrentDir(char* szBuf, int nSize, PathText text) {
  if (szBuf == nullptr || nSize <= 0) return false;
  szBuf[0] = '\0';
  bool bRead = false;
  if (text == kUtf8Text) {
    bRead = CurrentDirUtf8(szBuf, nSize);
  } else {
    const DWORD nLen = GetCurrentDirectoryA(static_cast<DWORD>(nSize), szBuf);
    bRead = nLen != 0 && nLen < static_cast<DWORD>(nSize);
  }
  if (!bRead) szBuf[0] = '\0';
  return bRead;
}

bool CFileSystem::Exists(const char* szPath, PathText text) {
  if (szPath == nullptr || szPath[0] == '\0') return false;
  if (text == kHostText) return GetFileAttributesA(szPath) != INVALID_FILE_ATTRIBUTES;
  std::wstring wide;
  return WidePath(szPath, &wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int CFileSystem::MakeDir(const char* szPath, PathText text) {
  if (szPath == nullptr || szPath[0] == '\0') return -1;
  if (text == kHostText) return CreateDirectoryA(szPath, nullptr) ? 0 : -1;
  std::wstring wide;
  return WidePath(szPath, &wide) && CreateDirectoryW(wide.c_str(), nullptr) ? 0 : -1;
}

}  // namespace Movrel
