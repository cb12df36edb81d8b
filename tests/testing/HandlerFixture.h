// Fixture for tests through the host's interface: a fresh directory, the handler and component.
#ifndef LOGDB_TESTS_HANDLERFIXTURE_H
#define LOGDB_TESTS_HANDLERFIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogDB.h"
#include "platform/EncryptSqlite.h"
#include "tests/testing/SqlQuery.h"
#include "tests/testing/TestSupport.h"

namespace logdb_test {

inline Movrel::ClientLogInfo Entry(long long nTime, int nCode, const char* szUser = "operator",
                                   const char* szNote = "") {
  Movrel::ClientLogInfo r;
  r.nOperTime = nTime;
  r.nLogType = 2;
  std::strcpy(r.szLogType, "operate log");
  r.nDecrInfo = nCode;
  std::strcpy(r.szDecrInfo, "start play");
  std::strncpy(r.szUserName, szUser, sizeof(r.szUserName) - 1);
  std::strcpy(r.szDevID, "D1");
  std::strcpy(r.szDevName, "Gate NVR");
  r.nDevType = 2;
  std::strcpy(r.szDevType, "nvr");
  std::strcpy(r.szChnlID, "C1");
  std::strcpy(r.szChnlName, "Gate");
  std::strncpy(r.szNote, szNote, sizeof(r.szNote) - 1);
  return r;
}

inline Movrel::LogCodeMap EveryCode() {
  Movrel::LogCodeMap m;
  for (int i = 1; i <= 18; ++i) m[i] = i;
  return m;
}

// Reads a store file directly, after the library has closed it.
class StoreReader {
 public:
  // Read-only, through the store's own opener (the configured key included).
  explicit StoreReader(const std::string& path) {
    if (sqlite3_openwithencrypt_readonly(path.c_str(), &m_pDb) != SQLITE_OK) m_pDb = nullptr;
  }
  ~StoreReader() { sqlite3_close(m_pDb); }
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  bool ok() const { return m_pDb != nullptr; }
  long long Int(const std::string& sql) const { return QueryInt(m_pDb, sql); }
  std::vector<std::string> Texts(const std::string& sql) const { return QueryTexts(m_pDb, sql); }

 private:
  sqlite3* m_pDb = nullptr;
};

// Changes the current directory for a scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char sz[4096];
    m_old = getcwd(sz, sizeof(sz)) ? sz : "/";
    m_bOk = chdir(dir.c_str()) == 0;
  }
  ~ScopedCwd() { (void)!chdir(m_old.c_str()); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  bool ok() const { return m_bOk; }

 private:
  std::string m_old;
  bool m_bOk;
};

// The handler and the client component as a host gets them; shut down in the host's order.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    ASSERT_NE(nullptr, m_pHandler);
    m_pComponent = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(m_pHandler);
    ASSERT_NE(nullptr, m_pComponent);
  }
  void TearDown() override { Shutdown(); }

  // Detaches, destroys the handler (writing what is queued) and deletes the component.
  void Shutdown() {
    Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
    { Movrel::CClientLogSearchImp holder; }
    m_pHandler = nullptr;
    m_pComponent = nullptr;
  }

  std::string DbPath(const std::string& name = "LogDB") const { return m_dir.path() + "/" + name + ".db"; }
  std::string DirArg() const { return m_dir.path() + "/"; }

  TempDir m_dir;
  Movrel::ILogDBHandler* m_pHandler = nullptr;
  Movrel::IClientLogSearchComponent* m_pComponent = nullptr;
};

}  // namespace logdb_test

#endif  // LOGDB_TESTS_HANDLERFIXTURE_H
