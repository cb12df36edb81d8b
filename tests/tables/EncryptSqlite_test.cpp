// The opener: keyed and plain stores, the connection settings, failures.
#include "TableFixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using logdb_test::QueryInt;
using logdb_test::QueryTexts;
using logdb_test::ScopedEnv;
using logdb_test::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes one entry with a unique text and closes the store (which checkpoints the WAL).
void WriteEntry(const std::string& path, const char* szText) {
  sqlite3* pDb = logdb_test::OpenStore(path);
  ASSERT_NE(nullptr, pDb);
  Movrel::CTbClientLog client;
  ASSERT_TRUE(client.CreateDBTable(pDb, nullptr));
  Movrel::ClientLogInfo r = logdb_test::MakeRecord(42, 1, szText, szText);
  ASSERT_EQ(0, client.AddClientLogInfo(&r));
  ASSERT_EQ(SQLITE_OK, sqlite3_close(pDb));
}

TEST(EncryptSqlite, KeyedStoreHoldsNoPlaintextAndNeedsItsKey) {
  LOGDB_REQUIRE_CODEC();
  TempDir dir;
  const std::string path = dir.file("keyed.db");
  {
    ScopedEnv key("LOGDB_KEY", "correct horse");
    WriteEntry(path, "PLAINTEXT-MARKER-7731");
  }
  const std::string bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), 4096u);
  EXPECT_EQ(std::string::npos, bytes.find("PLAINTEXT-MARKER-7731"));
  EXPECT_EQ(std::string::npos, bytes.find("ClientLog"));
  EXPECT_NE(0, bytes.compare(0, 15, "SQLite format 3"));

  {
    ScopedEnv key("LOGDB_KEY", "wrong horse");
    sqlite3* pDb = reinterpret_cast<sqlite3*>(1);
    EXPECT_NE(0, sqlite3_openwithencrypt(path.c_str(), &pDb));
    EXPECT_EQ(nullptr, pDb);
  }
  {
    ScopedEnv key("LOGDB_KEY", nullptr);
    sqlite3* pDb = logdb_test::OpenStore(path);  // a plain open does not read the file yet
    EXPECT_EQ(-1, QueryInt(pDb, "SELECT count(*) FROM sqlite_master")) << "unreadable without the key";
    sqlite3_close(pDb);
  }
  {
    ScopedEnv key("LOGDB_KEY", "correct horse");
    sqlite3* pDb = logdb_test::OpenStore(path);
    EXPECT_EQ(std::vector<std::string>{"PLAINTEXT-MARKER-7731"}, QueryTexts(pDb, "SELECT szNote FROM ClientLog"));
    EXPECT_EQ(4096, QueryInt(pDb, "PRAGMA cipher_page_size"));
    sqlite3_close(pDb);
  }
}

TEST(EncryptSqlite, PlainStoreIsAnOrdinarySqliteFile) {
  ScopedEnv key("LOGDB_KEY", "");  // empty counts as unset
  TempDir dir;
  const std::string path = dir.file("plain.db");
  WriteEntry(path, "visible-text");
  EXPECT_EQ(0, ReadFile(path).compare(0, 15, "SQLite format 3"));

  // The sqlite3 shell reads it as it is.
  const std::string cmd = "sqlite3 '" + path + "' 'SELECT count(*) FROM decrinfo; SELECT szNote FROM ClientLog;' 2>&1";
  FILE* pPipe = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, pPipe);
  char szOut[256] = {0};
  const size_t n = fread(szOut, 1, sizeof(szOut) - 1, pPipe);
  const int rc = pclose(pPipe);
  if (rc != 0 && std::string(szOut, n).find("not found") != std::string::npos) GTEST_SKIP() << "no sqlite3 shell";
  EXPECT_EQ(0, rc);
  EXPECT_EQ("18\nvisible-text\n", std::string(szOut, n));
}

TEST(EncryptSqlite, ConnectionSettings) {
  for (const char* szKey : {static_cast<const char*>(nullptr), "k"}) {
#if !defined(LOGDB_HAS_CODEC)
    if (szKey) continue;
#endif
    ScopedEnv key("LOGDB_KEY", szKey);
    TempDir dir;
    sqlite3* pDb = logdb_test::OpenStore(dir.file("s.db"));
    ASSERT_NE(nullptr, pDb);
    const char* szName = szKey ? "keyed" : "plain";
    EXPECT_EQ(std::vector<std::string>{"wal"}, QueryTexts(pDb, "PRAGMA journal_mode")) << szName;
    EXPECT_EQ(2, QueryInt(pDb, "PRAGMA synchronous")) << szName << ": FULL";
    EXPECT_EQ(1, QueryInt(pDb, "PRAGMA auto_vacuum")) << szName << ": FULL";
    EXPECT_GE(QueryInt(pDb, "PRAGMA busy_timeout"), 1000) << szName;
    EXPECT_TRUE(sqlite3_threadsafe() != 0);
    sqlite3_close(pDb);
  }
}

#if !defined(LOGDB_HAS_CODEC)
TEST(EncryptSqlite, KeyWithoutEncryptionFailsRatherThanWritingAPlainFile) {
  ScopedEnv key("LOGDB_KEY", "secret");
  TempDir dir;
  sqlite3* pDb = reinterpret_cast<sqlite3*>(1);
  EXPECT_NE(0, sqlite3_openwithencrypt(dir.file("k.db").c_str(), &pDb));
  EXPECT_EQ(nullptr, pDb);
}
#endif

TEST(EncryptSqlite, FailuresLeaveNothingOpen) {
  ScopedEnv key("LOGDB_KEY", nullptr);
  TempDir dir;
  struct Case {
    const char* szName;
    std::string path;
  };
  const Case cases[] = {
      {"empty path", ""},
      {"a directory", dir.path()},
      {"missing parent", dir.file("no/such/dir/x.db")},
  };
  for (const Case& c : cases) {
    sqlite3* pDb = reinterpret_cast<sqlite3*>(1);
    EXPECT_NE(0, sqlite3_openwithencrypt(c.path.c_str(), &pDb)) << c.szName;
    EXPECT_EQ(nullptr, pDb) << c.szName;
  }
  sqlite3* pDb = reinterpret_cast<sqlite3*>(1);
  EXPECT_NE(0, sqlite3_openwithencrypt(nullptr, &pDb));
  EXPECT_EQ(nullptr, pDb);
  EXPECT_NE(0, sqlite3_openwithencrypt("x.db", nullptr));
}

}  // namespace
