// Making the tables ready: creation, seeding, existing and damaged tables.
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::Exec;
using logdb_test::QueryInt;
using logdb_test::QueryTexts;

class TableBaseTest : public logdb_test::StoreTest {};
LOGDB_PLAIN_AND_KEYED(TableBaseTest);

// Collects the statements the connection runs. SQLite traces only statements that compile, so a
// verify statement or probe that finds no table leaves no trace.
int TraceStatement(unsigned, void* pContext, void* pStmt, void*) {
  auto* pOut = static_cast<std::vector<std::string>*>(pContext);
  // For this trace event the third argument is the prepared statement, and sqlite3_sql gives the
  // text it was compiled from.
  const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(pStmt));
  // The schema gate reads a table's columns and indexes through pragmas; they are part of its check.
  if (sql.rfind("PRAGMA ", 0) != 0) pOut->push_back(sql);
  return 0;
}

std::string Kind(const std::string& sql) {
  if (sql.rfind("SELECT type, sql FROM main.sqlite_master ", 0) == 0) return "lookup";
  // The schema gate's check of an existing ClientLog beside its pragmas: its declaration.
  if (sql.rfind("SELECT sql FROM main.sqlite_master ", 0) == 0) return "check";
  if (sql.rfind("SAVEPOINT", 0) == 0) return "savepoint";
  if (sql.rfind("RELEASE", 0) == 0) return "release";
  if (sql.rfind("ROLLBACK TO", 0) == 0) return "rollback to";
  if (sql.rfind("SELECT 1 FROM", 0) == 0) return "probe";
  if (sql.rfind("SELECT", 0) == 0) return "verify";
  if (sql.rfind("CREATE", 0) == 0) return "create";
  if (sql.rfind("INSERT", 0) == 0) return "seed";
  return sql;
}

TEST_P(TableBaseTest, NewFileCreatesAndSeedsInOrderThenASecondOpenOnlyVerifies) {
  logdb_test::LogCapture log;
  std::vector<std::string> sql;
  sqlite3_trace_v2(m_pDb, SQLITE_TRACE_STMT, &TraceStatement, &sql);

  ASSERT_TRUE(m_client.CreateDBTable(m_pDb, nullptr));
  std::vector<std::string> kinds;
  for (const auto& s : sql) kinds.push_back(Kind(s));
  // Each table's name is looked up in the schema before any statement names it; a dictionary is
  // created and seeded in one transaction.
  const std::vector<std::string> expected = {"lookup", "create",                                   // ClientLog
                                             "lookup", "savepoint", "create", "seed", "release",   // logtype
                                             "lookup", "savepoint", "create", "seed", "release",   // decrinfo
                                             "lookup", "savepoint", "create", "seed", "release"};  // devtype
  EXPECT_EQ(expected, kinds);
  EXPECT_NE(std::string::npos, sql[1].find("CREATE TABLE ClientLog(")) << sql[1];
  EXPECT_NE(std::string::npos, sql[14].find("CREATE TABLE devtype(")) << sql[14];
  sql.clear();
  ASSERT_TRUE(m_dev.CreateDBTable(m_pDb, nullptr));
  kinds.clear();
  for (const auto& s : sql) kinds.push_back(Kind(s));
  EXPECT_EQ((std::vector<std::string>{"lookup", "create"}), kinds);

  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
  EXPECT_EQ(3, QueryInt(m_pDb, "SELECT count(*) FROM logtype"));
  EXPECT_EQ(18, QueryInt(m_pDb, "SELECT count(*) FROM decrinfo"));
  EXPECT_EQ(23, QueryInt(m_pDb, "SELECT count(*) FROM devtype"));
  EXPECT_EQ("operate log", QueryTexts(m_pDb, "SELECT szLogType FROM logtype WHERE nID = 2").at(0));
  EXPECT_EQ("external alarm", QueryTexts(m_pDb, "SELECT szDecrInfo FROM decrinfo WHERE nID = 18").at(0));
  EXPECT_EQ(std::vector<std::string>{""}, QueryTexts(m_pDb, "SELECT szDevType FROM devtype WHERE nID = 0"));
  EXPECT_EQ(22, QueryInt(m_pDb,
                         "SELECT count(DISTINCT szDevType) FROM devtype WHERE nID <> 0 AND "
                         "length(szDevType) BETWEEN 1 AND 13 AND szDevType = lower(szDevType)"));
  EXPECT_EQ("0,1,2,3,4,5,6,7,10,13,14,17,18,21,22,23,24,25,26,29,30,31,32",
            QueryTexts(m_pDb, "SELECT group_concat(nID) FROM (SELECT nID FROM devtype ORDER BY nID)").at(0));

  // Opened again, on a new connection: only verify statements and the reads that check the
  // existing ClientLog run, and nothing is added.
  sqlite3_close(m_pDb);
  m_pDb = logdb_test::OpenStore(m_path);
  sql.clear();
  sqlite3_trace_v2(m_pDb, SQLITE_TRACE_STMT, &TraceStatement, &sql);
  Movrel::CTbClientLog client2;
  Movrel::CTbDevLog dev2;
  ASSERT_TRUE(client2.CreateDBTable(m_pDb, nullptr));
  kinds.clear();
  for (const auto& s : sql) kinds.push_back(Kind(s));
  EXPECT_EQ((std::vector<std::string>{"lookup", "verify", "lookup", "check",  // ClientLog, then its gate
                                      "lookup", "verify", "lookup", "verify", "lookup", "verify"}),
            kinds);
  sql.clear();
  ASSERT_TRUE(dev2.CreateDBTable(m_pDb, nullptr));
  ASSERT_EQ(2u, sql.size());
  EXPECT_EQ("lookup", Kind(sql[0]));
  EXPECT_EQ("verify", Kind(sql[1]));
  EXPECT_EQ(18, QueryInt(m_pDb, "SELECT count(*) FROM decrinfo"));
  EXPECT_EQ(0u, log.size());
}

