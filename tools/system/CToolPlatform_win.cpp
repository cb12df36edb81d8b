// The logdb tool's system calls on Windows: the console API for the terminal, colour, the key prompt
// and Ctrl-C, CreateProcess for the pager, UTF-16 file names, and LockFileEx for the store in use.
#include "tools/system/CToolPlatform.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "tools/system/WideText_win.h"

namespace logdb_tool {

namespace {

std::atomic<int> g_nStopRequests{0};
std::atomic<bool> g_bSecondEnds{false};
HANDLE g_hStopEvent = nullptr;
HANDLE g_hPager = nullptr;       // the pager's process
HANDLE g_hPagerInput = nullptr;  // the write end of the pager's standard input

int ErrnoOf(DWORD nError) {
  switch (nError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

// The bytes of text that hold whole UTF-8 sequences: text less an unfinished sequence at its end,
// which the next write completes.
size_t WholeSequences(const char* p, size_t n) {
  for (size_t nBack = 1; nBack <= 3 && nBack <= n; ++nBack) {
    const unsigned char c = static_cast<unsigned char>(p[n - nBack]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const size_t nNeeded = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return nNeeded > nBack ? n - nBack : n;
  }
  return n;
}

// Writes UTF-8 text to a console as UTF-16, so the console shows it whatever its code page (one
// encoding for every line of it). A sequence cut between two writes waits in *pCarry. false when
// the console refuses.
bool WriteConsoleText(HANDLE hConsole, const char* p, size_t n, std::string* pCarry) {
  pCarry->append(p, n);
  const size_t nWhole = WholeSequences(pCarry->data(), pCarry->size());
  const std::wstring wide = Wide(pCarry->substr(0, nWhole));
  pCarry->erase(0, nWhole);
  for (size_t nDone = 0; nDone < wide.size();) {
    const DWORD nChunk = static_cast<DWORD>(std::min<size_t>(wide.size() - nDone, 8192));
    DWORD nWritten = 0;
    if (!WriteConsoleW(hConsole, wide.data() + nDone, nChunk, &nWritten, nullptr) || nWritten == 0) return false;
    nDone += nWritten;
  }
  return true;
}

bool IsConsole(HANDLE h) {
  DWORD nMode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &nMode) != 0;
}

BOOL WINAPI OnConsoleEvent(DWORD nEvent) {
  switch (nEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (g_nStopRequests.fetch_add(1) > 0 && g_bSecondEnds) return FALSE;  // the default way out
  if (g_hStopEvent != nullptr) SetEvent(g_hStopEvent);
  if (nEvent == CTRL_CLOSE_EVENT || nEvent == CTRL_LOGOFF_EVENT || nEvent == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this returns: the main thread gets the time the
    // system allows to stop at a clean point and exit, which ends this thread too.
    Sleep(INFINITE);
  }
  return TRUE;
}

bool IsSecretVariable(const wchar_t* szEntry) {
  for (const wchar_t* szName : {L"LOGDB_KEY=", L"LOGDB_NEW_KEY="}) {
    if (_wcsnicmp(szEntry, szName, std::wcslen(szName)) == 0) return true;
  }
  return false;
}

// The tool's environment block without the keys, with LESS=FRSX unless LESS is set.
std::wstring PagerEnvironment() {
  std::wstring block;
  bool bLess = false;
  wchar_t* pEnv = GetEnvironmentStringsW();
  if (pEnv != nullptr) {
    for (const wchar_t* p = pEnv; *p != L'\0'; p += std::wcslen(p) + 1) {
      if (IsSecretVariable(p)) continue;
      if (_wcsnicmp(p, L"LESS=", 5) == 0) bLess = true;
      block.append(p);
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(pEnv);
  }
  if (!bLess) {
    block.append(L"LESS=FRSX");
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

struct WidthRange {
  char32_t nFirst;
  char32_t nLast;
};

bool InRanges(char32_t c, const WidthRange* pRanges, size_t nCount) {
  size_t nLow = 0, nHigh = nCount;
  while (nLow < nHigh) {
    const size_t nMid = (nLow + nHigh) / 2;
    if (c > pRanges[nMid].nLast)
      nLow = nMid + 1;
    else if (c < pRanges[nMid].nFirst)
      nHigh = nMid;
    else
      return true;
  }
  return false;
}

// Combining marks and zero-width characters.
const WidthRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},  {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},  {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C},  {0x0941, 0x0948},
    {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},  {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF},  {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF}};

// East Asian wide and full-width characters, and the emoji that terminals show two columns wide.
const WidthRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD}};

}  // namespace

bool CToolPlatform::InitConsole() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Texts are UTF-8 bytes: a console shows them as such once its output code page is UTF-8; a pipe
  // or a file takes them as they are.
  const bool bUtf8Console = SetConsoleOutputCP(CP_UTF8) != 0;
  return bUtf8Console || !IsTerminal(Stream::kStdout);
}

std::vector<std::string> CToolPlatform::Arguments(int argc, char** argv) {
  int nArgs = 0;
  wchar_t** pArgs = CommandLineToArgvW(GetCommandLineW(), &nArgs);
  if (pArgs == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < nArgs; ++i) args.push_back(Utf8(pArgs[i]));
  LocalFree(pArgs);
  return args;
}

void CToolPlatform::WriteMessage(const std::string& text) {
  const HANDLE hErr = GetStdHandle(STD_ERROR_HANDLE);
  if (IsConsole(hErr)) {
    std::string carry;  // a message is whole: nothing is left for the next
    std::fflush(stderr);
    WriteConsoleText(hErr, text.data(), text.size(), &carry);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool CToolPlatform::Variable(const char* szName, std::string* pValue) {
  pValue->clear();
  const std::wstring name = Wide(szName);
  const DWORD nSize = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (nSize == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;  // set, and empty
  std::wstring value(nSize, L'\0');
  const DWORD nGot = GetEnvironmentVariableW(name.c_str(), &value[0], nSize);
  if (nGot >= nSize) return false;
  *pValue = Utf8(value.c_str(), static_cast<int>(nGot));
  return true;
}

bool CToolPlatform::IsTerminal(Stream stream) {
  DWORD nMode = 0;
  return GetConsoleMode(GetStdHandle(stream == Stream::kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), &nMode) != 0;
}

size_t CToolPlatform::TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  const int nColumns = info.srWindow.Right - info.srWindow.Left + 1;
  return nColumns > 0 ? static_cast<size_t>(nColumns) : 0;
}

bool CToolPlatform::EnableColour() {
  const HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD nMode = 0;
  if (!GetConsoleMode(hOut, &nMode)) return false;
  const DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  if (nMode & kVirtualTerminal) return true;
  return SetConsoleMode(hOut, nMode | kVirtualTerminal) != 0;
}

int CToolPlatform::CodePointColumns(char32_t c) {
  if (InRanges(c, kZeroWidth, sizeof(kZeroWidth) / sizeof(kZeroWidth[0]))) return 0;
  if (InRanges(c, kWide, sizeof(kWide) / sizeof(kWide[0]))) return 2;
  return 1;
}

long CToolPlatform::WriteStdout(const char* p, size_t n, int* pnError) {
  const HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
  if (hOut == nullptr || hOut == INVALID_HANDLE_VALUE) {
    *pnError = EBADF;
    return -1;
  }
  if (IsConsole(hOut)) {
    static std::string s_carry;
    const size_t nChunk = std::min<size_t>(n, 1u << 20);
    if (!WriteConsoleText(hOut, p, nChunk, &s_carry)) {
      *pnError = ErrnoOf(GetLastError());
      return -1;
    }
    return static_cast<long>(nChunk);
  }
  DWORD nDone = 0;
  const DWORD nChunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  if (!WriteFile(hOut, p, nChunk, &nDone, nullptr)) {
    *pnError = ErrnoOf(GetLastError());
    return -1;
  }
  return static_cast<long>(nDone);
}

bool CToolPlatform::StartPager() {
  if (g_hPager != nullptr) return false;
  const wchar_t* szPager = _wgetenv(L"PAGER");
  if (szPager == nullptr || szPager[0] == L'\0' || _wcsicmp(szPager, L"cat") == 0) return false;
  std::wstring commandLine = szPager;  // a program and its arguments; CreateProcess finds the program
  std::wstring environment = PagerEnvironment();

  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE hRead = nullptr, hWrite = nullptr;
  if (!CreatePipe(&hRead, &hWrite, &sa, 0)) return false;
  SetHandleInformation(hWrite, HANDLE_FLAG_INHERIT, 0);  // only the pager's end is inherited
  std::fflush(stdout);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hRead;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  const BOOL bStarted = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                       &environment[0], nullptr, &si, &pi);
  CloseHandle(hRead);
  if (!bStarted) {
    CloseHandle(hWrite);
    return false;
  }
  CloseHandle(pi.hThread);
  g_hPager = pi.hProcess;
  g_hPagerInput = hWrite;
  // Both ways to standard output go to the pager: the handle the tool writes to, and the C
  // runtime's descriptor 1.
  const int nFd = _open_osfhandle(reinterpret_cast<intptr_t>(hWrite), _O_BINARY);
  if (nFd >= 0) {
    _dup2(nFd, 1);
    _close(nFd);  // closes hWrite; descriptor 1 holds its own handle
    g_hPagerInput = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  }
  SetStdHandle(STD_OUTPUT_HANDLE, g_hPagerInput);
  IgnoreInterrupts();
  return true;
}

void CToolPlatform::FinishPager() {
  if (g_hPager == nullptr) return;
  std::fflush(stdout);
  // Closing every handle of the pipe's write end shows the pager the end of its text.
  const int nNull = _open("NUL", _O_WRONLY | _O_BINARY);
  if (nNull >= 0) {
    _dup2(nNull, 1);  // closes descriptor 1's handle of the pipe
    _close(nNull);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  } else {
    _close(1);
    SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
  }
  WaitForSingleObject(g_hPager, INFINITE);
  CloseHandle(g_hPager);
  g_hPager = nullptr;
  g_hPagerInput = nullptr;
}

bool CToolPlatform::AskWithoutEcho(const char* szPrompt, std::string* pAnswer) {
  const HANDLE hIn = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (hIn == INVALID_HANDLE_VALUE) return false;
  const HANDLE hOut = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  DWORD nSaved = 0;
  if (!GetConsoleMode(hIn, &nSaved)) {
    CloseHandle(hIn);
    if (hOut != INVALID_HANDLE_VALUE) CloseHandle(hOut);
    return false;
  }
  SetConsoleMode(hIn, (nSaved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  const std::wstring prompt = Wide(szPrompt);
  DWORD nDone = 0;
  if (hOut != INVALID_HANDLE_VALUE)
    WriteConsoleW(hOut, prompt.data(), static_cast<DWORD>(prompt.size()), &nDone, nullptr);
  std::wstring answer;
  wchar_t c = 0;
  DWORD nRead = 0;
  while (!StopRequested() && ReadConsoleW(hIn, &c, 1, &nRead, nullptr) && nRead == 1 && c != L'\n') {
    if (c != L'\r') answer += c;
  }
  SetConsoleMode(hIn, nSaved);
  if (hOut != INVALID_HANDLE_VALUE) {
    WriteConsoleW(hOut, L"\r\n", 2, &nDone, nullptr);  // the line break the answer did not echo
    CloseHandle(hOut);
  }
  CloseHandle(hIn);
  *pAnswer = Utf8(answer.c_str(), static_cast<int>(answer.size()));
  if (!answer.empty()) SecureZeroMemory(&answer[0], answer.size() * sizeof(wchar_t));
  return true;
}

void CToolPlatform::WatchStopRequests(bool bSecondEnds) {
  if (g_hStopEvent == nullptr) g_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_hStopEvent != nullptr) ResetEvent(g_hStopEvent);
  g_nStopRequests = 0;
  g_bSecondEnds = bSecondEnds;
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void CToolPlatform::UnwatchStopRequests() { SetConsoleCtrlHandler(&OnConsoleEvent, FALSE); }

bool CToolPlatform::StopRequested() { return g_nStopRequests.load() != 0; }

bool CToolPlatform::WaitForStop(int nMs) {
  if (!StopRequested()) {
    if (g_hStopEvent != nullptr)
      WaitForSingleObject(g_hStopEvent, static_cast<DWORD>(nMs));
    else
      Sleep(static_cast<DWORD>(nMs));
  }
  return StopRequested();
}

void CToolPlatform::IgnoreInterrupts() { SetConsoleCtrlHandler(nullptr, TRUE); }

bool CToolPlatform::FileIdentity(const std::string& path, uint64_t* pnVolume, uint64_t* pnFile) {
  const HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool bOk = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!bOk) return false;
  *pnVolume = info.dwVolumeSerialNumber;
  *pnFile = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

CToolPlatform::FileStatus CToolPlatform::Status(const std::string& path) {
  FileStatus status;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
    status.nError = path.empty() ? ENOENT : ErrnoOf(GetLastError());
    return status;
  }
  status.bDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.bRegular = !status.bDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  status.nSize =
      static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  return status;
}

int CToolPlatform::CheckAccess(const std::string& path, Access access) {
  const int nMode = access == Access::kRead ? 4 : access == Access::kWrite ? 2 : 0;
  return _waccess(Wide(path).c_str(), nMode) == 0 ? 0 : errno;
}

std::FILE* CToolPlatform::OpenFile(const std::string& path, const char* szMode) {
  return _wfopen(Wide(path).c_str(), Wide(szMode).c_str());
}

std::FILE* CToolPlatform::OpenTempFile() {
  // Not std::tmpfile: the C runtime makes its file in the root of the drive, where a user may not write.
  wchar_t szDir[MAX_PATH + 1];
  wchar_t szName[MAX_PATH + 1];
  const DWORD nDir = GetTempPathW(MAX_PATH + 1, szDir);
  if (nDir == 0 || nDir > MAX_PATH || GetTempFileNameW(szDir, L"ldb", 0, szName) == 0) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  std::FILE* pFile = _wfopen(szName, L"w+bD");  // D: removed when it is closed
  if (pFile == nullptr) {
    const int nError = errno;
    DeleteFileW(szName);
    errno = nError;
  }
  return pFile;
}

bool CToolPlatform::RemoveFile(const std::string& path) { return _wremove(Wide(path).c_str()) == 0; }

int CToolPlatform::SyncFile(std::FILE* pFile) {
  if (std::fflush(pFile) != 0) return errno;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) return ErrnoOf(GetLastError());
  return 0;
}

bool CToolPlatform::CanReplaceOpenFiles() { return false; }

int CToolPlatform::RenameOver(const std::string& from, const std::string& to) {
  // MoveFileEx replaces the file in one step; write-through returns once the move is on the disk.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ErrnoOf(GetLastError());
  }
  return 0;
}

long long CToolPlatform::FileSize(std::FILE* pFile) { return _filelengthi64(_fileno(pFile)); }

long CToolPlatform::ReadSome(std::FILE* pFile, char* p, size_t n, int* pnError) {
  const unsigned nChunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  const int nRead = _read(_fileno(pFile), p, nChunk);
  if (nRead < 0) *pnError = errno;
  return nRead;
}

std::string CToolPlatform::CurrentDir() {
  const DWORD nLen = GetCurrentDirectoryW(0, nullptr);
  if (nLen == 0) return std::string();
  std::wstring dir(nLen, L'\0');
  const DWORD nGot = GetCurrentDirectoryW(nLen, &dir[0]);
  if (nGot == 0 || nGot >= nLen) return std::string();
  return Utf8(dir.c_str(), static_cast<int>(nGot));
}

const char* CToolPlatform::PathSeparators() { return "\\/"; }

char CToolPlatform::PathSeparator() { return '\\'; }

bool CToolPlatform::BreakDownTime(std::time_t t, bool bUtc, std::tm* pTm) {
  const __time64_t t64 = static_cast<__time64_t>(t);
  return (bUtc ? _gmtime64_s(pTm, &t64) : _localtime64_s(pTm, &t64)) == 0;
}

std::time_t CToolPlatform::MakeTime(std::tm* pTm, bool bUtc) {
  const __time64_t t = bUtc ? _mkgmtime64(pTm) : _mktime64(pTm);
  return static_cast<std::time_t>(t);
}

std::string CToolPlatform::HostName() {
  // The DNS host name, as gethostname gives it (the NetBIOS name is cut to 15 capitals).
  wchar_t szName[256];
  DWORD nLen = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, szName, &nLen)) return std::string();
  return Utf8(szName, static_cast<int>(nLen));
}

bool CToolPlatform::OtherProcessUses(const std::string& path) {
  // SQLite's Windows locks: the database file's lock bytes from 1 GiB on (pending, reserved,
  // shared), and in WAL mode the shared memory's byte 128, which every connection holds while it is
  // open. Locks belong to a handle, so this process's own connections are seen too.
  struct Range {
    std::string file;
    DWORD nOffset;
    DWORD nLength;
  };
  const Range ranges[] = {{path, 0x40000000, 2 + 510}, {path + "-shm", 128, 1}};
  for (const Range& r : ranges) {
    const HANDLE h =
        CreateFileW(Wide(r.file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    OVERLAPPED ov = {};
    ov.Offset = r.nOffset;
    const bool bFree = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, r.nLength, 0, &ov) != 0;
    if (bFree) UnlockFileEx(h, 0, r.nLength, 0, &ov);
    CloseHandle(h);
    if (!bFree) return true;
  }
  return false;
}

}  // namespace logdb_tool
