// The statement texts the table layer composes from the schema description, compared byte for
// byte with the texts every store was created, checked, written and read with.
#include "tables/LogSchema.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tables/ClientLogPrintLog.h"
#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::MakeRecord;

// The texts as they stand, with %s for the table name.
const char kClientLogVerify[] =
    "SELECT nID, szUserName, nOperTime, nLogType, nDecrInfo, szDevID, szDevName,nDevType, szChnlID, szChnlName, "
    "szNote FROM %s WHERE 1 = 2;";
// The text columns szLogType, szDecrInfo and szDevType are created here but not named in the check
// text above. The missing blank before szChnlID and the blank after the semicolon count too,
// because the strings are compared whole.
const char kClientLogCreate[] =
    "CREATE TABLE %s(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, "
    "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
    "nDevType INT, szDevType varchar(64),szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256)); ";
// WHERE 1 = 2 matches no row, so no entry is returned, yet SQLite refuses to prepare the statement
// when the table or one of the named columns is absent.
const char kDevLogVerify[] =
    "SELECT nID, szUserName, nOperTime, nLogType, szDecrInfo, szDevID, szDevName,nDevType, szChnlID, szChnlName, "
    "szNote FROM %s WHERE 1 = 2;";
// Unlike ClientLog, this table has no nDecrInfo code, just the text in szDecrInfo. Its eleven
// columns are the eleven the check text names, in the same order.
const char kDevLogCreate[] =
    "CREATE TABLE %s(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, "
    "szDecrInfo varchar(256), szDevID varchar(32), szDevName varchar(256), nDevType INT, szChnlID varchar(32), "
    "szChnlName varchar(256), szNote varchar(256)); ";

TEST(LogSchema, CreateAndCheckTextsAreTheStoredOnes) {
  struct Case {
    const Movrel::LogTable* pTable;
    const char* szVerify;
    const char* szCreate;
  };
  const Case cases[] = {
      {&Movrel::kClientLogTable, kClientLogVerify, kClientLogCreate},
      {&Movrel::kDevLogTable, kDevLogVerify, kDevLogCreate},
      {&Movrel::kLogTypeTable, "SELECT nID, szLogType FROM %s WHERE 1 = 2;",
       "CREATE TABLE %s(nID BIGINT not null primary key, szLogType varchar(256)); "},
      {&Movrel::kDecrInfoTable, "SELECT nID, szDecrInfo FROM %s WHERE 1 = 2;",
       "CREATE TABLE %s(nID BIGINT not null primary key, szDecrInfo varchar(256)); "},
      {&Movrel::kDevTypeTable, "SELECT nID, szDevType FROM %s WHERE 1 = 2;",
       "CREATE TABLE %s(nID BIGINT not null primary key, szDevType varchar(256)); "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.szVerify, Movrel::LogSchema::VerifyFormat(*c.pTable)) << c.pTable->szName;
    EXPECT_EQ(c.szCreate, Movrel::LogSchema::CreateFormat(*c.pTable)) << c.pTable->szName;
  }
  EXPECT_STREQ("SELECT 1 FROM %s WHERE 1 = 2 ", Movrel::kTableProbeFormat);
  EXPECT_STREQ("DELETE FROM %s WHERE nOperTime <= %lld", Movrel::kClientLogDeleteFormat);
  // The listing and count end in the code list; the keyword condition follows it when given.
  EXPECT_EQ("SELECT * FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s",
            std::string(Movrel::kClientLogListFormat));
  EXPECT_EQ("SELECT count(*) FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s",
            std::string(Movrel::kClientLogCountFormat));
  // In SQLite the first number after limit is the offset and the second the row count, so limit
  // 2,3 skips two entries and returns at most three.
  EXPECT_EQ("SELECT * FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s limit %d,%d",
            std::string(Movrel::kClientLogPageFormat));
  EXPECT_EQ(
      "nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, szDevName, nDevType, "
      "szDevType, szChnlID, szChnlName, szNote",
      Movrel::LogSchema::ColumnList(Movrel::kClientLogTable))
      << "the record's fields, in the record's order";
  EXPECT_STREQ("TbClientLog", Movrel::kClientLogPrintFile);
  EXPECT_STREQ("sqlite3_exec ERROR error msg = %s", Movrel::kClientLogPrintFormat);
  EXPECT_EQ(6, Movrel::kClientLogPrintLevel);
  EXPECT_EQ(74, Movrel::kClientLogLineCreate);
  EXPECT_EQ(124, Movrel::kClientLogLineInsert);
  EXPECT_EQ(156, Movrel::kClientLogLineDelete);
}

// Trace callback for sqlite3_trace_v2: the second argument is the vector handed over at
// registration, the third the statement that starts to run. sqlite3_sql gives the text with its ?
// marks unexpanded, which is why the expected INSERT below shows placeholders. push_back copies
// the text, so it outlives the statement.
int Collect(unsigned, void* pContext, void* pStmt, void*) {
  static_cast<std::vector<std::string>*>(pContext)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(pStmt)));
  return 0;
}

