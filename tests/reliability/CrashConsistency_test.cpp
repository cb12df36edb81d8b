// A writer killed at random moments (SIGKILL; TerminateProcess on Windows), many times over one store:
// each time the file is intact, opens again, and holds an in-order prefix of what each run wrote.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogDB.h"
#include "tests/testing/SqlQuery.h"
#include "tests/testing/TestSupport.h"

namespace {

// Starts the writer and returns once it has written its first entry (false if it ended before).
bool StartWriter(logdb_test::ChildProgram* pWriter, const std::string& dir, int nRun) {
  if (!pWriter->Start(LOGDB_CRASH_WRITER, {dir, std::to_string(nRun)})) return false;
  return pWriter->ReadLine() == "writing";
}

struct Row {
  long long nID;
  long long nTime;
  std::string user;
  std::string note;
};

std::vector<Row> ReadRows(sqlite3* pDb) {
  std::vector<Row> rows;
  sqlite3_stmt* pStmt = nullptr;
  sqlite3_prepare_v2(pDb, "SELECT nID, nOperTime, szUserName, szNote FROM ClientLog ORDER BY nID", -1, &pStmt, nullptr);
  while (sqlite3_step(pStmt) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int64(pStmt, 0), sqlite3_column_int64(pStmt, 1),
                    reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 2)),
                    reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 3))});
  }
  sqlite3_finalize(pStmt);
  return rows;
}

std::string IntegrityCheck(sqlite3* pDb) { return logdb_test::QueryText(pDb, "PRAGMA integrity_check", "no answer"); }

TEST(CrashConsistency, KilledWriterLeavesAnIntactInOrderPrefix) {
  logdb_test::ScopedEnv noKey("LOGDB_KEY", nullptr);
  logdb_test::TempDir dir;
  const std::string storeDir = dir.path() + "/";
  const std::string path = storeDir + "LogDB.db";
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> delayMs(5, 250);
  const int kRuns = 50;
  std::map<int, long long> written;  // run -> entries found after its kill
  long long nPreviousRows = 0;

  for (int nRun = 1; nRun <= kRuns; ++nRun) {
    logdb_test::ChildProgram writer;
    ASSERT_TRUE(StartWriter(&writer, storeDir, nRun)) << "run " << nRun << ": writer exit code " << writer.Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));  // where the kill lands
    ASSERT_TRUE(writer.KillAndWait()) << "run " << nRun << " ended by itself, exit code " << writer.exitCode();

    // The file as the killed writer left it, WAL included.
    sqlite3* pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &pDb, SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ("ok", IntegrityCheck(pDb)) << "run " << nRun;
    const std::vector<Row> rows = ReadRows(pDb);
    sqlite3_close(pDb);

    // Runs follow each other; within a run the entries are 1, 2, 3 ... without a hole or a repeat.
    ASSERT_GE(static_cast<long long>(rows.size()), nPreviousRows) << "run " << nRun << " lost earlier entries";
    int nExpectedRun = 1;
    long long nExpectedSeq = 1;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const int nRowRun = static_cast<int>(r.nTime / 1000000);
      const long long nSeq = r.nTime % 1000000;
      if (nRowRun != nExpectedRun) {
        ASSERT_GT(nRowRun, nExpectedRun) << "row " << r.nID;  // a run killed before its first write adds none
        written[nExpectedRun] = nExpectedSeq - 1;
        nExpectedRun = nRowRun;
        nExpectedSeq = 1;
      }
      ASSERT_EQ(nExpectedSeq, nSeq) << "run " << nRowRun << ", row " << r.nID;
      ASSERT_EQ("run" + std::to_string(nRowRun), r.user);
      ASSERT_EQ(std::to_string(nSeq), r.note);
      ASSERT_EQ(static_cast<long long>(i) + 1, r.nID) << "ids without holes";
      ++nExpectedSeq;
    }
    nPreviousRows = static_cast<long long>(rows.size());

    // And the library opens it again.
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    EXPECT_EQ(0, pHandler->OpenLogDB(storeDir.c_str(), nullptr, 0));
    int nCount = -1;
    const Movrel::LogCodeMap codes = {{0, 1}};
    EXPECT_EQ(0, pHandler->GetClientLogCount(1, INT64_MAX, nullptr, &codes, &nCount));
    EXPECT_EQ(static_cast<int>(rows.size()), nCount);
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
  }
  EXPECT_GT(nPreviousRows, 0) << "the writers wrote something";
  std::printf("%lld entries over %d killed runs\n", nPreviousRows, kRuns);
}

}  // namespace
