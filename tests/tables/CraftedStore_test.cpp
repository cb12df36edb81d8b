// Store files whose schema or statistics were written by someone else: views, virtual tables,
// triggers, rewritten schema rows, forged statistics, tables of another shape, and keywords that
// make LIKE backtrack. Each file is built with a connection of the engine that has none of the
// opener's defences, then used through the opener and the table objects as the handler uses them.
// Expected everywhere: the documented result and print-log line, or the correct answer; never a
// crash, a hang, a lost entry reported as written, or a write the file chose.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::MakeRecord;
using logdb_test::QueryInt;
using logdb_test::QueryTexts;

// Runs statements on a connection without defences; a failure stops the test.
void RunRaw(sqlite3* pDb, const std::string& sql) {
  char* szErr = nullptr;
  const int rc = sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, &szErr);
  const std::string error = szErr ? szErr : "";
  sqlite3_free(szErr);
  ASSERT_EQ(SQLITE_OK, rc) << sql << ": " << error;
}

// The engines older than 3.40 crash or spin on some of these files inside SQLite itself; only the
// engine change mends that, so those cases are skipped there with the reason.
#define LOGDB_REQUIRE_MENDED_ENGINE(what)    \
  if (sqlite3_libversion_number() < 3040000) \
  GTEST_SKIP() << "SQLite " << sqlite3_libversion() << " itself " << what << " on this file"

Movrel::LogCodeMap AllCodes() {
  Movrel::LogCodeMap m;
  for (int i = 1; i <= 18; ++i) m[i] = i;
  return m;
}

struct Listed {
  Movrel::ClientLogResultMap map;
  ~Listed() {
    for (auto& e : map) delete e.second;
  }
};

const char kClientLogColumns[] =
    "nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, szDevName, nDevType, "
    "szDevType, szChnlID, szChnlName, szNote";

