// Shared fixtures: fresh temporary directories, captured print-log lines, scoped environment, and a
// child program on pipes that can be killed at any moment. Each works on Linux and on Windows.
#ifndef LOGDB_TESTS_TESTSUPPORT_H
#define LOGDB_TESTS_TESTSUPPORT_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "VPrintLog.h"

namespace logdb_test {

#if defined(_WIN32)
// UTF-8 to UTF-16 and back, for the wide calls that reach every folder name whatever the ANSI code
// page; a text that does not convert gives "".
inline std::wstring WidePath(const std::string& path) {
  if (path.empty()) return std::wstring();
  const int nChars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0);
  if (nChars <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(nChars), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), &wide[0], nChars);
  return wide;
}
inline std::string Utf8Path(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int nBytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (nBytes <= 0) return std::string();
  std::string path(static_cast<size_t>(nBytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), &path[0], nBytes,
                      nullptr, nullptr);
  return path;
}
#endif

// What every temporary folder's name starts with: a name outside any single ANSI code page (Latin-1
// and Cyrillic), so that each test reaches its stores through a path a narrow-only or code-page-bound
// call would lose: "logdb-test-Zoë-Журнал-".
constexpr const char* kTempDirPrefix = "logdb-test-Zo\xC3\xAB-\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB-";

// A directory of its own under the temporary directory, removed with everything in it at the end of
// the scope. path() is UTF-8 on every system (on Windows the test programs run with UTF-8 as their
// code page, so narrow calls take it as it is).
class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    wchar_t szBase[MAX_PATH + 1] = {0};
    GetTempPathW(MAX_PATH + 1, szBase);
    std::random_device rd;
    for (int i = 0; i < 100 && m_path.empty(); ++i) {
      const std::string candidate = Utf8Path(szBase) + kTempDirPrefix + std::to_string(rd());
      if (CreateDirectoryW(WidePath(candidate).c_str(), nullptr)) m_path = candidate;
    }
#else
    const char* szBase = std::getenv("TMPDIR");
    std::string templ = std::string(szBase && *szBase ? szBase : "/tmp") + "/" + kTempDirPrefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const char* szPath = mkdtemp(buf.data());
    m_path = szPath ? szPath : "";
#endif
  }
  ~TempDir() { RemoveTree(m_path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return m_path + "/" + name; }

  static void RemoveTree(const std::string& path) {
    if (path.empty()) return;
#if defined(_WIN32)
    RemoveTreeW(WidePath(path));
#else
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* pDir = opendir(path.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
          const std::string name = pEntry->d_name;
          if (name != "." && name != "..") RemoveTree(path + "/" + name);
        }
        closedir(pDir);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
#endif
  }

 private:
#if defined(_WIN32)
  static void RemoveTreeW(const std::wstring& path) {
    if (path.empty()) return;
    const DWORD nAttr = GetFileAttributesW(path.c_str());
    if (nAttr == INVALID_FILE_ATTRIBUTES) return;
    if (nAttr & FILE_ATTRIBUTE_DIRECTORY) {
      WIN32_FIND_DATAW found;
      HANDLE hFind = FindFirstFileW((path + L"\\*").c_str(), &found);
      if (hFind != INVALID_HANDLE_VALUE) {
        do {
          const std::wstring name = found.cFileName;
          if (name != L"." && name != L"..") RemoveTreeW(path + L"\\" + name);
        } while (FindNextFileW(hFind, &found));
        FindClose(hFind);
      }
      RemoveDirectoryW(path.c_str());
    } else {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file is deleted too
      DeleteFileW(path.c_str());
    }
  }
#endif
  std::string m_path;
};

// Creates one directory (mode 0755 on Linux); false when it could not. path in UTF-8.
inline bool MakeDir(const std::string& path) {
#if defined(_WIN32)
  return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
#else
  return mkdir(path.c_str(), 0755) == 0;
#endif
}

