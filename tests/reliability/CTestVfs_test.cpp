// The test VFS itself: a cut loses exactly what was not synced, and a fault fires at the call it was
// armed for, once or from then on. Without these the power-loss and fault tests could pass by
// simulating nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "CTestVfs.h"
#include "TestSupport.h"

namespace {

using logdb_test::CTestVfs;

class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      sqlite3_close(m_pDb);
      m_pDb = nullptr;
    }
  }
  ~RawDb() { sqlite3_close(m_pDb); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  int Exec(const std::string& sql) { return sqlite3_exec(m_pDb, sql.c_str(), nullptr, nullptr, nullptr); }
  long long Int(const char* szSql) {
    sqlite3_stmt* pStmt = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(m_pDb, szSql, -1, &pStmt, nullptr) == SQLITE_OK && sqlite3_step(pStmt) == SQLITE_ROW) {
      n = sqlite3_column_int64(pStmt, 0);
    }
    sqlite3_finalize(pStmt);
    return n;
  }
  sqlite3* get() const { return m_pDb; }

 private:
  sqlite3* m_pDb = nullptr;
};

struct CutCase {
  const char* szSynchronous;
  logdb_test::ECutMode eMode;
  bool bCommittedSurvive;
};

class TestVfsCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(TestVfsCut, ACutKeepsExactlyWhatWasSynced) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs);
  logdb_test::TempDir dir;
  const std::string path = dir.file("cut.db");
  {
    RawDb db(path);
    ASSERT_NE(nullptr, db.get());
    ASSERT_EQ(SQLITE_OK, db.Exec("PRAGMA journal_mode = WAL"));
    ASSERT_EQ(SQLITE_OK, db.Exec(std::string("PRAGMA synchronous = ") + GetParam().szSynchronous));
    ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(x)"));
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(" + std::to_string(i) + ")"));
    pVfs->ArmPowerCut(1);
    EXPECT_NE(SQLITE_OK, db.Exec("INSERT INTO t VALUES(6)"));
    EXPECT_TRUE(pVfs->PowerIsOff());
    EXPECT_NE(SQLITE_OK, db.Exec("INSERT INTO t VALUES(7)")) << "no write once the power is off";
  }
  logdb_test::SCutReport report;
  ASSERT_TRUE(pVfs->RestorePower(GetParam().eMode, 7, &report));
  RawDb db(path);
  ASSERT_NE(nullptr, db.get());
  if (GetParam().bCommittedSurvive) {
    EXPECT_EQ(5, db.Int("SELECT count(*) FROM t"));
    EXPECT_EQ(15, db.Int("SELECT sum(x) FROM t"));
  } else {
    // Nothing was ever synced: the table itself is gone.
    EXPECT_EQ(0, db.Int("SELECT count(*) FROM sqlite_master"));
    EXPECT_GT(report.nUnsyncedOps, 5);
  }
  if (GetParam().eMode == logdb_test::CUT_TORN_UNSYNCED && !GetParam().bCommittedSurvive) {
    EXPECT_GT(report.nSectorsKept, 0);
    EXPECT_GT(report.nSectorsDropped, 0);
  }
  sqlite3_stmt* pStmt = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &pStmt, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(pStmt));
  EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0)));
  sqlite3_finalize(pStmt);
}

INSTANTIATE_TEST_SUITE_P(Modes, TestVfsCut,
                         ::testing::Values(CutCase{"FULL", logdb_test::CUT_DROP_UNSYNCED, true},
                                           CutCase{"FULL", logdb_test::CUT_TORN_UNSYNCED, true},
                                           CutCase{"OFF", logdb_test::CUT_DROP_UNSYNCED, false},
                                           CutCase{"OFF", logdb_test::CUT_TORN_UNSYNCED, false}));

TEST(TestVfs, AFaultFiresAtItsCallOnceOrFromThenOn) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs);
  logdb_test::TempDir dir;
  RawDb db(dir.file("faults.db"));
  ASSERT_NE(nullptr, db.get());
  ASSERT_EQ(SQLITE_OK, db.Exec("PRAGMA journal_mode = WAL"));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(x)"));

  // The second sync from now fails once.
  pVfs->ArmFault(logdb_test::FAULT_OP_SYNC, logdb_test::FAULT_IOERR, 2, false);
  EXPECT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(1)"));
  EXPECT_EQ(SQLITE_IOERR, db.Exec("INSERT INTO t VALUES(2)"));
  EXPECT_EQ(SQLITE_IOERR_FSYNC, sqlite3_extended_errcode(db.get()));
  EXPECT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(3)"));
  EXPECT_EQ(1, pVfs->FaultsInjected());

  // From the first write on, every write fails, until the fault is cleared.
  pVfs->ArmFault(logdb_test::FAULT_OP_WRITE, logdb_test::FAULT_FULL, 1, true);
  EXPECT_EQ(SQLITE_FULL, db.Exec("INSERT INTO t VALUES(4)"));
  EXPECT_EQ(SQLITE_FULL, db.Exec("INSERT INTO t VALUES(5)"));
  EXPECT_EQ(2, pVfs->FaultsInjected());
  pVfs->ClearFault();
  EXPECT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(6)"));
  EXPECT_EQ(10, db.Int("SELECT sum(x) FROM t"));

  // An exempt thread is neither faulted nor counted.
  pVfs->ArmFault(logdb_test::FAULT_OP_READ, logdb_test::FAULT_IOERR, 1, true);
  {
    CTestVfs::CExempt exempt;
    EXPECT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(7)"));
  }
  EXPECT_EQ(0, pVfs->FaultsInjected());
  pVfs->ClearFault();
}

}  // namespace
