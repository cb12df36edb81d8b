#include "CFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "TestSupport.h"

using Movrel::CFileSystem;

namespace {

// A path that does not exist makes stat fail and counts as no directory, as does a plain file of
// that name.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The length passed is that of the text without its terminator.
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
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // next call.
  std::ofstream(tmp.file("file")) << "x";
  // Components are made from left to right: "made" is created, ".." leads back out of it, and then
  // a plain file stands where a directory is needed. Nothing is rolled back.
  EXPECT_EQ(-1, Create(tmp.path() + "/made/../file/sub/"));
  EXPECT_TRUE(IsDir(tmp.path() + "/made")) << "made before the failure, kept";
  EXPECT_EQ(-1, Create(tmp.file("file") + "/sub/"));
  EXPECT_EQ(-1, Create(tmp.file("file") + "/sub/")) << "again";
}

TEST(CFileSystem, CurrentDirectoryAndDefaultFolder) {
  char szDir[512];
  ASSERT_TRUE(CFileSystem::GetCurrentDir(szDir, sizeof(szDir)));
  EXPECT_EQ('/', szDir[0]);
  char szTiny[2];
  EXPECT_FALSE(CFileSystem::GetCurrentDir(szTiny, sizeof(szTiny)));
  EXPECT_STREQ("", szTiny);
  EXPECT_STREQ("/log/", CFileSystem::DefaultLogFolder());
  EXPECT_TRUE(CFileSystem::IsSeparator('/'));
  EXPECT_FALSE(CFileSystem::IsSeparator('\\')) << "a backslash is part of a POSIX name";
  EXPECT_FALSE(CFileSystem::Exists(""));
}

}  // namespace
