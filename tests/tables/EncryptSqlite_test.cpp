// The opener: keyed and plain stores, the connection settings, failures.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::QueryInt;
using logdb_test::QueryTexts;
using logdb_test::ScopedEnv;
using logdb_test::TempDir;

// Returns the raw bytes; binary mode keeps line endings from being translated. A file that cannot
// be opened gives an empty string, not an error, so the keyed test checks the size before it looks
// for text that must be absent.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes one entry with a unique text and closes the store (which checkpoints the WAL).
void WriteEntry(const std::string& path, const char* szText) {
  // The key is taken from LOGDB_KEY when the store is opened, so the caller's ScopedEnv must be
  // alive during this call.
  sqlite3* pDb = logdb_test::OpenStore(path);
  // A failed ASSERT returns from this helper and not from the test that called it; it also needs
  // the helper to return void.
  ASSERT_NE(nullptr, pDb);
  Movrel::CTbClientLog client;
  ASSERT_TRUE(client.CreateDBTable(pDb, nullptr));
  // The same text goes into two fields; one of them is szNote, which the tests read back.
  Movrel::ClientLogInfo r = logdb_test::MakeRecord(42, 1, szText, szText);
  ASSERT_EQ(0, client.AddClientLogInfo(&r));
  // sqlite3_close refuses with SQLITE_BUSY while a prepared statement is unfinalized, so this also
  // shows that the table left none behind.
  ASSERT_EQ(SQLITE_OK, sqlite3_close(pDb));
}

// One file is written under one key, then opened with a wrong key, with none and with the right
// one. The right key comes last to show that the failed attempts did not damage the store.
TEST(EncryptSqlite, KeyedStoreHoldsNoPlaintextAndNeedsItsKey) {
  LOGDB_REQUIRE_CODEC();
  TempDir dir;
  const std::string path = dir.file("keyed.db");
  {
    ScopedEnv key("LOGDB_KEY", "correct horse");
    WriteEntry(path, "PLAINTEXT-MARKER-7731");
  }
  const std::string bytes = ReadFile(path);
  // An empty or missing file would pass the searches below, so first make sure that more than one
  // 4096-byte page was written.
  ASSERT_GT(bytes.size(), 4096u);
  EXPECT_EQ(std::string::npos, bytes.find("PLAINTEXT-MARKER-7731"));
  // A plain SQLite file keeps the CREATE TABLE text in its schema table, so a missing table name
  // shows that the schema is encrypted as well as the rows.
  EXPECT_EQ(std::string::npos, bytes.find("ClientLog"));
  // compare gives 0 on a match, so non-zero means the usual SQLite header is absent.
  EXPECT_NE(0, bytes.compare(0, 15, "SQLite format 3"));

  {
    ScopedEnv key("LOGDB_KEY", "wrong horse");
    // Starts as a non-null dummy: the null check below passes only if the opener itself clears the
    // pointer when it fails.
    sqlite3* pDb = reinterpret_cast<sqlite3*>(1);
    EXPECT_NE(0, sqlite3_openwithencrypt(path.c_str(), &pDb));
    EXPECT_EQ(nullptr, pDb);
  }
  {
    ScopedEnv key("LOGDB_KEY", nullptr);
    sqlite3* pDb = logdb_test::OpenStore(path);  // a plain open does not read the file yet
    // A count cannot be negative, so -1 can only be QueryInt reporting that the statement failed.
    EXPECT_EQ(-1, QueryInt(pDb, "SELECT count(*) FROM sqlite_master")) << "unreadable without the key";
    sqlite3_close(pDb);
  }
  {
    ScopedEnv key("LOGDB_KEY", "correct horse");
    sqlite3* pDb = logdb_test::OpenStore(path);
    EXPECT_EQ(std::vector<std::string>{"PLAINTEXT-MARKER-7731"}, QueryTexts(pDb, "SELECT szNote FROM ClientLog"));
    sqlite3_close(pDb);
  }
}

