// An existing ClientLog checked before it is used: the tables the library leaves unused (and that
// then lose nothing and take nothing), the ids the record can hold, columns added later, and the
// store check that names what is not as the library makes it.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::Exec;
using logdb_test::MakeRecord;
using logdb_test::QueryInt;
using logdb_test::QueryTexts;

// The library's fourteen columns, as a table definition begins.
const char kColumns[] =
    "nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, szLogType varchar(64), "
    "nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), nDevType INT, "
    "szDevType varchar(64), szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256)";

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

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& s : texts) {
    if (s.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string s;
  for (const std::string& t : texts) s += "\n  " + t;
  return s;
}

class ClientLogCheckTest : public logdb_test::StoreTest {
 protected:
  // Every value of every row, in id order: what a refused table must keep.
  std::vector<std::string> Rows(const std::string& table) {
    return QueryTexts(m_pDb,
                      "SELECT quote(nID) || '|' || quote(szUserName) || '|' || quote(nOperTime) || '|' || "
                      "quote(nDecrInfo) || '|' || quote(szNote) FROM " +
                          table + " ORDER BY nID");
  }
  // nRows entries at times 1..nRows, written around the table layer.
  void Fill(const std::string& table, int nRows) {
    Exec(m_pDb, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(nRows) +
                    ") INSERT INTO " + table +
                    "(nID, szUserName, nOperTime, nDecrInfo, szDecrInfo, szDevName, szChnlName, szNote) "
                    "SELECT i, 'old', i, 1, 'user login', 'dev', 'chnl', 'kept ' || i FROM n");
  }
  // Starts again on an empty store file.
  void Fresh() {
    TearDown();
    m_dir.RemoveTree(m_path);
    m_dir.RemoveTree(m_path + "-wal");
    m_dir.RemoveTree(m_path + "-shm");
    m_pDb = logdb_test::OpenStore(m_path);
  }
};
INSTANTIATE_TEST_SUITE_P(Store, ClientLogCheckTest, ::testing::Values(nullptr), logdb_test::KeyName);

// A table through which inserts could delete, drop or alter entries is left unused: every insert,
// by either writer, is refused once with a line of ours (never as busy, so nobody tries it
// again), a prune is refused, listing and count select nothing, and the 50 entries stay as they
// were.
TEST_P(ClientLogCheckTest, ConflictClausesAndViewsLoseAndAlterNothing) {
  struct Case {
    const char* szName;
    const char* szSuffix;
    std::string create;  // makes ClientLog + suffix, with its 50 entries in szFilled
    const char* szFilled;
    const char* szReason;             // in every line
    const char* szFillSql = nullptr;  // writes the 50 entries in place of Fill
  };
  const std::string key = "a table with a UNIQUE or PRIMARY KEY constraint that leaves out nID";
  const Case cases[] = {
      {"UNIQUE time ON CONFLICT REPLACE", "Replace",
       std::string("CREATE TABLE ClientLogReplace(") + kColumns + ", UNIQUE (nOperTime) ON CONFLICT REPLACE)",
       "ClientLogReplace", "ClientLogReplace is a table with a UNIQUE"},
      {"UNIQUE time ON CONFLICT IGNORE", "Ignore",
       std::string("CREATE TABLE ClientLogIgnore(") + kColumns + ", UNIQUE (nOperTime) ON CONFLICT IGNORE)",
       "ClientLogIgnore", "ClientLogIgnore is a table with a UNIQUE"},
      {"UNIQUE time ON CONFLICT FAIL", "Fail",
       std::string("CREATE TABLE ClientLogFail(") + kColumns + ", UNIQUE (nOperTime) ON CONFLICT FAIL)",
       "ClientLogFail", "ClientLogFail is a table with a UNIQUE"},
      {"UNIQUE time ON CONFLICT ABORT", "Abort",
       std::string("CREATE TABLE ClientLogAbort(") + kColumns + ", UNIQUE (nOperTime) ON CONFLICT ABORT)",
       "ClientLogAbort", "ClientLogAbort is a table with a UNIQUE"},
      {"a column of the file NOT NULL ON CONFLICT IGNORE without a default", "Dropped",
       std::string("CREATE TABLE ClientLogDropped(") + kColumns + ", szExtra NOT NULL ON CONFLICT IGNORE)",
       "ClientLogDropped", "has the column szExtra NOT NULL without a default",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) INSERT INTO "
       "ClientLogDropped(nID, szUserName, nOperTime, nDecrInfo, szDecrInfo, szDevName, szChnlName, szNote, szExtra) "
       "SELECT i, 'old', i, 1, 'user login', 'dev', 'chnl', 'kept ' || i, 'e' FROM n"},
      {"a unique index of the file on the time", "Index",
       std::string("CREATE TABLE ClientLogIndex(") + kColumns +
           "); CREATE UNIQUE INDEX ixIndex ON ClientLogIndex(nOperTime)",
       "ClientLogIndex", "ClientLogIndex is a table with a UNIQUE"},
      {"a view over a table of the file", "View",
       std::string("CREATE TABLE backing(") + kColumns + "); CREATE VIEW ClientLogView AS SELECT * FROM backing",
       "backing", "ClientLogView is a view, not a table in this file"},
  };
  const Movrel::LogCodeMap codes = AllCodes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    Exec(m_pDb, c.create);
    if (c.szFillSql != nullptr) {
      Exec(m_pDb, c.szFillSql);
    } else {
      Fill(c.szFilled, 50);
    }
    const std::vector<std::string> before = Rows(c.szFilled);
    ASSERT_EQ(50u, before.size());

    Movrel::CTbClientLog tb;
    logdb_test::LogCapture log;
    EXPECT_FALSE(tb.CreateDBTable(m_pDb, c.szSuffix));
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(74, log.lines()[0].line);
    EXPECT_NE(std::string::npos, log.lines()[0].message.find(c.szReason)) << log.lines()[0].message;
    EXPECT_NE(std::string::npos, log.lines()[0].message.find("; left unused")) << log.lines()[0].message;
    ASSERT_NE(nullptr, tb.GetRefusal());
    EXPECT_NE(std::string::npos, std::string(tb.GetRefusal()).find(c.szReason)) << tb.GetRefusal();
    log.clear();

    // Ten entries at the times of old ones, where a conflict clause would strike.
    for (int i = 1; i <= 10; ++i) {
      Movrel::ClientLogInfo r = MakeRecord(i, 1, "new", "new");
      EXPECT_EQ(-2, tb.AddClientLogInfo(&r));
    }
    // The worker's way: the failure comes back as -2 with the text, and the caller logs it once.
    Movrel::ClientLogInfo r = MakeRecord(5, 1, "new", "new");
    char szError[512];
    EXPECT_EQ(-2, tb.TryAddClientLogInfo(&r, false, szError, sizeof(szError)));
    EXPECT_NE(std::string::npos, std::string(szError).find(c.szReason)) << szError;
    Movrel::CTbClientLog::CPreparedInsert bulk(&tb);
    EXPECT_EQ(-2, bulk.Add(&r));
    auto lines = log.lines();
    ASSERT_EQ(11u, lines.size()) << "one line per refused insert";
    for (const auto& line : lines) {
      EXPECT_EQ(124, line.line);
      EXPECT_EQ("Movrel::CTbClientLog::AddClientLogInfo", line.function);
      EXPECT_NE(std::string::npos, line.message.find(c.szReason)) << line.message;
      EXPECT_NE(std::string::npos, line.message.find("entry not written")) << line.message;
    }
    log.clear();
    EXPECT_EQ(-2, tb.DeleteClientLogInfo(100));
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(156, log.lines()[0].line);
    EXPECT_NE(std::string::npos, log.lines()[0].message.find(c.szReason)) << log.lines()[0].message;

    Listed listed;
    EXPECT_EQ(0, tb.QueryClientLogInfo(1, INT64_MAX, nullptr, &codes, 0, 0, &listed.map));
    EXPECT_TRUE(listed.map.empty());
    int n = -7;
    EXPECT_EQ(0, tb.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &n));
    EXPECT_EQ(-7, n);
    EXPECT_EQ(before, Rows(c.szFilled)) << "an entry was lost or altered";

    std::vector<std::string> findings;
    EXPECT_FALSE(Movrel::CTbClientLog::CheckStore(m_pDb, c.szSuffix, &findings));
    EXPECT_TRUE(Contains(findings, c.szReason)) << Joined(findings);
  }
}

