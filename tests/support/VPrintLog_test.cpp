#include "VPrintLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
#else
#include <unistd.h>
#endif

#include "tests/testing/TestSupport.h"

namespace {

// Redirects standard error into a file for a scope.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    // Text still buffered belongs to the old target, so it is flushed before descriptor 2 is
    // switched. The destructor flushes first for the same reason, in the other direction.
    std::fflush(stderr);
    m_nSaved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the file by itself, so the first descriptor is no longer needed.
    close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    dup2(m_nSaved, 2);
    close(m_nSaved);
  }

 private:
  int m_nSaved;
};

TEST(VPrintLog, DefaultSinkWritesOneWholeLinePerCallFromManyThreads) {
  logdb_test::TempDir dir;
  const std::string path = dir.file("stderr.txt");
  const int kThreads = 8, kEach = 500;
  {
    // The inner scope puts standard error back, and so flushes the file, before it is read.
    StderrToFile redirect(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEach; ++i) {
          vorn::VPrintLog::instance()->Log("TbClientLog", 124, "Movrel::CTbClientLog::AddClientLogInfo", "", 6,
                                           "sqlite3_exec ERROR error msg = %s", std::string(200, 'a' + t).c_str());
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  std::ifstream in(path);
  // One letter followed by 199 repeats of it matches the 200 characters a thread writes, so a line
  // mixing the text of two threads fails. Level 6 must appear as "error", and the empty module
  // leaves no trace in the line.
  const std::regex layout(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[error\] TbClientLog:124 Movrel::CTbClientLog::AddClientLogInfo: sqlite3_exec ERROR error msg = ([a-h])\1{199}$)");
  std::string line;
  int nLines = 0;
  while (std::getline(in, line)) {
    ++nLines;
    ASSERT_TRUE(std::regex_match(line, layout)) << line;
  }
  EXPECT_EQ(kThreads * kEach, nLines);
}

TEST(VPrintLog, HostSinkReceivesTheFieldsAndNullRestoresStderr) {
  logdb_test::LogCapture capture;
  vorn::VPrintLog::instance()->Log("File", 9, "Fn", "mod", 42, "value %d", 5);
  const auto lines = capture.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("File", lines[0].file);
  EXPECT_EQ(9, lines[0].line);
  EXPECT_EQ("Fn", lines[0].function);
  EXPECT_EQ("mod", lines[0].module);
  // A level without a name still reaches the sink as its number; only LevelName answers null for
  // it.
  EXPECT_EQ(42, lines[0].level);
  EXPECT_EQ("value 5", lines[0].message);
  EXPECT_EQ(nullptr, vorn::VPrintLog::LevelName(42));
  EXPECT_STREQ("error", vorn::VPrintLog::LevelName(6));
}

}  // namespace
