// The reader's questions asked straight of a store file: the bounds, order and paging of a pass, a
// question asked again while another pass of it is open, and the fields a tally pass hands on.
#include "tools/store/CStoreReader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"

namespace {

using logdb_tool::CStoreReader;
using logdb_tool::IRowCursor;
using logdb_tool::LogRow;
using logdb_tool::ReadFilter;
using logdb_tool::RowIds;
using logdb_tool::RowOrder;
using logdb_tool::RowPaging;

const char kClientLogSql[] =
    "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, "
    "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
    "nDevType INT, szDevType varchar(64),szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256));";

// Entries 1 to 6; ann wrote the odd ones, bob the even ones.
const char kSixEntriesSql[] =
    "INSERT INTO ClientLog VALUES(1, 'ann', 1000, 2, '', 5, '', 'D1', 'Lobby', 2, '', 'C1', 'Door', '');"
    "INSERT INTO ClientLog VALUES(2, 'bob', 1010, 2, '', 5, '', 'D1', 'Lobby', 2, '', 'C1', 'Door', '');"
    "INSERT INTO ClientLog VALUES(3, 'ann', 1020, 2, '', 5, '', 'D1', 'Lobby', 2, '', 'C1', 'Door', '');"
    "INSERT INTO ClientLog VALUES(4, 'bob', 1030, 2, '', 5, '', 'D1', 'Lobby', 2, '', 'C1', 'Door', '');"
    "INSERT INTO ClientLog VALUES(5, 'ann', 1040, 2, '', 5, '', 'D1', 'Lobby', 2, '', 'C1', 'Door', '');"
    "INSERT INTO ClientLog VALUES(6, 'bob', 1050, 2, '', 5, '', 'D1', 'Lobby', 2, '', 'C1', 'Door', '');";

class CStoreReaderTest : public ::testing::Test {
 protected:
  CStoreReaderTest() : m_noKey("LOGDB_KEY", nullptr), m_noKeyFile("LOGDB_KEY_FILE", nullptr) {}

  std::string StorePath() const { return m_dir.file("LogDB.db"); }

  // Runs SQL on the store file with plain SQLite, as another program would.
  void Sql(const std::string& sql) {
    sqlite3* pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &pDb));
    char* szErr = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, &szErr)) << (szErr ? szErr : "") << sql;
    sqlite3_free(szErr);
    sqlite3_close(pDb);
  }

  std::unique_ptr<CStoreReader> OpenStore() {
    std::unique_ptr<CStoreReader> pStore(new CStoreReader(StorePath()));
    pStore->Open();
    return pStore;
  }

  static ReadFilter UserFilter(const std::string& user) {
    ReadFilter filter;
    filter.users.push_back(user);
    return filter;
  }

  // The ids of a whole pass.
  static std::vector<int64_t> Ids(IRowCursor& rows) {
    std::vector<int64_t> ids;
    LogRow row;
    while (rows.Next(&row)) ids.push_back(row.nID);
    EXPECT_FALSE(rows.Failed());
    return ids;
  }

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey;
  logdb_test::ScopedEnv m_noKeyFile;
};

RowIds Bounds(bool bAfter, int64_t nAfter, bool bUpTo, int64_t nUpTo, bool bFrom, int64_t nFrom) {
  RowIds ids;
  ids.bAfter = bAfter;
  ids.nAfter = nAfter;
  ids.bUpTo = bUpTo;
  ids.nUpTo = nUpTo;
  ids.bFrom = bFrom;
  ids.nFrom = nFrom;
  return ids;
}

