// A keyed store whose page 1 sector turned to garbage at a power cut, while the WAL or the rollback
// journal that SQLite recovers page 1 from is whole: the salt at the start of page 1 is gone from the
// file, and the key cannot be derived from the file alone. The store must still open with its key
// (and only with it), hold what was committed, and have its salt back in the file once a read-write
// connection was on it, so that it opens by itself again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

#include "platform/EncryptSqlite.h"
#include "tests/reliability/CTestVfs.h"
#include "tests/testing/StoreCheck.h"
#include "tests/testing/TestSupport.h"

namespace {

using logdb_test::CTestVfs;

const std::string kKey = "salt key";
const std::string kWrongKey = "not the salt key";

struct SaltCase {
  const char* szId;
  const char* szName;
  const char* szJournalMode;
  const char* szCutStatement;  // cut at its last write or sync: the database file's sync
  long long nSumAfter;         // sum(x) once the store is recovered
  bool bReadOnlyOpens;         // a read-only connection recovers it too (no hot journal to roll back)
};

const SaltCase kCases[] = {
    {"Wal", "a checkpoint cut once it wrote page 1, WAL whole", "WAL", "PRAGMA wal_checkpoint", 15, true},
    {"Journal", "a rollback transaction cut once it wrote page 1, journal hot", "DELETE", "UPDATE t SET x = x + 100", 15,
     false},
};

int Exec(sqlite3* pDb, const std::string& sql) { return sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, nullptr); }

long long Int(sqlite3* pDb, const char* szSql) {
  sqlite3_stmt* pStmt = nullptr;
  long long n = -1;
  if (sqlite3_prepare_v2(pDb, szSql, -1, &pStmt, nullptr) == SQLITE_OK && sqlite3_step(pStmt) == SQLITE_ROW) {
    n = sqlite3_column_int64(pStmt, 0);
  }
  sqlite3_finalize(pStmt);
  return n;
}

std::string FileStart(const std::string& path, size_t nBytes) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(nBytes, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(nBytes));
  return in ? bytes : std::string();
}

// A keyed store holding t(x) = 1..5 committed in the case's journal mode, with the WAL left
// not checkpointed; the connection stays open for the statement that is cut.
sqlite3* Prepare(const std::string& path, const SaltCase& c) {
  sqlite3* pDb = nullptr;
  if (Movrel::OpenStoreWithKey(path.c_str(), false, kKey.data(), static_cast<int>(kKey.size()), &pDb) != SQLITE_OK) {
    return nullptr;
  }
  bool bOk = Exec(pDb, "PRAGMA wal_autocheckpoint = 0") == SQLITE_OK &&
             Exec(pDb, std::string("PRAGMA journal_mode = ") + c.szJournalMode) == SQLITE_OK &&
             Exec(pDb, "CREATE TABLE t(x)") == SQLITE_OK;
  for (int i = 1; i <= 5 && bOk; ++i) bOk = Exec(pDb, "INSERT INTO t VALUES(" + std::to_string(i) + ")") == SQLITE_OK;
  if (!bOk) {
    sqlite3_close(pDb);
    return nullptr;
  }
  return pDb;
}

void PrintTo(const SaltCase& c, std::ostream* pOut) { *pOut << c.szName; }

class KeyedSalt : public ::testing::TestWithParam<SaltCase> {};

TEST_P(KeyedSalt, AStoreWhosePageOneIsGarbageOpensWithItsKeyFromItsJournal) {
  LOGDB_REQUIRE_CODEC();
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs);
  if (!pVfs->IsBelowCipher()) GTEST_SKIP() << "no cipher above the test VFS in this build";
#if !defined(LOGDB_SQLITE3MC)
  GTEST_SKIP() << "the salt is taken from the WAL or journal by the bundled engine's opener only";
#endif
  const SaltCase& c = GetParam();
  logdb_test::TempDir dir;

  // The statement's writes and syncs, counted on a twin store made the same way.
  long long nEvents = 0;
  {
    sqlite3* pDb = Prepare(dir.file("twin.db"), c);
    ASSERT_NE(nullptr, pDb) << c.szName;
    pVfs->ArmPowerCut(0);
    ASSERT_EQ(SQLITE_OK, Exec(pDb, c.szCutStatement)) << c.szName;
    nEvents = pVfs->WriteSyncEvents();
    sqlite3_close(pDb);
  }
  ASSERT_GT(nEvents, 1) << c.szName;

  const std::string path = dir.file("cut.db");
  std::string salt;
  {
    sqlite3* pDb = Prepare(path, c);
    ASSERT_NE(nullptr, pDb) << c.szName;
    ASSERT_TRUE(pVfs->Settle());
    salt = FileStart(path, 16);
    pVfs->ArmPowerCut(nEvents);
    EXPECT_NE(SQLITE_OK, Exec(pDb, c.szCutStatement)) << c.szName;
    ASSERT_TRUE(pVfs->PowerIsOff()) << c.szName;
    sqlite3_close(pDb);
  }
  ASSERT_EQ(16u, salt.size());
  ASSERT_TRUE(pVfs->RestorePower(logdb_test::CUT_DROP_UNSYNCED, 1, nullptr));
  // The sector the cut was writing is garbage on a disk without powersafe overwrite.
  {
    std::mt19937 rng(17);
    std::string garbage(CTestVfs::kSectorSize, '\0');
    for (char& ch : garbage) ch = static_cast<char>(rng());
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
  }

  // Never with another key, and the try leaves the store as it is.
  sqlite3* pDb = nullptr;
  EXPECT_NE(SQLITE_OK,
            Movrel::OpenStoreWithKey(path.c_str(), false, kWrongKey.data(), static_cast<int>(kWrongKey.size()), &pDb))
      << c.szName;
  EXPECT_EQ(nullptr, pDb);
  if (c.bReadOnlyOpens) {
    ASSERT_EQ(SQLITE_OK, Movrel::OpenStoreWithKey(path.c_str(), true, kKey.data(), static_cast<int>(kKey.size()), &pDb))
        << c.szName << ": read-only";
    EXPECT_EQ(c.nSumAfter, Int(pDb, "SELECT sum(x) FROM t")) << c.szName << ": read-only";
    sqlite3_close(pDb);
    EXPECT_NE(salt, FileStart(path, 16)) << c.szName << ": a read-only connection wrote the file";
  }
  {
    logdb_test::CheckConnection db(path, kKey);
    ASSERT_TRUE(db.ok()) << c.szName;
    EXPECT_EQ("ok", db.IntegrityCheck()) << c.szName;
    EXPECT_EQ(c.nSumAfter, Int(db.get(), "SELECT sum(x) FROM t")) << c.szName;
    EXPECT_EQ(5, Int(db.get(), "SELECT count(*) FROM t")) << c.szName;
  }
  EXPECT_EQ(salt, FileStart(path, 16)) << c.szName << ": the salt is back in the file";
  // Without its WAL or journal the file now opens by itself.
  for (const char* szSide : {"-wal", "-journal"}) std::remove((path + szSide).c_str());
  logdb_test::CheckConnection alone(path, kKey);
  ASSERT_TRUE(alone.ok()) << c.szName;
  EXPECT_EQ(c.nSumAfter, Int(alone.get(), "SELECT sum(x) FROM t")) << c.szName;
}

INSTANTIATE_TEST_SUITE_P(reliability, KeyedSalt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SaltCase>& param) { return std::string(param.param.szId); });

}  // namespace
