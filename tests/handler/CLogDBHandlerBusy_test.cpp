// The worker against a busy store, with retry bounds a test can shorten: a stop keeps trying for
// its drain bound and then drops each entry with one line; the worker never waits for a lock inside
// SQLite, where it would hold the connection the host's threads share, while the host's own
// statements still wait out a brief lock.
//
// These tests make CLogDBHandler themselves, so they link the library's code rather than liblogdb.
// A second connection of this process stands for the other process that holds the write lock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handler/CLogDBHandler.h"
#include "platform/EncryptSqlite.h"
#include "tests/reliability/CTestVfs.h"
#include "tests/testing/StoreCheck.h"
#include "tests/testing/TestSupport.h"

namespace {

using Movrel::CLogDBHandler;
using logdb_test::LogCapture;
using logdb_test::LoggedLine;

Movrel::ClientLogInfo Entry(long long nTime) {
  Movrel::ClientLogInfo e;
  e.nOperTime = nTime;
  e.nDecrInfo = 1;
  return e;
}

int CountLines(const LogCapture& log, int nLine, const char* szText) {
  int n = 0;
  for (const LoggedLine& l : log.lines()) {
    if (l.file == "TbClientLog" && l.line == nLine && l.message.find(szText) != std::string::npos) ++n;
  }
  return n;
}

// Waits (60 s at most) until the print log holds n lines.
bool WaitForLines(const LogCapture& log, size_t n) {
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log.size() < n && std::chrono::steady_clock::now() < tEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return log.size() >= n;
}

// Another writer on the store: holds its write lock from construction until Release().
class CWriteLock {
 public:
  explicit CWriteLock(const std::string& path) {
    if (sqlite3_openwithencrypt(path.c_str(), &m_pDb) != SQLITE_OK) return;
    m_bHeld = sqlite3_exec(m_pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~CWriteLock() {
    Release();
    sqlite3_close(m_pDb);
  }
  CWriteLock(const CWriteLock&) = delete;
  CWriteLock& operator=(const CWriteLock&) = delete;

  bool held() const { return m_bHeld; }
  void Release() {
    if (m_bHeld) sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr);
    m_bHeld = false;
  }

 private:
  sqlite3* m_pDb = nullptr;
  bool m_bHeld = false;
};

class HandlerBusyTest : public ::testing::Test {
 protected:
  void SetUp() override { m_pVfs = logdb_test::CTestVfs::Install(); }
  void TearDown() override {
    if (m_pVfs) m_pVfs->ClearFault();
  }

  std::string DirArg() const { return m_dir.path() + "/"; }
  std::string DbPath() const { return m_dir.path() + "/LogDB.db"; }
  long long Rows() const {
    logdb_test::CheckConnection db(DbPath(), "");
    std::vector<logdb_test::StoredRow> rows;
    return db.ok() && db.Rows(&rows) ? static_cast<long long>(rows.size()) : -1;
  }