class StatementTextTest : public logdb_test::StoreTest {};
INSTANTIATE_TEST_SUITE_P(Store, StatementTextTest, ::testing::Values(nullptr), logdb_test::KeyName);

// What runs on the connection: each operation's statement, exactly.
TEST_P(StatementTextTest, OperationsRunTheStoredTexts) {
  std::vector<std::string> sql;
  sqlite3_trace_v2(m_pDb, SQLITE_TRACE_STMT, &Collect, &sql);
  MakeReady();
  const auto ran = [&sql](const std::string& text) {
    for (const std::string& s : sql) {
      if (s == text) return true;
    }
    return false;
  };
  char szText[1024];
  std::snprintf(szText, sizeof(szText), kClientLogCreate, "ClientLog");
  // SQLite keeps a statement's text up to its semicolon; the blank after it is the next "statement".
  EXPECT_TRUE(ran(std::string(szText, std::string(szText).size() - 1))) << szText;
  std::snprintf(szText, sizeof(szText), kDevLogCreate, "DevLog");
  EXPECT_TRUE(ran(std::string(szText, std::string(szText).size() - 1))) << szText;
  EXPECT_TRUE(
      ran("INSERT INTO logtype(nID, szLogType) SELECT 1, 'system log' UNION ALL SELECT 2, 'operate log' "
          "UNION ALL SELECT 3, 'alarm log'"));
  std::string seed = "INSERT INTO decrinfo(nID, szDecrInfo) ";
  for (int i = 0; i < Movrel::DictSize(Movrel::kDecrInfoDict); ++i) {
    seed += std::string(i ? " UNION ALL " : "") + "SELECT " + std::to_string(Movrel::kDecrInfoDict[i].nID) + ", '" +
            Movrel::kDecrInfoDict[i].szText + "'";
  }
  EXPECT_TRUE(ran(seed)) << seed;

  sql.clear();
  Movrel::ClientLogInfo r = MakeRecord(10, 1);
  ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  EXPECT_EQ((std::vector<std::string>{
                "INSERT INTO ClientLog(nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, "
                "szDevID, szDevName, nDevType, szDevType, szChnlID, szChnlName, szNote) VALUES((SELECT CASE WHEN "
                "typeof(IFNULL(m, 0)) = 'integer' AND IFNULL(m, 0) BETWEEN -2147483649 AND 2147483646 THEN "
                "IFNULL(m, 0) + 1 ELSE abs((m IS NULL) * 0 - 9223372036854775807 - 1) END FROM (SELECT MAX(nID) AS "
                "m FROM ClientLog LIMIT 1)), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"}),
            sql);

  const Movrel::LogCodeMap codes = {{0, 1}, {1, 2}, {2, 18}};
  const std::string where = " WHERE nOperTime >= 1 AND nOperTime <= 50 AND nDecrInfo IN (1,2,18)";
  const std::string keyword =
      " AND nID IN (SELECT nID FROM ClientLog WHERE (szUserName || ',' || szDecrInfo || ',' || szDevName || ',' || "
      "szChnlName || ',' || szNote) LIKE '%' || ? || '%')";
  struct Case {
    const char* szName;
    bool bCount;
    const char* szKeyword;
    int nPageSize;
    std::string text;
  };
  const Case cases[] = {
      {"listing", false, nullptr, 0, "SELECT * FROM ClientLog" + where},
      {"page", false, nullptr, 3, "SELECT * FROM ClientLog" + where + " limit 2,3"},
      {"listing with keyword", false, "adm", 0, "SELECT * FROM ClientLog" + where + keyword},
      {"page with keyword", false, "adm", 3, "SELECT * FROM ClientLog" + where + keyword + " limit 2,3"},
      {"count", true, nullptr, 0, "SELECT count(*) FROM ClientLog" + where},
      {"count with keyword", true, "adm", 0, "SELECT count(*) FROM ClientLog" + where + keyword},
  };
  const std::string kIdRange = "SELECT (SELECT min(nID) FROM ClientLog), (SELECT max(nID) FROM ClientLog)";
  for (const Case& c : cases) {
    sql.clear();
    Movrel::ClientLogResultMap results;
    int n = 0;
    if (c.bCount) {
      m_client.GetClientLogInfoCount(1, 50, c.szKeyword, &codes, &n);
    } else {
      m_client.QueryClientLogInfo(1, 50, c.szKeyword, &codes, 2, c.nPageSize, &results);
    }
    for (auto& e : results) delete e.second;
    EXPECT_TRUE(ran(c.text)) << c.szName << ": " << c.text;
    EXPECT_EQ((std::vector<std::string>{kIdRange, c.text}), sql) << c.szName << ": the ids' range, then the text";
  }

  sql.clear();
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(100));
  EXPECT_EQ((std::vector<std::string>{"DELETE FROM ClientLog WHERE nOperTime <= 100"}), sql);
}

}  // namespace
