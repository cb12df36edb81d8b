// The logdb tool's system calls on POSIX: termios and ioctl for the terminal, signals for stop
// requests, fork and exec for the pager, fcntl locks for the store in use.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "tools/system/CToolPlatform.h"

extern char** environ;

namespace logdb_tool {

namespace {

std::atomic<int> g_nStopSignal{0};
struct sigaction g_oldInt;
struct sigaction g_oldTerm;
pid_t g_pager = -1;

void OnStopSignal(int nSignal) { g_nStopSignal = nSignal; }

bool OnPath(const std::string& name) {
  const char* szPath = std::getenv("PATH");
  std::string path = szPath ? szPath : "/usr/bin:/bin";
  size_t nPos = 0;
  while (nPos <= path.size()) {
    size_t nEnd = path.find(':', nPos);
    if (nEnd == std::string::npos) nEnd = path.size();
    const std::string dir = nEnd > nPos ? path.substr(nPos, nEnd - nPos) : ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    nPos = nEnd + 1;
  }
  return false;
}

// Whether another process holds a lock that conflicts with a write lock on len bytes from start.
bool Locked(const std::string& path, off_t nStart, off_t nLen) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = nStart;
  lock.l_len = nLen;
  const bool bLocked = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return bLocked;
}

bool IsSecretVariable(const char* szEntry) {
  for (const char* szName : {"LOGDB_KEY=", "LOGDB_NEW_KEY="}) {
    if (std::strncmp(szEntry, szName, std::strlen(szName)) == 0) return true;
  }
  return false;
}

}  // namespace

bool CToolPlatform::InitConsole() {
  const char* szLocale = std::setlocale(LC_CTYPE, "");
  const bool bUtf8 = szLocale != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!bUtf8) {
    // Store texts are UTF-8 whatever the terminal: measure them as such.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "en_US.UTF-8");
  }
  return bUtf8;
}