  logdb_test::ScopedEnv m_noKey{"LOGDB_KEY", nullptr};
  logdb_test::ScopedEnv m_noKeyFile{"LOGDB_KEY_FILE", nullptr};
  logdb_test::TempDir m_dir;
  logdb_test::CTestVfs* m_pVfs = nullptr;
};

// nBusyWaitMs 0: an entry's line comes at its first refusal.
CLogDBHandler::SRetryBounds Bounds(unsigned nFirstPauseMs, unsigned nMaxPauseMs, unsigned nDrainMs,
                                   int nBusyWaitMs = 0) {
  CLogDBHandler::SRetryBounds b;
  b.nBusyWaitMs = nBusyWaitMs;
  b.nFirstPauseMs = nFirstPauseMs;
  b.nMaxPauseMs = nMaxPauseMs;
  b.nDrainMs = nDrainMs;
  return b;
}

// What UninitLogDBHandler does: the handler's destruction, with the lock held throughout.
TEST_F(HandlerBusyTest, AStopUnderAHeldLockDropsEachEntryWithOneLine) {
  LogCapture log;
  std::unique_ptr<CLogDBHandler> pHandler(new CLogDBHandler(Bounds(5, 40, 300)));
  ASSERT_EQ(0, pHandler->OpenLogDB(DirArg().c_str(), nullptr, 0));
  CWriteLock lock(DbPath());
  ASSERT_TRUE(lock.held());
  const int kEntries = 4;
  for (int i = 1; i <= kEntries; ++i) {
    const Movrel::ClientLogInfo e = Entry(i);
    ASSERT_EQ(0, pHandler->AddClientLog(&e));
  }
  pHandler.reset();  // returns once the bound has passed
  lock.Release();

  // One line for each lost entry: the first entry's is the one it got when it was kept (its busy
  // line); it gets no second when the drain drops it.
  EXPECT_EQ(kEntries, CountLines(log, 124, "")) << "one line for each lost entry";
  EXPECT_EQ(kEntries - 1, CountLines(log, 124, "entry dropped")) << "the entries after the first";
  EXPECT_EQ(kEntries, CountLines(log, 124, "locked"));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(std::string::npos, log.lines()[0].message.find("entry dropped")) << "the first entry's busy line";
  EXPECT_EQ(kEntries, static_cast<int>(log.size()));
  EXPECT_EQ(0, Rows());
}

// A repeated OpenLogDB (the device table was not ready: a view stands in its place) lets the worker finish first, within the
// same bound, and the handler works on once the lock goes.
TEST_F(HandlerBusyTest, ARepeatedOpenUnderAHeldLockDropsWhatItCannotWrite) {
  {
    logdb_test::CheckConnection db(DbPath(), "");
    ASSERT_TRUE(db.ok());
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.get(), "CREATE VIEW DevLog AS SELECT 1 AS nID", nullptr, nullptr, nullptr));
  }
  LogCapture log;
  CLogDBHandler handler(Bounds(5, 40, 300));
  ASSERT_EQ(0, handler.OpenLogDB(DirArg().c_str(), nullptr, 0));
  const int kEntries = 3;
  {
    CWriteLock lock(DbPath());
    ASSERT_TRUE(lock.held());
    for (int i = 1; i <= kEntries; ++i) {
      const Movrel::ClientLogInfo e = Entry(i);
      ASSERT_EQ(0, handler.AddClientLog(&e));
    }
    EXPECT_EQ(0, handler.OpenLogDB(DirArg().c_str(), nullptr, 0));  // the tables are still not ready
    // One line per entry, whether the worker met the lock (its busy line) before the repeated open
    // asked it to stop or only during the drain.
    EXPECT_EQ(kEntries, CountLines(log, 124, ""));
  }
  const Movrel::ClientLogInfo after = Entry(10);
  ASSERT_EQ(0, handler.AddClientLog(&after));
  EXPECT_EQ(0, handler.OpenLogDB(DirArg().c_str(), nullptr, 0));  // lets the worker write it first
  EXPECT_EQ(kEntries, CountLines(log, 124, "")) << "nothing dropped once the lock is gone";
  EXPECT_EQ(1, Rows());
}

// A lock let go while the stop keeps trying: every entry is written, in order, with one line for
// the entry that met the lock first.
TEST_F(HandlerBusyTest, ALockLetGoDuringTheStopLosesNothing) {
  LogCapture log;
  std::unique_ptr<CLogDBHandler> pHandler(new CLogDBHandler(Bounds(5, 40, 600000)));
  ASSERT_EQ(0, pHandler->OpenLogDB(DirArg().c_str(), nullptr, 0));
  CWriteLock lock(DbPath());
  ASSERT_TRUE(lock.held());
  const int kEntries = 3;
  for (int i = 1; i <= kEntries; ++i) {
    const Movrel::ClientLogInfo e = Entry(i);
    ASSERT_EQ(0, pHandler->AddClientLog(&e));
  }
  ASSERT_TRUE(WaitForLines(log, 1));
  std::thread stopper([&] { pHandler.reset(); });
  lock.Release();
  stopper.join();

  EXPECT_EQ(1u, log.size());
  EXPECT_EQ(0, CountLines(log, 124, "entry dropped"));
  logdb_test::CheckConnection db(DbPath(), "");
  std::vector<logdb_test::StoredRow> rows;
  ASSERT_TRUE(db.ok() && db.Rows(&rows));
  ASSERT_EQ(static_cast<size_t>(kEntries), rows.size());
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(i + 1, rows[i].nTime) << "order kept";
}

