// The claim on a store on Windows: LockFileEx on the claim file.
#include <windows.h>

#include "platform/CStoreClaim.h"

namespace Movrel {

namespace {

std::wstring WidePath(const std::string& path) {
  if (path.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &wide[0], n);
  return wide;
}

}  // namespace

std::intptr_t CStoreClaim::OpenClaimFile(const std::string& claimPath, const char*, bool bCreate, int* pnError) {
  // The file's own ACL comes from its folder, as the store's did.
  const std::wstring wide = WidePath(claimPath);
  HANDLE h =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, bCreate ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    *pnError = static_cast<int>(GetLastError());
    return kNoFile;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *pnError = ERROR_INVALID_HANDLE;
    return kNoFile;
  }
  return reinterpret_cast<std::intptr_t>(h);
}

void CStoreClaim::CloseClaimFile(std::intptr_t hFile) { CloseHandle(reinterpret_cast<HANDLE>(hFile)); }

CStoreClaim::Result CStoreClaim::TryLock(std::intptr_t hFile, Mode mode, int* pnError) {
  // The lock belongs to the handle: closing it lets the lock go.
  OVERLAPPED at = {};
  const DWORD nFlags = LOCKFILE_FAIL_IMMEDIATELY | (mode == kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(reinterpret_cast<HANDLE>(hFile), nFlags, 0, 1, 0, &at)) return kTaken;
  const DWORD nError = GetLastError();
  if (nError == ERROR_LOCK_VIOLATION || nError == ERROR_IO_PENDING) return kHeld;
  *pnError = static_cast<int>(nError);
  return kFailed;
}

int CStoreClaim::RemoveFile(const char* szPath, bool* pbMissing) {
  if (DeleteFileW(WidePath(szPath).c_str())) return 0;
  const DWORD nError = GetLastError();
  *pbMissing = nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND;
  return static_cast<int>(nError);
}

bool CStoreClaim::FileIdOf(const char* szPath, SFileId* pId) {
  // A handle that asks for no access and shares everything: it takes no lock and lets the file
  // be renamed or removed meanwhile.
  HANDLE h = CreateFileW(WidePath(szPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool bOk = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!bOk) return false;
  pId->nVolume = info.dwVolumeSerialNumber;
  pId->nFile = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace Movrel
