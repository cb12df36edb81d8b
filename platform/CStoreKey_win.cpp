// The Windows part of reading a key file: opened with no stdio buffer, and read only when the
// system calls it a file on a disk.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/CStoreKey.h"

namespace Movrel {

namespace {

// The system's text for an error, without its line break and final stop.
std::string ErrorText(DWORD nError) {
  // The C library's word for a missing file, as a reader of POSIX messages knows it.
  if (nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND) return "No such file or directory";
  char sz[256] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, nError, 0, sz, sizeof(sz),
                 nullptr);
  std::string text = sz;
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

int CStoreKey::ReadKeyFileStart(const char* szPath, char* buf, int nSize, std::string* pReason) {
  // A directory cannot be opened as a file (access denied): say what it is.
  const DWORD nAttributes = GetFileAttributesA(szPath);
  if (nAttributes != INVALID_FILE_ATTRIBUTES && (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *pReason = "not a regular file (a directory)";
    return -1;
  }
  // Opening a named pipe's client end does not wait; reading from it would, so the kind is checked
  // on the open handle before anything is read.
  CHandle file(CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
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