// A lock refused once is waited for, as SQLite's busy timeout would, but outside SQLite: the entry
// is written at the next try, and no line is logged for it.
TEST_F(HandlerBusyTest, ABriefLockCostsTheWorkerNoLine) {
  ASSERT_NE(nullptr, m_pVfs);
  LogCapture log;
  std::unique_ptr<CLogDBHandler> pHandler(new CLogDBHandler(Bounds(5, 40, 300, -1)));
  ASSERT_EQ(0, pHandler->OpenLogDB(DirArg().c_str(), nullptr, 0));
  m_pVfs->ArmFault(logdb_test::FAULT_OP_LOCK, logdb_test::FAULT_BUSY, 1, false);
  for (int i = 1; i <= 3; ++i) {
    const Movrel::ClientLogInfo e = Entry(i);
    ASSERT_EQ(0, pHandler->AddClientLog(&e));
  }
  pHandler.reset();
  EXPECT_EQ(1, m_pVfs->FaultsInjected());
  EXPECT_EQ(0u, log.size());
  EXPECT_EQ(3, Rows());
}

// While the store stays busy, each try of the worker asks for the write lock and gives up at once;
// the pause that follows leaves the connection to the host, whose count and listing answer.
// SQLite's own busy wait would ask again and again for the opener's whole busy timeout.
TEST_F(HandlerBusyTest, TheWorkerAsksForTheLockOnceATryAndPausesWithTheConnectionFree) {
  ASSERT_NE(nullptr, m_pVfs);
  LogCapture log;
  std::unique_ptr<CLogDBHandler> pHandler(new CLogDBHandler(Bounds(600000, 600000, 600000)));
  ASSERT_EQ(0, pHandler->OpenLogDB(DirArg().c_str(), nullptr, 0));
  const Movrel::LogCodeMap codes = {{0, 1}};
  const Movrel::ClientLogInfo first = Entry(1);
  ASSERT_EQ(0, pHandler->AddClientLog(&first));
  int nCount = 0;
  for (int i = 0; i < 1000 && nCount != 1; ++i) {
    pHandler->GetClientLogCount(1, 100, nullptr, &codes, &nCount);
    if (nCount != 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(1, nCount);

  m_pVfs->ArmFault(logdb_test::FAULT_OP_LOCK, logdb_test::FAULT_BUSY, 1, true);
  const Movrel::ClientLogInfo second = Entry(2);
  ASSERT_EQ(0, pHandler->AddClientLog(&second));
  ASSERT_TRUE(WaitForLines(log, 1)) << "the busy insert was not reported";
  // The worker now pauses for ten minutes with the entry kept.
  EXPECT_EQ(1, m_pVfs->FaultsInjected()) << "one request for the write lock, no wait inside SQLite";
  nCount = -1;
  EXPECT_EQ(0, pHandler->GetClientLogCount(1, 100, nullptr, &codes, &nCount));
  EXPECT_EQ(1, nCount);
  Movrel::ClientLogResultMap listed;
  EXPECT_EQ(0, pHandler->QueryClientLog(1, 100, nullptr, &codes, 0, 0, &listed));
  EXPECT_EQ(1u, listed.size());
  for (auto& e : listed) delete e.second;

  m_pVfs->ClearFault();
  pHandler.reset();  // the stop ends the pause: the kept entry is written
  EXPECT_EQ(1u, log.size());
  EXPECT_EQ(2, Rows());
}

// The host's prune is not the worker: a lock refused once is waited out inside SQLite as the
// opener's busy timeout has it, and the prune succeeds without a line.
TEST_F(HandlerBusyTest, TheHostsPruneStillWaitsOutABriefLock) {
  ASSERT_NE(nullptr, m_pVfs);
  LogCapture log;
  std::unique_ptr<CLogDBHandler> pHandler(new CLogDBHandler(Bounds(5, 40, 300)));
  ASSERT_EQ(0, pHandler->OpenLogDB(DirArg().c_str(), nullptr, 0));
  for (int i = 1; i <= 3; ++i) {
    const Movrel::ClientLogInfo e = Entry(i);
    ASSERT_EQ(0, pHandler->AddClientLog(&e));
  }
  const Movrel::LogCodeMap codes = {{0, 1}};
  int nCount = 0;
  for (int i = 0; i < 1000 && nCount != 3; ++i) {
    pHandler->GetClientLogCount(1, 100, nullptr, &codes, &nCount);
    if (nCount != 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(3, nCount);

  m_pVfs->ArmFault(logdb_test::FAULT_OP_LOCK, logdb_test::FAULT_BUSY, 1, false);
  EXPECT_EQ(0, pHandler->DeleteClientLog(2));
  EXPECT_EQ(1, m_pVfs->FaultsInjected()) << "the prune met the refused lock";
  m_pVfs->ClearFault();
  pHandler.reset();
  EXPECT_EQ(0u, log.size());
  EXPECT_EQ(1, Rows());
}

}  // namespace
