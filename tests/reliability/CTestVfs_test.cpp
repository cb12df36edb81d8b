// The test VFS itself: a cut loses exactly what was not synced, and a fault fires at the call it was
// armed for, once or from then on. Without these the power-loss and fault tests could pass by
// simulating nothing.
#include "tests/reliability/CTestVfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/testing/SqlQuery.h"
#include "tests/testing/TestSupport.h"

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
  long long Int(const char* szSql) { return logdb_test::QueryInt(m_pDb, szSql); }
  sqlite3* get() const { return m_pDb; }

 private:
  sqlite3* m_pDb = nullptr;
};

struct CutCase {
  const char* szSynchronous;
  logdb_test::ECutMode eMode;
  bool bCommittedSurvive;
};

// "FULL_drop": the synchronous setting and what the cut does to unsynced writes; the test's name
// and its parameter as GoogleTest prints it.
std::string CutCaseName(const CutCase& c) {
  const char* szMode = c.eMode == logdb_test::CUT_DROP_UNSYNCED   ? "drop"
                       : c.eMode == logdb_test::CUT_TORN_UNSYNCED ? "torn"
                                                                  : "garbage";
  return std::string(c.szSynchronous) + "_" + szMode;
}
void PrintTo(const CutCase& c, std::ostream* pOut) { *pOut << CutCaseName(c); }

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
                                           CutCase{"FULL", logdb_test::CUT_GARBAGE_UNSYNCED, true},
                                           CutCase{"OFF", logdb_test::CUT_DROP_UNSYNCED, false},
                                           CutCase{"OFF", logdb_test::CUT_TORN_UNSYNCED, false}),
                         [](const ::testing::TestParamInfo<CutCase>& cut) { return CutCaseName(cut.param); });

// The disk SQLite's crash tests assume: 4096-byte sectors, no powersafe overwrite. A garbage cut
// may turn the whole sector around an unsynced write to random bytes, and nothing else.
TEST(TestVfs, AGarbageCutDamagesOnlyTheSectorsOfUnsyncedWrites) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs);
  logdb_test::TempDir dir;
  const std::string path = dir.file("sectors.bin");
  std::vector<unsigned char> synced(4 * CTestVfs::kSectorSize, 0xAB);
  {
    sqlite3_vfs* pTest = sqlite3_vfs_find(pVfs->Name());
    ASSERT_NE(nullptr, pTest);
    std::vector<char> fileMem(static_cast<size_t>(pTest->szOsFile));
    sqlite3_file* pFile = reinterpret_cast<sqlite3_file*>(fileMem.data());
    int nOut = 0;
    ASSERT_EQ(SQLITE_OK, pTest->xOpen(pTest, path.c_str(), pFile,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &nOut));
    EXPECT_EQ(CTestVfs::kSectorSize, pFile->pMethods->xSectorSize(pFile));
    EXPECT_EQ(0, pFile->pMethods->xDeviceCharacteristics(pFile) & SQLITE_IOCAP_POWERSAFE_OVERWRITE);
    ASSERT_EQ(SQLITE_OK, pFile->pMethods->xWrite(pFile, synced.data(), static_cast<int>(synced.size()), 0));
    ASSERT_EQ(SQLITE_OK, pFile->pMethods->xSync(pFile, SQLITE_SYNC_FULL));
    // 100 bytes in the middle of the second sector, unsynced.
    const std::vector<unsigned char> unsynced(100, 0x11);
    pVfs->ArmPowerCut(2);
    ASSERT_EQ(SQLITE_OK, pFile->pMethods->xWrite(pFile, unsynced.data(), 100, CTestVfs::kSectorSize + 1000));
    EXPECT_NE(SQLITE_OK, pFile->pMethods->xSync(pFile, SQLITE_SYNC_FULL));
    pFile->pMethods->xClose(pFile);
  }
  // Seeds until one turns the sector to garbage.
  bool bGarbage = false;
  for (uint32_t nSeed = 1; nSeed < 64 && !bGarbage; ++nSeed) {
    logdb_test::SCutReport report;
    ASSERT_TRUE(pVfs->RestorePower(logdb_test::CUT_GARBAGE_UNSYNCED, nSeed, &report));
    std::FILE* pFile = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, pFile);
    std::vector<unsigned char> disk(synced.size() + 1);
    disk.resize(std::fread(disk.data(), 1, disk.size(), pFile));
    std::fclose(pFile);
    ASSERT_EQ(synced.size(), disk.size());
    const auto sector = [&](int i) {
      return std::vector<unsigned char>(disk.begin() + i * CTestVfs::kSectorSize,
                                        disk.begin() + (i + 1) * CTestVfs::kSectorSize);
    };
    const std::vector<unsigned char> untouched(CTestVfs::kSectorSize, 0xAB);
    for (int i : {0, 2, 3}) EXPECT_EQ(untouched, sector(i)) << "sector " << i << ", seed " << nSeed;
    if (report.nSectorsGarbage == 1) {
      bGarbage = true;
      int nChanged = 0;
      for (int i = 0; i < CTestVfs::kSectorSize; ++i) nChanged += sector(1)[i] != 0xAB && (i < 1000 || i >= 1100);
      EXPECT_GT(nChanged, 1000) << "the bytes around the write are damaged too";
    }
    if (bGarbage) break;
    // Cut the same write again for the next seed.
    std::FILE* pRestore = std::fopen(path.c_str(), "wb");
    std::fwrite(synced.data(), 1, synced.size(), pRestore);
    std::fclose(pRestore);
    sqlite3_vfs* pTest = sqlite3_vfs_find(pVfs->Name());
    std::vector<char> fileMem(static_cast<size_t>(pTest->szOsFile));
    sqlite3_file* pF = reinterpret_cast<sqlite3_file*>(fileMem.data());
    int nOut = 0;
    ASSERT_EQ(SQLITE_OK, pTest->xOpen(pTest, path.c_str(), pF, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &nOut));
    const std::vector<unsigned char> unsynced(100, 0x11);
    pVfs->ArmPowerCut(2);
    ASSERT_EQ(SQLITE_OK, pF->pMethods->xWrite(pF, unsynced.data(), 100, CTestVfs::kSectorSize + 1000));
    EXPECT_NE(SQLITE_OK, pF->pMethods->xSync(pF, SQLITE_SYNC_FULL));
    pF->pMethods->xClose(pF);
  }
  EXPECT_TRUE(bGarbage);
}