// What else leaves a table unused: expressions of the file that every insert would run, a foreign
// key with an action, a uniqueness without nID. Literal defaults, defaults on columns every insert
// names, conflict clauses that can never fire, foreign keys without an action, and names and texts
// that only read like keywords do not; nor do ids the record cannot hold, which are skipped per
// operation rather than refusing the table.
TEST_P(ClientLogCheckTest, IdsAndExpressionsTheTableLayerCannotFollow) {
  struct Case {
    const char* szName;
    const char* szDefinition;  // after the fourteen columns
    const char* szAfter;       // statements after the table is made, %s its name
    const char* szReason;      // null: the table is used
    int nSince = 0;            // the engine version the definition needs
  };
  const Case cases[] = {
      {"a default that is an expression", ", szExtra DEFAULT (randomblob(1000))", "",
       "gives its column szExtra the default randomblob(1000)"},
      {"a stored generated column", ", szExtra AS (upper(szNote)) STORED", "", "computes its column szExtra", 3031000},
      {"a virtual generated column", ", szExtra AS (length(szNote))", "", "computes its column szExtra", 3031000},
      {"a table CHECK", ", CHECK (nOperTime > 0)", "", "has a CHECK constraint"},
      {"a named column CHECK", ", szExtra TEXT CONSTRAINT c CHECK (szExtra <> 'x')", "", "has a CHECK constraint"},
      {"a foreign key that cascades", ", szExtra REFERENCES logtype(nID) ON DELETE CASCADE", "",
       "has a foreign key to logtype with the action ON UPDATE NO ACTION ON DELETE CASCADE"},
      {"a foreign key without an action", ", szExtra REFERENCES logtype(nID)", "", nullptr},
      {"a conflict clause that can never fire", ", szExtra NOT NULL ON CONFLICT IGNORE DEFAULT 'x'", "", nullptr},
      {"an index over an expression", "", "CREATE INDEX ix%s ON %s(lower(szNote))", "over an expression of the file"},
      {"a partial index", "", "CREATE INDEX ix%s ON %s(nOperTime) WHERE nOperTime > 5", "has the partial index"},
      {"literal defaults",
       ", szA DEFAULT 'x', szB DEFAULT -5, szC DEFAULT NULL, szD DEFAULT CURRENT_TIMESTAMP, szE DEFAULT x'00', "
       "szF DEFAULT 1.5e3, szG DEFAULT TRUE, szH DEFAULT 0x1F",
       "", nullptr},
      {"a name and a text that read CHECK and ON CONFLICT", ", \"check\" TEXT DEFAULT 'CHECK ON CONFLICT IGNORE'", "",
       nullptr},
      {"a unique index on other columns", "", "CREATE UNIQUE INDEX ix%s ON %s(szUserName, nOperTime)",
       "leaves out nID (the unique index"},
      {"a unique index that takes in nID", "", "CREATE UNIQUE INDEX ix%s ON %s(szUserName, nID)", nullptr},
      {"a plain index", "", "CREATE INDEX ix%s ON %s(nOperTime)", nullptr},
      {"an index with a built-in collation", "", "CREATE INDEX ix%s ON %s(szNote COLLATE NOCASE)", nullptr},
      {"the largest id leaves room for one more", "", "INSERT INTO %s(nID) VALUES(2147483646)", nullptr},
  };
  int nCase = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    const std::string suffix = "Case" + std::to_string(++nCase);
    if (sqlite3_libversion_number() < c.nSince) continue;  // the engine cannot make such a table
    const std::string table = "ClientLog" + suffix;
    Exec(m_pDb, "CREATE TABLE " + table + "(" + kColumns + c.szDefinition + ")");
    std::string after = c.szAfter;
    for (size_t at; (at = after.find("%s")) != std::string::npos;) after.replace(at, 2, table);
    if (!after.empty()) Exec(m_pDb, after);
    const std::vector<std::string> before = Rows(table);

    Movrel::CTbClientLog tb;
    logdb_test::LogCapture log;
    const bool bReady = tb.CreateDBTable(m_pDb, suffix.c_str());
    std::vector<std::string> findings;
    const bool bSound = Movrel::CTbClientLog::CheckStore(m_pDb, suffix.c_str(), &findings);
    Movrel::ClientLogInfo r = MakeRecord(30, 1, "new", "new");
    if (c.szReason == nullptr) {
      EXPECT_TRUE(bReady);
      EXPECT_EQ(nullptr, tb.GetRefusal());
      EXPECT_EQ(0u, log.size());
      EXPECT_TRUE(bSound) << Joined(findings);
      EXPECT_EQ(0, tb.AddClientLogInfo(&r));
      continue;
    }
    EXPECT_FALSE(bReady);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(74, log.lines()[0].line);
    EXPECT_NE(std::string::npos, log.lines()[0].message.find(c.szReason)) << log.lines()[0].message;
    EXPECT_FALSE(bSound);
    EXPECT_TRUE(Contains(findings, c.szReason)) << Joined(findings);
    EXPECT_EQ(-2, tb.AddClientLogInfo(&r));
    EXPECT_EQ(before, Rows(table));
  }
}

