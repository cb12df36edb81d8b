// The Windows forms of the tool's safety calls.
#include <windows.h>

#include <cerrno>
#include <string>

#include "tools/system/CToolSafety.h"
#include "tools/system/WideText_win.h"

namespace logdb_tool {

namespace {

// The system's words for the last error, in UTF-8 as every text the tool writes.
std::string LastError() {
  wchar_t sz[256] = {0};
  const DWORD nLen = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(),
                                    0, sz, sizeof(sz) / sizeof(sz[0]), nullptr);
  std::string text = nLen == 0 ? std::string() : Utf8(sz, static_cast<int>(nLen));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace

CToolSafety::FileKind CToolSafety::KindOf(const std::string& path, std::string* pError) {
  if (pError) pError->clear();
  // The path is UTF-8, as every path of the tool; the file calls take UTF-16.
  const std::wstring wide = Wide(path);
  const DWORD nAttributes = GetFileAttributesW(wide.c_str());
  // Names in the device namespace (\\.\pipe\NAME, \\.\COM1) are pipes and devices, never files;
  // a pipe has no attributes to read, and opening it to look would connect to it.
  const bool bDeviceName = path.size() > 4 && (path[0] == '\\' || path[0] == '/') &&
                           (path[1] == '\\' || path[1] == '/') && path[2] == '.' && (path[3] == '\\' || path[3] == '/');
  if (nAttributes == INVALID_FILE_ATTRIBUTES && bDeviceName) return kOther;
  if (nAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD nError = GetLastError();
    if (pError && nError != ERROR_FILE_NOT_FOUND && nError != ERROR_PATH_NOT_FOUND) *pError = LastError();
    return kMissing;
  }
  if (nAttributes & FILE_ATTRIBUTE_DIRECTORY) return kDirectory;
  // Named pipes and devices live under \\.\ and have no file attributes of their own.
  if (nAttributes & FILE_ATTRIBUTE_DEVICE) return kOther;
  return kRegular;
}

bool CToolSafety::CopyOwnerAndMode(const std::string&, const std::string&) {
  // A new file takes the folder's inherited access rules, as the file it replaces did.
  return true;
}

int CToolSafety::CreatePrivateFile(const std::string& path) {
  const std::wstring wide = Wide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD nError = GetLastError();
    return nError == ERROR_FILE_EXISTS || nError == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
  }
  CloseHandle(h);
  return 0;
}

bool CToolSafety::MakeUndumpable() {
  // Windows writes no core file of its own; a crash dump needs a debugger or WER's LocalDumps,
  // which the host's administrator configures.
  return true;
}

}  // namespace logdb_tool
