#include "platform/CFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/testing/TestSupport.h"

using Movrel::CFileSystem;

namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Create(const std::string& dir) { return CFileSystem::CreateDirectories(dir.c_str(), static_cast<int>(dir.size())); }

TEST(CFileSystem, CreatesEachComponentEndingAtASeparatorParentFirst) {
  logdb_test::TempDir tmp;
  EXPECT_EQ(0, Create(tmp.path() + "/a/b/c/"));
  EXPECT_TRUE(IsDir(tmp.path() + "/a/b/c"));
  EXPECT_EQ(0, Create(tmp.path() + "/a/b/c/")) << "an existing directory";

  EXPECT_EQ(0, Create(tmp.path() + "/x/tail"));
  EXPECT_TRUE(IsDir(tmp.path() + "/x"));
  EXPECT_FALSE(IsDir(tmp.path() + "/x/tail")) << "the text after the last separator is not created";
}

TEST(CFileSystem, FailsWhenAFileIsInTheWayAndKeepsWhatItMade) {
  logdb_test::TempDir tmp;
  std::ofstream(tmp.file("file")) << "x";
  EXPECT_EQ(-1, Create(tmp.path() + "/made/../file/sub/"));
  EXPECT_TRUE(IsDir(tmp.path() + "/made")) << "made before the failure, kept";
  EXPECT_EQ(-1, Create(tmp.file("file") + "/sub/"));
  EXPECT_EQ(-1, Create(tmp.file("file") + "/sub/")) << "again";
}

TEST(CFileSystem, CurrentDirectoryAndDefaultFolder) {
  char szDir[512];
  ASSERT_TRUE(CFileSystem::GetCurrentDir(szDir, sizeof(szDir)));
  char szTiny[2];
  EXPECT_FALSE(CFileSystem::GetCurrentDir(szTiny, sizeof(szTiny)));
  EXPECT_STREQ("", szTiny);
  EXPECT_TRUE(CFileSystem::IsSeparator('/'));
  EXPECT_FALSE(CFileSystem::Exists(""));
#if defined(_WIN32)
  EXPECT_EQ(':', szDir[1]) << szDir << ": a drive letter first";
  EXPECT_STREQ("\\log\\", CFileSystem::DefaultLogFolder());
  EXPECT_TRUE(CFileSystem::IsSeparator('\\'));
#else
  EXPECT_EQ('/', szDir[0]);
  EXPECT_STREQ("/log/", CFileSystem::DefaultLogFolder());
  EXPECT_FALSE(CFileSystem::IsSeparator('\\')) << "a backslash is part of a POSIX name";
#endif
}

#if defined(_WIN32)
// Windows paths: both separators, a drive letter at the start, the default folder under the current
// directory.
TEST(CFileSystem, WindowsSeparatorsAndDriveLetters) {
  logdb_test::TempDir tmp;
  std::string base = tmp.path();
  for (char& c : base) c = c == '/' ? '\\' : c;
  ASSERT_EQ(':', base[1]) << base;

  EXPECT_EQ(0, Create(base + "\\back\\slash\\"));
  EXPECT_TRUE(IsDir(base + "\\back\\slash"));
  EXPECT_EQ(0, Create(base + "/forward/slash/"));
  EXPECT_TRUE(IsDir(base + "\\forward\\slash"));
  EXPECT_EQ(0, Create(base + "\\mixed/both\\"));
  EXPECT_TRUE(IsDir(base + "\\mixed\\both"));

  EXPECT_EQ(0, Create(base + "\\data")) << "no trailing separator";
  EXPECT_FALSE(IsDir(base + "\\data"));
  EXPECT_EQ(0, Create(base + "\\")) << "an existing directory";
  EXPECT_EQ(0, Create(base.substr(0, 2) + "\\")) << "a drive alone";

  std::ofstream(base + "\\blocker") << "x";
  EXPECT_EQ(-1, Create(base + "\\blocker\\sub\\"));

  // The default folder: the current directory followed by \log\.
  char szCwd[512];
  ASSERT_TRUE(CFileSystem::GetCurrentDir(szCwd, sizeof(szCwd)));
  ASSERT_TRUE(SetCurrentDirectoryA(base.c_str()));
  char szHere[512];
  ASSERT_TRUE(CFileSystem::GetCurrentDir(szHere, sizeof(szHere)));
  const std::string defaultDir = std::string(szHere) + CFileSystem::DefaultLogFolder();
  EXPECT_EQ(0, Create(defaultDir));
  EXPECT_TRUE(IsDir(base + "\\log"));
  SetCurrentDirectoryA(szCwd);
}
#endif

}  // namespace
