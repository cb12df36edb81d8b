// Fixture for the table tests: a fresh store file per test, opened as the library opens it.
#ifndef LOGDB_TESTS_TABLEFIXTURE_H
#define LOGDB_TESTS_TABLEFIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "VStr.h"
#include "platform/EncryptSqlite.h"
#include "tables/CTbClientLog.h"
#include "tables/CTbDevLog.h"
#include "tests/testing/SqlQuery.h"
#include "tests/testing/TestSupport.h"

namespace logdb_test {

inline sqlite3* OpenStore(const std::string& path) {
  sqlite3* pDb = nullptr;
  EXPECT_EQ(0, sqlite3_openwithencrypt(path.c_str(), &pDb)) << path;
  return pDb;
}

inline void Exec(sqlite3* pDb, const std::string& sql) {
  char* szErr = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, &szErr)) << sql << ": " << (szErr ? szErr : "");
}

inline Movrel::ClientLogInfo MakeRecord(long long nTime, int nCode, const char* szUser = "admin",
                                        const char* szNote = "") {
  Movrel::ClientLogInfo r;
  r.nOperTime = nTime;
  r.nLogType = 2;
  vorn::VStr::strcpy_x(r.szLogType, sizeof(r.szLogType), "operate log");
  r.nDecrInfo = nCode;
  vorn::VStr::strcpy_x(r.szDecrInfo, sizeof(r.szDecrInfo), "user login");
  vorn::VStr::strcpy_x(r.szUserName, sizeof(r.szUserName), szUser);
  vorn::VStr::strcpy_x(r.szDevID, sizeof(r.szDevID), "DEV-0001");
  vorn::VStr::strcpy_x(r.szDevName, sizeof(r.szDevName), "Lobby NVR");
  r.nDevType = 2;
  vorn::VStr::strcpy_x(r.szDevType, sizeof(r.szDevType), "nvr");
  vorn::VStr::strcpy_x(r.szChnlID, sizeof(r.szChnlID), "CH-01");
  vorn::VStr::strcpy_x(r.szChnlName, sizeof(r.szChnlName), "Entrance");
  vorn::VStr::strcpy_x(r.szNote, sizeof(r.szNote), szNote);
  return r;
}

// A store in a fresh directory, plain or keyed by the test's parameter.
class StoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  StoreTest() : m_key("LOGDB_KEY", GetParam()) {}
  void SetUp() override {
    if (GetParam() != nullptr) LOGDB_REQUIRE_CODEC();
    m_pDb = OpenStore(m_path);
  }
  void TearDown() override { sqlite3_close(m_pDb); }

  // Opens the store's tables as the handler does, and checks they are ready.
  void MakeReady() {
    ASSERT_TRUE(m_client.CreateDBTable(m_pDb, nullptr));
    ASSERT_TRUE(m_dev.CreateDBTable(m_pDb, nullptr));
  }

  TempDir m_dir;
  ScopedEnv m_key;
  std::string m_path = m_dir.file("LogDB.db");
  sqlite3* m_pDb = nullptr;
  Movrel::CTbClientLog m_client;
  Movrel::CTbDevLog m_dev;
};

inline std::string KeyName(const ::testing::TestParamInfo<const char*>& info) {
  return info.param ? "Keyed" : "Plain";
}

#define LOGDB_PLAIN_AND_KEYED(fixture) \
  INSTANTIATE_TEST_SUITE_P(Store, fixture, ::testing::Values(nullptr, "s3cret key"), logdb_test::KeyName)

}  // namespace logdb_test

#endif  // LOGDB_TESTS_TABLEFIXTURE_H
