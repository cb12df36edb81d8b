// The write-ahead log stays bounded: a reader holding a snapshot lets it grow while entries are
// written, and once the checkpoint after it has run, the next write shrinks the file to the
// store's journal size limit instead of keeping its high-water mark for good.
#include <sys/stat.h>

#include <string>

#include "tests/testing/TableFixture.h"

namespace {

using logdb_test::Exec;
using logdb_test::MakeRecord;
using logdb_test::QueryInt;

// The limit the opener sets (PRAGMA journal_size_limit).
const long long kLimitBytes = 4194304;

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

class WalLimitTest : public logdb_test::StoreTest {};
LOGDB_PLAIN_AND_KEYED(WalLimitTest);

TEST_P(WalLimitTest, CheckpointAfterALongReaderGivesTheSpaceBack) {
  struct Case {
    const char* szName;
    const char* szSetting;  // run on the writer after the opener; null keeps what it set
    bool bBounded;
  };
  const Case cases[] = {
      {"as the opener sets it", nullptr, true},
      {"without a limit, the file keeps its size", "PRAGMA journal_size_limit = -1", false},
  };
  const std::string note(255, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    TearDown();
    logdb_test::TempDir::RemoveTree(m_path);
    logdb_test::TempDir::RemoveTree(m_path + "-wal");
    logdb_test::TempDir::RemoveTree(m_path + "-shm");
    m_pDb = logdb_test::OpenStore(m_path);
    ASSERT_NE(nullptr, m_pDb);
    EXPECT_EQ(kLimitBytes, QueryInt(m_pDb, "PRAGMA journal_size_limit"));
    if (c.szSetting != nullptr) Exec(m_pDb, c.szSetting);
    MakeReady();

    // A reader in the middle of a transaction: no checkpoint can pass its snapshot.
    sqlite3* pReader = logdb_test::OpenStore(m_path);
    ASSERT_NE(nullptr, pReader);
    Exec(pReader, "BEGIN; SELECT count(*) FROM ClientLog;");
    const int nEntries = 1000;
    for (int i = 1; i <= nEntries; ++i) {
      Movrel::ClientLogInfo r = MakeRecord(i, 1, "writer", note.c_str());
      ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
    }
    const long long nGrown = FileSize(m_path + "-wal");
    ASSERT_GT(nGrown, 2 * kLimitBytes) << "the reader did not hold the log back";
    Exec(pReader, "COMMIT");
    ASSERT_EQ(SQLITE_OK, sqlite3_close(pReader));

    // The next commit checkpoints the whole log (past the automatic threshold); the one after it
    // starts the log again from its beginning.
    for (int i = 1; i <= 2; ++i) {
      Movrel::ClientLogInfo r = MakeRecord(nEntries + i, 1, "after", "x");
      ASSERT_EQ(0, m_client.AddClientLogInfo(&r));
    }
    const long long nAfter = FileSize(m_path + "-wal");
    if (c.bBounded) {
      EXPECT_LE(nAfter, kLimitBytes) << "grown to " << nGrown;
    } else {
      EXPECT_GE(nAfter, nGrown);
    }
    EXPECT_EQ(nEntries + 2, QueryInt(m_pDb, "SELECT count(*) FROM ClientLog"));
    EXPECT_EQ(std::vector<std::string>{"ok"}, logdb_test::QueryTexts(m_pDb, "PRAGMA integrity_check"));
  }
}

}  // namespace
