// The client log insert prepared once for many rows: the rows, ids and failures of AddClientLogInfo.
#include <cstring>
#include <string>
#include <vector>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::Exec;
using logdb_test::MakeRecord;
using logdb_test::QueryInt;
using logdb_test::QueryTexts;

// Every column of every row, with its storage class, in id order.
std::vector<std::string> Rows(sqlite3* pDb, const std::string& table) {
  std::string columns;
  for (const char* szColumn : {"nID", "szUserName", "nOperTime", "nLogType", "szLogType", "nDecrInfo", "szDecrInfo",
                               "szDevID", "szDevName", "nDevType", "szDevType", "szChnlID", "szChnlName", "szNote"}) {
    columns += std::string(columns.empty() ? "" : " || '|' || ") + "typeof(" + szColumn + ") || ':' || quote(" +
               szColumn + ")";
  }
  return QueryTexts(pDb, "SELECT " + columns + " FROM " + table + " ORDER BY nID");
}

// Records that reach every binding: tricky texts, full-width fields without a terminator, a fresh
// record, times beyond 32 bits, a record id that must have no effect.
std::vector<Movrel::ClientLogInfo> Records() {
  std::vector<Movrel::ClientLogInfo> records;
  const char* szTricky = "O'B \"q\", a;b 100% C:\\p\\ _x_ ');DROP TABLE ClientLog;--";
  records.push_back(MakeRecord(5000000000LL, 7, szTricky, szTricky));
  records.push_back(Movrel::ClientLogInfo());
  Movrel::ClientLogInfo full;
  for (auto* pField : {full.szUserName, full.szLogType, full.szDecrInfo, full.szDevType}) std::memset(pField, 'a', 64);
  for (auto* pField : {full.szDevID, full.szChnlID}) std::memset(pField, 'b', 32);
  for (auto* pField : {full.szDevName, full.szChnlName, full.szNote}) std::memset(pField, 'c', 256);
  full.nLogType = 3;
  full.nDecrInfo = 14;
  full.nDevType = -1;
  records.push_back(full);
  records.push_back(MakeRecord(-9223372036854775807LL - 1, 0, "", "min"));
  records.push_back(MakeRecord(9223372036854775807LL, 18, "operator1", "max"));
  Movrel::ClientLogInfo withId = MakeRecord(1700000000, 1, "admin", "own id");
  withId.nID = 500;
  records.push_back(withId);
  return records;
}

class PreparedInsertTest : public logdb_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    MakeReady();
  }
};
LOGDB_PLAIN_AND_KEYED(PreparedInsertTest);

TEST_P(PreparedInsertTest, WritesTheRowsAndIdsOfAddClientLogInfo) {
  Movrel::CTbClientLog bulk;
  ASSERT_TRUE(bulk.CreateDBTable(m_pDb, "Bulk"));
  const std::vector<Movrel::ClientLogInfo> records = Records();
  {
    Movrel::CTbClientLog::CPreparedInsert insert(&bulk);
    for (const Movrel::ClientLogInfo& r : records) {
      ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
      ASSERT_EQ(0, insert.Add(&r));
    }
  }
  const std::vector<std::string> rows = Rows(m_pDb, "ClientLog");
  ASSERT_EQ(records.size(), rows.size());
  EXPECT_EQ(rows, Rows(m_pDb, "ClientLogBulk"));
  EXPECT_EQ(
      "integer:1|text:'O''B \"q\", a;b 100% C:\\p\\ _x_ '');DROP TABLE ClientLog;--'|integer:5000000000|"
      "integer:2|text:'operate log'|integer:7|text:'user login'|text:'DEV-0001'|text:'Lobby NVR'|integer:2|"
      "text:'nvr'|text:'CH-01'|text:'Entrance'|text:'O''B \"q\", a;b 100% C:\\p\\ _x_ '');DROP TABLE ClientLog;--'",
      rows[0]);
  EXPECT_EQ(
      "integer:2|text:''|integer:0|integer:0|text:''|integer:0|text:''|text:''|text:''|integer:0|text:''|"
      "text:''|text:''|text:''",
      rows[1])
      << "a fresh record: empty texts, never NULL";
  EXPECT_EQ(1, QueryInt(m_pDb,
                        "SELECT count(*) FROM ClientLogBulk WHERE nID = 3 AND length(szUserName) = 63 AND "
                        "length(szDevID) = 31 AND length(szNote) = 255 AND nDevType = -1"))
      << "full-width fields are cut to width - 1";
  EXPECT_EQ(6, QueryInt(m_pDb, "SELECT nID FROM ClientLogBulk WHERE szNote = 'own id'"))
      << "the record's id is not used";
}

