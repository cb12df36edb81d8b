// Insert and prune of the client log table.
#include <cstring>
#include <string>
#include <vector>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::Exec;
using logdb_test::MakeRecord;
using logdb_test::QueryInt;
using logdb_test::QueryTexts;

class ClientLogWriteTest : public logdb_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    MakeReady();
  }
  // The ids come back as texts but are sorted by the database as numbers, so 10 would follow 9.
  std::vector<std::string> Ids() { return QueryTexts(m_pDb, "SELECT nID FROM ClientLog ORDER BY nID"); }
  // Adds one entry with code 1; nId goes into the record only to show that the table ignores it. A
  // failed ASSERT leaves this helper, not the test that called it.
  void Add(long long nTime, int nId = 0) {
    Movrel::ClientLogInfo r = MakeRecord(nTime, 1);
    r.nID = nId;
    ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  }
};
LOGDB_PLAIN_AND_KEYED(ClientLogWriteTest);

TEST_P(ClientLogWriteTest, IdsGrowFromOneAndAreReusedAfterDeletes) {
  Add(10, 500);  // the record's own id has no effect
  Add(20);
  Add(30);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), Ids());
  Add(40);
  Add(50);
  // Times 10 to 40 lie below the bound and go; the row at 50 stays and keeps id 5, so the next
  // insert gets 6.
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(45));  // ids 1 to 4
  EXPECT_EQ((std::vector<std::string>{"5"}), Ids());
  Add(55);
  EXPECT_EQ((std::vector<std::string>{"5", "6"}), Ids()) << "the next id follows the largest one left";
  Add(60);
  Add(70);
  Add(80);
  Add(90);
  Add(100);
  // The remaining rows have times 50 to 100. The last one equals the bound, so the table is empty
  // only if that row is deleted too.
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(100));
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog")) << "the bound is inclusive";
  Add(110);
  EXPECT_EQ((std::vector<std::string>{"1"}), Ids()) << "an empty table starts at 1 again";
}

TEST_P(ClientLogWriteTest, DeletingTheNewestRowGivesItsIdOutAgain) {
  for (int i = 1; i <= 5; ++i) Add(i * 10);
  // Moves rows 1 to 4 out of reach of the prune at 50, so only the newest row goes. The largest id
  // left is then 4, and the next insert gets 5 again.
  Exec(m_pDb, "UPDATE ClientLog SET nOperTime = 1000 WHERE nID < 5");
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(50));  // removes row 5 only
  Add(60);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5"}), Ids());
}

TEST_P(ClientLogWriteTest, TextsAreStoredByteForByteAndNumbersWhole) {
  const char* szTricky = "O'B \"q\", a;b 100% C:\\p\\ _x_ ');DROP TABLE ClientLog;--";
  Movrel::ClientLogInfo r = MakeRecord(5000000000LL, 7, szTricky, szTricky);
  // MakeRecord takes only the user and the note, so the device name is set separately.
  vorn::VStr::strcpy_x(r.szDevName, sizeof(r.szDevName), szTricky);
  ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(std::vector<std::string>{szTricky}, QueryTexts(m_pDb, "SELECT szUserName FROM ClientLog"));
  EXPECT_EQ(std::vector<std::string>{szTricky}, QueryTexts(m_pDb, "SELECT szNote FROM ClientLog"));
  EXPECT_EQ(std::vector<std::string>{szTricky}, QueryTexts(m_pDb, "SELECT szDevName FROM ClientLog"));
  EXPECT_EQ(5000000000LL, QueryInt(m_pDb, "SELECT nOperTime FROM ClientLog"));
  // The table must still exist: the DROP TABLE inside the texts was stored as data and not run as
  // a statement.
  EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM sqlite_master WHERE name = 'ClientLog'"));
}

TEST_P(ClientLogWriteTest, FreshRecordWritesEmptyTextsNotNulls) {
  Movrel::ClientLogInfo r;
  ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  // In SQL a comparison with NULL is never true, so the row is counted only if every text is
  // really the empty string.
  EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog WHERE nID = 1 AND szUserName = '' AND nOperTime = 0 "
                               "AND nLogType = 0 AND szLogType = '' AND nDecrInfo = 0 AND szDecrInfo = '' AND "
                               "szDevID = '' AND szDevName = '' AND nDevType = 0 AND szDevType = '' AND "
                               "szChnlID = '' AND szChnlName = '' AND szNote = ''"));
}

