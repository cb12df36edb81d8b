// The cursor file of follow and export: a run starts right after the id it names and records the
// last entry it wrote, so runs one after another pass on every entry exactly once; a damaged cursor
// or a store whose ids went back is an error, never a start from the beginning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"
#include "tests/tools/forward/ForwardSupport.h"

namespace {

using logdb_test::CChild;
using logdb_test::ReadFile;
using logdb_test::RunTool;
using logdb_test::ToolResult;
using logdb_test::WaitFor;

std::vector<long long> Ids(const std::string& jsonLines) {
  std::vector<long long> ids;
  std::istringstream in(jsonLines);
  std::string line;
  while (std::getline(in, line)) ids.push_back(nlohmann::json::parse(line).at("id").get<long long>());
  return ids;
}

std::vector<long long> Range(long long nFirst, long long nLast) {
  std::vector<long long> ids;
  for (long long i = nFirst; i <= nLast; ++i) ids.push_back(i);
  return ids;
}

class Cursor : public ::testing::Test {
 protected:
  Cursor()
      : m_tmp("TMPDIR", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR")),
        m_noKey("LOGDB_KEY", nullptr),
        m_noKeyFile("LOGDB_KEY_FILE", nullptr),
        m_pDir(new logdb_test::TempDir()) {}

  const std::string& Dir() const { return m_pDir->path(); }
  std::string CursorPath() const { return Dir() + "/cursor"; }
  void WriteStore(long long nEntries) {
    CChild writer;
    logdb_test::StartHostWriter(writer, Dir(), nEntries, 100);
    ASSERT_EQ(0, writer.Wait(120)) << ReadFile(Dir() + "/writer.err");
  }
  ToolResult Export() { return RunTool(Dir(), {"export", "--cursor-file", CursorPath()}); }
  // Puts a store of n entries written by add, each with a note of label, in the place of the
  // test's store, as a host that makes its store anew would.
  void ReplaceStore(int n, const std::string& label) {
    const std::string other = Dir() + "/" + label;
    ASSERT_TRUE(logdb_test::MakeDir(other));
    std::string lines;
    for (int i = 1; i <= n; ++i) {
      lines +=
          nlohmann::json{
              {"time_text", "2027-01-01T08:00:00"}, {"event", "start play"}, {"note", label + " " + std::to_string(i)}}
              .dump() +
          "\n";
    }
    const ToolResult r = RunTool(other, {"add", "--from-file", "-"}, lines);
    ASSERT_EQ(0, r.nExit) << r.err;
    const std::string store = Dir() + "/log/LogDB.db";
    ASSERT_EQ(0, std::rename((other + "/log/LogDB.db").c_str(), store.c_str()));
    for (const char* szSuffix : {"-wal", "-shm"}) std::remove((store + szSuffix).c_str());
  }

  logdb_test::ScopedEnv m_tmp, m_noKey, m_noKeyFile;
  std::unique_ptr<logdb_test::TempDir> m_pDir;
};

// follow stopped with SIGTERM and started again 20 times while the host writes: the outputs one
// after another hold every id once, in order.
TEST_F(Cursor, FollowRestartedTwentyTimesPassesOnEveryEntryOnce) {
  const long long kEntries = 6000;
  CChild writer;
  logdb_test::StartHostWriter(writer, Dir(), kEntries, 50, 40);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Dir() + "/writer.out").find("writing") != std::string::npos; }));
  std::string all;
  for (int nRun = 0; nRun <= 20; ++nRun) {
    const bool bLast = nRun == 20;
    if (bLast) {
      ASSERT_EQ(0, writer.Wait(120)) << ReadFile(Dir() + "/writer.err");
    }
    const std::string outPath = Dir() + "/follow.out." + std::to_string(nRun);
    CChild follow({LOGDB_CLI_PATH, "follow", "-o", "json", "--cursor-file", CursorPath()}, Dir(), outPath,
                  Dir() + "/follow.err");
    if (bLast) {
      ASSERT_TRUE(WaitFor([&] { return logdb_test::CountLines(all + ReadFile(outPath)) >= kEntries; }))
          << ReadFile(Dir() + "/follow.err");
    } else if (nRun % 3 != 0) {
      // Some runs are stopped at once, the others once they have written something.
      WaitFor([&] { return !ReadFile(outPath).empty() || !writer.Running(); }, 30);
    }
    follow.Signal(SIGTERM);
    const int nExit = follow.Wait();
    // Stopped before it was under way, it dies of the signal having written nothing.
    EXPECT_TRUE(nExit == 0 || (nExit == 128 + SIGTERM && ReadFile(outPath).empty()))
        << "run " << nRun << " exit " << nExit << ": " << ReadFile(Dir() + "/follow.err");
    all += ReadFile(outPath);
  }
  EXPECT_EQ(Range(1, kEntries), Ids(all));
  EXPECT_EQ(std::to_string(kEntries) + "\n", logdb_test::CursorIdLine(CursorPath()));
}

