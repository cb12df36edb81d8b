// Shared fixtures: fresh temporary directories, captured print-log lines, scoped environment, and a
// child program that can be killed at any moment. Each works on Linux and on Windows.
#ifndef LOGDB_TESTS_TESTSUPPORT_H
#define LOGDB_TESTS_TESTSUPPORT_H

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "VPrintLog.h"

namespace logdb_test {

// A directory of its own under the temporary directory, removed with everything in it at the end of
// the scope.
class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    char szBase[MAX_PATH + 1] = {0};
    GetTempPathA(sizeof(szBase), szBase);
    std::random_device rd;
    for (int i = 0; i < 100 && m_path.empty(); ++i) {
      const std::string candidate = std::string(szBase) + "logdb-test-" + std::to_string(rd());
      if (CreateDirectoryA(candidate.c_str(), nullptr)) m_path = candidate;
    }
#else
    const char* szBase = std::getenv("TMPDIR");
    std::string templ = std::string(szBase && *szBase ? szBase : "/tmp") + "/logdb-test-XXXXXX";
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
    const DWORD nAttr = GetFileAttributesA(path.c_str());
    if (nAttr == INVALID_FILE_ATTRIBUTES) return;
    if (nAttr & FILE_ATTRIBUTE_DIRECTORY) {
      WIN32_FIND_DATAA found;
      HANDLE hFind = FindFirstFileA((path + "\\*").c_str(), &found);
      if (hFind != INVALID_HANDLE_VALUE) {
        do {
          const std::string name = found.cFileName;
          if (name != "." && name != "..") RemoveTree(path + "\\" + name);
        } while (FindNextFileA(hFind, &found));
        FindClose(hFind);
      }
      RemoveDirectoryA(path.c_str());
    } else {
      DeleteFileA(path.c_str());
    }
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
  std::string m_path;
};

// Creates one directory (mode 0755 on Linux); false when it could not.
inline bool MakeDir(const std::string& path) {
#if defined(_WIN32)
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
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

// A child program with its standard output read through a pipe (its standard error is the test's).
// The destructor kills and reaps a child still running. Not for use from several threads at once.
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
    Release();
#if defined(_WIN32)
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&m_hOut, &hWrite, &sa, 0)) return false;
    SetHandleInformation(m_hOut, HANDLE_FLAG_INHERIT, 0);
    std::string cmd = Quote(program);
    for (const std::string& arg : args) cmd += " " + Quote(arg);
    std::vector<char> cmdLine(cmd.begin(), cmd.end());
    cmdLine.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    const BOOL bStarted =
        CreateProcessA(program.c_str(), cmdLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(hWrite);  // the child holds the only write end: the pipe ends when it does
    if (!bStarted) return false;
    CloseHandle(pi.hThread);
    m_hProcess = pi.hProcess;
    return true;
#else
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pArgv;
    for (std::string& arg : argv) pArgv.push_back(&arg[0]);
    pArgv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execv(program.c_str(), pArgv.data());
      _exit(127);
    }
    close(fds[1]);
    m_nOut = fds[0];
    m_pid = pid;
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

  // Kills the child at once (SIGKILL; TerminateProcess on Windows) and waits for it to end. True when
  // the kill is what ended it, false when it had already ended by itself or was never started.
  bool KillAndWait() {
#if defined(_WIN32)
    if (m_hProcess == nullptr) return false;
    const bool bKilled = WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT &&
                         TerminateProcess(m_hProcess, kKilledExitCode) != 0;
    WaitForSingleObject(m_hProcess, INFINITE);
    DWORD nCode = 0;
    GetExitCodeProcess(m_hProcess, &nCode);
    m_nExitCode = static_cast<int>(nCode);
    CloseHandle(m_hProcess);
    m_hProcess = nullptr;
    return bKilled && nCode == kKilledExitCode;
#else
    if (m_pid <= 0) return false;
    kill(m_pid, SIGKILL);
    int nStatus = 0;
    const bool bReaped = waitpid(m_pid, &nStatus, 0) == m_pid;
    m_pid = -1;
    m_nExitCode = bReaped && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return bReaped && WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL;
#endif
  }

  // Waits for the child to end by itself; returns its exit code, -1 when it was killed or never ran.
  int Wait() {
#if defined(_WIN32)
    if (m_hProcess == nullptr) return m_nExitCode;
    WaitForSingleObject(m_hProcess, INFINITE);
    DWORD nCode = 0;
    GetExitCodeProcess(m_hProcess, &nCode);
    CloseHandle(m_hProcess);
    m_hProcess = nullptr;
    m_nExitCode = static_cast<int>(nCode);
#else
    if (m_pid <= 0) return m_nExitCode;
    int nStatus = 0;
    const bool bReaped = waitpid(m_pid, &nStatus, 0) == m_pid;
    m_pid = -1;
    m_nExitCode = bReaped && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
#endif
    return m_nExitCode;
  }

  // The exit code after KillAndWait or Wait (on Linux -1 for a killed child).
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
  bool ReadByte(char* pc) {
    DWORD nRead = 0;
    return m_hOut != nullptr && ReadFile(m_hOut, pc, 1, &nRead, nullptr) && nRead == 1;
  }
  void Release() {
    if (m_hOut != nullptr) CloseHandle(m_hOut);
    m_hOut = nullptr;
  }
  HANDLE m_hProcess = nullptr;
  HANDLE m_hOut = nullptr;
#else
  bool Running() const { return m_pid > 0; }
  bool ReadByte(char* pc) { return m_nOut >= 0 && read(m_nOut, pc, 1) == 1; }
  void Release() {
    if (m_nOut >= 0) close(m_nOut);
    m_nOut = -1;
  }
  pid_t m_pid = -1;
  int m_nOut = -1;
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