TEST_P(ClientLogWriteTest, FullWidthTextsWithoutTerminatorAreCutToWidthMinusOne) {
  Movrel::ClientLogInfo r;
  // The fields are filled to their last byte, 64, 32 and 256 characters, so reading has to stop at
  // the field's width. One place is kept for the terminator, which leaves 63, 31 and 255.
  std::memset(r.szUserName, 'u', sizeof(r.szUserName));
  std::memset(r.szChnlID, 'c', sizeof(r.szChnlID));
  std::memset(r.szNote, 'n', sizeof(r.szNote));  // the last field: nothing of the record follows it
  ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(std::string(63, 'u'), QueryTexts(m_pDb, "SELECT szUserName FROM ClientLog").at(0));
  EXPECT_EQ(std::string(31, 'c'), QueryTexts(m_pDb, "SELECT szChnlID FROM ClientLog").at(0));
  EXPECT_EQ(std::string(255, 'n'), QueryTexts(m_pDb, "SELECT szNote FROM ClientLog").at(0));
}

TEST_P(ClientLogWriteTest, ExtremeTimesAreStoredUnchanged) {
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // a long long before the minus is applied. 2147483648 is the first value beyond a 32-bit int.
  const long long kTimes[] = {-9223372036854775807LL - 1, -1, 0, 2147483648LL, 9223372036854775807LL};
  for (long long t : kTimes) Add(t);
  EXPECT_EQ((std::vector<std::string>{"-9223372036854775808", "-1", "0", "2147483648", "9223372036854775807"}),
            QueryTexts(m_pDb, "SELECT nOperTime FROM ClientLog ORDER BY nID"));
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(9223372036854775807LL));
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
}

TEST_P(ClientLogWriteTest, RejectedArgumentsRunNothing) {
  logdb_test::LogCapture log;
  Add(10);
  EXPECT_EQ(-1, m_client.AddClientLogInfo(nullptr));
  EXPECT_EQ(-1, m_client.DeleteClientLogInfo(0));
  EXPECT_EQ(-1, m_client.DeleteClientLogInfo(-5));
  EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
  // Unlike 0 and -5, which are rejected with -1, 5 is a valid bound. It lies below the only row's
  // time of 10, so the delete succeeds without removing anything.
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(5)) << "no row matched";
  EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
  EXPECT_EQ(0u, log.size());
}

TEST_P(ClientLogWriteTest, SqlFailuresReturnMinusTwoWithOneLineEach) {
  Add(10);
  Exec(m_pDb, "DROP TABLE ClientLog");
  // The capture starts after the table is dropped, so it holds only the lines of the two failing
  // calls, in call order.
  logdb_test::LogCapture log;
  Movrel::ClientLogInfo r = MakeRecord(20, 1);
  EXPECT_EQ(-2, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(-2, m_client.DeleteClientLogInfo(100));
  const auto lines = log.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(124, lines[0].line);
  EXPECT_EQ(156, lines[1].line);
  EXPECT_EQ("Movrel::CTbClientLog::DeleteClientLogInfo", lines[1].function);
  EXPECT_NE(std::string::npos, lines[1].message.find("no such table")) << lines[1].message;
}

TEST_P(ClientLogWriteTest, DeleteThatDoesNotFitItsBufferNeverRuns) {
  // With a 221-character name the statement for time 12345 is cut to "... <= 1", which would
  // delete by the wrong time.
  const std::string name = "ClientLog" + std::string(212, 's');
  // WHERE 0 copies the columns but no rows.
  Exec(m_pDb, "CREATE TABLE " + name + " AS SELECT * FROM ClientLog WHERE 0");
  // The times are chosen so that either statement would show: the cut one, "<= 1", would delete
  // row 1, and the full one, "<= 12345", would delete both. Two rows left means neither ran.
  Exec(m_pDb, "INSERT INTO " + name + "(nID, nOperTime) VALUES(1, 1), (2, 5000)");
  Movrel::CTbClientLog table;
  table.CreateDBTable(m_pDb, std::string(212, 's').c_str());
  ASSERT_EQ(name, table.GetTableName());
  logdb_test::LogCapture log;
  EXPECT_EQ(-2, table.DeleteClientLogInfo(12345));
  EXPECT_EQ(2, QueryInt(m_pDb, "SELECT count(*) FROM " + name));
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(156, log.lines()[0].line);
  // Only one digit of the time fits beside this name, so 9 is not cut. It removes the row at time
  // 1 and leaves the one at 5000.
  EXPECT_EQ(0, table.DeleteClientLogInfo(9)) << "a time that fits still runs";
  EXPECT_EQ(1, QueryInt(m_pDb, "SELECT count(*) FROM " + name));
}

}  // namespace