TEST_P(TableBaseTest, ExistingTablesAreUsedAsTheyAre) {
  // A ClientLog without szNote, and a logtype with a single row of its own.
  Exec(m_pDb,
       "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, "
       "nLogType INT, szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), "
       "szDevName varchar(256), nDevType INT, szDevType varchar(64), szChnlID varchar(32), szChnlName varchar(256))");
  Exec(m_pDb, "CREATE TABLE logtype(nID BIGINT not null primary key, szLogType varchar(256))");
  // Id 9 is not one of the seeded rows; the count of 1 checked below shows that the three standard
  // rows were not added beside it.
  Exec(m_pDb, "INSERT INTO logtype VALUES(9, 'mine')");
  Exec(m_pDb, "CREATE TABLE decrinfo(nID BIGINT not null primary key, szDecrInfo varchar(256))");
  logdb_test::LogCapture log;

  EXPECT_TRUE(m_client.CreateDBTable(m_pDb, nullptr)) << "a table lacking a column counts as ready";
  EXPECT_EQ(0u, log.size());
  // The table was declared above with 13 columns; a fourteenth would mean that szNote had been
  // added to it.
  EXPECT_EQ(13u, QueryTexts(m_pDb, "PRAGMA table_info(ClientLog)").size());
  EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM logtype"));
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM decrinfo")) << "an existing empty dictionary stays empty";
  // Presence is decided table by table: devtype was missing, so it is created and seeded although
  // the other two dictionaries were left alone.
  EXPECT_EQ(23, QueryInt(m_pDb, "SELECT count(*) FROM devtype"));

  // Its inserts fail with one line at 124; a delete still works.
  Movrel::ClientLogInfo rec = logdb_test::MakeRecord(10, 1);
  // Readiness does not look for missing columns, so the lack of szNote first shows when an insert
  // names it.
  EXPECT_EQ(-2, m_client.AddClientLogInfo(&rec));
  const auto lines = log.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("TbClientLog", lines[0].file);
  EXPECT_EQ(124, lines[0].line);
  EXPECT_EQ("Movrel::CTbClientLog::AddClientLogInfo", lines[0].function);
  EXPECT_EQ(6, lines[0].level);
  EXPECT_EQ("", lines[0].module);
  EXPECT_NE(std::string::npos, lines[0].message.find("sqlite3_exec ERROR error msg = "));
  EXPECT_NE(std::string::npos, lines[0].message.find("szNote")) << lines[0].message;
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(100));
}