TEST_P(PreparedInsertTest, TheIdIsComputedForEachRowBesideOtherWriters) {
  Movrel::CTbClientLog::CPreparedInsert insert(&m_client);
  Movrel::ClientLogInfo r = MakeRecord(10, 1);
  ASSERT_EQ(0, insert.Add(&r));
  ASSERT_EQ(0, insert.Add(&r));
  ASSERT_EQ(0, m_client.AddClientLogInfo(&r));  // another writer between two rows
  ASSERT_EQ(0, insert.Add(&r));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}),
            QueryTexts(m_pDb, "SELECT nID FROM ClientLog ORDER BY nID"));
  // The newest rows deleted: their ids are given out again by the same prepared statement.
  Exec(m_pDb, "DELETE FROM ClientLog WHERE nID >= 3");
  ASSERT_EQ(0, insert.Add(&r));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), QueryTexts(m_pDb, "SELECT nID FROM ClientLog ORDER BY nID"));
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(10));
  ASSERT_EQ(0, insert.Add(&r));
  EXPECT_EQ((std::vector<std::string>{"1"}), QueryTexts(m_pDb, "SELECT nID FROM ClientLog"))
      << "an empty table starts at 1";
  // Inside one transaction, as a bulk writer uses it.
  Exec(m_pDb, "BEGIN IMMEDIATE");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, insert.Add(&r));
  Exec(m_pDb, "COMMIT");
  EXPECT_EQ(101, QueryInt(m_pDb, "SELECT max(nID) FROM ClientLog"));
  EXPECT_EQ(101, QueryInt(m_pDb, "SELECT count(DISTINCT nID) FROM ClientLog"));
}

TEST_P(PreparedInsertTest, ANullRecordIsRejectedWithoutALine) {
  Movrel::CTbClientLog::CPreparedInsert insert(&m_client);
  logdb_test::LogCapture log;
  EXPECT_EQ(-1, insert.Add(nullptr));
  EXPECT_EQ(0u, log.size());
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
}

// A row the store refuses: the same result and the same print-log line as AddClientLogInfo, and the
// prepared statement goes on writing once the cause is gone.
TEST_P(PreparedInsertTest, ARefusedRowReportsAsTheInsertDoes) {
  const char* const kColumns =
      "nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, szLogType "
      "varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), nDevType INT, "
      "szDevType varchar(64), szChnlID varchar(32), szChnlName varchar(256)";
  struct Case {
    const char* szName;
    const char* szSuffix;   // of the table the case writes to, ClientLog + suffix
    std::string create;     // made before the table object makes it ready; empty: the library's own table
    bool bLockedByOther;    // another connection holds the write lock while the row is refused
    bool bPrepares;         // whether the statement prepares at all
    const char* szMessage;  // in SQLite's text
    bool bTooLong = false;  // the refused row's note is longer than the connection takes
  };
  const Case kCases[] = {
      {"a text longer than the connection takes refuses the row", "Long", "", false, true, "too big", true},
      {"another connection holds the write lock", "Locked", "", true, true, "database is locked"},
      {"the table lacks a column: nothing prepares", "Lacking",
       std::string("CREATE TABLE ClientLogLacking(") + kColumns + ")", false, false, "szNote"},
  };
  sqlite3_busy_timeout(m_pDb, 0);  // a held lock refuses at once
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szName);
    const std::string table = std::string("ClientLog") + c.szSuffix;
    if (!c.create.empty()) Exec(m_pDb, c.create);
    Movrel::CTbClientLog tb;
    tb.CreateDBTable(m_pDb, c.szSuffix);
    ASSERT_EQ(table, tb.GetTableName());
    Movrel::CTbClientLog::CPreparedInsert insert(&tb);
    Movrel::ClientLogInfo good = MakeRecord(10, 1, "admin", "fine");
    if (c.bPrepares) {
      ASSERT_EQ(0, insert.Add(&good));  // prepared before the refusal
    }

    sqlite3* pOther = nullptr;
    if (c.bLockedByOther) {
      pOther = logdb_test::OpenStore(m_path);
      Exec(pOther, "BEGIN IMMEDIATE");
    }
    Movrel::ClientLogInfo refused = MakeRecord(20, 1, "admin", "refused");
    const int nLengthLimit = sqlite3_limit(m_pDb, SQLITE_LIMIT_LENGTH, -1);
    if (c.bTooLong) {
      std::memset(refused.szNote, 'x', sizeof(refused.szNote) - 1);
      sqlite3_limit(m_pDb, SQLITE_LIMIT_LENGTH, 200);
    }
    logdb_test::LogCapture log;
    EXPECT_EQ(-2, tb.AddClientLogInfo(&refused));
    EXPECT_EQ(-2, insert.Add(&refused));
    EXPECT_EQ(-2, insert.Add(&refused)) << "a second refusal reports again";
    const std::vector<logdb_test::LoggedLine> lines = log.lines();
    ASSERT_EQ(3u, lines.size());
    for (const logdb_test::LoggedLine& line : lines) {
      EXPECT_EQ("TbClientLog", line.file);
      EXPECT_EQ(124, line.line);
      EXPECT_EQ("Movrel::CTbClientLog::AddClientLogInfo", line.function);
      EXPECT_EQ(6, line.level);
      EXPECT_EQ(lines[0].message, line.message);
    }
    EXPECT_NE(std::string::npos, lines[0].message.find(c.szMessage)) << lines[0].message;
    if (pOther != nullptr) {
      Exec(pOther, "ROLLBACK");
      sqlite3_close(pOther);
    }
    sqlite3_limit(m_pDb, SQLITE_LIMIT_LENGTH, nLengthLimit);

    if (c.bPrepares) {
      Movrel::ClientLogInfo later = MakeRecord(30, 1, "admin", "fine");
      EXPECT_EQ(0, insert.Add(&later)) << "the statement writes again after a refusal";
      EXPECT_EQ((std::vector<std::string>{"1|fine", "2|fine"}),
                QueryTexts(m_pDb, "SELECT nID || '|' || szNote FROM " + table + " WHERE nID > 0 ORDER BY nID"));
    } else {
      EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM " + table));
    }
  }
}

}  // namespace
