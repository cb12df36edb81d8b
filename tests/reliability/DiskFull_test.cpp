// A store on a file system that fills up: every refused entry is reported, nothing already stored
// is damaged, and nothing accepted disappears without a line in the print log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <string>

#include "LogDB.h"
#include "tests/testing/SqlQuery.h"
#include "tests/testing/TestSupport.h"

namespace {

// Holds a size-limited tmpfs mounted for as long as the object lives. A mount that is refused, as
// it is without the privilege, throws nothing and only shows in mounted(), so the caller must ask
// before using the path.
class Tmpfs {
 public:
#if defined(_WIN32)
  Tmpfs(const std::string& path, const char*) : m_path(path), m_bMounted(false) {}
#else
  Tmpfs(const std::string& path, const char* szSize) : m_path(path) {
    mkdir(path.c_str(), 0755);
    m_bMounted = mount("tmpfs", path.c_str(), "tmpfs", 0, szSize) == 0;
  }
  ~Tmpfs() {
    // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open, where
    // a plain unmount would fail as busy.
    if (m_bMounted) umount2(m_path.c_str(), MNT_DETACH);
  }
#endif
  bool mounted() const { return m_bMounted; }

 private:
  std::string m_path;
  bool m_bMounted;
};

using logdb_test::QueryInt;

TEST(DiskFull, EveryRefusedEntryIsReportedAndTheStoreStaysIntact) {
#if defined(_WIN32)
  GTEST_SKIP() << "fills a small tmpfs mount; Windows has none to give";
#endif
  logdb_test::ScopedEnv noKey("LOGDB_KEY", nullptr);
  logdb_test::TempDir dir;
  Tmpfs fs(dir.file("small"), "size=384k");
  if (!fs.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  const std::string storeDir = dir.file("small") + "/";

  logdb_test::LogCapture log;
  const int kEntries = 3000;
  {
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    ASSERT_EQ(0, pHandler->OpenLogDB(storeDir.c_str(), nullptr, 0));
    const std::string note(200, 'n');
    for (int i = 1; i <= kEntries; ++i) {
      Movrel::ClientLogInfo e;
      e.nOperTime = i;
      e.nDecrInfo = 1;
      std::snprintf(e.szNote, sizeof(e.szNote), "%d %s", i, note.c_str());
      ASSERT_EQ(0, pHandler->AddClientLog(&e));
    }
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
  }
  size_t nRefused = 0;
  for (const auto& line : log.lines()) {
    if (line.line == 124) ++nRefused;
  }
  EXPECT_GT(nRefused, 0u) << "the file system never filled";

  sqlite3* pDb = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((storeDir + "LogDB.db").c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* pStmt = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(pDb, "PRAGMA integrity_check", -1, &pStmt, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(pStmt));
  EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0)));
  sqlite3_finalize(pStmt);
  const long long nStored = QueryInt(pDb, "SELECT count(*) FROM ClientLog");
  EXPECT_EQ(kEntries, nStored + static_cast<long long>(nRefused)) << "accepted = stored + reported";
  EXPECT_EQ(nStored, QueryInt(pDb, "SELECT count(*) FROM ClientLog WHERE CAST(szNote AS INTEGER) = nOperTime"));
  sqlite3_close(pDb);
}

}  // namespace
