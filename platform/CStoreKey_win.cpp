// The Windows part of reading a key file: named in UTF-8 and opened through the wide calls, with no
// stdio buffer, and read only when the system calls it a file on a disk.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/CStoreKey.h"

namespace Movrel {

namespace {

std::string Utf8(const wchar_t* szText, int nLen) {
  if (nLen <= 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, szText, nLen, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, szText, nLen, &text[0], n, nullptr, nullptr);
  return text;
}

// The UTF-8 path as UTF-16; empty when it is not UTF-8.
std::wstring WidePath(const char* szPath) {
  const int nLen = static_cast<int>(std::strlen(szPath));
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, szPath, nLen, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, szPath, nLen, &wide[0], n);
  return wide;
}

// The system's text for an error, in UTF-8 (as every other text of the line), without its line
// break and final stop.
std::string ErrorText(DWORD nError) {
  // The C library's word for a missing file, as a reader of POSIX messages knows it.
  if (nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND) return "No such file or directory";
  wchar_t sz[256] = {0};
  const DWORD nLen = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, nError, 0, sz,
                                    sizeof(sz) / sizeof(sz[0]), nullptr);
  std::string text = Utf8(sz, static_cast<int>(nLen));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "error " + std::to_string(nError) : text;
}

const char* KindOf(DWORD nType) {
  switch (nType) {
    case FILE_TYPE_PIPE:
      return "not a regular file (a pipe)";
    case FILE_TYPE_CHAR:
      return "not a regular file (a character device)";
    default:
      return "not a regular file";
  }
}

// Closes the handle on every way out.
class CHandle {
 public:
  explicit CHandle(HANDLE h) : m_h(h) {}
  ~CHandle() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  HANDLE get() const { return m_h; }

 private:
  HANDLE m_h;
};

}  // namespace

std::string CStoreKey::KeyFilePath() {
  const wchar_t* szName = L"" LOGDB_KEY_FILE_VARIABLE;
  const DWORD nSize = GetEnvironmentVariableW(szName, nullptr, 0);
  if (nSize <= 1) return std::string();
  std::wstring value(nSize, L'\0');
  const DWORD nGot = GetEnvironmentVariableW(szName, &value[0], nSize);
  if (nGot == 0 || nGot >= nSize) return std::string();
  return Utf8(value.c_str(), static_cast<int>(nGot));
}

int CStoreKey::ReadKeyFileStart(const char* szPath, char* buf, int nSize, std::string* pReason) {
  const std::wstring wide = WidePath(szPath);
  if (wide.empty()) {
    *pReason = "its name is not UTF-8";
    return -1;
  }
  // A directory cannot be opened as a file (access denied): say what it is.
  const DWORD nAttributes = GetFileAttributesW(wide.c_str());
  if (nAttributes != INVALID_FILE_ATTRIBUTES && (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *pReason = "not a regular file (a directory)";
    return -1;
  }
  // Opening a named pipe's client end does not wait; reading from it would, so the kind is checked
  // on the open handle before anything is read.
  CHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    *pReason = ErrorText(GetLastError());
    return -1;
  }
  const DWORD nType = GetFileType(file.get());
  if (nType != FILE_TYPE_DISK) {
    *pReason = KindOf(nType);
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    *pReason = ErrorText(GetLastError());
    return -1;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *pReason = "not a regular file (a directory)";
    return -1;
  }
  int nTotal = 0;
  while (nTotal < nSize) {
    DWORD nRead = 0;
    if (!ReadFile(file.get(), buf + nTotal, static_cast<DWORD>(nSize - nTotal), &nRead, nullptr)) {
      *pReason = "read error";
      return -1;
    }
    if (nRead == 0) break;
    nTotal += static_cast<int>(nRead);
    if (std::memchr(buf, '\n', static_cast<size_t>(nTotal)) != nullptr) break;
  }
  return nTotal;
}

}  // namespace Movrel
