// Listing and counting of the client log table.
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::Exec;
using logdb_test::MakeRecord;
using Movrel::ClientLogResultMap;
using Movrel::LogCodeMap;

// The codes are the map's values and the keys only number them, so a code given twice stays in
// twice: {2, 2} becomes 0->2, 1->2.
LogCodeMap Codes(std::initializer_list<int> codes) {
  LogCodeMap m;
  int k = 0;
  for (int c : codes) m[k++] = c;
  return m;
}

// Codes 1 to 18 cover those of all six rows from SetUp, so a case that passes this map is decided
// by its other filters.
LogCodeMap AllCodes() {
  LogCodeMap m;
  for (int i = 1; i <= 18; ++i) m[i] = i;
  return m;
}

// Owns what a listing returns.
struct Results {
  ClientLogResultMap map;
  // The map holds plain pointers, so the records must be deleted here. This covers the records a
  // test puts into the map itself as well as the listed ones.
  ~Results() {
    for (auto& e : map) delete e.second;
  }
  // The map is walked in key order, so the ids come out in the order in which the listing numbered
  // its rows.
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const auto& e : map) ids.push_back(e.second->nID);
    return ids;
  }
};

class ClientLogQueryTest : public logdb_test::StoreTest {
 protected:
  // Rows 1..6:
  //   id time code user     note
  //   1  100  1    alice    ""
  //   2  200  2    bob      "door A,lobby"
  //   3  300  3    carol    "100% sure"
  //   4  300  13   dave     "it's \"fine\""
  //   5  400  14   ADMIN    "cam_1"
  //   6  5e9  1    erin     "late"
  void SetUp() override {
    StoreTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so this one has to stop by
    // itself before it uses the store.
    if (IsSkipped()) return;
    MakeReady();
    struct Row {
      long long nTime;
      int nCode;
      const char* szUser;
      const char* szNote;
    };
    const Row rows[] = {{100, 1, "alice", ""},         {200, 2, "bob", "door A,lobby"},
                        {300, 3, "carol", "100% sure"}, {300, 13, "dave", "it's \"fine\""},
                        {400, 14, "ADMIN", "cam_1"},    {5000000000LL, 1, "erin", "late"}};
    // The ids follow the order of insertion into an empty table, so the order of this array is
    // what makes the ids 1 to 6 that the tests expect.
    for (const Row& r : rows) {
      Movrel::ClientLogInfo rec = MakeRecord(r.nTime, r.nCode, r.szUser, r.szNote);
      ASSERT_EQ(0, m_client.AddClientLogInfo(&rec));
    }
  }

  // Lists into a fresh map and returns the ids. The checks inside are EXPECT because ASSERT needs
  // a function that returns void.
  std::vector<int> List(long long nStart, long long nEnd, const char* szKeyword, const LogCodeMap& codes,
                        int nOffset = 0, int nPageSize = 0) {
    Results res;
    EXPECT_EQ(0, m_client.QueryClientLogInfo(nStart, nEnd, szKeyword, &codes, nOffset, nPageSize, &res.map));
    int nKey = 0;
    for (const auto& e : res.map) EXPECT_EQ(nKey++, e.first) << "keys run from 0";
    return res.Ids();
  }
  int Count(long long nStart, long long nEnd, const char* szKeyword, const LogCodeMap& codes) {
    // Starts at a value no count can have, so a count that was never written shows up as -7 and is
    // not mistaken for 0.
    int n = -7;
    EXPECT_EQ(0, m_client.GetClientLogInfoCount(nStart, nEnd, szKeyword, &codes, &n));
    return n;
  }
};
LOGDB_PLAIN_AND_KEYED(ClientLogQueryTest);