// Refuses the seeding insert into the table named by pContext.
int DenyInsertInto(void* pContext, int nAction, const char* szTable, const char*, const char*, const char*) {
  // SQLite calls this while it compiles a statement, and a denial makes the compile fail. CREATE
  // TABLE also inserts, but into the schema table, whose name does not match, so the create passes
  // and the seeding is refused.
  return nAction == SQLITE_INSERT && szTable != nullptr && std::string(szTable) == static_cast<const char*>(pContext)
             ? SQLITE_DENY
             : SQLITE_OK;
}

// A dictionary is created and seeded in one transaction: a fault between its create and its seeding
// leaves no table, so the next open creates and seeds it instead of finding it empty for good.
TEST_P(TableBaseTest, FaultBetweenADictionarysCreateAndItsSeedingLeavesNoTable) {
  struct Case {
    const char* szTable;
    long long nRows;
  };
  const Case cases[] = {{"logtype", 3}, {"decrinfo", 18}, {"devtype", 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szTable);
    // Each dictionary gets a file of its own, so one fault cannot affect the next round.
    sqlite3* pDb = logdb_test::OpenStore(m_dir.file(std::string(c.szTable) + ".db"));
    ASSERT_NE(nullptr, pDb);
    // The cast is needed because SQLite takes a void pointer; the callback only reads the name.
    sqlite3_set_authorizer(pDb, &DenyInsertInto, const_cast<char*>(c.szTable));
    logdb_test::LogCapture log;
    Movrel::CTbClientLog client;
    EXPECT_TRUE(client.CreateDBTable(pDb, nullptr)) << "ClientLog's readiness does not depend on a dictionary";
    // The failed dictionary is not logged, and CreateDBTable still returns true, so a caller
    // cannot tell from either that it is missing.
    EXPECT_EQ(0u, log.size());
    // The authorizer has to go before the second open below, or the seeding would be refused
    // again.
    sqlite3_set_authorizer(pDb, nullptr, nullptr);
    EXPECT_EQ(0, QueryInt(pDb, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + c.szTable + "'"));
    // 1 means that no transaction is open. A savepoint taken outside a transaction starts one, so
    // a missing RELEASE would show as 0 here.
    EXPECT_EQ(1, sqlite3_get_autocommit(pDb)) << "a transaction was left open";
    for (const Case& other : cases) {
      // Compares addresses, which works because both references point into the same array.
      if (&other == &c) continue;
      EXPECT_EQ(other.nRows, QueryInt(pDb, std::string("SELECT count(*) FROM ") + other.szTable)) << other.szTable;
    }

    // The second object finds the two seeded dictionaries and creates the one that was rolled
    // back.
    Movrel::CTbClientLog again;
    EXPECT_TRUE(again.CreateDBTable(pDb, nullptr));
    EXPECT_EQ(c.nRows, QueryInt(pDb, std::string("SELECT count(*) FROM ") + c.szTable));
    for (const Case& other : cases) {
      EXPECT_EQ(other.nRows, QueryInt(pDb, std::string("SELECT count(*) FROM ") + other.szTable))
          << other.szTable << ": a dictionary that exists is not seeded again";
    }
    sqlite3_close(pDb);
  }
}

TEST_P(TableBaseTest, SuffixNamesTheLogTablesButNotTheDictionaries) {
  ASSERT_TRUE(m_client.CreateDBTable(m_pDb, "2024"));
  ASSERT_TRUE(m_dev.CreateDBTable(m_pDb, "2024"));
  EXPECT_STREQ("ClientLog2024", m_client.GetTableName());
  EXPECT_STREQ("DevLog2024", m_dev.GetTableName());
  Movrel::CTbClientLog other;
  ASSERT_TRUE(other.CreateDBTable(m_pDb, "2025"));
  // A second suffix in the same store gives a second log table beside ClientLog2024; the
  // dictionaries are shared by both.
  EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM sqlite_master WHERE name = 'ClientLog2025'"));
  // In LIKE the underscore stands for exactly one character, so the pattern would match
  // logtype2024 but does not match logtype itself.
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'logtype_%'"));
  EXPECT_EQ(3, QueryInt(m_pDb, "SELECT count(*) FROM logtype")) << "found present, not seeded again";
}

TEST_P(TableBaseTest, NullConnectionRunsNothing) {
  logdb_test::LogCapture log;
  EXPECT_FALSE(m_client.CreateDBTable(nullptr, nullptr));
  EXPECT_FALSE(m_dev.CreateDBTable(nullptr, nullptr));
  // A refused call leaves the object as it was, with an empty table name and no connection.
  EXPECT_STREQ("", m_client.GetTableName());
  EXPECT_EQ(nullptr, m_client.GetDB());
  EXPECT_FALSE(m_client.CreateDictTables(nullptr));
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM sqlite_master"));
  EXPECT_EQ(0u, log.size());
}