std::vector<std::string> CToolPlatform::Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void CToolPlatform::WriteMessage(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

bool CToolPlatform::Variable(const char* szName, std::string* pValue) {
  const char* szValue = std::getenv(szName);
  pValue->assign(szValue != nullptr ? szValue : "");
  return szValue != nullptr;
}

bool CToolPlatform::IsTerminal(Stream stream) {
  return isatty(stream == Stream::kStdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

size_t CToolPlatform::TerminalColumns() {
  winsize ws{};
  if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

bool CToolPlatform::EnableColour() { return true; }

int CToolPlatform::CodePointColumns(char32_t c) { return ::wcwidth(static_cast<wchar_t>(c)); }

long CToolPlatform::WriteStdout(const char* p, size_t n, int* pnError) {
  const ssize_t nDone = write(STDOUT_FILENO, p, n);
  if (nDone < 0) *pnError = errno;
  return static_cast<long>(nDone);
}

bool CToolPlatform::StartPager() {
  if (g_pager >= 0) return false;
  std::string command;
  if (const char* szPager = std::getenv("PAGER")) {
    command = szPager;
    if (command.empty() || command == "cat") return false;
  } else {
    if (!OnPath("less")) return false;
    command = "less -FRSX";
  }
  // The pager's environment, made before the fork: the tool's own without the keys, and LESS
  // (so that a PAGER=less keeps colour and quits when everything fits) unless the user set it.
  std::vector<char*> env;
  bool bLess = false;
  for (char** p = environ; *p != nullptr; ++p) {
    if (IsSecretVariable(*p)) continue;
    if (std::strncmp(*p, "LESS=", 5) == 0) bLess = true;
    env.push_back(*p);
  }
  char szLess[] = "LESS=FRSX";
  if (!bLess) env.push_back(szLess);
  env.push_back(nullptr);
  char szShell[] = "/bin/sh";
  char szDashC[] = "-c";
  char* argv[] = {szShell, szDashC, &command[0], nullptr};

  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    close(fds[1]);
    execve(szShell, argv, env.data());
    _exit(127);
  }
  dup2(fds[1], STDOUT_FILENO);
  close(fds[0]);
  close(fds[1]);
  g_pager = pid;
  // Quitting the pager ends the writing: a write then fails with EPIPE instead of a signal.
  signal(SIGPIPE, SIG_IGN);
  IgnoreInterrupts();
  return true;
}

void CToolPlatform::FinishPager() {
  if (g_pager < 0) return;
  close(STDOUT_FILENO);  // the pager sees the end of the text
  const int nNull = open("/dev/null", O_WRONLY);
  if (nNull >= 0 && nNull != STDOUT_FILENO) {
    dup2(nNull, STDOUT_FILENO);
    close(nNull);
  }
  while (waitpid(g_pager, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_pager = -1;
}

bool CToolPlatform::AskWithoutEcho(const char* szPrompt, std::string* pAnswer) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios saved{};
  const bool bTerminal = tcgetattr(fd, &saved) == 0;
  if (bTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  if (write(fd, szPrompt, std::strlen(szPrompt)) < 0) { /* the prompt is a courtesy */
  }
  pAnswer->clear();
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') *pAnswer += c;
  if (bTerminal) tcsetattr(fd, TCSAFLUSH, &saved);
  close(fd);
  return true;
}

void CToolPlatform::WatchStopRequests(bool bSecondEnds) {
  g_nStopSignal = 0;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read or wait ends at once. SA_RESETHAND: a second signal takes the
  // default way out.
  action.sa_flags = bSecondEnds ? SA_RESETHAND : 0;
  sigaction(SIGINT, &action, &g_oldInt);
  sigaction(SIGTERM, &action, &g_oldTerm);
  // A signal the process was started to ignore (a background job, nohup) stays ignored.
  if (bSecondEnds && g_oldInt.sa_handler == SIG_IGN) sigaction(SIGINT, &g_oldInt, nullptr);
  if (bSecondEnds && g_oldTerm.sa_handler == SIG_IGN) sigaction(SIGTERM, &g_oldTerm, nullptr);
}

void CToolPlatform::UnwatchStopRequests() {
  sigaction(SIGINT, &g_oldInt, nullptr);
  sigaction(SIGTERM, &g_oldTerm, nullptr);
}

bool CToolPlatform::StopRequested() { return g_nStopSignal.load() != 0; }

bool CToolPlatform::WaitForStop(int nMs) {
  if (!StopRequested()) poll(nullptr, 0, nMs);  // a signal ends the wait at once
  return StopRequested();
}

void CToolPlatform::IgnoreInterrupts() { signal(SIGINT, SIG_IGN); }

bool CToolPlatform::FileIdentity(const std::string& path, uint64_t* pnVolume, uint64_t* pnFile) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *pnVolume = static_cast<uint64_t>(st.st_dev);
  *pnFile = static_cast<uint64_t>(st.st_ino);
  return true;
}

CToolPlatform::FileStatus CToolPlatform::Status(const std::string& path) {
  FileStatus status;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    status.nError = errno;
    return status;
  }
  status.bDirectory = S_ISDIR(st.st_mode);
  status.bRegular = S_ISREG(st.st_mode);
  status.nSize = static_cast<long long>(st.st_size);
  return status;
}

int CToolPlatform::CheckAccess(const std::string& path, Access mode) {
  const int nMode = mode == Access::kRead ? R_OK : mode == Access::kWrite ? W_OK : F_OK;
  return access(path.c_str(), nMode) == 0 ? 0 : errno;
}

std::FILE* CToolPlatform::OpenFile(const std::string& path, const char* szMode) {
  return std::fopen(path.c_str(), szMode);
}

std::FILE* CToolPlatform::OpenTempFile() { return std::tmpfile(); }

bool CToolPlatform::RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

int CToolPlatform::SyncFile(std::FILE* pFile) {
  if (std::fflush(pFile) != 0) return errno;
  while (fsync(fileno(pFile)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool CToolPlatform::CanReplaceOpenFiles() { return true; }

int CToolPlatform::RenameOver(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return errno;
  // The new name lasts once the directory that holds it is on the disk.
  const size_t nSlash = to.rfind('/');
  const std::string dir = nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : to.substr(0, nSlash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int nError = 0;
  while (fsync(fd) != 0) {
    if (errno != EINTR) {
      nError = errno;
      break;
    }
  }
  close(fd);
  return nError;
}

long long CToolPlatform::FileSize(std::FILE* pFile) {
  struct stat st;
  return fstat(fileno(pFile), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

long CToolPlatform::ReadSome(std::FILE* pFile, char* p, size_t n, int* pnError) {
  const ssize_t nRead = read(fileno(pFile), p, n);
  if (nRead < 0) *pnError = errno;
  return static_cast<long>(nRead);
}

std::string CToolPlatform::CurrentDir() {
  char szCwd[4096];
  return getcwd(szCwd, sizeof(szCwd)) ? szCwd : "";
}

const char* CToolPlatform::PathSeparators() { return "/"; }

char CToolPlatform::PathSeparator() { return '/'; }

bool CToolPlatform::BreakDownTime(std::time_t t, bool bUtc, std::tm* pTm) {
  return (bUtc ? gmtime_r(&t, pTm) : localtime_r(&t, pTm)) != nullptr;
}

std::time_t CToolPlatform::MakeTime(std::tm* pTm, bool bUtc) { return bUtc ? timegm(pTm) : std::mktime(pTm); }

std::string CToolPlatform::HostName() {
  char sz[256] = {};
  if (gethostname(sz, sizeof(sz) - 1) != 0) return "";
  return sz;
}

bool CToolPlatform::OtherProcessUses(const std::string& path) {
  // SQLite's unix locks: the database file's lock bytes from 1 GiB on (pending, reserved, shared),
  // and in WAL mode the shared memory's byte 128, which every connection holds while it is open.
  const off_t kPendingByte = 0x40000000;
  return Locked(path, kPendingByte, 2 + 510) || Locked(path + "-shm", 128, 1);
}

}  // namespace logdb_tool