TEST_P(ClientLogQueryTest, FilterCasesAndCountAgreeWithUnpagedListing) {
  const long long kAll = LLONG_MAX;
  struct Case {
    const char* szName;
    long long nStart, nEnd;
    const char* szKeyword;
    LogCodeMap codes;
    std::vector<int> ids;
  };
  // The combined case shows how the filters work together: times 250 to 450 with codes 13 and 14
  // leave rows 4 and 5, and "ca" then keeps only "cam_1". Row 3, carol, contains "ca" too but has
  // code 3. The comma case matches across the user name and the log text, which are searched as
  // one joined text.
  const Case cases[] = {
      {"everything", 1, kAll, nullptr, AllCodes(), {1, 2, 3, 4, 5, 6}},
      {"equal bounds", 300, 300, nullptr, AllCodes(), {3, 4}},
      {"bounds inclusive", 200, 400, nullptr, AllCodes(), {2, 3, 4, 5}},
      {"start after end", 400, 100, nullptr, AllCodes(), {}},
      {"beyond 32 bits", 4294967296LL, kAll, nullptr, AllCodes(), {6}},
      {"codes", 1, kAll, nullptr, Codes({13, 1}), {1, 4, 6}},
      {"code twice counts once", 1, kAll, nullptr, Codes({2, 2}), {2}},
      {"code nobody carries", 1, kAll, nullptr, Codes({17}), {}},
      {"empty keyword is no filter", 1, kAll, "", AllCodes(), {1, 2, 3, 4, 5, 6}},
      {"keyword in user", 1, kAll, "carol", AllCodes(), {3}},
      {"keyword ignores ASCII case", 1, kAll, "admin", AllCodes(), {5}},
      {"capital keyword", 1, kAll, "ALICE", AllCodes(), {1}},
      {"underscore is any character", 1, kAll, "cam_", AllCodes(), {5}},
      {"underscore wildcard", 1, kAll, "c_rol", AllCodes(), {3}},
      {"percent is any run", 1, kAll, "door%lobby", AllCodes(), {2}},
      {"quote matched as itself", 1, kAll, "it's \"f", AllCodes(), {4}},
      {"comma spans two columns", 1, kAll, "erin,user login", AllCodes(), {6}},
      {"keyword in device name", 1, kAll, "lobby nvr", AllCodes(), {1, 2, 3, 4, 5, 6}},
      {"keyword and codes and time", 250, 450, "ca", Codes({14, 13}), {5}},
      {"injection stays a pattern", 1, kAll, "' OR 1=1 --", AllCodes(), {}},
      {"no match", 1, kAll, "nobody", AllCodes(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ids, List(c.nStart, c.nEnd, c.szKeyword, c.codes)) << c.szName;
    // The count gets the same filter as the listing and must equal the number of expected ids, so
    // a filter changed for one of them alone fails here.
    EXPECT_EQ(static_cast<int>(c.ids.size()), Count(c.nStart, c.nEnd, c.szKeyword, c.codes)) << c.szName;
  }
}

TEST_P(ClientLogQueryTest, Paging) {
  const LogCodeMap all = AllCodes();
  struct Case {
    const char* szName;
    int nOffset, nPageSize;
    std::vector<int> ids;
  };
  // Page sizes 0 and -1 differ: 0 lists everything and drops the offset, while -1 has no upper
  // limit but still skips, so offset 3 leaves rows 4 to 6.
  const Case cases[] = {
      {"first page", 0, 2, {1, 2}},        {"second page", 2, 2, {3, 4}},
      {"last, short page", 4, 5, {5, 6}},  {"offset at end", 6, 2, {}},
      {"offset beyond", 100, 2, {}},       {"page 0 ignores offset", 4, 0, {1, 2, 3, 4, 5, 6}},
      {"negative page: rest", 3, -1, {4, 5, 6}}, {"negative offset is 0", -3, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ids, List(1, LLONG_MAX, nullptr, all, c.nOffset, c.nPageSize)) << c.szName;
  }
  // Rows 1, 2 and 3 all contain an "a" in either case, so skipping two matches and taking one
  // gives row 3.
  EXPECT_EQ((std::vector<int>{3}), List(1, LLONG_MAX, "a", all, 2, 1)) << "keyword, then the limit";
}

TEST_P(ClientLogQueryTest, ListedRecordsCarryEveryColumn) {
  Results res;
  // Only row 5 has code 14, so the map must hold exactly one record, at key 0.
  const LogCodeMap codes = Codes({14});
  ASSERT_EQ(0, m_client.QueryClientLogInfo(1, LLONG_MAX, nullptr, &codes, 0, 0, &res.map));
  ASSERT_EQ(1u, res.map.size());
  const Movrel::ClientLogInfo& r = *res.map.at(0);
  EXPECT_EQ(Movrel::MSG_CLIENT_LOG_INFO, r.GetType());
  // A listed record arrives with no reference counted, and Results deletes it directly.
  EXPECT_EQ(0, r.GetRefCount());
  EXPECT_EQ(5, r.nID);
  EXPECT_STREQ("ADMIN", r.szUserName);
  EXPECT_EQ(400, r.nOperTime);
  // SetUp passes only time, code, user and note; the remaining values expected here are those
  // MakeRecord fills in.
  EXPECT_EQ(2, r.nLogType);
  EXPECT_STREQ("operate log", r.szLogType);
  EXPECT_EQ(14, r.nDecrInfo);
  EXPECT_STREQ("user login", r.szDecrInfo);
  EXPECT_STREQ("DEV-0001", r.szDevID);
  EXPECT_STREQ("Lobby NVR", r.szDevName);
  EXPECT_EQ(2, r.nDevType);
  EXPECT_STREQ("nvr", r.szDevType);
  EXPECT_STREQ("CH-01", r.szChnlID);
  EXPECT_STREQ("Entrance", r.szChnlName);
  EXPECT_STREQ("cam_1", r.szNote);
}

TEST_P(ClientLogQueryTest, PagesGatherInOneMapAndNoEntryIsEverReplaced) {
  const LogCodeMap all = AllCodes();
  Results res;
  m_client.QueryClientLogInfo(1, LLONG_MAX, nullptr, &all, 0, 2, &res.map);
  // The first page took keys 0 and 1, so this one continues at 2 and the last key becomes 3.
  m_client.QueryClientLogInfo(1, LLONG_MAX, nullptr, &all, 2, 2, &res.map);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), res.Ids());
  EXPECT_EQ(3, res.map.rbegin()->first);

  // A caller's map with a gap: keys 0 and 10. New rows start after 10, never on a held key.
  Results gap;
  Movrel::ClientLogInfo* pMine0 = new Movrel::ClientLogInfo;
  Movrel::ClientLogInfo* pMine10 = new Movrel::ClientLogInfo;
  gap.map[0] = pMine0;
  gap.map[10] = pMine10;
  // The next key has to come from the last key, not from the size: with two entries held,
  // numbering by size would start at 2, inside the gap, instead of at 11.
  m_client.QueryClientLogInfo(1, LLONG_MAX, nullptr, &all, 0, 2, &gap.map);
  ASSERT_EQ(4u, gap.map.size());
  EXPECT_EQ(pMine0, gap.map.at(0));
  EXPECT_EQ(pMine10, gap.map.at(10));
  EXPECT_EQ(1, gap.map.at(11)->nID);
  EXPECT_EQ(2, gap.map.at(12)->nID);

  // A map whose last key is INT_MAX takes no more rows rather than wrap around.
  Results full;
  // A key after INT_MAX would overflow int. The placeholder record belongs to the map and is
  // deleted with it.
  full.map[INT_MAX] = new Movrel::ClientLogInfo;
  m_client.QueryClientLogInfo(1, LLONG_MAX, nullptr, &all, 0, 0, &full.map);
  EXPECT_EQ(1u, full.map.size());
}