// The 200-character suffix must be refused before a statement runs; a name cut to fit would create
// the wrong table.
TEST_P(TableBaseTest, SuffixTooLongForTheStatementsRunsNothing) {
  logdb_test::LogCapture log;
  const std::string suffix(200, 'x');
  EXPECT_FALSE(m_client.CreateDBTable(m_pDb, suffix.c_str()));
  ASSERT_EQ(1u, log.size());
  // 74 is the line number reported when CreateDBTable fails for ClientLog, whether the cause is
  // the suffix, a bad file or a read-only store.
  EXPECT_EQ(74, log.lines()[0].line);
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'ClientLog%'"));
  EXPECT_FALSE(m_dev.CreateDBTable(m_pDb, suffix.c_str()));
  EXPECT_EQ(1u, log.size()) << "the device table does not log";
}

TEST(TableBase, FileThatIsNotADatabaseGivesFalseAndOneLine) {
  logdb_test::ScopedEnv noKey("LOGDB_KEY", nullptr);
  logdb_test::TempDir dir;
  std::ofstream(dir.file("junk.db")) << std::string(8192, 'j');
  // The open succeeds although the content is junk, so the error comes up in CreateDBTable, at the
  // first statement that reads the file.
  sqlite3* pDb = logdb_test::OpenStore(dir.file("junk.db"));
  ASSERT_NE(nullptr, pDb);
  logdb_test::LogCapture log;
  Movrel::CTbClientLog client;
  EXPECT_FALSE(client.CreateDBTable(pDb, nullptr));
  const auto lines = log.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(74, lines[0].line);
  EXPECT_EQ("Movrel::CTbClientLog::CreateDBTable", lines[0].function);
  EXPECT_NE(std::string::npos, lines[0].message.find("not a database")) << lines[0].message;
  Movrel::CTbDevLog dev;
  EXPECT_FALSE(dev.CreateDBTable(pDb, nullptr));
  EXPECT_EQ(1u, log.size());
  sqlite3_close(pDb);
}

TEST(TableBase, ReadOnlyStoreWithoutTablesFailsAndStillTriesTheDictionaries) {
  logdb_test::ScopedEnv noKey("LOGDB_KEY", nullptr);
  logdb_test::TempDir dir;
  const std::string path = dir.file("ro.db");
  {
    sqlite3* pDb = logdb_test::OpenStore(path);
    // One unrelated table makes this a valid database, so the lookup below works and the failure
    // comes from creating and not from reading.
    Exec(pDb, "CREATE TABLE other(x)");
    sqlite3_close(pDb);
  }
  sqlite3* pDb = nullptr;
  // Opened directly through SQLite and not with the opener, so the trace starts on a connection
  // without the opener's settings.
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr));
  std::vector<std::string> sql;
  sqlite3_trace_v2(pDb, SQLITE_TRACE_STMT, &TraceStatement, &sql);
  logdb_test::LogCapture log;
  Movrel::CTbClientLog client;
  EXPECT_FALSE(client.CreateDBTable(pDb, nullptr));
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(74, log.lines()[0].line);
  std::vector<std::string> kinds;
  for (const auto& s : sql) kinds.push_back(Kind(s));
  // The lookup and create of ClientLog and of each dictionary, whose transaction rolls back; no seeding.
  std::vector<std::string> expected = {"lookup", "create"};
  // Each create compiles, so it is traced, and then fails when it runs on the read-only
  // connection. ROLLBACK TO undoes the work but keeps the savepoint, so RELEASE must follow to end
  // the transaction. With the first two that makes 17 statements.
  for (int i = 0; i < 3; ++i) {
    expected.insert(expected.end(), {"lookup", "savepoint", "create", "rollback to", "release"});
  }
  EXPECT_EQ(expected, kinds);
  Movrel::CTbDevLog dev;
  EXPECT_FALSE(dev.CreateDBTable(pDb, nullptr));
  EXPECT_EQ(1u, log.size()) << "a failed DevLog creation writes nothing";
  sqlite3_close(pDb);
}

}  // namespace