struct LoggedLine {
  std::string file;
  int line;
  std::string function;
  std::string module;
  int level;
  std::string message;
};

// Captures every print-log line written while it lives.
class LogCapture {
 public:
  LogCapture() { vorn::VPrintLog::instance()->SetSink(&LogCapture::Sink, this); }
  ~LogCapture() { vorn::VPrintLog::instance()->SetSink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  size_t size() const { return lines().size(); }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  static void Sink(void* pContext, const vorn::VPrintLogRecord& r) {
    auto* self = static_cast<LogCapture*>(pContext);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_lines.push_back({r.szFile, r.nLine, r.szFunction, r.szModule, r.nLevel, r.szMessage});
  }
  mutable std::mutex m_mutex;
  std::vector<LoggedLine> m_lines;
};

// Sets (or, with nullptr, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* szName, const char* szValue) : m_name(szName) {
    const char* szOld = std::getenv(szName);
    m_bHadOld = szOld != nullptr;
    if (m_bHadOld) m_old = szOld;
    Set(szName, szValue);
  }
  ~ScopedEnv() { Set(m_name.c_str(), m_bHadOld ? m_old.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Set(const char* szName, const char* szValue) {
#if defined(_WIN32)
    _putenv_s(szName, szValue ? szValue : "");
#else
    if (szValue) setenv(szName, szValue, 1);
    else unsetenv(szName);
#endif
  }
  std::string m_name;
  std::string m_old;
  bool m_bHadOld = false;
};

// Paths that name something other than a regular file, as this system makes them: a directory, a
// character device, a FIFO (a named pipe on Windows) and, on POSIX, a socket. Opening a FIFO for
// reading waits for a writer, reading a pipe waits for data: Release() lets go of whatever waits on
// them, so that a test can end what a fault left waiting. nOpens: how often the pipe may be opened
// (Windows makes one instance of a pipe per opener).
class NotRegularFiles {
 public:
  struct Case {
    const char* szName;
    std::string path;
    const char* szKind;  // what a refusal calls it: "a FIFO"
  };

  explicit NotRegularFiles(const TempDir& dir, int nOpens = 1) {
    m_cases.push_back({"a directory", dir.path(), "a directory"});
#if defined(_WIN32)
    m_cases.push_back({"the NUL device", "NUL", "a character device"});
    const std::string pipe = "\\\\.\\pipe\\logdb-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(this));
    for (int i = 0; i < nOpens; ++i) {
      const HANDLE h = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) m_pipes.push_back(h);
    }
    if (!m_pipes.empty()) m_cases.push_back({"a named pipe", pipe, "a pipe"});
#else
    (void)nOpens;
    m_fifo = dir.file("not-regular.fifo");
    if (mkfifo(m_fifo.c_str(), 0600) == 0) m_cases.push_back({"a FIFO", m_fifo, "a FIFO"});
    m_cases.push_back({"a character device", "/dev/null", "a character device"});
    const std::string socketPath = dir.file("not-regular.sock");
    m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
    if (m_socket >= 0 && bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      m_cases.push_back({"a socket", socketPath, "a socket"});
    }
#endif
  }
  ~NotRegularFiles() {
    Release();
#if !defined(_WIN32)
    if (m_socket >= 0) close(m_socket);
#endif
  }
  NotRegularFiles(const NotRegularFiles&) = delete;
  NotRegularFiles& operator=(const NotRegularFiles&) = delete;

  const std::vector<Case>& cases() const { return m_cases; }

  // An open waiting on the FIFO returns (a writer came and went: its read ends); a read waiting on
  // the pipe fails (its server is gone).
  void Release() {
#if defined(_WIN32)
    for (HANDLE h : m_pipes) CloseHandle(h);
    m_pipes.clear();
#else
    if (m_fifo.empty()) return;
    const int fd = open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
#endif
  }

 private:
  std::vector<Case> m_cases;
#if defined(_WIN32)
  std::vector<HANDLE> m_pipes;
#else
  std::string m_fifo;
  int m_socket = -1;
#endif
};