// Runs a shell command and returns what it printed; "" with *pnStatus set when it failed.
std::string RunShell(const std::string& cmd, int* pnStatus) {
  // The command goes through the shell, so quoting is the caller's job. The pipe carries standard
  // output alone; a caller that wants error text adds 2>&1.
  FILE* pPipe = popen(cmd.c_str(), "r");
  if (pPipe == nullptr) {
    *pnStatus = -1;
    return "";
  }
  std::string out;
  // Longer output arrives in several reads. Each append takes exactly n bytes, because the buffer
  // is not null-terminated.
  char szBuf[256];
  size_t n;
  while ((n = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0) out.append(szBuf, n);
  *pnStatus = pclose(pPipe);
  // A command that exits non-zero still gets its output returned here, which the tests print on
  // failure. The status is pclose's wait status, so compare it with 0 and not with a particular
  // exit code.
  return out;
}

// The file format of every keyed store so far: SQLCipher 3 with 4 KB pages. An engine that was
// linked without the opener's cipher settings writes another format, which this catches.
TEST(EncryptSqlite, KeyedStoreIsReadBySqlcipherWithItsPageSize) {
  LOGDB_REQUIRE_CODEC();
#if defined(_WIN32)
  GTEST_SKIP() << "runs Debian's sqlcipher shell; the cross-platform check reads Windows stores with it";
#endif
  int nStatus = 0;
  // command -v exits non-zero when the program is not on the path, so a machine without the tool
  // skips the test and does not fail it.
  RunShell("command -v sqlcipher >/dev/null 2>&1", &nStatus);
  if (nStatus != 0) GTEST_SKIP() << "no sqlcipher shell";
  TempDir dir;
  const std::string path = dir.file("format.db");
  {
    ScopedEnv key("LOGDB_KEY", "format key");
    WriteEntry(path, "FORMAT-MARK");
  }
  // The order matters: the key comes first, then the page size, and both before the SELECT, which
  // is the first statement to read the file.
  const std::string sql = "PRAGMA key = 'format key'; PRAGMA cipher_page_size = 4096; SELECT szNote FROM ClientLog;";
  // The SQL contains single quotes, so it is wrapped in double quotes for the shell, while the
  // path takes single ones.
  const std::string out = RunShell("sqlcipher '" + path + "' \"" + sql + "\" 2>&1", &nStatus);
  EXPECT_EQ(0, nStatus) << out;
  EXPECT_NE(std::string::npos, out.find("FORMAT-MARK")) << out;

  // With SQLCipher's default 1 KB pages it does not read: the page size is part of the format.
  const std::string wrong = "PRAGMA key = 'format key'; SELECT szNote FROM ClientLog;";
  // The exit status is not checked here; what counts is that the text does not come out.
  EXPECT_EQ(std::string::npos, RunShell("sqlcipher '" + path + "' \"" + wrong + "\" 2>&1", &nStatus).find("FORMAT-MARK"));
}

// Every store connection runs with the same defences, whatever opened it.
TEST(EncryptSqlite, ConnectionsRunNoTriggerOrViewOfTheFile) {
  ScopedEnv key("LOGDB_KEY", nullptr);
  TempDir dir;
  const std::string path = dir.file("d.db");
  // The store must exist before the loop, since the read-only open does not create one.
  WriteEntry(path, "x");
  for (bool bReadOnly : {false, true}) {
    sqlite3* pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, bReadOnly ? sqlite3_openwithencrypt_readonly(path.c_str(), &pDb)
                                   : sqlite3_openwithencrypt(path.c_str(), &pDb));
    struct Setting {
      const char* szName;
      int nOption;
      int nExpected;
    };
    // An option that the SQLite headers do not define drops out of the table. The trigger entry
    // has no condition, so at least one setting is checked.
    const Setting settings[] = {
#if defined(SQLITE_DBCONFIG_DEFENSIVE)
        {"defensive", SQLITE_DBCONFIG_DEFENSIVE, 1},
#endif
#if defined(SQLITE_DBCONFIG_TRUSTED_SCHEMA)
        {"trusted schema", SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
#endif
#if defined(SQLITE_DBCONFIG_ENABLE_VIEW)
        {"views", SQLITE_DBCONFIG_ENABLE_VIEW, 0},
#endif
        {"triggers", SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
    };
    for (const Setting& c : settings) {
      int nValue = -1;
      // A value of -1 changes nothing and asks for the current setting, which SQLite writes to
      // nValue.
      ASSERT_EQ(SQLITE_OK, sqlite3_db_config(pDb, c.nOption, -1, &nValue)) << c.szName;
      EXPECT_EQ(c.nExpected, nValue) << c.szName << (bReadOnly ? " (read-only)" : "");
    }
    sqlite3_close(pDb);
  }
}

// The read-only open changes nothing: no file, no directory, no table, no journal mode.
TEST(EncryptSqlite, ReadOnlyOpenCreatesAndChangesNothing) {
  ScopedEnv key("LOGDB_KEY", nullptr);
  TempDir dir;
  sqlite3* pDb = reinterpret_cast<sqlite3*>(1);
  EXPECT_EQ(SQLITE_CANTOPEN, sqlite3_openwithencrypt_readonly(dir.file("missing.db").c_str(), &pDb));
  EXPECT_EQ(nullptr, pDb);
  EXPECT_FALSE(std::ifstream(dir.file("missing.db")).good());
  EXPECT_NE(SQLITE_OK, sqlite3_openwithencrypt_readonly(dir.file("no/dir/x.db").c_str(), &pDb));
  EXPECT_FALSE(std::ifstream(dir.file("no")).good());

  // Another application's SQLite file stays as it was.
  const std::string other = dir.file("other.db");
  // Made with plain sqlite3_open, so the file has none of the opener's settings, WAL among them.
  ASSERT_EQ(SQLITE_OK, sqlite3_open(other.c_str(), &pDb));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr));
  sqlite3_close(pDb);
  const std::string before = ReadFile(other);
  ASSERT_EQ(SQLITE_OK, sqlite3_openwithencrypt_readonly(other.c_str(), &pDb));
  // The one row is table t; it has no primary key or unique column that would add an index to the
  // schema.
  EXPECT_EQ(1, QueryInt(pDb, "SELECT count(*) FROM sqlite_master"));
  EXPECT_NE(SQLITE_OK, sqlite3_exec(pDb, "CREATE TABLE u(y)", nullptr, nullptr, nullptr));
  sqlite3_close(pDb);
  // A switch to WAL would rewrite bytes in the file header, so comparing the whole content catches
  // that as well as a changed table.
  EXPECT_EQ(before, ReadFile(other));
  EXPECT_FALSE(std::ifstream(other + "-wal").good());

  // A file that is not a database fails at the open, not at the first read.
  std::ofstream(dir.file("text.db")) << std::string(8192, 'x');
  EXPECT_EQ(SQLITE_NOTADB, sqlite3_openwithencrypt_readonly(dir.file("text.db").c_str(), &pDb));
  EXPECT_EQ(nullptr, pDb);
}

