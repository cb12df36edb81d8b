// The table layer under faults: a full disk, a lock held by another connection, damaged files.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::Exec;
using logdb_test::MakeRecord;
using logdb_test::QueryInt;
using logdb_test::QueryTexts;

class FaultTest : public logdb_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here
    // before MakeReady uses the store.
    if (IsSkipped()) return;
    MakeReady();
  }
};
LOGDB_PLAIN_AND_KEYED(FaultTest);

TEST_P(FaultTest, FullDiskRefusesInsertsDamagesNothingAndRecoversAfterAPrune) {
  const std::string note(255, 'n');
  // Room for a few more pages only.
  const long long nPages = QueryInt(m_pDb, "PRAGMA page_count");
  // Six more pages of 4096 bytes are 24,576 bytes, while 200 notes of 255 characters need 51,000,
  // so the limit is sure to be hit. The limit belongs to this connection and is not stored in the
  // file.
  Exec(m_pDb, "PRAGMA max_page_count = " + std::to_string(nPages + 6));
  logdb_test::LogCapture log;
  int nWritten = 0, nRefused = 0;
  for (int i = 1; i <= 200; ++i) {
    Movrel::ClientLogInfo r = MakeRecord(i, 1, "filler", note.c_str());
    const int rc = m_client.AddClientLogInfo(&r);
    ASSERT_TRUE(rc == 0 || rc == -2) << rc;
    rc == 0 ? ++nWritten : ++nRefused;
  }
  ASSERT_GT(nWritten, 0);
  ASSERT_GT(nRefused, 0) << "the disk never filled";
  ASSERT_EQ(static_cast<size_t>(nRefused), log.size()) << "one line per refused insert";
  for (const auto& line : log.lines()) {
    // The tests pin the line number in each log entry: 124 for a failed insert, 156 for a failed
    // delete. Moving code in the table class must not change what is reported.
    EXPECT_EQ(124, line.line);
    EXPECT_NE(std::string::npos, line.message.find("full")) << line.message;
  }
  EXPECT_EQ(std::vector<std::string>{"ok"}, QueryTexts(m_pDb, "PRAGMA integrity_check"));
  EXPECT_EQ(nWritten, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
  // With ids counted from 1, a maximum equal to the count means there are no gaps: no refused
  // insert left a hole below a stored row.
  EXPECT_EQ(nWritten, QueryInt(m_pDb, "SELECT max(nID) FROM ClientLog"));

  // A prune gives the pages back (auto_vacuum) and writing works again.
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(nWritten / 2));
  // The page limit is still in force, so this insert succeeds on pages the prune freed and not on
  // new room.
  Movrel::ClientLogInfo r = MakeRecord(1000, 1, "after", note.c_str());
  EXPECT_EQ(0, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(std::vector<std::string>{"ok"}, QueryTexts(m_pDb, "PRAGMA integrity_check"));
}

TEST_P(FaultTest, WriteLockOfAnotherConnection) {
  sqlite3* pOther = logdb_test::OpenStore(m_path);
  ASSERT_NE(nullptr, pOther);
  // The timeout is far above the 200 ms for which the lock is held, which leaves room for a slow
  // machine.
  sqlite3_busy_timeout(m_pDb, 1500);
  logdb_test::LogCapture log;

  // Held for less than the busy timeout: the insert waits and succeeds.
  Exec(pOther, "BEGIN IMMEDIATE");
  // The commit must come from another thread, because this one is blocked inside the insert. Until
  // the join below, the main thread leaves pOther alone.
  std::thread release([pOther] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_exec(pOther, "COMMIT", nullptr, nullptr, nullptr);
  });
  Movrel::ClientLogInfo r = MakeRecord(10, 1);
  EXPECT_EQ(0, m_client.AddClientLogInfo(&r));
  release.join();
  EXPECT_EQ(0u, log.size());

  // Held for longer: the insert fails with one line, and the next one after the lock goes succeeds.
  sqlite3_busy_timeout(m_pDb, 100);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first write,
  // and the insert below would succeed.
  Exec(pOther, "BEGIN IMMEDIATE");
  EXPECT_EQ(-2, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(-2, m_client.DeleteClientLogInfo(5));
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(124, log.lines()[0].line);
  EXPECT_NE(std::string::npos, log.lines()[0].message.find("locked")) << log.lines()[0].message;
  EXPECT_EQ(156, log.lines()[1].line);
  Exec(pOther, "COMMIT");
  EXPECT_EQ(0, m_client.AddClientLogInfo(&r));
  // r was passed three times and refused once, which leaves two rows. The same record can be
  // stored twice, so the row id does not come from the caller.
  EXPECT_EQ(2, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
  sqlite3_close(pOther);
}

TEST(Faults, TruncatedStoreFailsWithoutCrashing) {
  logdb_test::ScopedEnv noKey("LOGDB_KEY", nullptr);
  logdb_test::TempDir dir;
  const std::string path = dir.file("cut.db");
  {
    sqlite3* pDb = logdb_test::OpenStore(path);
    Movrel::CTbClientLog client;
    ASSERT_TRUE(client.CreateDBTable(pDb, nullptr));
    const std::string note(200, 'x');
    // 300 notes of 200 characters are 60,000 bytes, well above the 8192 that the size check below
    // asks for.
    for (int i = 1; i <= 300; ++i) {
      Movrel::ClientLogInfo r = MakeRecord(i, 1, "u", note.c_str());
      ASSERT_EQ(0, client.AddClientLogInfo(&r));
    }
    ASSERT_EQ(SQLITE_OK, sqlite3_close(pDb));  // checkpoints everything into the file
  }
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 8192u);
  // The cuts leave half of the file, then 4196 bytes, which is the first page and 100 bytes of the
  // second, and then 100 bytes, the length of SQLite's file header alone.
  for (size_t nKeep : {bytes.size() / 2, size_t{4096} + 100, size_t{100}}) {
    // Each round starts from the original bytes, so nothing a previous round wrote carries over.
    // The temporary stream closes at the end of the statement, before the store is opened.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(nKeep));
    logdb_test::LogCapture log;
    sqlite3* pDb = nullptr;
    if (sqlite3_openwithencrypt(path.c_str(), &pDb) != 0) continue;  // refusing is a documented result
    Movrel::CTbClientLog client;
    // The result is ignored on purpose: whether the tables become ready depends on the cut, and
    // the calls below must cope either way.
    client.CreateDBTable(pDb, nullptr);
    Movrel::ClientLogInfo r = MakeRecord(1000, 1);
    const int rc = client.AddClientLogInfo(&r);
    EXPECT_TRUE(rc == 0 || rc == -2) << nKeep;
    Movrel::ClientLogResultMap results;
    const Movrel::LogCodeMap codes = {{0, 1}};
    // A query on a damaged store is expected to return 0 too, so callers cannot take 0 as proof
    // that the rows were read.
    EXPECT_EQ(0, client.QueryClientLogInfo(1, INT64_MAX, "x", &codes, 0, 0, &results)) << nKeep;
    // The map holds plain pointers that belong to the caller, so they are deleted here.
    for (auto& e : results) delete e.second;
    int n = -1;
    EXPECT_EQ(0, client.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &n));
    sqlite3_close(pDb);
  }
}