// Another program puts a copy of the store in its place while follow reads it (as a change in place
// does, without the claim follow never takes): follow opens the new file and goes on with the
// entries written into it, from the same id.
TEST_F(Cursor, FollowReadsOnInAStoreReplacedUnderIt) {
  WriteStore(20);
  const std::string store = Dir() + "/log/LogDB.db";
  ToolResult r = RunTool(Dir(), {"vacuum"});  // the copy without a WAL, as a change leaves it
  ASSERT_EQ(0, r.nExit) << r.err;
  {
    std::ifstream from(store, std::ios::binary);
    std::ofstream to(Dir() + "/copy.db", std::ios::binary);
    to << from.rdbuf();
  }
  const std::string outPath = Dir() + "/follow.out";
  CChild follow({LOGDB_CLI_PATH, "follow", "-o", "json"}, Dir(), outPath, Dir() + "/follow.err");
  ASSERT_TRUE(WaitFor([&] { return logdb_test::CountLines(ReadFile(outPath)) >= 10; }))
      << ReadFile(Dir() + "/follow.err");
  ASSERT_EQ(0, std::rename((Dir() + "/copy.db").c_str(), store.c_str()));
  for (const char* szSuffix : {"-wal", "-shm"}) std::remove((store + szSuffix).c_str());
  r = RunTool(Dir(), {"add", "--event", "1", "--time", "2027-01-01", "--user", "after"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_TRUE(WaitFor([&] { return logdb_test::CountLines(ReadFile(outPath)) >= 11; }, 30))
      << ReadFile(Dir() + "/follow.err");
  follow.Signal(SIGTERM);
  EXPECT_EQ(0, follow.Wait()) << ReadFile(Dir() + "/follow.err");
  EXPECT_EQ(Range(11, 21), Ids(ReadFile(outPath)));
}

TEST_F(Cursor, ExportContinuesAfterTheCursorAndSkipsWhatWasPruned) {
  WriteStore(300);
  ToolResult r = Export();
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(Range(1, 300), Ids(r.out)) << "a missing cursor file: from the first entry";
  EXPECT_EQ("300\n", logdb_test::CursorIdLine(CursorPath()));
  r = Export();
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("", r.out) << "nothing new";

  // Entries 1..150 pruned while the cursor names 100: the next export starts at 151.
  std::ofstream(CursorPath()) << "100\n";
  r = RunTool(Dir(), {"prune", "--before", std::to_string(1798000000 + 151)});
  ASSERT_EQ(0, r.nExit) << r.err;
  r = Export();
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(Range(151, 300), Ids(r.out));
  EXPECT_EQ("300\n", logdb_test::CursorIdLine(CursorPath()));
}

TEST_F(Cursor, DamagedCursorFilesAreErrors) {
  WriteStore(20);
  const struct {
    const char* szName;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"cut short", "12"},
      {"not a number", "12a\n"},
      {"negative", "-5\n"},
      {"a blank in front", " 12\n"},
      {"a second line", "12\n13\n"},
      {"too large", "99999999999999999999\n"},
      {"binary", std::string("\0\0\0\n", 4)},
  };
  for (const auto& c : cases) {
    std::ofstream(CursorPath(), std::ios::binary) << c.content;
    const ToolResult r = Export();
    EXPECT_EQ(2, r.nExit) << c.szName;
    EXPECT_NE(std::string::npos, r.err.find("is damaged")) << c.szName << ": " << r.err;
    EXPECT_EQ("", r.out) << c.szName;
    EXPECT_EQ(c.content, ReadFile(CursorPath())) << c.szName << ": left as it was";
  }
}

// A cursor of an earlier version (an id alone) is read and upgraded with the store's lines; a store
// put in the place of the one it names is exported from its first entry, said in one line; with
// --same-store that is an error (exit 3) and nothing is written.
TEST_F(Cursor, ExportUpgradesAnOldCursorAndReadsAReplacedStoreFromItsFirstEntry) {
  WriteStore(30);
  std::ofstream(CursorPath()) << "10\n";
  ToolResult r = Export();
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(Range(11, 30), Ids(r.out));
  const std::string upgraded = ReadFile(CursorPath());
  EXPECT_EQ(0u, upgraded.find("30\nstore ")) << upgraded;
  EXPECT_NE(std::string::npos, upgraded.find("\nfirst 1 1798000001 ")) << upgraded;
  EXPECT_NE(std::string::npos, upgraded.find("\nfile ")) << upgraded;

  ReplaceStore(3, "b");
  r = Export();
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(Range(1, 3), Ids(r.out)) << "the new store from its first entry";
  EXPECT_NE(std::string::npos, r.err.find("is another store now")) << r.err;
  EXPECT_EQ("3\n", logdb_test::CursorIdLine(CursorPath()));

  ReplaceStore(2, "c");
  const std::string before = ReadFile(CursorPath());
  r = RunTool(Dir(), {"export", "--cursor-file", CursorPath(), "--same-store"});
  EXPECT_EQ(3, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("--same-store stops here")) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(before, ReadFile(CursorPath()));
}

// A new store whose first entry is the old one's (a host that writes the same entry first, made
// again within the same second) is still another store: it lacks the last entry passed on. A copy
// of the store (vacuum) holds both and is read on.
TEST_F(Cursor, ANewStoreWithTheSameFirstEntryIsAnotherStore) {
  WriteStore(30);
  ToolResult r = Export();
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, ReadFile(CursorPath()).find("\nlast 30 1798000030 ")) << ReadFile(CursorPath());
  r = RunTool(Dir(), {"vacuum"});
  ASSERT_EQ(0, r.nExit) << r.err;
  r = RunTool(Dir(), {"add", "--event", "1", "--time", "2027-01-01", "--user", "after"});
  ASSERT_EQ(0, r.nExit) << r.err;
  r = Export();
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(Range(31, 31), Ids(r.out)) << "the vacuumed copy is the same store";

  // The same first ten entries, written anew (the writer's entries depend on their number alone).
  const std::string store = Dir() + "/log/LogDB.db";
  for (const char* szSuffix : {"", "-wal", "-shm"}) std::remove((store + szSuffix).c_str());
  WriteStore(10);
  r = Export();
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(Range(1, 10), Ids(r.out));
  EXPECT_NE(std::string::npos, r.err.find("is another store now")) << r.err;
}

