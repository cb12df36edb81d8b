// A host whose texts are in its ANSI code page, as a program without a UTF-8 manifest has them: in
// code page 1251 it names its store's folder "Журнал\" and finds the store in the folder of exactly
// that name, and nothing beside it. Exits 0 when it does, 1 when not, 77 when the process's code
// page is not 1251 (Wine takes it from LC_ALL: ru_RU.UTF-8, which scripts/windows.sh generates).
#include <LogDB.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Movrel;

namespace {

const wchar_t kFolder[] = L"\u0416\u0443\u0440\u043d\u0430\u043b";  // Журнал

// The names in dir, as the file system holds them.
std::vector<std::wstring> Names(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE hFind = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (hFind == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(hFind, &found));
  FindClose(hFind);
  return names;
}

void RemoveTree(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
    for (const std::wstring& name : Names(path)) RemoveTree(path + L"\\" + name);
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

// The folder's name with its separator in the ANSI code page, as the host's own texts are.
std::string AnsiDirectory() {
  char sz[64] = {0};
  BOOL bDefaulted = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, kFolder, -1, sz, sizeof(sz), nullptr, &bDefaulted);
  if (n <= 0 || bDefaulted) return std::string();
  return std::string(sz) + "\\";
}

}  // namespace

int main() {
  if (GetACP() != 1251) {
    std::printf("skipped: the ANSI code page is %u, not 1251 (run with LC_ALL=ru_RU.UTF-8, generated)\n", GetACP());
    return 77;
  }
  const std::string dir = AnsiDirectory();
  if (dir.empty()) {
    std::printf("FAILED: the folder's name does not convert to code page 1251\n");
    return 1;
  }
  wchar_t szTemp[MAX_PATH + 1] = {0};
  GetTempPathW(MAX_PATH + 1, szTemp);
  const std::wstring work = std::wstring(szTemp) + L"logdb-codepage-" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(work.c_str(), nullptr) || !SetCurrentDirectoryW(work.c_str())) {
    std::printf("FAILED: no folder to work in\n");
    return 1;
  }

  ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
  IClientLogSearchComponent* pLog = CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  const int nOpen = pLog->OpenLogDB(dir.c_str(), nullptr);
  ClientLogInfo info;
  info.nOperTime = 1;
  info.nDecrInfo = 1;
  const int nAdd = pLog->AddClientLog(&info);
  CClientLogSearchImp::DestoryClientLogSearchComponent();
  CLogHandlerInstance::UninitLogDBHandler();  // writes the entry

  const std::vector<std::wstring> names = Names(work);
  const bool bOnlyTheFolder = names.size() == 1 && names[0] == kFolder;
  const DWORD nStore = GetFileAttributesW((work + L"\\" + kFolder + L"\\LogDB.db").c_str());
  const bool bStore = nStore != INVALID_FILE_ATTRIBUTES && (nStore & FILE_ATTRIBUTE_DIRECTORY) == 0;
  SetCurrentDirectoryW(szTemp);
  RemoveTree(work);

  std::printf("%s: open %d, add %d\n", nOpen == 0 && nAdd == 0 ? "ok" : "FAILED", nOpen, nAdd);
  std::printf("%s: one folder, of the name given, beside nothing (%u names)\n", bOnlyTheFolder ? "ok" : "FAILED",
              static_cast<unsigned>(names.size()));
  std::printf("%s: the store is LogDB.db in it\n", bStore ? "ok" : "FAILED");
  return nOpen == 0 && nAdd == 0 && bOnlyTheFolder && bStore ? 0 : 1;
}