// The filter's values and the bounds are bound after one another: a pass that mixes them reads
// exactly the rows both select.
TEST_F(CStoreReaderTest, APassKeepsTheFilterTheIdBoundsTheOrderAndThePage) {
  Sql(std::string(kClientLogSql) + kSixEntriesSql);
  const std::unique_ptr<CStoreReader> pStore = OpenStore();
  struct Case {
    const char* szName;
    ReadFilter filter;
    RowOrder eOrder;
    RowIds ids;
    RowPaging paging;
    std::vector<int64_t> expected;
  };
  RowPaging none;
  RowPaging two;
  two.nLimit = 2;
  RowPaging skipOne;
  skipOne.nOffset = 1;
  RowPaging secondOfTwo;
  secondOfTwo.nLimit = 1;
  secondOfTwo.nOffset = 1;
  const std::vector<Case> cases = {
      {"everything", ReadFilter(), RowOrder::kOldestFirst, RowIds(), none, {1, 2, 3, 4, 5, 6}},
      {"newest first", ReadFilter(), RowOrder::kNewestFirst, RowIds(), none, {6, 5, 4, 3, 2, 1}},
      {"after an id", ReadFilter(), RowOrder::kOldestFirst, RowIds::After(4), none, {5, 6}},
      {"between two ids", ReadFilter(), RowOrder::kOldestFirst, Bounds(true, 1, true, 4, false, 0), none, {2, 3, 4}},
      {"from an id up to one",
       ReadFilter(),
       RowOrder::kOldestFirst,
       Bounds(false, 0, true, 5, true, 3),
       none,
       {3, 4, 5}},
      {"one user after an id", UserFilter("ann"), RowOrder::kOldestFirst, RowIds::After(1), none, {3, 5}},
      {"one user, all three bounds",
       UserFilter("BOB"),
       RowOrder::kOldestFirst,
       Bounds(true, 1, true, 5, true, 3),
       none,
       {4}},
      {"one user, newest first, a page", UserFilter("bob"), RowOrder::kNewestFirst, RowIds(), two, {6, 4}},
      {"an offset without a limit", ReadFilter(), RowOrder::kOldestFirst, RowIds::After(3), skipOne, {5, 6}},
      {"a page of bounded rows",
       UserFilter("ann"),
       RowOrder::kOldestFirst,
       Bounds(false, 0, true, 6, false, 0),
       secondOfTwo,
       {3}},
      {"nothing after the newest", ReadFilter(), RowOrder::kOldestFirst, RowIds::After(6), none, {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<IRowCursor> pRows = pStore->Rows(c.filter, c.eOrder, c.ids, c.paging);
    EXPECT_EQ(c.expected, Ids(*pRows)) << c.szName;
  }
}

// A question asked again reuses its statement: a second pass of it opened while the first is
// still reading must not take the first one's place, and each reads its own bounds.
TEST_F(CStoreReaderTest, TwoOpenPassesOfOneQuestionReadApart) {
  Sql(std::string(kClientLogSql) + kSixEntriesSql);
  const std::unique_ptr<CStoreReader> pStore = OpenStore();
  std::unique_ptr<IRowCursor> pFirst = pStore->Rows(ReadFilter(), RowOrder::kOldestFirst, RowIds::After(0), {});
  LogRow row;
  ASSERT_TRUE(pFirst->Next(&row));
  EXPECT_EQ(1, row.nID);
  {
    std::unique_ptr<IRowCursor> pSecond = pStore->Rows(ReadFilter(), RowOrder::kOldestFirst, RowIds::After(4), {});
    EXPECT_EQ((std::vector<int64_t>{5, 6}), Ids(*pSecond));
  }
  EXPECT_EQ((std::vector<int64_t>{2, 3, 4, 5, 6}), Ids(*pFirst));
  pFirst.reset();
  // Both statements went back; the question asked a third time still binds its own bound.
  std::unique_ptr<IRowCursor> pThird = pStore->Rows(ReadFilter(), RowOrder::kOldestFirst, RowIds::After(2), {});
  EXPECT_EQ((std::vector<int64_t>{3, 4, 5, 6}), Ids(*pThird));
}

// Follow and forward ask the same questions at every poll: each answer is of the store as it is
// then, not of the moment the statement was first used.
TEST_F(CStoreReaderTest, AQuestionAskedAgainSeesWhatWasWrittenMeanwhile) {
  Sql(std::string(kClientLogSql) + kSixEntriesSql);
  const std::unique_ptr<CStoreReader> pStore = OpenStore();
  EXPECT_EQ(6, pStore->NewestId());
  {
    std::unique_ptr<IRowCursor> pRows = pStore->Rows(ReadFilter(), RowOrder::kOldestFirst, RowIds::After(5), {});
    EXPECT_EQ((std::vector<int64_t>{6}), Ids(*pRows));
  }
  Sql("INSERT INTO ClientLog VALUES(7, 'ann', 1060, 2, '', 5, '', 'D1', 'Lobby', 2, '', 'C1', 'Door', '');");
  EXPECT_EQ(7, pStore->NewestId());
  std::unique_ptr<IRowCursor> pRows = pStore->Rows(ReadFilter(), RowOrder::kOldestFirst, RowIds::After(5), {});
  EXPECT_EQ((std::vector<int64_t>{6, 7}), Ids(*pRows));
}

TEST_F(CStoreReaderTest, TheOldestOfTheNewestKeepsTheFilterAndTheBounds) {
  Sql(std::string(kClientLogSql) + kSixEntriesSql);
  const std::unique_ptr<CStoreReader> pStore = OpenStore();
  struct Case {
    const char* szName;
    ReadFilter filter;
    RowIds ids;
    long long nCount;
    bool bFound;
    int64_t nId;
  };
  const std::vector<Case> cases = {
      {"the newest two", ReadFilter(), RowIds(), 2, true, 5},
      {"more than there are", ReadFilter(), RowIds(), 10, false, 0},
      {"exactly as many as there are", ReadFilter(), RowIds(), 6, true, 1},
      {"one user's newest two", UserFilter("ann"), RowIds(), 2, true, 3},
      {"the newest two up to an id", ReadFilter(), Bounds(false, 0, true, 4, false, 0), 2, true, 3},
      {"one user's newest after an id", UserFilter("bob"), RowIds::After(3), 2, true, 4},
      {"none selected", UserFilter("carl"), RowIds(), 2, false, 0},
  };
  for (const Case& c : cases) {
    int64_t nId = 0;
    EXPECT_EQ(c.bFound, pStore->OldestOfNewest(c.filter, c.ids, c.nCount, &nId)) << c.szName;
    EXPECT_EQ(c.nId, nId) << c.szName;
  }
}

// What stats and the report count a device or channel by: its name, else its id; a note only for
// a login.
TEST_F(CStoreReaderTest, ATallyPassHandsOnTheCountedFields) {
  Sql(std::string(kClientLogSql) +
      "INSERT INTO ClientLog VALUES(1, 'ann', 1000, 2, '', 1, '', 'D1', 'Lobby', 2, '', 'C1', 'Door', 'ws-7');"
      "INSERT INTO ClientLog VALUES(2, NULL, 1010, 3, '', 13, '', 'D2', '', 2, '', 'C2', NULL, 'lost');"
      "INSERT INTO ClientLog VALUES(3, 'bob', 1020, 2, '', 2, '', 'D3', NULL, 2, '', 'C3', '', 'bye');");
  const std::unique_ptr<CStoreReader> pStore = OpenStore();
  struct Sink : logdb_tool::IEntrySink {
    void Add(const LogRow& row) override { rows.push_back(row); }
    std::vector<LogRow> rows;
  } sink;
  pStore->Tally(ReadFilter(), logdb_tool::TallyFields::kCountsChannelsNotes, sink, "the test");
  ASSERT_EQ(3u, sink.rows.size());
  struct Case {
    const char* szName;
    int64_t nID;
    const char* szUser;
    int64_t nDecrInfo;
    const char* szDevice;
    const char* szChannel;
    const char* szNote;
  };
  const Case cases[] = {
      {"a login with names", 1, "ann", 1, "Lobby", "Door", "ws-7"},
      {"an alarm without names", 2, "", 13, "D2", "C2", ""},
      {"a logout without names", 3, "bob", 2, "D3", "C3", ""},
  };
  for (size_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    const LogRow& row = sink.rows[i];
    EXPECT_EQ(c.nID, row.nID) << c.szName;
    EXPECT_EQ(c.szUser, row.user) << c.szName;
    EXPECT_EQ(c.nDecrInfo, row.nDecrInfo) << c.szName;
    EXPECT_EQ(c.szDevice, row.devName.empty() ? row.devId : row.devName) << c.szName;
    EXPECT_EQ(c.szChannel, row.chnlName.empty() ? row.chnlId : row.chnlName) << c.szName;
    EXPECT_EQ(c.szNote, row.note) << c.szName;
  }
}

}  // namespace