TEST(EncryptSqlite, PlainStoreIsAnOrdinarySqliteFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "runs the Linux sqlite3 shell";
#endif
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
  // Reads one byte less than the buffer holds, so the zero-filled array stays terminated.
  const size_t n = fread(szOut, 1, sizeof(szOut) - 1, pPipe);
  const int rc = pclose(pPipe);
  // A non-zero status skips the test only when the output says "not found"; another failure goes
  // on to the checks below.
  if (rc != 0 && std::string(szOut, n).find("not found") != std::string::npos) GTEST_SKIP() << "no sqlite3 shell";
  EXPECT_EQ(0, rc);
  // WriteEntry stored a single log entry, yet decrinfo has 18 rows: making ClientLog ready also
  // creates and seeds the dictionaries.
  EXPECT_EQ("18\nvisible-text\n", std::string(szOut, n));
}

TEST(EncryptSqlite, ConnectionSettings) {
  // The cast gives both list elements the type const char*; a bare nullptr next to a string
  // literal would not deduce one.
  for (const char* szKey : {static_cast<const char*>(nullptr), "k"}) {
#if !defined(LOGDB_HAS_CODEC)
    // Without a codec a set key makes the open fail, so the keyed round is left out.
    if (szKey) continue;
#endif
    ScopedEnv key("LOGDB_KEY", szKey);
    TempDir dir;
    sqlite3* pDb = logdb_test::OpenStore(dir.file("s.db"));
    ASSERT_NE(nullptr, pDb);
    const char* szName = szKey ? "keyed" : "plain";
    EXPECT_EQ(std::vector<std::string>{"wal"}, QueryTexts(pDb, "PRAGMA journal_mode")) << szName;
    EXPECT_EQ(2, QueryInt(pDb, "PRAGMA synchronous")) << szName << ": FULL";
    // SQLite needs this mode chosen before the first table is created. The full-disk test depends
    // on it to get pages back after a prune.
    EXPECT_EQ(1, QueryInt(pDb, "PRAGMA auto_vacuum")) << szName << ": FULL";
    EXPECT_GE(QueryInt(pDb, "PRAGMA busy_timeout"), 1000) << szName;
    // This is a property of the linked SQLite library, fixed when it was built, and not of this
    // connection.
    EXPECT_TRUE(sqlite3_threadsafe() != 0);
    sqlite3_close(pDb);
  }
}

#if !defined(LOGDB_HAS_CODEC)
// Compiled only without a codec, because with one the same call is expected to succeed.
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
  // The empty path needs a refusal of its own: SQLite would accept "" and open a private temporary
  // database that vanishes on close.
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
  // With nowhere to return the connection the call must fail.
  EXPECT_NE(0, sqlite3_openwithencrypt("x.db", nullptr));
}

}  // namespace
