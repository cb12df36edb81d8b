// Runs the logdb program as a person would from a shell: arguments, standard input, environment,
// and what it printed on each stream.
#ifndef LOGDB_TESTS_TOOLS_TOOLRUNNER_H
#define LOGDB_TESTS_TOOLS_TOOLRUNNER_H

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace logdb_test {

// Forks a child that becomes the program at LOGDB_CLI_PATH, with pipes as its standard streams.
// The child sets up its descriptors, directory and environment before execv, while the parent
// feeds the input and collects both outputs in one poll loop. The exit status is fetched only
// after that loop has ended. nExit stays -1 when a pipe cannot be made.
struct ToolResult {
  int nExit = -1;
  std::string out;
  std::string err;
};

// Runs the tool in dir. env: variables set (a null value unsets). stdoutPath: a file standard output
// goes to instead of the pipe (e.g. /dev/full).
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
    // The child's copy of inPipe[1] must go too: while a write end is open, the program never sees
    // end of file on its input.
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
    // execv takes non-const pointers, so argv points into these strings, which must not change
    // before the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  // With the parent's write ends closed, read can return 0 once the child's are gone, which ends
  // the loop.
  close(outPipe[1]);
  close(errPipe[1]);
  size_t nWritten = 0;
  if (input.empty()) close(inPipe[1]);
  ToolResult r;
  bool bOutOpen = true, bErrOpen = true, bInOpen = !input.empty();
  while (bOutOpen || bErrOpen) {
    // poll ignores an entry whose descriptor is -1, so closed streams drop out.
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
    if (bInOpen && (fds[2].revents & (POLLOUT | POLLERR))) {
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
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal follows the shell's convention: SIGKILL, 9, gives 137.
  r.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace logdb_test

#endif  // LOGDB_TESTS_TOOLS_TOOLRUNNER_H
