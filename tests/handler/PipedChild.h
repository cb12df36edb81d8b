// A helper program run beside a test (POSIX): its standard input and output are pipes to the test.
#ifndef LOGDB_TESTS_PIPEDCHILD_H
#define LOGDB_TESTS_PIPEDCHILD_H

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace logdb_test {

class PipedChild {
 public:
  // Starts argv[0] with the arguments; ok() tells whether it runs.
  explicit PipedChild(const std::vector<std::string>& args) {
    int aIn[2] = {-1, -1}, aOut[2] = {-1, -1};
    if (pipe(aIn) != 0 || pipe(aOut) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, aIn[0], 0);
    posix_spawn_file_actions_adddup2(&actions, aOut[1], 1);
    posix_spawn_file_actions_addclose(&actions, aIn[1]);
    posix_spawn_file_actions_addclose(&actions, aOut[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(aIn[0]);
    close(aOut[1]);
    m_fdIn = aIn[1];
    m_fdOut = aOut[0];
  }
  ~PipedChild() {
    CloseInput();
    if (m_fdOut >= 0) close(m_fdOut);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Wait();
    }
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  bool ok() const { return m_pid > 0; }
  // The next line of its output, without the newline; empty at its end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (m_fdOut >= 0 && read(m_fdOut, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void CloseInput() {
    if (m_fdIn >= 0) close(m_fdIn);
    m_fdIn = -1;
  }
  // Waits for its end: its exit code, or 128 + the signal that ended it.
  int Wait() {
    if (m_pid <= 0) return m_nStatus;
    int nStatus = 0;
    while (waitpid(m_pid, &nStatus, 0) < 0) {
    }
    m_pid = -1;
    m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    return m_nStatus;
  }

 private:
  pid_t m_pid = -1;
  int m_fdIn = -1;
  int m_fdOut = -1;
  int m_nStatus = -1;
};

}  // namespace logdb_test

#endif  // LOGDB_TESTS_PIPEDCHILD_H
