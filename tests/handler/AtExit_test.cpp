// A host that ends without UninitLogDBHandler, by returning from main or by exit(). On POSIX its
// queued entries are still written; on Windows the library does nothing at exit (the host must call
// UninitLogDBHandler), and the host still ends cleanly with an intact store.
#include <string>

#include "tests/testing/HandlerFixture.h"

namespace {

using logdb_test::ChildProgram;
using logdb_test::StoreReader;
using logdb_test::TempDir;

const int kEntries = 1000;

// Runs the writer in tmp, ending as szHow says; a fatal failure when it did not start or did not
// end with 0.
void RunWriter(const TempDir& tmp, const char* szHow) {
  ChildProgram writer;
  ASSERT_TRUE(writer.Start(LOGDB_EXIT_WRITER, {tmp.path() + "/", szHow, std::to_string(kEntries)})) << szHow;
  ASSERT_EQ(0, writer.Wait()) << szHow << ": the host's exit code";
}

TEST(AtExit, QueuedEntriesAreWrittenOnANormalExit) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the library writes nothing at exit (DLL destructors run under the loader lock, "
                  "where the worker cannot be waited for): the host calls UninitLogDBHandler";
#endif
  for (const char* szHow : {"return", "exit"}) {
    TempDir tmp;
    RunWriter(tmp, szHow);
    if (HasFatalFailure()) return;
    StoreReader store(tmp.file("LogDB.db"));
    ASSERT_TRUE(store.ok()) << szHow;
    EXPECT_EQ(kEntries, store.Int("SELECT count(*) FROM ClientLog")) << szHow;
    EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog WHERE nID <> nOperTime")) << szHow << ": in order";
  }
}

// Whatever the platform writes at exit, the host ends with its own exit code (no crash, no hang at
// unload) and the store is intact, holding entries 1, 2, 3 ... in order without a hole.
TEST(AtExit, ExitWithoutUninitEndsCleanlyWithAnIntactStore) {
  for (const char* szHow : {"return", "exit"}) {
    TempDir tmp;
    RunWriter(tmp, szHow);
    if (HasFatalFailure()) return;
    StoreReader store(tmp.file("LogDB.db"));
    ASSERT_TRUE(store.ok()) << szHow;
    EXPECT_EQ(std::vector<std::string>{"ok"}, store.Texts("PRAGMA integrity_check")) << szHow;
    const long long nRows = store.Int("SELECT count(*) FROM ClientLog");
    EXPECT_GE(nRows, 0) << szHow;
    EXPECT_LE(nRows, kEntries) << szHow;
    EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog WHERE nID <> nOperTime")) << szHow << ": in order";
    EXPECT_EQ(nRows, store.Int("SELECT coalesce(max(nID), 0) FROM ClientLog")) << szHow << ": no hole";
  }
}

}  // namespace