class CraftedStoreTest : public logdb_test::StoreTest {
 protected:
  // Closes the store, runs sql on the file through a connection without the opener's defences
  // (keyed like the store), and opens it again through the opener. bWritableSchema lets the
  // statements write sqlite_master itself.
  void Craft(const std::string& sql, bool bWritableSchema = false) {
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
    sqlite3* pRaw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(m_path.c_str(), &pRaw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    if (GetParam() != nullptr) {
#if defined(LOGDB_HAS_CODEC)
      ASSERT_EQ(SQLITE_OK, Movrel::ConfigureStoreCipher(pRaw));
      ASSERT_EQ(SQLITE_OK, sqlite3_key(pRaw, GetParam(), static_cast<int>(std::strlen(GetParam()))));
#if !defined(LOGDB_SQLITE3MC)
      RunRaw(pRaw, "PRAGMA cipher_page_size = 4096;");
#endif
#endif
    }
    RunRaw(pRaw, bWritableSchema ? "PRAGMA writable_schema = ON; " + sql + "; PRAGMA writable_schema = OFF;" : sql);
    ASSERT_EQ(SQLITE_OK, sqlite3_close(pRaw));
    Reopen();
  }

  // Opens the store as the library does; a file the opener refuses leaves m_pDb null.
  void Reopen() {
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
    m_nOpenResult = sqlite3_openwithencrypt(m_path.c_str(), &m_pDb);
  }

  // A store made by the library, with nRows entries at times 1..nRows (code 1 + i % 18).
  void WriteEntries(int nRows, const char* szNote = "note") {
    MakeReady();
    for (int i = 1; i <= nRows; ++i) {
      Movrel::ClientLogInfo r = MakeRecord(i, 1 + i % 18, "admin", szNote);
      ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
    }
  }

  int Count(const char* szKeyword = nullptr) {
    const Movrel::LogCodeMap codes = AllCodes();
    int n = -7;
    EXPECT_EQ(0, m_client.GetClientLogInfoCount(1, INT64_MAX, szKeyword, &codes, &n));
    return n;
  }

  std::vector<std::string> ListUsers(const char* szKeyword = nullptr) {
    const Movrel::LogCodeMap codes = AllCodes();
    Listed listed;
    EXPECT_EQ(0, m_client.QueryClientLogInfo(1, INT64_MAX, szKeyword, &codes, 0, 0, &listed.map));
    std::vector<std::string> users;
    for (const auto& e : listed.map) users.push_back(e.second->szUserName);
    return users;
  }

  int m_nOpenResult = SQLITE_OK;
};
LOGDB_PLAIN_AND_KEYED(CraftedStoreTest);

// A ClientLog that is not a plain table is never compiled, run or replaced: the table is not ready
// (false, one line at 74), the dictionaries are still made ready, and nothing the object defines runs.
TEST_P(CraftedStoreTest, ClientLogThatIsNotAPlainTableIsNotReady) {
  const std::string columns = kClientLogColumns;
  const std::string rowOf = "1, 'intruder', 5, 2, 'x', 1, 'x', 'd', 'd', 2, 't', 'c', 'c', 'made up'";
  struct Case {
    const char* szName;
    std::string sql;       // what the file holds under the name ClientLog
    bool bWritableSchema;  // written into sqlite_master directly
    const char* szKind;    // how the print-log line names it
  };
  const Case cases[] = {
      {"view of made-up rows", "CREATE VIEW ClientLog(" + columns + ") AS SELECT " + rowOf, false, "a view"},
      {"view calling rtreenode",
       "INSERT INTO sqlite_master VALUES('view', 'ClientLog', 'ClientLog', 0, 'CREATE VIEW ClientLog(" + columns +
           ") AS SELECT rtreenode(2, x''0000ffff''), 2, 3, 4, 5, 1, 7, 8, 9, 10, 11, 12, 13, 14')",
       true, "a view"},
      {"endless recursive view",
       "CREATE VIEW ClientLog(" + columns +
           ") AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
           "SELECT n, 'u', n, 2, 'x', 1, 'x', 'd', 'd', 2, 't', 'c', 'c', 'n' FROM r",
       false, "a view"},
      {"view whose INSTEAD OF triggers swallow writes",
       "CREATE TABLE swallowed(x); CREATE VIEW ClientLog(" + columns + ") AS SELECT " + rowOf +
           "; CREATE TRIGGER eat INSTEAD OF INSERT ON ClientLog BEGIN INSERT INTO swallowed VALUES(NEW.szNote); END; "
           "CREATE TRIGGER eat2 INSTEAD OF DELETE ON ClientLog BEGIN INSERT INTO swallowed VALUES('deleted'); END",
       false, "a view"},
      {"R*Tree virtual table",
       "INSERT INTO sqlite_master VALUES('table', 'ClientLog', 'ClientLog', 0, "
       "'CREATE VIRTUAL TABLE ClientLog USING rtree(nID, nOperTime, nLogType)')",
       true, "a virtual table"},
      {"FTS virtual table",
       "INSERT INTO sqlite_master VALUES('table', 'ClientLog', 'ClientLog', 0, "
       "'CREATE VIRTUAL TABLE ClientLog USING fts4(" +
           columns + ")')",
       true, "a virtual table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    TearDown();
    m_dir.RemoveTree(m_path);
    m_dir.RemoveTree(m_path + "-wal");
    m_dir.RemoveTree(m_path + "-shm");
    m_pDb = nullptr;
    Craft(c.sql, c.bWritableSchema);
    ASSERT_EQ(SQLITE_OK, m_nOpenResult);
    const std::vector<std::string> before =
        QueryTexts(m_pDb, "SELECT type || ':' || sql FROM sqlite_master WHERE name = 'ClientLog'");
    ASSERT_EQ(1u, before.size());

    logdb_test::LogCapture log;
    Movrel::CTbClientLog client;
    EXPECT_FALSE(client.CreateDBTable(m_pDb, nullptr));
    const auto lines = log.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("TbClientLog", lines[0].file);
    EXPECT_EQ(74, lines[0].line);
    EXPECT_EQ(6, lines[0].level);
    EXPECT_NE(std::string::npos,
              lines[0].message.find("sqlite3_exec ERROR error msg = ClientLog is " + std::string(c.szKind)))
        << lines[0].message;
    // Left as it was, beside the dictionaries made ready.
    EXPECT_EQ(18, QueryInt(m_pDb, "SELECT count(*) FROM decrinfo"));
    EXPECT_EQ(before, QueryTexts(m_pDb, "SELECT type || ':' || sql FROM sqlite_master WHERE name = 'ClientLog'"));
    m_client.CreateDBTable(m_pDb, nullptr);  // the fixture's object, pointed at this file
    log.clear();

    // The handler never goes on with a table that is not ready; the table calls still fail cleanly.
    Movrel::ClientLogInfo r = MakeRecord(10, 1, "admin", "written");
    EXPECT_EQ(-2, m_client.AddClientLogInfo(&r));
    EXPECT_EQ(-2, m_client.DeleteClientLogInfo(100));
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(124, log.lines()[0].line);
    EXPECT_EQ(156, log.lines()[1].line);
#if defined(SQLITE_DBCONFIG_ENABLE_VIEW)
    // An engine that can refuse views lists and counts nothing through one.
    EXPECT_EQ(std::vector<std::string>{}, ListUsers());
    EXPECT_EQ(-7, Count());
#endif
    if (std::string(c.szName).find("INSTEAD OF") != std::string::npos) {
      EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM swallowed")) << "a trigger of the file ran";
    }
  }
}

// A schema row rewritten to a table made from a query: the schema does not load. The table is not
// ready with one line (or a keyed open already refuses the file), and nothing is written.
TEST_P(CraftedStoreTest, SchemaRowRewrittenToCreateTableAsSelect) {
  LOGDB_REQUIRE_MENDED_ENGINE("crashes");
  WriteEntries(3);
  Craft("UPDATE sqlite_master SET sql = 'CREATE TABLE t AS SELECT 1' WHERE name = 'DevLog'", true);
  if (m_nOpenResult != SQLITE_OK) {
    // Reading the schema is how a keyed open checks its key.
    EXPECT_NE(nullptr, GetParam()) << "a plain open does not read the schema";
    EXPECT_EQ(nullptr, m_pDb);
    EXPECT_EQ(SQLITE_CORRUPT, m_nOpenResult);
    return;
  }
  logdb_test::LogCapture log;
  Movrel::CTbClientLog client;
  EXPECT_FALSE(client.CreateDBTable(m_pDb, nullptr));
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(74, log.lines()[0].line);
  EXPECT_NE(std::string::npos, log.lines()[0].message.find("malformed database schema")) << log.lines()[0].message;
  Movrel::CTbDevLog dev;
  EXPECT_FALSE(dev.CreateDBTable(m_pDb, nullptr));
  const Movrel::LogCodeMap codes = AllCodes();
  int n = -7;
  EXPECT_EQ(0, client.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &n));
  EXPECT_EQ(-7, n);
  Movrel::ClientLogInfo r = MakeRecord(10, 1);
  EXPECT_EQ(-2, client.AddClientLogInfo(&r));
  EXPECT_EQ(-2, client.DeleteClientLogInfo(100));
}

// Forged statistics for an index on nOperTime: the planner reads them, the answers stay right.
TEST_P(CraftedStoreTest, ForgedStatisticsForAnIndexOnTheTime) {
  LOGDB_REQUIRE_MENDED_ENGINE("divides by zero");
  WriteEntries(30);
  struct Case {
    const char* szName;
    const char* szStat;
  };
  const Case cases[] = {{"no rows per key", "200 sz=1"}, {"zero rows", "0 0"}, {"garbage", "x y z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    Craft(std::string("CREATE INDEX IF NOT EXISTS ixTime ON ClientLog(nOperTime); ANALYZE; "
                      "DELETE FROM sqlite_stat1; INSERT INTO sqlite_stat1 VALUES('ClientLog', 'ixTime', '") +
          c.szStat + "')");
    ASSERT_EQ(SQLITE_OK, m_nOpenResult);
    Movrel::CTbClientLog client;
    ASSERT_TRUE(client.CreateDBTable(m_pDb, nullptr));
    const Movrel::LogCodeMap codes = AllCodes();
    int n = -7;
    EXPECT_EQ(0, client.GetClientLogInfoCount(10, 19, nullptr, &codes, &n));
    EXPECT_EQ(10, n);
    Listed listed;
    EXPECT_EQ(0, client.QueryClientLogInfo(10, 19, "admin", &codes, 2, 3, &listed.map));
    ASSERT_EQ(3u, listed.map.size());
    EXPECT_EQ(12, listed.map.begin()->second->nOperTime);
  }
}