// A child program whose standard input and output are pipes to the test (its standard error is the
// test's): the test reads its output line by line, and closing its input is a signal the child can
// wait for. The destructor kills and reaps a child still running. Not for use from several threads
// at once. On Windows (Wine included) the program is a Windows path.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() {
    if (Running()) KillAndWait();
    Release();
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Starts program with args (argv[1]...); false when it could not be started.
  bool Start(const std::string& program, const std::vector<std::string>& args) {
    if (Running()) KillAndWait();
    Release();
    m_nExitCode = -1;
#if defined(_WIN32)
    // Only the child's ends are inherited: the test's write end of the input must not be, or the
    // child would never see its input end.
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hChildOut = nullptr;
    HANDLE hChildIn = nullptr;
    if (!CreatePipe(&m_hOut, &hChildOut, &sa, 0)) return false;
    if (!CreatePipe(&hChildIn, &m_hIn, &sa, 0)) {
      CloseHandle(hChildOut);
      Release();
      return false;
    }
    SetHandleInformation(m_hOut, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_hIn, HANDLE_FLAG_INHERIT, 0);
    std::string cmd = Quote(program);
    for (const std::string& arg : args) cmd += " " + Quote(arg);
    std::vector<char> cmdLine(cmd.begin(), cmd.end());
    cmdLine.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hChildIn;
    si.hStdOutput = hChildOut;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    const BOOL bStarted =
        CreateProcessA(program.c_str(), cmdLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The child holds the only other ends: its output ends when it does, and it sees its input end
    // when CloseInput() closes the test's.
    CloseHandle(hChildOut);
    CloseHandle(hChildIn);
    if (!bStarted) {
      Release();
      return false;
    }
    CloseHandle(pi.hThread);
    m_hProcess = pi.hProcess;
    return true;
#else
    // Every descriptor closes on exec, so no other child keeps these pipes open; the status pipe
    // carries the errno of an exec that failed, and nothing once the program runs.
    int out[2] = {-1, -1}, in[2] = {-1, -1}, status[2] = {-1, -1};
    if (!CloexecPipe(out) || !CloexecPipe(in) || !CloexecPipe(status)) {
      for (int fd : {out[0], out[1], in[0], in[1], status[0], status[1]}) {
        if (fd >= 0) close(fd);
      }
      return false;
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pArgv;
    for (std::string& arg : argv) pArgv.push_back(&arg[0]);
    pArgv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec: the test may run threads.
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv(program.c_str(), pArgv.data());
      const int nErr = errno;
      (void)!write(status[1], &nErr, sizeof(nErr));
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    close(status[1]);
    m_nOut = out[0];
    m_nIn = in[1];
    if (pid < 0) {
      close(status[0]);
      Release();
      return false;
    }
    m_pid = pid;
    int nErr = 0;
    ssize_t nRead;
    while ((nRead = read(status[0], &nErr, sizeof(nErr))) < 0 && errno == EINTR) {
    }
    close(status[0]);
    if (nRead > 0) {  // the program could not be run
      Wait();
      Release();
      return false;
    }
    return true;
#endif
  }

  // Reads the child's standard output up to a line break; returns the line without it, or what came
  // before the end of the output (empty when the child ended without writing).
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (ReadByte(&c) && c != '\n') {
      if (c != '\r') line += c;
    }
    return line;
  }

  // Closes the test's end of the child's standard input: the child reads its end.
  void CloseInput() {
#if defined(_WIN32)
    if (m_hIn != nullptr) CloseHandle(m_hIn);
    m_hIn = nullptr;
#else
    if (m_nIn >= 0) close(m_nIn);
    m_nIn = -1;
#endif
  }

  // Kills the child at once (SIGKILL; TerminateProcess on Windows) and waits for it to end. True when
  // the kill is what ended it, false when it had already ended by itself or was never started.
  bool KillAndWait() {
#if defined(_WIN32)
    if (m_hProcess == nullptr) return false;
    const bool bKilled = WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT &&
                         TerminateProcess(m_hProcess, kKilledExitCode) != 0;
    Reap();
    return bKilled && m_nExitCode == static_cast<int>(kKilledExitCode);
#else
    if (m_pid <= 0) return false;
    kill(m_pid, SIGKILL);
    int nStatus = 0;
    const bool bReaped = Reap(&nStatus);
    return bReaped && WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL;
#endif
  }

  // Waits for the child to end by itself; returns its exit code as exitCode() gives it.
  int Wait() {
#if defined(_WIN32)
    if (m_hProcess != nullptr) Reap();
#else
    int nStatus = 0;
    if (m_pid > 0) Reap(&nStatus);
#endif
    return m_nExitCode;
  }

  // After Wait or KillAndWait: the child's exit code; on POSIX 128 + the signal that ended it (so a
  // kill gives 137 on both systems); -1 when it never ran.
  int exitCode() const { return m_nExitCode; }

 private:
#if defined(_WIN32)
  static constexpr DWORD kKilledExitCode = 137;
  // One argument as the C runtime of the child splits its command line.
  static std::string Quote(const std::string& arg) {
    std::string out = "\"";
    size_t nSlashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++nSlashes;
        continue;
      }
      out.append(c == '"' ? nSlashes * 2 + 1 : nSlashes, '\\');
      nSlashes = 0;
      out += c;
    }
    out.append(nSlashes * 2, '\\');
    return out + "\"";
  }
  bool Running() const { return m_hProcess != nullptr; }
  void Reap() {
    WaitForSingleObject(m_hProcess, INFINITE);
    DWORD nCode = 0;
    GetExitCodeProcess(m_hProcess, &nCode);
    m_nExitCode = static_cast<int>(nCode);
    CloseHandle(m_hProcess);
    m_hProcess = nullptr;
  }
  bool ReadByte(char* pc) {
    DWORD nRead = 0;
    return m_hOut != nullptr && ReadFile(m_hOut, pc, 1, &nRead, nullptr) && nRead == 1;
  }
  void Release() {
    CloseInput();
    if (m_hOut != nullptr) CloseHandle(m_hOut);
    m_hOut = nullptr;
  }
  HANDLE m_hProcess = nullptr;
  HANDLE m_hOut = nullptr;
  HANDLE m_hIn = nullptr;
