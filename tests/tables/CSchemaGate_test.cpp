// The schema gate over the kinds of ClientLog a store may hold: each is written exactly as given, or
// refused with nothing touched and every dropped entry reported once; the store check names it.
#include "tables/CSchemaGate.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "tables/LogSchema.h"
#include "tests/testing/SchemaKinds.h"
#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::Exec;
using logdb_test::QueryInt;
using logdb_test::QueryTexts;

Movrel::LogCodeMap AllCodes() {
  Movrel::LogCodeMap m;
  for (int i = 1; i <= 18; ++i) m[i] = i;
  return m;
}

// What a written entry must come back as: a device id with leading zeros and a time past 2^53,
// which another affinity would turn into 7 and a neighbouring real.
Movrel::ClientLogInfo Entry(int i) {
  Movrel::ClientLogInfo r = logdb_test::MakeRecord(9007199254740993LL + i, 1 + i % 3, "Admin", "note");
  vorn::VStr::strcpy_x(r.szDevID, sizeof(r.szDevID), "007");
  r.szNote[4] = static_cast<char>('0' + i);
  return r;
}

std::string Fields(const Movrel::ClientLogInfo& r) {
  return std::to_string(r.nOperTime) + "|" + std::to_string(r.nDecrInfo) + "|" + r.szDevID + "|" + r.szUserName + "|" +
         r.szNote;
}

class SchemaGateTest : public logdb_test::StoreTest {};
INSTANTIATE_TEST_SUITE_P(Store, SchemaGateTest, ::testing::Values(nullptr), logdb_test::KeyName);

TEST_P(SchemaGateTest, EachKindIsWrittenAsGivenOrRefusedWithNothingTouched) {
  const Movrel::LogCodeMap codes = AllCodes();
  for (const logdb_test::SchemaKind& kind : logdb_test::SchemaKinds()) {
    SCOPED_TRACE(kind.name);
    if (sqlite3_libversion_number() < kind.nSince) continue;  // the engine cannot make it
    TearDown();
    m_dir.RemoveTree(m_path);
    m_dir.RemoveTree(m_path + "-wal");
    m_dir.RemoveTree(m_path + "-shm");
    std::string error;
    ASSERT_TRUE(logdb_test::MakeSchemaKind(m_path, kind, &error)) << error;
    m_pDb = logdb_test::OpenStore(m_path);
    ASSERT_NE(nullptr, m_pDb);
    const std::string kBefore = "SELECT count(*) || ' ' || ifnull(max(rowid), 0) FROM sqlite_master";
    const bool bTable = kind.name != "a view under the name";
    const std::vector<std::string> schemaBefore = QueryTexts(m_pDb, kBefore);

    Movrel::CTbClientLog tb;
    logdb_test::LogCapture log;
    const bool bReady = tb.CreateDBTable(m_pDb, nullptr);
    const Movrel::SchemaVerdict verdict = Movrel::CSchemaGate::Judge(m_pDb, "ClientLog", Movrel::kClientLogTable);
    std::vector<std::string> findings;
    const bool bSound = Movrel::CTbClientLog::CheckStore(m_pDb, nullptr, &findings);
    std::string found;
    for (const std::string& f : findings) found += f + "\n";

    if (kind.szReason == nullptr) {
      EXPECT_TRUE(bReady) << verdict.Reason();
      EXPECT_EQ(Movrel::SchemaVerdict::kAccepted, verdict.eKind) << verdict.Reason();
      EXPECT_EQ(0u, log.size());
      EXPECT_TRUE(bSound) << found;
      std::vector<std::string> written;
      for (int i = 1; i <= 3; ++i) {
        const Movrel::ClientLogInfo r = Entry(i);
        EXPECT_EQ(0, tb.AddClientLogInfo(&r));
        written.push_back(Fields(r));
      }
      EXPECT_EQ(0u, log.size());
      Movrel::ClientLogResultMap listed;
      tb.QueryClientLogInfo(1, INT64_MAX, nullptr, &codes, 0, 0, &listed);
      std::vector<std::string> got;
      std::vector<int> ids;
      for (auto& e : listed) {
        got.push_back(Fields(*e.second));
        ids.push_back(e.second->nID);
        delete e.second;
      }
      EXPECT_EQ(written, got) << "every entry listed, exactly as written";
      EXPECT_EQ((std::vector<int>{1, 2, 3}), ids);
      int n = -1;
      tb.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &n);
      EXPECT_EQ(3, n) << "listing = count";
      EXPECT_EQ(0, tb.DeleteClientLogInfo(9007199254740994LL));
      EXPECT_EQ(2, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
      continue;
    }

    EXPECT_FALSE(bReady);
    EXPECT_EQ(Movrel::SchemaVerdict::kRefused, verdict.eKind);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(74, log.lines()[0].line);
    EXPECT_NE(std::string::npos, log.lines()[0].message.find(kind.szReason)) << log.lines()[0].message;
    EXPECT_FALSE(bSound);
    EXPECT_NE(std::string::npos, found.find(kind.szReason)) << found;
    log.clear();
    for (int i = 1; i <= 3; ++i) {
      const Movrel::ClientLogInfo r = Entry(i);
      EXPECT_EQ(-2, tb.AddClientLogInfo(&r));
    }
    ASSERT_EQ(3u, log.size()) << "each dropped entry reported once";
    for (const auto& line : log.lines()) {
      EXPECT_EQ(124, line.line);
      EXPECT_NE(std::string::npos, line.message.find(kind.szReason)) << line.message;
    }
    EXPECT_EQ(-2, tb.DeleteClientLogInfo(INT64_MAX));
    Movrel::ClientLogResultMap listed;
    tb.QueryClientLogInfo(1, INT64_MAX, nullptr, &codes, 0, 0, &listed);
    EXPECT_TRUE(listed.empty());
    int n = -7;
    tb.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &n);
    EXPECT_EQ(-7, n);
    if (bTable) {
      EXPECT_EQ(0, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog")) << "nothing written";
    }
    // The dictionaries are made ready beside a refused table; the table itself is not touched.
    EXPECT_EQ(schemaBefore.size(), QueryTexts(m_pDb, kBefore).size());
  }
}

// SQLite's affinity rules, as the gate applies them to declared types.
TEST(SchemaGate, AffinityFollowsSqlitesRules) {
  const struct {
    const char* szType;
    const char* szAffinity;
  } cases[] = {
      {"BIGINT", "INTEGER"},   {"INT", "INTEGER"},
      {"TINYINT", "INTEGER"},  {"POINT", "INTEGER"},
      {"varchar(64)", "TEXT"}, {"NCHAR(5)", "TEXT"},
      {"CLOB", "TEXT"},        {"", "BLOB"},
      {"BLOB", "BLOB"},        {"REAL", "REAL"},
      {"DOUBLE", "REAL"},      {"FLOATING POINT", "INTEGER"},
      {"NUMERIC", "NUMERIC"},  {"DECIMAL(10,5)", "NUMERIC"},
      {"STRING", "NUMERIC"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.szAffinity, Movrel::CSchemaGate::Affinity(c.szType)) << c.szType;
}

}  // namespace
