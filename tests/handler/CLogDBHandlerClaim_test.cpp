// The handler and the store's claim: each connection holds it shared until it closes; an open while
// a change holds it waits up to the opener's busy timeout, then opens what it finds or fails as a
// failed open does; a copy a stopped change left goes at the open; a store another program put in
// the place of the handler's is opened anew by the worker, and the entries go to it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "handler/CLogDBHandler.h"
#include "platform/CStoreClaim.h"
#include "tests/testing/HandlerFixture.h"
#include "tests/testing/SqlQuery.h"

namespace {

using Movrel::CLogDBHandler;
using Movrel::CStoreClaim;

class HandlerClaimTest : public ::testing::Test {
 protected:
  std::string DirArg() const { return m_dir.path() + "/"; }
  std::string Store() const { return m_dir.file("LogDB.db"); }
  long long Rows(const std::string& path, const char* szWhere = "1") const {
    sqlite3* pDb = nullptr;
    long long n = -1;
    if (sqlite3_openwithencrypt_readonly(path.c_str(), &pDb) == SQLITE_OK) {
      n = logdb_test::QueryInt(pDb, std::string("SELECT count(*) FROM ClientLog WHERE ") + szWhere);
    }
    sqlite3_close(pDb);
    return n;
  }

  logdb_test::ScopedEnv m_noKey{"LOGDB_KEY", nullptr};
  logdb_test::ScopedEnv m_noKeyFile{"LOGDB_KEY_FILE", nullptr};
  logdb_test::TempDir m_dir;
};

TEST_F(HandlerClaimTest, TheConnectionHoldsTheClaimUntilItCloses) {
  std::unique_ptr<CLogDBHandler> pHandler(new CLogDBHandler);
  ASSERT_EQ(0, pHandler->OpenLogDB(DirArg().c_str(), nullptr, 0));
  CStoreClaim change;
  EXPECT_EQ(CStoreClaim::kHeld, change.Take(Store().c_str(), CStoreClaim::kExclusive, 0)) << "a change is kept out";
  CStoreClaim writer;
  EXPECT_EQ(CStoreClaim::kTaken, writer.Take(Store().c_str(), CStoreClaim::kShared, 0)) << "another writer is not";
  writer.Release();
  pHandler.reset();
  EXPECT_EQ(CStoreClaim::kTaken, change.Take(Store().c_str(), CStoreClaim::kExclusive, 0));
}

// A change that holds the store for the whole busy timeout: the open fails as a failed open does,
// touching nothing, and the next one opens the store. One let go while the open waits: it opens.
TEST_F(HandlerClaimTest, AnOpenWaitsForAChangeAndThenOpensWhatItFinds) {
  CLogDBHandler handler;
  {
    CStoreClaim change;
    ASSERT_EQ(CStoreClaim::kTaken, change.Take(Store().c_str(), CStoreClaim::kExclusive, 0));
    EXPECT_EQ(-1, handler.OpenLogDB(DirArg().c_str(), nullptr, 0));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(Store()))) << "nothing opened or made while the change ran";
    const Movrel::ClientLogInfo e = logdb_test::Entry(100, 1);
    EXPECT_EQ(-1, handler.AddClientLog(&e)) << "not open";

    std::atomic<bool> bOpening{false};
    std::thread finisher([&] {
      while (!bOpening.load()) std::this_thread::yield();
      change.Release();
    });
    bOpening = true;
    EXPECT_EQ(0, handler.OpenLogDB(DirArg().c_str(), nullptr, 0));
    finisher.join();
  }
  const Movrel::ClientLogInfo e = logdb_test::Entry(100, 1);
  EXPECT_EQ(0, handler.AddClientLog(&e));
  EXPECT_EQ(0, handler.OpenLogDB(DirArg().c_str(), nullptr, 0));
}

TEST_F(HandlerClaimTest, TheOpenRemovesWhatAStoppedChangeLeft) {
  const std::string copy = CStoreClaim::ChangeCopyPath(Store().c_str());
  for (const char* szSuffix : {"", "-journal"}) std::ofstream(copy + szSuffix) << "SQLite format 3";
  CLogDBHandler handler;
  ASSERT_EQ(0, handler.OpenLogDB(DirArg().c_str(), nullptr, 0));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(copy)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(copy + "-journal")));
}

// Another program (no claim) renames a store of its own over the handler's: the worker finds the
// file at the path is not the one it writes (in WAL mode its inserts into the replaced file still
// succeed), opens it, and the entries go there, none lost.
TEST_F(HandlerClaimTest, AStoreReplacedUnderTheWorkerIsOpenedAnew) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows renames nothing over a file that is open";
#endif
  logdb_test::LogCapture log;
  const std::string other = m_dir.file("other/LogDB.db");
  {
    CLogDBHandler maker;  // the other program's store, with the library's tables
    ASSERT_EQ(0, maker.OpenLogDB(m_dir.file("other/").c_str(), nullptr, 0));
  }
  std::unique_ptr<CLogDBHandler> pHandler(new CLogDBHandler);
  ASSERT_EQ(0, pHandler->OpenLogDB(DirArg().c_str(), nullptr, 0));
  const Movrel::ClientLogInfo first = logdb_test::Entry(1, 1, "first");
  ASSERT_EQ(0, pHandler->AddClientLog(&first));
  // Asked through the handler's own connection, so that no second connection reads the store's
  // shared memory while the worker writes it.
  const Movrel::LogCodeMap codes = {{0, 1}};
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int nCount = 0;
  while (nCount != 1 && std::chrono::steady_clock::now() < tEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pHandler->GetClientLogCount(1, INT64_MAX, nullptr, &codes, &nCount);
  }
  ASSERT_EQ(1, nCount);
  ASSERT_EQ(1, Rows(Store()));

  // As a careful program replaces a store in WAL mode: its own without a WAL, and the old WAL and
  // shared memory removed, so that no new connection takes them for the new file's.
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::u8path(other + "-wal")));
  ASSERT_EQ(0, std::rename(other.c_str(), Store().c_str()));
  for (const char* szSuffix : {"-wal", "-shm"}) std::remove((Store() + szSuffix).c_str());
  const int kEntries = 5;
  for (int i = 0; i < kEntries; ++i) {
    const Movrel::ClientLogInfo e = logdb_test::Entry(10 + i, 1, "after");
    ASSERT_EQ(0, pHandler->AddClientLog(&e));
  }
  pHandler.reset();
  EXPECT_EQ(kEntries, Rows(Store(), "szUserName = 'after'"))
      << "every entry after the replacement is in the store at the path";
  // The worker looks at the path once it has written "first"; when the rename came before that
  // look, "first" is written into the new file too (twice rather than lost).
  EXPECT_LE(Rows(Store(), "szUserName = 'first'"), 1);
  EXPECT_EQ(0, Rows(Store(), "szUserName NOT IN ('after', 'first')"));
  EXPECT_EQ(0u, log.size()) << "and none was lost";
}

}  // namespace
