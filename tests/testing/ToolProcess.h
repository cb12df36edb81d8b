// Runs the logdb tool as a user does: through pipes, or on a real terminal inside tmux. On Windows
// (under Wine too) the tool is started with CreateProcess and stopped with a console control event.
#ifndef LOGDB_TESTS_TOOLS_TOOLPROCESS_H
#define LOGDB_TESTS_TOOLS_TOOLPROCESS_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace logdb_test {

struct ToolResult {
  int nExit = -1;  // the exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first line of a cursor file with its line end: the id of the last entry passed on (the store's
// lines follow it).
inline std::string CursorIdLine(const std::string& path) {
  const std::string text = ReadFile(path);
  const size_t nEnd = text.find('\n');
  return nEnd == std::string::npos ? text : text.substr(0, nEnd + 1);
}

#if defined(_WIN32)
// A tool started by StartTool: its process, and its id for console control events.
struct ToolPid {
  HANDLE hProcess = nullptr;
  DWORD nId = 0;
};

inline std::wstring WideText(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// One argument as the C runtime of the child splits its command line.
inline std::wstring QuotedArgument(const std::string& arg) {
  const std::wstring wide = WideText(arg);
  std::wstring out = L"\"";
  size_t nSlashes = 0;
  for (wchar_t c : wide) {
    if (c == L'\\') {
      ++nSlashes;
      continue;
    }
    out.append(c == L'"' ? nSlashes * 2 + 1 : nSlashes, L'\\');
    nSlashes = 0;
    out += c;
  }
  out.append(nSlashes * 2, L'\\');
  return out + L"\"";
}

inline std::wstring ToolCommandLine(const std::vector<std::string>& args) {
  std::wstring line = QuotedArgument(LOGDB_CLI_PATH);
  for (const auto& a : args) line += L" " + QuotedArgument(a);
  return line;
}

// The test's environment with env's variables set (a null value unsets), as a block for
// CreateProcessW.
inline std::wstring ToolEnvironment(const std::vector<std::pair<std::string, const char*>>& env) {
  std::wstring block;
  wchar_t* pEnv = GetEnvironmentStringsW();
  for (const wchar_t* p = pEnv; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
    bool bReplaced = false;
    for (const auto& e : env) {
      const std::wstring name = WideText(e.first) + L"=";
      if (_wcsnicmp(p, name.c_str(), name.size()) == 0) bReplaced = true;
    }
    if (!bReplaced) block.append(p).push_back(L'\0');
  }
  if (pEnv != nullptr) FreeEnvironmentStringsW(pEnv);
  for (const auto& e : env) {
    if (e.second) block.append(WideText(e.first + "=" + e.second)).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

inline HANDLE OpenInherited(const std::string& path, bool bWrite) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  return CreateFileW(WideText(path).c_str(), bWrite ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     bWrite ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The tool started in dir with args; standard input from inputPath (empty: nothing), standard
// output and error into files of the caller's. It has a console of its own, so that StopTool can
// send it Ctrl-C.
inline ToolPid StartTool(const std::string& dir, const std::vector<std::string>& args, const std::string& inputPath,
                         const std::string& outPath, const std::string& errPath) {
  ToolPid tool;
  const HANDLE hIn = OpenInherited(inputPath.empty() ? "NUL" : inputPath, false);
  const HANDLE hOut = OpenInherited(outPath, true);
  const HANDLE hErr = OpenInherited(errPath, true);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = hIn;
  si.hStdOutput = hOut;
  si.hStdError = hErr;
  PROCESS_INFORMATION pi = {};
  std::wstring line = ToolCommandLine(args);
  const std::wstring wdir = WideText(dir);
  if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, wdir.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    tool.hProcess = pi.hProcess;
    tool.nId = pi.dwProcessId;
  }
  for (HANDLE h : {hIn, hOut, hErr}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return tool;
}

inline int WaitExit(ToolPid pid) {
  if (pid.hProcess == nullptr) return -1;
  WaitForSingleObject(pid.hProcess, INFINITE);
  DWORD nCode = 0;
  GetExitCodeProcess(pid.hProcess, &nCode);
  CloseHandle(pid.hProcess);
  return static_cast<int>(nCode);
}

// Whether the tool has ended (without waiting); then *pnExit is its exit code and pid is done with.
inline bool ToolEnded(ToolPid& pid, int* pnExit) {
  if (WaitForSingleObject(pid.hProcess, 0) != WAIT_OBJECT_0) return false;
  *pnExit = WaitExit(pid);
  pid.hProcess = nullptr;
  return true;
}

// Asks the tool to stop as a user would: Ctrl-C in its console (nSignal is for POSIX). The test
// joins the tool's console for the moment of the event and ignores the event itself.
inline bool StopTool(const ToolPid& pid, int /*nSignal*/) {
  static const bool bIgnoring = SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE) != 0;
  (void)bIgnoring;
  FreeConsole();
  if (!AttachConsole(pid.nId)) return false;
  const bool bSent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  FreeConsole();
  return bSent;
}

// Runs the tool in dir to its end, with input on a pipe, reading both outputs as they come. env:
// variables set (a null value unsets). stdoutPath: a file standard output goes to instead of the
// pipe. The tool has no console (so it finds no terminal to ask a key on).
inline ToolResult RunTool(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "",
                          const std::vector<std::pair<std::string, const char*>>& env = {},
                          const std::string& stdoutPath = "") {
  ToolResult r;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE hInRead = nullptr, hInWrite = nullptr, hOutRead = nullptr, hOutWrite = nullptr, hErrRead = nullptr,
         hErrWrite = nullptr;
  if (!CreatePipe(&hInRead, &hInWrite, &sa, 0) || !CreatePipe(&hOutRead, &hOutWrite, &sa, 0) ||
      !CreatePipe(&hErrRead, &hErrWrite, &sa, 0)) {
    return r;
  }
  // Only the child's ends are inherited.
  for (HANDLE h : {hInWrite, hOutRead, hErrRead}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  HANDLE hStdout = hOutWrite;
  if (!stdoutPath.empty()) hStdout = OpenInherited(stdoutPath, true);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hInRead;
  si.hStdOutput = hStdout;
  si.hStdError = hErrWrite;
  PROCESS_INFORMATION pi = {};
  std::wstring line = ToolCommandLine(args);
  std::wstring block = ToolEnvironment(env);
  const std::wstring wdir = WideText(dir);
  const BOOL bStarted =
      CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                     &block[0], wdir.c_str(), &si, &pi);
  CloseHandle(hInRead);
  CloseHandle(hOutWrite);
  CloseHandle(hErrWrite);
  if (hStdout != hOutWrite && hStdout != INVALID_HANDLE_VALUE) CloseHandle(hStdout);
  if (!bStarted) {
    r.err = "the test could not start the tool: Windows error " + std::to_string(GetLastError());
    for (HANDLE h : {hInWrite, hOutRead, hErrRead}) CloseHandle(h);
    return r;
  }
  CloseHandle(pi.hThread);
  auto drain = [](HANDLE h, std::string* pText) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) pText->append(buf, n);
  };
  std::thread feeder([&] {
    size_t nWritten = 0;
    while (nWritten < input.size()) {
      DWORD n = 0;
      const size_t nLeft = input.size() - nWritten;
      const DWORD nChunk = static_cast<DWORD>(nLeft < 65536 ? nLeft : 65536);
      if (!WriteFile(hInWrite, input.data() + nWritten, nChunk, &n, nullptr) || n == 0) break;
      nWritten += n;
    }
    CloseHandle(hInWrite);
  });
  std::thread errReader([&] { drain(hErrRead, &r.err); });
  drain(hOutRead, &r.out);
  errReader.join();
  feeder.join();
  CloseHandle(hOutRead);
  CloseHandle(hErrRead);
  r.nExit = WaitExit({pi.hProcess, pi.dwProcessId});
  return r;
}
#else
using ToolPid = pid_t;

// The tool started in dir with args; standard input from inputPath (empty: nothing), standard
// output and error into files of the caller's. Returns the child's pid.
inline ToolPid StartTool(const std::string& dir, const std::vector<std::string>& args, const std::string& inputPath,
                         const std::string& outPath, const std::string& errPath) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inputPath.empty() ? "/dev/null" : inputPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string exe = LOGDB_CLI_PATH;
    argv.push_back(&exe[0]);
    for (auto& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the tool has ended (without waiting); then *pnExit is its exit code as WaitExit gives it.
inline bool ToolEnded(ToolPid& pid, int* pnExit) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  *pnExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// Sends the tool nSignal (SIGINT for Ctrl-C, SIGTERM).
inline bool StopTool(ToolPid pid, int nSignal) { return kill(pid, nSignal) == 0; }

// Runs the tool in dir to its end, with input on a pipe, reading both outputs as they come. env:
// variables set (a null value unsets). stdoutPath: a file standard output goes to instead of the pipe
// (e.g. /dev/full).
inline ToolResult RunTool(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "",
                          const std::vector<std::pair<std::string, const char*>>& env = {},
                          const std::string& stdoutPath = "") {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    if (stdoutPath.empty()) {
      dup2(outPipe[1], 1);
    } else {
      const int fd = open(stdoutPath.c_str(), O_WRONLY);
      if (fd < 0) _exit(125);
      dup2(fd, 1);
      close(fd);
    }
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& e : env) {
      if (e.second)
        setenv(e.first.c_str(), e.second, 1);
      else
        unsetenv(e.first.c_str());
    }
    std::vector<char*> argv;
    std::string exe = LOGDB_CLI_PATH;
    argv.push_back(&exe[0]);
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  signal(SIGPIPE, SIG_IGN);
  size_t nWritten = 0;
  if (input.empty()) close(inPipe[1]);
  ToolResult r;
  bool bOutOpen = true, bErrOpen = true, bInOpen = !input.empty();
  while (bOutOpen || bErrOpen) {
    pollfd fds[3] = {{bOutOpen ? outPipe[0] : -1, POLLIN, 0},
                     {bErrOpen ? errPipe[0] : -1, POLLIN, 0},
                     {bInOpen ? inPipe[1] : -1, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
        if (n > 0)
          (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        else
          (i == 0 ? bOutOpen : bErrOpen) = false;
      }
    }
    if (bInOpen && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(inPipe[1], input.data() + nWritten, input.size() - nWritten);
      if (n > 0) nWritten += static_cast<size_t>(n);
      if (n <= 0 || nWritten == input.size()) {
        close(inPipe[1]);
        bInOpen = false;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  if (bInOpen) close(inPipe[1]);
  r.nExit = WaitExit(pid);
  return r;
}

#endif  // _WIN32

// Whether a file or directory exists at path.
inline bool PathExists(const std::string& path) {
#if defined(_WIN32)
  return GetFileAttributesW(WideText(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0;
#endif
}

// The size of the file at path in bytes, or -1.
inline long long FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

// The path as the tool writes it: with the system's separator ('\\' on Windows).
inline std::string NativePath(std::string path) {
#if defined(_WIN32)
  for (char& c : path) c = c == '/' ? '\\' : c;
#endif
  return path;
}

// Waits until done() is true, checking every few milliseconds, for at most nSeconds. Returns
// whether it became true: a deadline for a condition the caller signals, never a bare sleep.
inline bool WaitFor(const std::function<bool()>& done, int nSeconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs the tool in dir with args (in the test's environment, standard input from inputPath, empty:
// nothing) until it ends, or ends it after nSeconds: a tool that waits forever (on a FIFO) fails its
// test instead of hanging the suite. Returns the exit code, or -1 when it had to be ended; *pErr
// gets its standard error.
inline int RunToolWithDeadline(const std::string& dir, const std::vector<std::string>& args,
                               const std::string& inputPath, std::string* pErr, int nSeconds = 60) {
  const std::string out = dir + "/.deadline.out", err = dir + "/.deadline.err";
  ToolPid pid = StartTool(dir, args, inputPath, out, err);
  int nExit = -1;
  if (!WaitFor([&] { return ToolEnded(pid, &nExit); }, nSeconds)) {
#if defined(_WIN32)
    TerminateProcess(pid.hProcess, 1);
#else
    kill(pid, SIGKILL);
#endif
    WaitExit(pid);
    nExit = -1;
  }
  *pErr = ReadFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return nExit;
}

// A terminal of its own: a tmux server on a private socket, one window running a command, kept
// after the command ends so that its screen and exit status can be read.
class CTmuxTerminal {
 public:
  // A server of its own for each terminal, on a socket in socketDir.
  explicit CTmuxTerminal(const std::string& socketDir)
      : m_socket(socketDir + "/tmux-" + std::to_string(NextNumber()) + ".sock") {}
  ~CTmuxTerminal() { Tmux("kill-server 2>/dev/null"); }
  CTmuxTerminal(const CTmuxTerminal&) = delete;
  CTmuxTerminal& operator=(const CTmuxTerminal&) = delete;

  static bool Available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

  // Starts command (a shell command line) in dir on a terminal of 120 x 40. The shell around it
  // only waits (a trap keeps Ctrl-C from ending it early) and writes the command's exit status to
  // a file of its own: the terminal's signals go to the program, and its status is its own.
  bool Start(const std::string& dir, const std::string& command) {
    m_status = m_socket + ".status";
    std::remove(m_status.c_str());
    return Tmux("-f /dev/null new-session -d -x 120 -y 40 -c '" + dir + "' \\; set-option -g remain-on-exit on \\; " +
                "respawn-pane -k -c '" + dir + "' 'trap true INT; " + command + "; echo $? > " + m_status + "'") == 0;
  }
  void SendKeys(const std::string& keys) { Tmux("send-keys " + keys); }
  // What the pane's programs are doing, for a failure message: their state and where they wait.
  std::string Describe() {
    const int nPid = std::atoi(Capture("display-message -p '#{pane_pid}'").c_str());
    std::string list;
    const std::string pid = std::to_string(nPid);
    if (FILE* p = popen(("ps -L -o pid,lwp,stat,wchan:32,args -p " + pid + " --ppid " + pid).c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), p)) > 0) list.append(buf, n);
      pclose(p);
    }
    return "\n" + list;
  }
  std::string Screen() { return Capture("capture-pane -p -J -S -200"); }
  // The command's exit status once it has ended, else -1.
  int ExitStatus() {
    const std::string status = ReadFile(m_status);
    if (status.empty() || status.back() != '\n') return -1;
    return std::atoi(status.c_str());
  }

 private:
  static int NextNumber() {
    static int s_nNext = 0;
    return ++s_nNext;
  }
  int Tmux(const std::string& args) { return std::system(("tmux -S '" + m_socket + "' " + args).c_str()); }
  std::string Capture(const std::string& args) {
    std::string result;
    if (FILE* p = popen(("tmux -S '" + m_socket + "' " + args).c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), p)) > 0) result.append(buf, n);
      pclose(p);
    }
    return result;
  }
  std::string m_socket;
  std::string m_status;
};

}  // namespace logdb_test

#endif  // LOGDB_TESTS_TOOLS_TOOLPROCESS_H
