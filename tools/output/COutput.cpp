/*
 * Gathers output in a buffer and writes it to file descriptor 1, which StartPager may first turn
 * into a pipe to a pager process. Write fills the buffer, Flush empties it through WriteOut, and
 * Finish flushes, ends the pipe and waits for the pager. Once the pager runs, m_pager holds its
 * process id, and that changes how a broken pipe is reported. StartPager has to come before the
 * text meant for the pager, because it sends what is already buffered straight to the terminal.
 */
#include "output/COutput.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/ToolError.h"

namespace logdb_tool {

namespace {

const size_t kBufferBytes = 16 * 1024;

bool OnPath(const std::string& name) {
  const char* szPath = std::getenv("PATH");
  std::string path = szPath ? szPath : "/usr/bin:/bin";
  size_t nPos = 0;
  // An empty entry means the current directory, and "<=" lets a trailing colon count as one:
  // "/bin:" tries /bin, then ".".
  while (nPos <= path.size()) {
    size_t nEnd = path.find(':', nPos);
    if (nEnd == std::string::npos) nEnd = path.size();
    const std::string dir = nEnd > nPos ? path.substr(nPos, nEnd - nPos) : ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    nPos = nEnd + 1;
  }
  return false;
}

}  // namespace

COutput& COutput::Stdout() {
  static COutput out;
  return out;
}

COutput::COutput() {
  m_bTerminal = isatty(STDOUT_FILENO) == 1;
  winsize ws{};
  if (m_bTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) m_nWidth = ws.ws_col;
  if (const char* szColumns = std::getenv("COLUMNS")) {
    const long n = std::strtol(szColumns, nullptr, 10);
    // COLUMNS wins over the terminal's own width, even when output is no terminal; text that is no
    // number parses as 0 and is ignored.
    if (n > 0 && n < 100000) m_nWidth = static_cast<size_t>(n);
  }
  const char* szTerm = std::getenv("TERM");
  m_bColour = m_bTerminal && std::getenv("NO_COLOR") == nullptr && !(szTerm && std::strcmp(szTerm, "dumb") == 0);
  m_buffer.reserve(kBufferBytes);
}

void COutput::StartPager() {
  if (!m_bTerminal || m_pager >= 0 || m_bFinished) return;
  std::string command;
  if (const char* szPager = std::getenv("PAGER")) {
    command = szPager;
    if (command.empty() || command == "cat") return;
  } else {
    if (!OnPath("less")) return;
    command = "less -FRSX";
  }
  setenv("LESS", "FRSX", 0);  // a PAGER=less keeps colour and quits when everything fits
  int fds[2];
  if (pipe(fds) != 0) return;
  Flush();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    // The pager is no business of the store's keys: it gets the environment without them.
    unsetenv("LOGDB_KEY");
    unsetenv("LOGDB_NEW_KEY");
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    // If the pager kept this write end, it would never see the end of its input.
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  dup2(fds[1], STDOUT_FILENO);
  close(fds[0]);
  close(fds[1]);
  m_pager = pid;
  // The pager owns the terminal now: Ctrl-C is its business, and quitting it ends the writing.
  signal(SIGPIPE, SIG_IGN);
  // Set after the fork, since an ignored signal stays ignored across exec and the pager would
  // inherit it.
  signal(SIGINT, SIG_IGN);
}

void COutput::Write(const std::string& text) { Write(text.data(), text.size()); }

void COutput::Write(const char* p, size_t n) {
  m_buffer.append(p, n);
  if (m_buffer.size() >= kBufferBytes) Flush();
}

void COutput::Flush() {
  if (m_buffer.empty()) return;
  std::string pending;
  // Emptied before writing, so that after a failed write Finish does not send the same text again.
  pending.swap(m_buffer);
  m_buffer.reserve(kBufferBytes);
  WriteOut(pending.data(), pending.size());
}

void COutput::WriteOut(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t nDone = write(STDOUT_FILENO, p, n);
    if (nDone < 0 && errno == EINTR) continue;
    if (nDone <= 0) {
      const int nErr = nDone < 0 ? errno : EIO;
      // With SIGPIPE ignored, a pager that was quit shows up here as EPIPE, which ends the command
      // as a success.
      if (nErr == EPIPE && m_pager >= 0) throw ToolError(kExitOk, "");
      throw ToolError(kExitFailed, std::string("cannot write to standard output: ") + std::strerror(nErr));
    }
    p += nDone;
    n -= static_cast<size_t>(nDone);
  }
}

void COutput::Finish() {
  if (m_bFinished) return;
  m_bFinished = true;
  try {
    Flush();
  } catch (...) {
    m_buffer.clear();
    if (m_pager >= 0) {
      close(STDOUT_FILENO);
      waitpid(m_pager, nullptr, 0);
      m_pager = -1;
    }
    throw;
  }
  if (m_pager >= 0) {
    close(STDOUT_FILENO);  // the pager sees the end of the text
    // Keeps descriptor 1 open, so that the later fflush of stdout in main has somewhere to write.
    const int nNull = open("/dev/null", O_WRONLY);
    if (nNull >= 0 && nNull != STDOUT_FILENO) {
      dup2(nNull, STDOUT_FILENO);
      close(nNull);
    }
    while (waitpid(m_pager, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pager = -1;
  }
}

}  // namespace logdb_tool