#else
  static bool CloexecPipe(int fds[2]) {
    if (pipe(fds) != 0) return false;
    return fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
  }
  bool Running() const { return m_pid > 0; }
  // Reaps the child into m_nExitCode; false when waitpid failed.
  bool Reap(int* pnStatus) {
    pid_t nDone;
    while ((nDone = waitpid(m_pid, pnStatus, 0)) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (nDone < 0) {
      m_nExitCode = -1;
      return false;
    }
    m_nExitCode = WIFEXITED(*pnStatus) ? WEXITSTATUS(*pnStatus) : 128 + WTERMSIG(*pnStatus);
    return true;
  }
  bool ReadByte(char* pc) {
    ssize_t n;
    while ((n = m_nOut >= 0 ? read(m_nOut, pc, 1) : 0) < 0 && errno == EINTR) {
    }
    return n == 1;
  }
  void Release() {
    CloseInput();
    if (m_nOut >= 0) close(m_nOut);
    m_nOut = -1;
  }
  pid_t m_pid = -1;
  int m_nOut = -1;
  int m_nIn = -1;
#endif
  int m_nExitCode = -1;
};

// Skips a test that needs an encrypted store in a build without encryption.
#if defined(LOGDB_HAS_CODEC)
#define LOGDB_REQUIRE_CODEC() (void)0
#else
#define LOGDB_REQUIRE_CODEC() GTEST_SKIP() << "built without encryption"
#endif

}  // namespace logdb_test

#endif  // LOGDB_TESTS_TESTSUPPORT_H
