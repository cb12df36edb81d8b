// Out-of-range and null arguments through the host's interface: the documented result, nothing
// written by a rejected call, nothing read past a caller's field.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <string>

#include "LogDB.h"
#include "tests/testing/SqlQuery.h"
#include "tests/testing/TestSupport.h"

namespace {

class PublicBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    m_pLog = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(m_pHandler);
    m_pLog->SetLogDBHandler(m_pHandler);
    ASSERT_EQ(0, m_pLog->OpenLogDB((m_dir.path() + "/").c_str(), nullptr));
  }
  void TearDown() override { Shutdown(); }
  void Shutdown() {
    Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
    { Movrel::CClientLogSearchImp holder; }
  }
  long long Rows(const std::string& where = "1") {
    sqlite3* pDb = nullptr;
    sqlite3_open_v2((m_dir.path() + "/LogDB.db").c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr);
    const long long n = logdb_test::QueryInt(pDb, "SELECT count(*) FROM ClientLog WHERE " + where);
    sqlite3_close(pDb);
    return n;
  }

  // Must take effect before SetUp opens the store: Rows supplies no key and can read only a plain
  // file.
  logdb_test::ScopedEnv m_noKey{"LOGDB_KEY", nullptr};
  logdb_test::TempDir m_dir;
  Movrel::ILogDBHandler* m_pHandler = nullptr;
  Movrel::IClientLogSearchComponent* m_pLog = nullptr;
};

TEST_F(PublicBadInput, UnterminatedTextsAndExtremeTimes) {
  // Every text full to its width with no terminator; the record sits at the end of its allocation.
  Movrel::ClientLogInfo* pInfo = new Movrel::ClientLogInfo;
  for (char* p : {pInfo->szUserName, pInfo->szLogType, pInfo->szDecrInfo, pInfo->szDevType}) std::memset(p, 'a', 64);
  for (char* p : {pInfo->szDevID, pInfo->szChnlID}) std::memset(p, 'b', 32);
  for (char* p : {pInfo->szDevName, pInfo->szChnlName, pInfo->szNote}) std::memset(p, 'c', 256);
  pInfo->nDecrInfo = 1;
  for (long long t : {LLONG_MIN, -1LL, 0LL, 1LL, LLONG_MAX}) {
    pInfo->nOperTime = t;
    ASSERT_EQ(0, m_pLog->AddClientLog(pInfo));
  }
  delete pInfo;

  const Movrel::LogCodeMap codes = {{0, 1}};
  for (long long nStart : {LLONG_MIN, -1LL, 0LL}) {
    // -7 is neither a count nor a return code used here, so any write by the rejected call shows.
    int n = -7;
    EXPECT_EQ(-1, m_pLog->GetClientLogCount(nStart, LLONG_MAX, nullptr, &codes, &n));
    EXPECT_EQ(-7, n);
  }
  Shutdown();
  EXPECT_EQ(5, Rows());
  // One byte of each field goes to the terminator: 64 filled bytes are stored as 63, 32 as 31 and
  // 256 as 255.
  EXPECT_EQ(5, Rows("length(szUserName) = 63 AND length(szDevID) = 31 AND length(szNote) = 255"));
  EXPECT_EQ(1, Rows("nOperTime = -9223372036854775808"));
  EXPECT_EQ(1, Rows("nOperTime = 9223372036854775807"));
}

TEST_F(PublicBadInput, PruneAtTheExtremes) {
  Movrel::ClientLogInfo e;
  e.nDecrInfo = 1;
  for (long long t : {-5LL, 1LL, 1000LL, LLONG_MAX}) {
    e.nOperTime = t;
    ASSERT_EQ(0, m_pLog->AddClientLog(&e));
  }
  EXPECT_EQ(-1, m_pLog->DeleteClientLog(LLONG_MIN));
  EXPECT_EQ(-1, m_pLog->DeleteClientLog(0));
  Shutdown();
  EXPECT_EQ(4, Rows()) << "rejected prunes removed nothing";
  SetUp();
  // The limit is inclusive, so the row stamped LLONG_MAX goes too.
  EXPECT_EQ(0, m_pLog->DeleteClientLog(LLONG_MAX));
  Shutdown();
  EXPECT_EQ(0, Rows()) << "everything is at or before the largest time";
}

TEST_F(PublicBadInput, NullMapsAndCountAreHarmless) {
  Movrel::ClientLogInfo e;
  e.nOperTime = 10;
  e.nDecrInfo = 1;
  ASSERT_EQ(0, m_pLog->AddClientLog(&e));
  Shutdown();
  SetUp();
  const Movrel::LogCodeMap codes = {{0, 1}};
  Movrel::ClientLogResultMap results;
  int n = -7;
  EXPECT_EQ(0, m_pLog->QueryClientLog(1, 100, nullptr, nullptr, 0, 0, &results));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(0, m_pLog->QueryClientLog(1, 100, nullptr, &codes, 0, 0, nullptr));
  EXPECT_EQ(0, m_pLog->GetClientLogCount(1, 100, nullptr, nullptr, &n));
  EXPECT_EQ(-7, n);
  EXPECT_EQ(0, m_pLog->GetClientLogCount(1, 100, nullptr, &codes, nullptr));
  // Spliced into the SQL text, this keyword would make the condition true and count the row.
  EXPECT_EQ(0, m_pLog->GetClientLogCount(1, 100, "%' OR '1'='1", &codes, &n));
  EXPECT_EQ(0, n) << "the keyword is a pattern, never SQL";
  // The same range without the keyword finds the row, so the zero above came from the keyword.
  EXPECT_EQ(0, m_pLog->GetClientLogCount(1, 100, nullptr, &codes, &n));
  EXPECT_EQ(1, n);
  EXPECT_EQ(0, m_pLog->QueryClientLog(1, 100, nullptr, &codes, INT_MAX, INT_MAX, &results));
  EXPECT_TRUE(results.empty());
  // SQLite reads a negative LIMIT as no limit and a negative OFFSET as 0, so the single row comes
  // back.
  EXPECT_EQ(0, m_pLog->QueryClientLog(1, 100, nullptr, &codes, INT_MIN, INT_MIN, &results));
  ASSERT_EQ(1u, results.size()) << "negative offset and page size: SQLite's LIMIT rules";
  // The map holds raw pointers that the caller must free.
  delete results.begin()->second;
}

}  // namespace