TEST_P(ClientLogQueryTest, StatementsThatCannotRunSelectNothing) {
  Results res;
  int n = -7;
  // An empty code map selects nothing and counts 0.
  const LogCodeMap none;
  EXPECT_EQ(0, m_client.QueryClientLogInfo(1, LLONG_MAX, nullptr, &none, 0, 0, &res.map));
  EXPECT_TRUE(res.map.empty());
  EXPECT_EQ(0, m_client.GetClientLogInfoCount(1, LLONG_MAX, nullptr, &none, &n));
  EXPECT_EQ(0, n);

  // A code list longer than its buffer: nothing runs, the count is left alone.
  LogCodeMap many;
  // Sixty codes of seven digits make 420 digits before any separators. Code 1 comes last because
  // rows 1 and 6 carry it: if the whole list ran, they would be listed, and if a cut list ran, the
  // count would be 0 instead of staying -7.
  for (int i = 0; i < 60; ++i) many[i] = 1000000 + i;
  many[60] = 1;
  // The empty code map above set n to 0, so it is reset to make an untouched count visible again.
  n = -7;
  EXPECT_EQ(0, m_client.QueryClientLogInfo(1, LLONG_MAX, nullptr, &many, 0, 0, &res.map));
  EXPECT_TRUE(res.map.empty());
  EXPECT_EQ(0, m_client.GetClientLogInfoCount(1, LLONG_MAX, nullptr, &many, &n));
  EXPECT_EQ(-7, n);

  // A missing table: nothing listed, count untouched, nothing logged.
  logdb_test::LogCapture log;
  Exec(m_pDb, "DROP TABLE ClientLog");
  const LogCodeMap all = AllCodes();
  // A listing that cannot run still returns 0, so a caller cannot tell it from an empty result by
  // the return value.
  EXPECT_EQ(0, m_client.QueryClientLogInfo(1, LLONG_MAX, "x", &all, 0, 0, &res.map));
  EXPECT_TRUE(res.map.empty());
  EXPECT_EQ(0, m_client.GetClientLogInfoCount(1, LLONG_MAX, nullptr, &all, &n));
  EXPECT_EQ(-7, n);
  EXPECT_EQ(0u, log.size());
}

