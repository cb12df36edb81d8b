// No thread for the worker (a process limit): the library reports it and never aborts the host.
// Runs in a child process as an unprivileged user under RLIMIT_NPROC, which does not bind root.
#include "tests/testing/HandlerFixture.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#endif

namespace {

#if !defined(_WIN32)
using logdb_test::Entry;
using logdb_test::StoreReader;
using logdb_test::TempDir;
using Movrel::CLogHandlerInstance;

const uid_t kNobody = 65534;
const int kSkip = 77;   // the child could not put itself under a limit that binds
const int kThrew = 99;  // an exception reached the host's call

// Allows (true) or forbids (false) new threads for this process's user.
bool AllowThreads(bool bAllow, const rlimit& original) {
  rlimit limit = original;
  if (!bAllow) limit.rlim_cur = 0;
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

bool ThreadCreationFails() {
  try {
    std::thread([] {}).join();
    return false;
  } catch (const std::system_error&) {
    return true;
  }
}

// The child's steps; returns 0 when each gave what it should, else the failed step's number.
int RunUnderLimit(const std::string& dir) {
  if (getuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return kSkip;
  rlimit original;
  if (getrlimit(RLIMIT_NPROC, &original) != 0) return kSkip;
  if (!AllowThreads(false, original) || !ThreadCreationFails()) return kSkip;

  // No handler can be made: null, and a later call tries again.
  if (CLogHandlerInstance::InitLogDBHandler() != nullptr) return 1;

  AllowThreads(true, original);
  Movrel::ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
  if (pHandler == nullptr) return 2;
  // A file that is no database: the tables are not ready, so the next open restarts the worker.
  { std::ofstream(dir + "LogDB.db") << std::string(4096, 'j'); }
  if (pHandler->OpenLogDB(dir.c_str(), nullptr, 0) != 0) return 3;
  if (unlink((dir + "LogDB.db").c_str()) != 0) return 4;

  AllowThreads(false, original);
  // The store opens and its tables become ready, but the worker cannot be restarted: -1.
  if (pHandler->OpenLogDB(dir.c_str(), nullptr, 0) != -1) return 5;
  const Movrel::ClientLogInfo kept = Entry(1, 1, "kept while no worker ran");
  if (pHandler->AddClientLog(&kept) != 0) return 6;
  // Still no thread: still -1, and the entry waits.
  if (pHandler->OpenLogDB(dir.c_str(), nullptr, 0) != -1) return 7;

  AllowThreads(true, original);
  if (pHandler->OpenLogDB(dir.c_str(), nullptr, 0) != 0) return 8;  // the worker runs again
  const Movrel::ClientLogInfo later = Entry(2, 1, "after the restart");
  if (pHandler->AddClientLog(&later) != 0) return 9;
  CLogHandlerInstance::UninitLogDBHandler();

  // A worker that never comes back: the handler's destruction writes what waits.
  const std::string other = dir + "other/";
  pHandler = CLogHandlerInstance::InitLogDBHandler();
  if (pHandler == nullptr) return 10;
  if (mkdir(other.c_str(), 0700) != 0) return 11;
  { std::ofstream(other + "LogDB.db") << std::string(4096, 'j'); }
  if (pHandler->OpenLogDB(other.c_str(), nullptr, 0) != 0) return 12;
  if (unlink((other + "LogDB.db").c_str()) != 0) return 13;
  AllowThreads(false, original);
  if (pHandler->OpenLogDB(other.c_str(), nullptr, 0) != -1) return 14;
  const Movrel::ClientLogInfo last = Entry(3, 1, "written at shutdown");
  if (pHandler->AddClientLog(&last) != 0) return 15;
  CLogHandlerInstance::UninitLogDBHandler();
  if (CLogHandlerInstance::InitLogDBHandler() != nullptr) return 16;
  return 0;
}

#endif  // !_WIN32

TEST(ThreadLimit, NoThreadForTheWorkerIsReportedNeverAborts) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no RLIMIT_NPROC: no limit on a process's threads to put the library under";
#else
  TempDir tmp;
  const std::string dir = tmp.path() + "/";
  // The child runs as an unprivileged user when this test runs as root: it owns the directory.
  if (getuid() == 0) {
    ASSERT_EQ(0, chown(tmp.path().c_str(), kNobody, kNobody));
  }
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Nothing may leave the child but its exit code: not an exception, not gtest's own run.
    int nResult = kThrew;
    try {
      nResult = RunUnderLimit(dir);
    } catch (...) {
    }
    _exit(nResult);
  }
  int nStatus = 0;
  ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
  ASSERT_TRUE(WIFEXITED(nStatus)) << "the child was ended by signal " << WTERMSIG(nStatus) << " (an abort is 6)";
  if (WEXITSTATUS(nStatus) == kSkip) GTEST_SKIP() << "no user for whom RLIMIT_NPROC binds";
  ASSERT_NE(kThrew, WEXITSTATUS(nStatus)) << "an exception left the library";
  ASSERT_EQ(0, WEXITSTATUS(nStatus)) << "step that failed";

  StoreReader store(dir + "LogDB.db");
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((std::vector<std::string>{"kept while no worker ran", "after the restart"}),
            store.Texts("SELECT szUserName FROM ClientLog ORDER BY nID"));
  EXPECT_EQ(std::vector<std::string>{"written at shutdown"},
            StoreReader(dir + "other/LogDB.db").Texts("SELECT szUserName FROM ClientLog"));
#endif
}

}  // namespace
