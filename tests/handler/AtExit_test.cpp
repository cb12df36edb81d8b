// A host that ends without UninitLogDBHandler: its queued entries are still written on a normal
// exit, by returning from main or by exit().
// POSIX only: on Windows the host must call UninitLogDBHandler itself.
#if !defined(_WIN32)
#include "HandlerFixture.h"

#include <string>

#include "PipedChild.h"

namespace {

using logdb_test::PipedChild;
using logdb_test::StoreReader;
using logdb_test::TempDir;

TEST(AtExit, QueuedEntriesAreWrittenOnANormalExit) {
  const int kEntries = 1000;
  for (const char* szHow : {"return", "exit"}) {
    TempDir tmp;
    PipedChild writer({LOGDB_EXIT_WRITER, tmp.path() + "/", szHow, std::to_string(kEntries)});
    ASSERT_TRUE(writer.ok()) << szHow;
    ASSERT_EQ(0, writer.Wait()) << szHow;
    StoreReader store(tmp.file("LogDB.db"));
    ASSERT_TRUE(store.ok()) << szHow;
    EXPECT_EQ(kEntries, store.Int("SELECT count(*) FROM ClientLog")) << szHow;
    EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog WHERE nID <> nOperTime")) << szHow << ": in order";
  }
}

}  // namespace

#endif  // !_WIN32
