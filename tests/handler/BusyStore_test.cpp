// A store whose write lock another process holds: entries wait and are written once it goes; at
// shutdown the wait is bounded and what cannot be written is dropped, one line each.
#include "HandlerFixture.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using logdb_test::ChildProgram;
using logdb_test::Entry;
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

// The busy timeout the store's opener gives every connection, read on a file of its own (a second
// SQLite in this process must not open the library's file while the library has it open).
int BusyTimeoutMs(const std::string& probePath) {
  sqlite3* pDb = nullptr;
  if (sqlite3_openwithencrypt(probePath.c_str(), &pDb) != SQLITE_OK) return -1;
  sqlite3_stmt* pStmt = nullptr;
  int nMs = -1;
  if (sqlite3_prepare_v2(pDb, "PRAGMA busy_timeout", -1, &pStmt, nullptr) == SQLITE_OK &&
      sqlite3_step(pStmt) == SQLITE_ROW) {
    nMs = sqlite3_column_int(pStmt, 0);
  }
  sqlite3_finalize(pStmt);
  sqlite3_close(pDb);
  return nMs;
}

class BusyStoreTest : public HostTest {
 protected:
  // Opens the store and has another process take its write lock, for nHoldMs or until Unlock().
  void LockStore(long nHoldMs = -1) {
    ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
    std::vector<std::string> args = {DbPath()};
    if (nHoldMs >= 0) args.push_back(std::to_string(nHoldMs));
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

TEST_F(BusyStoreTest, LockHeldForTwiceTheBusyTimeoutLosesNothing) {
  const int nBusyMs = BusyTimeoutMs(m_dir.file("probe.db"));
  ASSERT_GT(nBusyMs, 0);
  LogCapture log;
  // Two tries of the first entry fail, each after the whole busy timeout.
  LockStore(2L * nBusyMs + nBusyMs / 10);
  for (int i = 1; i <= 5; ++i) {
    const Movrel::ClientLogInfo e = Entry(i, 1, ("user" + std::to_string(i)).c_str());
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  }
  EXPECT_EQ(0, m_pLocker->Wait()) << "the other process committed and let go";
  Shutdown();

  EXPECT_EQ(1u, log.size());
  EXPECT_EQ(1, CountLines(log, 124, "locked"));
  StoreReader store(DbPath());
  EXPECT_EQ(5, store.Int("SELECT count(*) FROM ClientLog"));
  EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog WHERE nID <> nOperTime")) << "order kept";
  EXPECT_EQ("user1", store.Texts("SELECT szUserName FROM ClientLog WHERE nID = 1").at(0));
}

TEST_F(BusyStoreTest, LockHeldThroughTheDrainDropsEachEntryWithOneLine) {
  LogCapture log;
  LockStore();
  const int kEntries = 4;
  for (int i = 1; i <= kEntries; ++i) {
    const Movrel::ClientLogInfo e = Entry(i, 1);
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  }
  // Returns once the drain bound has passed: the entries are dropped, not waited for forever.
  Shutdown();
  Unlock();

  EXPECT_EQ(kEntries, CountLines(log, 124, "dropped")) << "one line for each dropped entry";
  EXPECT_EQ(kEntries + 1, CountLines(log, 124, "locked")) << "and the first entry's line when it was kept";
  EXPECT_EQ(0, StoreReader(DbPath()).Int("SELECT count(*) FROM ClientLog"));
}

}  // namespace