// Under the directory rule a cut takes the directory back to its last sync. A rollback journal
// deleted at commit without a directory sync (synchronous=FULL) comes back hot and rolls the
// commit back, as on a real disk; with EXTRA the delete syncs the directory and the commit stays.
// A file never followed by a directory sync vanishes.
TEST(TestVfs, UnderTheDirectoryRuleACutUndoesWhatTheDirectoryWasNotSyncedFor) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs);
  struct Case {
    const char* szSynchronous;
    long long nRowsAfter;
    int nFilesBack;
  };
  for (const Case& c : {Case{"FULL", 1, 1}, Case{"EXTRA", 2, 0}}) {
    logdb_test::TempDir dir;
    const std::string path = dir.file("journal.db");
    pVfs->SetDirectoryRule(true);
    {
      RawDb db(path);
      ASSERT_NE(nullptr, db.get());
      ASSERT_EQ(SQLITE_OK, db.Exec(std::string("PRAGMA journal_mode = DELETE; PRAGMA synchronous = ") +
                                   c.szSynchronous + "; CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
      ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO t VALUES(2)"));
      pVfs->ArmPowerCut(1);
      EXPECT_NE(SQLITE_OK, db.Exec("INSERT INTO t VALUES(3)"));
    }
    logdb_test::SCutReport report;
    ASSERT_TRUE(pVfs->RestorePower(logdb_test::CUT_DROP_UNSYNCED, 1, &report));
    pVfs->SetDirectoryRule(false);
    EXPECT_EQ(c.nFilesBack, report.nFilesBack) << c.szSynchronous;
    RawDb db(path);
    EXPECT_EQ(c.nRowsAfter, db.Int("SELECT count(*) FROM t")) << c.szSynchronous;
  }

  // A store never synced at all (synchronous=OFF, WAL): its file and its WAL are gone.
  logdb_test::TempDir dir;
  const std::string path = dir.file("unsynced.db");
  pVfs->SetDirectoryRule(true);
  {
    RawDb db(path);
    ASSERT_NE(nullptr, db.get());
    ASSERT_EQ(SQLITE_OK, db.Exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL; CREATE TABLE t(x)"));
    pVfs->ArmPowerCut(1);
    EXPECT_NE(SQLITE_OK, db.Exec("INSERT INTO t VALUES(1)"));
  }
  logdb_test::SCutReport report;
  ASSERT_TRUE(pVfs->RestorePower(logdb_test::CUT_DROP_UNSYNCED, 1, &report));
  pVfs->SetDirectoryRule(false);
  EXPECT_EQ(2, report.nFilesVanished);
  std::FILE* pFile = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(nullptr, pFile) << "the store's directory entry was never synced";
  if (pFile) std::fclose(pFile);
}

// A process whose power went does nothing more: a file it removes or renames by the OS after the cut
// is back as the cut found it, and one it makes after the cut is gone.
TEST(TestVfs, WhatTheProcessDoesOutsideTheVfsAfterACutNeverHappened) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs);
  logdb_test::TempDir dir;
  const std::string path = dir.file("cut.db");
  const std::string beside = dir.file("beside.txt");
  { std::ofstream(beside) << "before the cut"; }
  {
    RawDb db(path);
    ASSERT_NE(nullptr, db.get());
    ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)"));
    pVfs->ArmPowerCut(1);
    EXPECT_NE(SQLITE_OK, db.Exec("INSERT INTO t VALUES(2)"));
    ASSERT_TRUE(pVfs->PowerIsOff());
  }
  std::rename(path.c_str(), dir.file("renamed.db").c_str());
  std::remove(beside.c_str());
  { std::ofstream(dir.file("after.txt")) << "after the cut"; }
  ASSERT_TRUE(pVfs->RestorePower(logdb_test::CUT_DROP_UNSYNCED, 1, nullptr));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir.path()))) names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  // The journal of the transaction the cut stopped is there too.
  EXPECT_EQ((std::vector<std::string>{"beside.txt", "cut.db", "cut.db-journal"}), names);
  std::ifstream in(beside);
  EXPECT_EQ("before the cut", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  RawDb db(path);
  EXPECT_EQ(1, db.Int("SELECT count(*) FROM t"));
}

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