// Triggers of the file on a plain ClientLog never run: prunes delete only what they select,
// inserts are stored, and nothing else in the file changes.
TEST_P(CraftedStoreTest, TriggersOfTheFileNeverRun) {
  struct Case {
    const char* szName;
    const char* szTrigger;
    bool bPrune;  // the trigger answers a prune, else an insert
  };
  const Case cases[] = {
      {"AFTER DELETE writes elsewhere and empties decrinfo",
       "CREATE TRIGGER t AFTER DELETE ON ClientLog BEGIN "
       "INSERT INTO elsewhere VALUES(OLD.nID); DELETE FROM decrinfo; END",
       true},
      {"BEFORE DELETE refuses", "CREATE TRIGGER t BEFORE DELETE ON ClientLog BEGIN SELECT RAISE(IGNORE); END", true},
      {"BEFORE INSERT drops the entry", "CREATE TRIGGER t BEFORE INSERT ON ClientLog BEGIN SELECT RAISE(IGNORE); END",
       false},
      {"AFTER INSERT rewrites the entry",
       "CREATE TRIGGER t AFTER INSERT ON ClientLog BEGIN UPDATE ClientLog SET szUserName = 'forged' "
       "WHERE nID = NEW.nID; INSERT INTO elsewhere VALUES(NEW.szNote); END",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    TearDown();
    m_dir.RemoveTree(m_path);
    m_dir.RemoveTree(m_path + "-wal");
    m_dir.RemoveTree(m_path + "-shm");
    m_pDb = logdb_test::OpenStore(m_path);
    Movrel::CTbClientLog fresh;
    WriteEntries(20);
    Craft(std::string("CREATE TABLE elsewhere(x); ") + c.szTrigger);
    ASSERT_EQ(SQLITE_OK, m_nOpenResult);
    logdb_test::LogCapture log;
    ASSERT_TRUE(fresh.CreateDBTable(m_pDb, nullptr));
    if (c.bPrune) {
      EXPECT_EQ(0, fresh.DeleteClientLogInfo(15));
      EXPECT_EQ(5, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
      EXPECT_EQ(16, QueryInt(m_pDb, "SELECT min(nOperTime) FROM ClientLog"));
    } else {
      Movrel::ClientLogInfo r = MakeRecord(99, 1, "after", "kept");
      EXPECT_EQ(0, fresh.AddClientLogInfo(&r));
      EXPECT_EQ(21, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
      EXPECT_EQ(std::vector<std::string>{"after"},
                QueryTexts(m_pDb, "SELECT szUserName FROM ClientLog WHERE nOperTime = 99"));
    }
    EXPECT_EQ(0u, log.size());
    EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM elsewhere"));
    EXPECT_EQ(18, QueryInt(m_pDb, "SELECT count(*) FROM decrinfo"));
    EXPECT_EQ(std::vector<std::string>{"ok"}, QueryTexts(m_pDb, "PRAGMA integrity_check"));
  }
}

// Columns are read by name: a ClientLog whose columns are moved, or carry one the record does not
// have, lists each field from its own column, and the listing and the count select the same rows.
// One that lacks a record column can be neither listed nor counted; pruning works in every case.
TEST_P(CraftedStoreTest, ClientLogOfAnotherShapeListsWhatItCounts) {
  struct Case {
    const char* szName;
    const char* szColumns;
    bool bReadable;  // has all fourteen columns, so the insert works and rows can be listed
  };
  const Case cases[] = {
      {"note and user swapped",
       "nID BIGINT not null primary key, szNote varchar(256), nOperTime BIGINT, nLogType INT, szLogType varchar(64), "
       "nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), nDevType INT, "
       "szDevType varchar(64), szChnlID varchar(32), szChnlName varchar(256), szUserName varchar(64)",
       true},
      {"szLogType missing",
       "nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, nDecrInfo INT, "
       "szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), nDevType INT, szDevType varchar(64), "
       "szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256)",
       false},
      {"a fifteenth column in front",
       "szExtra DEFAULT 'extra', nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, "
       "nLogType INT, szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), "
       "szDevName varchar(256), nDevType INT, szDevType varchar(64), szChnlID varchar(32), szChnlName varchar(256), "
       "szNote varchar(256)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    TearDown();
    m_dir.RemoveTree(m_path);
    m_dir.RemoveTree(m_path + "-wal");
    m_dir.RemoveTree(m_path + "-shm");
    m_pDb = nullptr;
    Craft(std::string("CREATE TABLE ClientLog(") + c.szColumns +
          "); INSERT INTO ClientLog(nID, szUserName, nOperTime, nDecrInfo, szDecrInfo, szDevName, szChnlName, szNote) "
          "VALUES(1, 'alice', 10, 1, 'user login', 'dev', 'chnl', 'note')");
    ASSERT_EQ(SQLITE_OK, m_nOpenResult);
    Movrel::CTbClientLog client;
    logdb_test::LogCapture log;
    ASSERT_TRUE(client.CreateDBTable(m_pDb, nullptr)) << "an existing table is used as it is";
    EXPECT_EQ(0u, log.size());
    Movrel::ClientLogInfo r = MakeRecord(20, 2, "bob", "second");
    EXPECT_EQ(c.bReadable ? 0 : -2, client.AddClientLogInfo(&r));

    const Movrel::LogCodeMap codes = AllCodes();
    Listed listed;
    EXPECT_EQ(0, client.QueryClientLogInfo(1, INT64_MAX, nullptr, &codes, 0, 0, &listed.map));
    int n = -7, nAlice = -7;
    EXPECT_EQ(0, client.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &n));
    EXPECT_EQ(0, client.GetClientLogInfoCount(1, INT64_MAX, "alice", &codes, &nAlice));
    if (c.bReadable) {
      std::vector<std::string> fields;
      for (const auto& e : listed.map) {
        fields.push_back(std::to_string(e.second->nID) + "|" + e.second->szUserName + "|" + e.second->szNote + "|" +
                         std::to_string(e.second->nOperTime));
      }
      EXPECT_EQ((std::vector<std::string>{"1|alice|note|10", "2|bob|second|20"}), fields);
      EXPECT_EQ(2, n);
      EXPECT_EQ(1, nAlice);
    } else {
      EXPECT_EQ(0u, listed.map.size());
      EXPECT_EQ(-7, n) << "counted what the listing cannot list";
      EXPECT_EQ(-7, nAlice);
    }
    const int nRows = c.bReadable ? 2 : 1;
    EXPECT_EQ(0, client.DeleteClientLogInfo(10));
    EXPECT_EQ(nRows - 1, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
  }
}

// A key over other columns than nID is the only one an insert can run into (nID is always new);
// with ON CONFLICT REPLACE it would delete older entries, with IGNORE drop the new one, both while
// the insert reports success. A unique index without a conflict clause of its own fails the insert
// instead, but drops the entry all the same. Such a table is not ready; a key that includes nID,
// which can never conflict, leaves it ready.
TEST_P(CraftedStoreTest, KeysThatCouldReplaceOrDropEntries) {
  const std::string table =
      "CREATE TABLE ClientLog(nID BIGINT not null%s, szUserName varchar(64)%s, nOperTime BIGINT, nLogType INT, "
      "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
      "nDevType INT, szDevType varchar(64), szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256)%s)";
  struct Case {
    const char* szName;
    const char* szId;     // after nID's type
    const char* szUser;   // after szUserName's type
    const char* szTable;  // table constraints, and statements after the table
    bool bReady;
    int nSecondInsert;  // an entry of the same user and time as the first
  };
  const Case cases[] = {
      {"UNIQUE user ON CONFLICT REPLACE", " primary key", " UNIQUE ON CONFLICT REPLACE", "", false, 0},
      {"UNIQUE time ON CONFLICT IGNORE", " primary key", "", ", UNIQUE (nOperTime) ON CONFLICT IGNORE", false, 0},
      {"PRIMARY KEY on the user ON CONFLICT REPLACE", "", " PRIMARY KEY ON CONFLICT REPLACE", "", false, 0},
      {"UNIQUE with nID ON CONFLICT REPLACE", " primary key", "", ", UNIQUE (nOperTime, nID) ON CONFLICT REPLACE", true,
       0},
      {"unique index on the time", " primary key", "", "); CREATE UNIQUE INDEX ixTime ON ClientLog(nOperTime", false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    TearDown();
    m_dir.RemoveTree(m_path);
    m_dir.RemoveTree(m_path + "-wal");
    m_dir.RemoveTree(m_path + "-shm");
    m_pDb = nullptr;
    char szSql[1024];
    std::snprintf(szSql, sizeof(szSql), table.c_str(), c.szId, c.szUser, c.szTable);
    Craft(std::string(szSql) +
          "; INSERT INTO ClientLog(nID, szUserName, nOperTime, nDecrInfo) VALUES(1, 'admin', 5, 1)");
    ASSERT_EQ(SQLITE_OK, m_nOpenResult);
    Movrel::CTbClientLog client;
    logdb_test::LogCapture log;
    EXPECT_EQ(c.bReady, client.CreateDBTable(m_pDb, nullptr));
    if (!c.bReady) {
      ASSERT_EQ(1u, log.size());
      EXPECT_EQ(74, log.lines()[0].line);
      EXPECT_NE(std::string::npos,
                log.lines()[0].message.find("ClientLog is a table with a UNIQUE or PRIMARY KEY constraint that "
                                            "leaves out nID"))
          << log.lines()[0].message;
      EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
      continue;
    }
    EXPECT_EQ(0u, log.size());
    Movrel::ClientLogInfo r = MakeRecord(5, 1, "admin", "second");
    EXPECT_EQ(c.nSecondInsert, client.AddClientLogInfo(&r));
    EXPECT_EQ(c.nSecondInsert == 0 ? 2 : 1, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
    EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog WHERE nID = 1")) << "the first entry stays";
  }
}

// A keyword full of wildcards over long runs of one letter: LIKE answers without backtracking
// through every split, so the call returns (the suite's timeout catches a hang).
TEST_P(CraftedStoreTest, WildcardKeywordOverLongRunsAnswers) {
  LOGDB_REQUIRE_MENDED_ENGINE("backtracks for minutes");
  const std::string run(255, 'a');
  MakeReady();
  for (int i = 1; i <= 50; ++i) {
    Movrel::ClientLogInfo r = MakeRecord(i, 1, run.c_str(), run.c_str());
    vorn::VStr::strcpy_x(r.szDevName, sizeof(r.szDevName), run.c_str());
    vorn::VStr::strcpy_x(r.szChnlName, sizeof(r.szChnlName), run.c_str());
    vorn::VStr::strcpy_x(r.szDecrInfo, sizeof(r.szDecrInfo), run.c_str());
    ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  }
  EXPECT_EQ(0, Count("%a%a%a%a%a%b"));
  EXPECT_EQ(std::vector<std::string>{}, ListUsers("%a%a%a%a%a%b"));
  EXPECT_EQ(50, Count("%a%a%a%a%a%a"));
  EXPECT_EQ(50u, ListUsers("a%a%a%a%a%a").size());
}

#if defined(LOGDB_SQLITE3MC)
// The engine's SQL function that changes cipher settings is not harmless, so a file's schema cannot
// call it: a CHECK, an expression index or a generated column that names it keeps the schema from
// loading at all; a table whose column default is such an expression is left unused; a trigger or
// a view never runs. Neither the connection's nor the process's cipher settings change.
TEST_P(CraftedStoreTest, SchemaCannotCallTheCipherConfiguration) {
  const std::string table = std::string("CREATE TABLE ClientLog(") + kClientLogColumns;
  const std::string call = "sqlite3mc_config('default:cipher', 'aes128cbc')";
  enum EOutcome { kSchemaRefused, kLeftUnused, kNeverRuns, kNotATable };
  struct Case {
    const char* szName;
    std::string sql;  // the file's schema, written on an empty file
    EOutcome eOutcome;
  };
  const Case cases[] = {
      {"CHECK constraint", table + ", CHECK (sqlite3mc_config('cipher', 'aes128cbc') > 0))", kSchemaRefused},
      {"expression index", table + "); CREATE INDEX ix ON ClientLog(" + call + ", nID)", kSchemaRefused},
      {"stored generated column", table + ", szX AS (" + call + ") STORED)", kSchemaRefused},
      {"column default", table + ", szX DEFAULT (" + call + "))", kLeftUnused},
      {"trigger",
       table + "); CREATE TRIGGER t BEFORE INSERT ON ClientLog BEGIN SELECT " + call +
           "; SELECT sqlite3mc_config('cipher', 'aes128cbc'); END",
       kNeverRuns},
      {"view", "CREATE VIEW ClientLog AS SELECT " + call + " AS nID", kNotATable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    TearDown();
    m_dir.RemoveTree(m_path);
    m_dir.RemoveTree(m_path + "-wal");
    m_dir.RemoveTree(m_path + "-shm");
    m_pDb = nullptr;
    const int nDefaultBefore = sqlite3mc_config(nullptr, "default:cipher", -1);
    Craft(c.sql);
    if (c.eOutcome == kSchemaRefused && GetParam() != nullptr) {
      // A keyed open reads the schema to check its key: the file is refused there.
      EXPECT_EQ(SQLITE_CORRUPT, m_nOpenResult);
      EXPECT_EQ(nullptr, m_pDb);
      EXPECT_EQ(nDefaultBefore, sqlite3mc_config(nullptr, "default:cipher", -1));
      continue;
    }
    ASSERT_EQ(SQLITE_OK, m_nOpenResult);
    const int nCipherBefore = sqlite3mc_config(m_pDb, "cipher", -1);
    Movrel::CTbClientLog client;
    logdb_test::LogCapture log;
    const bool bReady = client.CreateDBTable(m_pDb, nullptr);
    EXPECT_EQ(c.eOutcome == kNeverRuns, bReady);
    const char* const szWhy = c.eOutcome == kNotATable    ? "ClientLog is a view"
                              : c.eOutcome == kLeftUnused ? "ClientLog gives its column szX the default"
                                                          : "unsafe use of sqlite3mc_config()";
    if (!bReady) {
      ASSERT_EQ(1u, log.size());
      EXPECT_EQ(74, log.lines()[0].line);
      EXPECT_NE(std::string::npos, log.lines()[0].message.find(szWhy)) << log.lines()[0].message;
    }
    log.clear();
    Movrel::ClientLogInfo r = MakeRecord(30, 1);
    EXPECT_EQ(c.eOutcome == kNeverRuns ? 0 : -2, client.AddClientLogInfo(&r));
    if (c.eOutcome == kLeftUnused) {
      ASSERT_EQ(1u, log.size());
      EXPECT_EQ(124, log.lines()[0].line);
      EXPECT_NE(std::string::npos, log.lines()[0].message.find(szWhy)) << log.lines()[0].message;
    }
    const Movrel::LogCodeMap codes = AllCodes();
    int n = -7;
    EXPECT_EQ(0, client.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &n));
    EXPECT_EQ(bReady ? (c.eOutcome == kNeverRuns ? 1 : 0) : -7, n);
    client.DeleteClientLogInfo(100);
    EXPECT_EQ(nDefaultBefore, sqlite3mc_config(nullptr, "default:cipher", -1));
    EXPECT_EQ(nCipherBefore, sqlite3mc_config(m_pDb, "cipher", -1));
  }
  EXPECT_NE(CODEC_TYPE_AES128, sqlite3mc_config(nullptr, "default:cipher", -1));
}
#endif

}  // namespace