TEST_P(ClientLogQueryTest, RowsWrittenByOtherMeans) {
  // A NULL note never matches a keyword and lists as the empty text; a long note comes back cut.
  Exec(m_pDb, "INSERT INTO ClientLog(nID, szUserName, nOperTime, nDecrInfo, szDecrInfo, szDevName, szChnlName, szNote) "
              "VALUES(7, 'zed', 100, 1, '', '', '', NULL)");
  // SQLite does not enforce the declared length of a varchar, so all 300 characters are stored and
  // the cut happens only when the row is read into the record.
  Exec(m_pDb, "INSERT INTO ClientLog(nID, szUserName, nOperTime, nDecrInfo, szDecrInfo, szDevName, szChnlName, szNote) "
              "VALUES(8, 'yan', 100, 1, '', '', '', '" + std::string(300, 'n') + "')");
  const LogCodeMap all = AllCodes();
  // Row 7 is in the time range and its user is "zed", yet it is not found: joining a NULL note
  // makes the whole searched text NULL, and LIKE on NULL is not true.
  EXPECT_EQ((std::vector<int>{}), List(1, 150, "zed", all));
  EXPECT_EQ(0, Count(1, 150, "zed", all));
  EXPECT_EQ((std::vector<int>{1, 8}), List(1, 150, "", all)) << "a NULL row matches no keyword, not even ''";

  Results res;
  // A null keyword applies no text filter, unlike "", so row 7 is listed here. Rows 1, 7 and 8
  // share time 100 and get keys 0, 1 and 2.
  m_client.QueryClientLogInfo(100, 100, nullptr, &all, 0, 0, &res.map);
  ASSERT_EQ(3u, res.map.size());
  EXPECT_STREQ("", res.map.at(1)->szNote);
  // The INSERT above left this column out, so it is NULL as well and must also be read as an empty
  // text.
  EXPECT_STREQ("", res.map.at(1)->szLogType);
  EXPECT_EQ(std::string(255, 'n'), res.map.at(2)->szNote);
}

}  // namespace