// Pruning the store's first entries is no change of store: the cursor goes on, and takes the new
// first entry as the store's.
TEST_F(Cursor, PruningIsNoChangeOfStore) {
  WriteStore(40);
  ToolResult r = Export();
  ASSERT_EQ(0, r.nExit) << r.err;
  r = RunTool(Dir(), {"prune", "--before", std::to_string(1798000000 + 21)});
  ASSERT_EQ(0, r.nExit) << r.err;
  r = Export();
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("", r.out) << "nothing new";
  EXPECT_EQ(std::string::npos, r.err.find("another store")) << r.err;
  const std::string cursor = ReadFile(CursorPath());
  EXPECT_EQ(0u, cursor.find("40\n")) << cursor;
  EXPECT_NE(std::string::npos, cursor.find("\nfirst 21 1798000021 ")) << cursor;

  // Pruned past the last entry passed on, with newer ones after it: still the same store.
  for (int i = 0; i < 3; ++i) {
    r = RunTool(Dir(), {"add", "--event", "1", "--time", "2027-01-01", "--user", "after"});
    ASSERT_EQ(0, r.nExit) << r.err;
  }
  r = RunTool(Dir(), {"prune", "--before", std::to_string(1798000000 + 41)});
  ASSERT_EQ(0, r.nExit) << r.err;
  r = Export();
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(Range(41, 43), Ids(r.out));
  EXPECT_EQ(std::string::npos, r.err.find("another store")) << r.err;
}

// follow with a cursor while another store is put in the place of its own: one line, then the new
// store's entries from its first.
TEST_F(Cursor, FollowGoesOnInAReplacedStoreFromItsFirstEntry) {
  WriteStore(20);
  const std::string outPath = Dir() + "/follow.out";
  CChild follow({LOGDB_CLI_PATH, "follow", "-o", "json", "--cursor-file", CursorPath()}, Dir(), outPath,
                Dir() + "/follow.err");
  ASSERT_TRUE(WaitFor([&] { return logdb_test::CountLines(ReadFile(outPath)) >= 20; }))
      << ReadFile(Dir() + "/follow.err");
  ReplaceStore(3, "b");
  EXPECT_TRUE(WaitFor([&] { return logdb_test::CountLines(ReadFile(outPath)) >= 23; }, 30))
      << ReadFile(Dir() + "/follow.err");
  follow.Signal(SIGTERM);
  EXPECT_EQ(0, follow.Wait()) << ReadFile(Dir() + "/follow.err");
  std::vector<long long> want = Range(1, 20);
  for (long long i = 1; i <= 3; ++i) want.push_back(i);
  EXPECT_EQ(want, Ids(ReadFile(outPath)));
  EXPECT_NE(std::string::npos, ReadFile(Dir() + "/follow.err").find("is another store now"));
  EXPECT_EQ("3\n", logdb_test::CursorIdLine(CursorPath()));
}

// The cursor names an id the store no longer reaches: replaced by another file, or emptied.
TEST_F(Cursor, IdsThatWentBackAreReported) {
  WriteStore(20);
  for (const char* szCommand : {"export", "follow", "forward"}) {
    std::ofstream(CursorPath()) << "500\n";
    std::vector<std::string> args = {szCommand, "--cursor-file", CursorPath()};
    if (std::string(szCommand) == "forward") args.insert(args.end(), {"--to", "127.0.0.1:9"});
    const ToolResult r = RunTool(Dir(), args);
    EXPECT_EQ(3, r.nExit) << szCommand;
    EXPECT_NE(std::string::npos, r.err.find("newest id 20 is below the id 500")) << szCommand << ": " << r.err;
    EXPECT_EQ("", r.out) << szCommand;
    EXPECT_EQ("500\n", ReadFile(CursorPath())) << szCommand;
  }
}

}  // namespace