TEST(Faults, NullArgumentsToTheTableSelectNothing) {
  logdb_test::ScopedEnv noKey("LOGDB_KEY", nullptr);
  logdb_test::TempDir dir;
  sqlite3* pDb = logdb_test::OpenStore(dir.file("n.db"));
  Movrel::CTbClientLog client;
  ASSERT_TRUE(client.CreateDBTable(pDb, nullptr));
  Movrel::ClientLogInfo r = MakeRecord(5, 1);
  ASSERT_EQ(0, client.AddClientLogInfo(&r));
  Movrel::ClientLogResultMap results;
  // No count can be -7, so finding it unchanged below shows that a null code map leaves the output
  // unwritten, rather than set to 0.
  int n = -7;
  EXPECT_EQ(0, client.QueryClientLogInfo(1, 10, nullptr, nullptr, 0, 0, &results));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(0, client.GetClientLogInfoCount(1, 10, nullptr, nullptr, &n));
  EXPECT_EQ(-7, n);
  const Movrel::LogCodeMap codes = {{0, 1}};
  // A missing output argument is not an error either: both calls return 0.
  EXPECT_EQ(0, client.QueryClientLogInfo(1, 10, nullptr, &codes, 0, 0, nullptr));
  EXPECT_EQ(0, client.GetClientLogInfoCount(1, 10, nullptr, &codes, nullptr));
  sqlite3_close(pDb);
}

}  // namespace
