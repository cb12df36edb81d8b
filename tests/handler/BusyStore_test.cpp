// A store whose write lock another process holds: entries wait and are written once it goes, and
// the host reads meanwhile. The bounded wait at shutdown is tested with short bounds beside the
// handler (CLogDBHandlerBusy_test.cpp).
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/HandlerFixture.h"

namespace {

using logdb_test::ChildProgram;
using logdb_test::Entry;
using logdb_test::EveryCode;
using logdb_test::HostTest;
using logdb_test::LogCapture;
using logdb_test::LoggedLine;
using logdb_test::StoreReader;

int CountLines(const LogCapture& log, int nLine, const char* szText) {
  int n = 0;
  for (const LoggedLine& l : log.lines()) {
    if (l.file == "TbClientLog" && l.line == nLine && l.message.find(szText) != std::string::npos) ++n;
  }
  return n;
}

class BusyStoreTest : public HostTest {
 protected:
  // Has another process take the open store's write lock until Unlock().
  void LockStore() {
    std::vector<std::string> args = {DbPath()};
    m_pLocker.reset(new ChildProgram);
    ASSERT_TRUE(m_pLocker->Start(LOGDB_STORE_LOCKER, args));
    ASSERT_EQ("locked", m_pLocker->ReadLine()) << "store_locker exit code " << m_pLocker->Wait();
  }
  // Lets the other process commit and end.
  void Unlock() {
    m_pLocker->CloseInput();
    EXPECT_EQ(0, m_pLocker->Wait());
  }
  std::unique_ptr<ChildProgram> m_pLocker;
};

// The worker meets the lock, keeps its entry and tries again with the connection free: the host's
// count and listing answer meanwhile with what is committed, and once the other process lets go
// every entry is written, in order, with one line for the entry that met the lock.
TEST_F(BusyStoreTest, LockHeldByAnotherProcessLosesNothingAndLeavesTheHostReading) {
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  const Movrel::LogCodeMap codes = EveryCode();
  for (int i = 1; i <= 2; ++i) {
    const Movrel::ClientLogInfo e = Entry(i, 1, ("user" + std::to_string(i)).c_str());
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  }
  int nCount = 0;
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (nCount != 2 && std::chrono::steady_clock::now() < tEnd) {
    m_pComponent->GetClientLogCount(1, 100, nullptr, &codes, &nCount);
  }
  ASSERT_EQ(2, nCount);

  LogCapture log;
  LockStore();
  for (int i = 3; i <= 5; ++i) {
    const Movrel::ClientLogInfo e = Entry(i, 1, ("user" + std::to_string(i)).c_str());
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  }
  while (log.size() == 0 && std::chrono::steady_clock::now() < tEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(1u, log.size()) << "the worker did not meet the lock";
  nCount = -1;
  EXPECT_EQ(0, m_pComponent->GetClientLogCount(1, 100, nullptr, &codes, &nCount));
  EXPECT_EQ(2, nCount) << "what was committed before the lock";
  Movrel::ClientLogResultMap listed;
  EXPECT_EQ(0, m_pComponent->QueryClientLog(1, 100, nullptr, &codes, 0, 0, &listed));
  EXPECT_EQ(2u, listed.size());
  for (auto& e : listed) delete e.second;
  Unlock();
  Shutdown();

  EXPECT_EQ(1u, log.size());
  EXPECT_EQ(1, CountLines(log, 124, "locked"));
  StoreReader store(DbPath());
  EXPECT_EQ(5, store.Int("SELECT count(*) FROM ClientLog"));
  EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog WHERE nID <> nOperTime")) << "order kept";
  EXPECT_EQ("user3", store.Texts("SELECT szUserName FROM ClientLog WHERE nID = 3").at(0));
}

}  // namespace