int CollectSql(unsigned, void* pContext, void* pStmt, void*) {
  static_cast<std::vector<std::string>*>(pContext)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(pStmt)));
  return 0;
}

// How the engine runs a statement: one line per step of its plan.
std::vector<std::string> Plan(sqlite3* pDb, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* p = nullptr;
  if (sqlite3_prepare_v2(pDb, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &p, nullptr) == SQLITE_OK) {
    while (sqlite3_step(p) == SQLITE_ROW) out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(p, 3)));
  }
  sqlite3_finalize(p);
  return out;
}

// The largest id bounds every insert; the insert reads it itself, by a look-up in nID's index, never
// by reading the table. The last id the record holds is given out, the one after it never: each
// insert past it is refused with its own line (by either writer, never as busy), the full table
// still lists, counts and prunes, and once a prune makes room the inserts go on by themselves.
TEST_P(ClientLogCheckTest, TheLargestIdIsLookedUpAndTheRecordsRangeHolds) {
  Exec(m_pDb, std::string("CREATE TABLE ClientLog(") + kColumns + ")");
  Fill("ClientLog", 3);
  Exec(m_pDb, "UPDATE ClientLog SET nID = 2147483646, nOperTime = 1 WHERE nID = 3");
  std::vector<std::string> sql;
  sqlite3_trace_v2(m_pDb, SQLITE_TRACE_STMT, &CollectSql, &sql);
  logdb_test::LogCapture log;
  ASSERT_TRUE(m_client.CreateDBTable(m_pDb, nullptr)) << "a table near the end of the ids is used";

  Movrel::ClientLogInfo r = MakeRecord(1, 1, "last", "last");
  EXPECT_EQ(0, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(2147483647, QueryInt(m_pDb, "SELECT max(nID) FROM ClientLog"));
  EXPECT_EQ(0u, log.size());
  r.nOperTime = 50;
  EXPECT_EQ(-2, m_client.AddClientLogInfo(&r));
  char szError[512];
  EXPECT_EQ(-2, m_client.TryAddClientLogInfo(&r, true, szError, sizeof(szError))) << "refused, never busy";
  Movrel::CTbClientLog::CPreparedInsert bulk(&m_client);
  EXPECT_EQ(-2, bulk.Add(&r));
  ASSERT_EQ(3u, log.size()) << "one line per refused entry";
  for (const auto& line : log.lines()) {
    EXPECT_EQ(124, line.line);
    EXPECT_NE(std::string::npos, line.message.find("largest nID is 2147483647, which leaves no room")) << line.message;
  }
  EXPECT_NE(std::string::npos, std::string(szError).find("leaves no room")) << szError;
  EXPECT_EQ(4, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog WHERE nID > 2147483647"));

  const Movrel::LogCodeMap codes = AllCodes();
  Listed listed;
  m_client.QueryClientLogInfo(1, INT64_MAX, nullptr, &codes, 0, 0, &listed.map);
  std::vector<int> ids;
  for (const auto& e : listed.map) ids.push_back(e.second->nID);
  EXPECT_EQ((std::vector<int>{1, 2, 2147483646, 2147483647}), ids);
  int n = -7;
  m_client.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &n);
  EXPECT_EQ(4, n);

  EXPECT_EQ(0, m_client.DeleteClientLogInfo(1));  // the three entries at time 1, the largest ids among them
  r.nOperTime = 60;
  EXPECT_EQ(0, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(3, QueryInt(m_pDb, "SELECT nID FROM ClientLog WHERE nOperTime = 60"));
  r.nOperTime = 70;
  EXPECT_EQ(0, bulk.Add(&r)) << "the prepared insert goes on by itself";
  EXPECT_EQ(4, QueryInt(m_pDb, "SELECT nID FROM ClientLog WHERE nOperTime = 70"));

  // Every insert that ran looked the largest id up in nID's index, within its own statement.
  int nInserts = 0;
  for (const std::string& s : sql) {
    if (s.rfind("INSERT INTO ClientLog(", 0) != 0) continue;
    ++nInserts;
    const std::vector<std::string> plan = Plan(m_pDb, s);
    ASSERT_FALSE(plan.empty()) << s;
    for (const std::string& step : plan) {
      EXPECT_TRUE(step.find("SCAN") == std::string::npos || step.find("ClientLog") == std::string::npos)
          << s << ": " << step;
    }
    EXPECT_TRUE(Contains(plan, "USING COVERING INDEX sqlite_autoindex_ClientLog_1")) << s << Joined(plan);
  }
  EXPECT_GE(nInserts, 4);
}

// Another writer of the same file takes the last id: the library's next insert is refused, never
// written at 2147483648, and writes again once that writer's row is gone.
TEST_P(ClientLogCheckTest, ASecondWriterNeverMakesTheLibraryWritePastTheRange) {
  MakeReady();
  Movrel::ClientLogInfo r = MakeRecord(10, 1);
  ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  sqlite3* pOther = logdb_test::OpenStore(m_path);
  ASSERT_NE(nullptr, pOther);
  Exec(pOther,
       "INSERT INTO ClientLog(nID, szUserName, nOperTime, nDecrInfo, szDecrInfo, szDevName, szChnlName, szNote) "
       "VALUES(2147483647, 'other', 20, 1, 'x', 'd', 'c', 'n')");
  logdb_test::LogCapture log;
  r.nOperTime = 30;
  EXPECT_EQ(-2, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(1u, log.size());
  EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog WHERE nID > 2147483647 OR nOperTime = 30"));
  Exec(pOther, "DELETE FROM ClientLog WHERE nID = 2147483647");
  sqlite3_close(pOther);
  EXPECT_EQ(0, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(2, QueryInt(m_pDb, "SELECT nID FROM ClientLog WHERE nOperTime = 30"));
}

// Rows another writer gave ids the record cannot hold (past its range, below it, a text): listing
// and count skip them alike and hand out every entry in range; nothing is listed wrapped into
// another id; a fractional id in range is listed and counted with its integer part; inserts wait
// for a prune to make room; the store check names every such id.
TEST_P(ClientLogCheckTest, AnIdBeyondTheRecordWrittenLaterIsNeverListedWrapped) {
  MakeReady();
  for (int i = 1; i <= 3; ++i) {
    Movrel::ClientLogInfo r = MakeRecord(i * 10, 1, "alice", "kept");
    ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  }
  Exec(m_pDb,
       "INSERT INTO ClientLog(nID, szUserName, nOperTime, nDecrInfo, szDecrInfo, szDevName, szChnlName, szNote) "
       "VALUES(4294967297, 'alice', 4, 1, 'x', 'd', 'c', 'wraps to 1'), (3000000000, 'alice', 5, 1, 'x', 'd', 'c', "
       "'past'), (-3000000000, 'alice', 6, 1, 'x', 'd', 'c', 'below'), (2.5, 'alice', 7, 1, 'x', 'd', 'c', 'half'), "
       "('abc', 'alice', 8, 1, 'x', 'd', 'c', 'text')");
  std::vector<std::string> findings;
  EXPECT_FALSE(Movrel::CTbClientLog::CheckStore(m_pDb, nullptr, &findings));
  EXPECT_TRUE(Contains(findings, "beyond the record's")) << Joined(findings);
  EXPECT_TRUE(Contains(findings, "not an integer")) << Joined(findings);
  EXPECT_TRUE(Contains(findings, "negative")) << Joined(findings);

  const Movrel::LogCodeMap codes = AllCodes();
  for (const char* szKeyword : {static_cast<const char*>(nullptr), "alice"}) {
    Listed listed;
    listed.map[7] = new Movrel::ClientLogInfo;  // a caller's entry stays
    EXPECT_EQ(0, m_client.QueryClientLogInfo(1, INT64_MAX, szKeyword, &codes, 0, 0, &listed.map));
    std::vector<std::string> notes;
    for (const auto& e : listed.map) notes.push_back(std::to_string(e.second->nID) + " " + e.second->szNote);
    std::sort(notes.begin(), notes.end());  // the scan's order is the engine's
    EXPECT_EQ((std::vector<std::string>{"0 ", "1 kept", "2 half", "2 kept", "3 kept"}), notes);
    int n = -7;
    EXPECT_EQ(0, m_client.GetClientLogInfoCount(1, INT64_MAX, szKeyword, &codes, &n));
    EXPECT_EQ(4, n) << "the count skips what the listing skips";
  }
  EXPECT_EQ(nullptr, m_client.GetRefusal()) << "the table stays in use";

  logdb_test::LogCapture log;
  Movrel::ClientLogInfo r = MakeRecord(90, 1);
  EXPECT_EQ(-2, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(1u, log.size());
  EXPECT_EQ(0, m_client.DeleteClientLogInfo(9));  // the foreign rows
  EXPECT_EQ(0, m_client.AddClientLogInfo(&r));
  EXPECT_EQ(4, QueryInt(m_pDb, "SELECT nID FROM ClientLog WHERE nOperTime = 90"));
  EXPECT_TRUE(Movrel::CTbClientLog::CheckStore(m_pDb, nullptr, nullptr));
}

// A store made as the library makes it, with a column added later: every entry is listed, as many
// as are counted, paged and searched alike, and new entries are written.
TEST_P(ClientLogCheckTest, ColumnAddedLaterListsWhatItCounts) {
  MakeReady();
  for (int i = 1; i <= 5; ++i) {
    Movrel::ClientLogInfo r = MakeRecord(i * 10, 1 + i % 2, i % 2 ? "alice" : "bob", "note");
    ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
  }
  Exec(m_pDb, "ALTER TABLE ClientLog ADD COLUMN szExtra");
  Movrel::CTbClientLog client;
  ASSERT_TRUE(client.CreateDBTable(m_pDb, nullptr));
  const Movrel::LogCodeMap codes = AllCodes();
  struct Case {
    const char* szName;
    const char* szKeyword;
    int nOffset, nPageSize;
    size_t nListed;
    int nCounted;  // the same filter without the page
  };
  const Case cases[] = {
      {"everything", nullptr, 0, 0, 5, 5},
      {"a page", nullptr, 1, 2, 2, 5},
      {"a keyword", "alice", 0, 0, 3, 3},
  };
  for (const Case& c : cases) {
    Listed listed;
    EXPECT_EQ(0, client.QueryClientLogInfo(1, INT64_MAX, c.szKeyword, &codes, c.nOffset, c.nPageSize, &listed.map));
    EXPECT_EQ(c.nListed, listed.map.size()) << c.szName;
    int n = -7;
    EXPECT_EQ(0, client.GetClientLogInfoCount(1, INT64_MAX, c.szKeyword, &codes, &n));
    EXPECT_EQ(c.nCounted, n) << c.szName;
  }
  Listed listed;
  client.QueryClientLogInfo(30, 30, nullptr, &codes, 0, 0, &listed.map);
  ASSERT_EQ(1u, listed.map.size());
  EXPECT_EQ(3, listed.map.begin()->second->nID);
  EXPECT_STREQ("alice", listed.map.begin()->second->szUserName);
  EXPECT_STREQ("Entrance", listed.map.begin()->second->szChnlName);
  Movrel::ClientLogInfo r = MakeRecord(60, 1);
  EXPECT_EQ(0, client.AddClientLogInfo(&r));
  EXPECT_TRUE(Movrel::CTbClientLog::CheckStore(m_pDb, nullptr, nullptr));
}

// The store check names every finding, in words a support engineer reads; a store the library
// made has none.
TEST_P(ClientLogCheckTest, StoreCheckNamesWhatIsNotAsTheLibraryMakesIt) {
  struct Case {
    const char* szName;
    const char* szDamage;  // run on a store the library made
    std::vector<const char*> findings;
    int nSince = 0;  // the engine version the damage needs
  };
  const Case cases[] = {
      {"as the library makes it", "", {}},
      {"an empty dictionary", "DELETE FROM decrinfo", {"dictionary decrinfo is empty"}},
      {"a missing dictionary", "DROP TABLE logtype", {"dictionary logtype is missing"}},
      {"a dictionary without its text column",
       "DROP TABLE devtype; CREATE TABLE devtype(nID)",
       {"dictionary devtype lacks its columns nID, szDevType"}},
      {"no ClientLog", "DROP TABLE ClientLog", {"ClientLog is missing"}},
      {"a ClientLog lacking a column",
       "ALTER TABLE ClientLog DROP COLUMN szNote",
       {"ClientLog lacks the record's column(s) szNote"},
       3035000},
      {"two findings at once",
       "DROP TABLE ClientLog; CREATE TABLE ClientLog(nID INTEGER PRIMARY KEY, szUserName, nOperTime, nLogType, "
       "szLogType, nDecrInfo, szDecrInfo, szDevID, szDevName, nDevType, szDevType, szChnlID, szChnlName, szNote, "
       "szExtra DEFAULT (random()), CHECK (nOperTime > 0)); DELETE FROM logtype",
       {"the default random()", "has a CHECK constraint", "dictionary logtype is empty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    if (sqlite3_libversion_number() < c.nSince) continue;
    Fresh();
    Movrel::CTbClientLog client;
    ASSERT_TRUE(client.CreateDBTable(m_pDb, nullptr));
    if (c.szDamage[0] != '\0') Exec(m_pDb, c.szDamage);
    std::vector<std::string> findings = {"kept"};
    EXPECT_EQ(c.findings.empty(), Movrel::CTbClientLog::CheckStore(m_pDb, nullptr, &findings));
    ASSERT_EQ(c.findings.size() + 1, findings.size()) << Joined(findings);
    EXPECT_EQ("kept", findings[0]) << "findings are appended";
    for (const char* szFinding : c.findings) EXPECT_TRUE(Contains(findings, szFinding)) << Joined(findings);
  }
}

}  // namespace
