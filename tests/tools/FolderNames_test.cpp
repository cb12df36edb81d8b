// The store's folder as the user names it: names outside any one code page reach the file system as
// they are (on Windows through the wide calls, whatever the process's ANSI code page), and a folder
// at the root of a file system is joined with one separator.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using logdb_test::ToolResult;

#if defined(_WIN32)
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

// The names of the entries of dir, in UTF-8, as the file system holds them.
std::set<std::string> EntryNames(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::u8path(dir), error)) {
    const auto name = entry.path().filename().u8string();
    names.insert(std::string(name.begin(), name.end()));
  }
  return names;
}

#if defined(_WIN32)
// The ANSI code page of the system's locale, which a program without a code page of its own runs in.
UINT SystemAnsiCodePage() {
  UINT nCodePage = 0;
  GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                  reinterpret_cast<LPWSTR>(&nCodePage), sizeof(nCodePage) / sizeof(wchar_t));
  return nCodePage;
}
#endif

struct FolderCase {
  const char* szScript;
  const char* szFolder;
};

// Cyrillic, Greek, Polish and CJK are each outside a Western code page (1252) but for "Zoë", which
// is inside it: each is the folder's own name, never its best-fit look-alike ("Omega", "Lodz").
const FolderCase kFolders[] = {
    {"Cyrillic", "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB"},  // Журнал
    {"Greek", "\xCE\xA9mega"},                                         // Ωmega
    {"Polish", "\xC5\x81\xC3\xB3\x64\xC5\xBA"},                        // Łódź
    {"CJK", "\xE6\x97\xA5\xE5\xBF\x97"},                               // 日志
    {"Latin", "Zo\xC3\xAB"},                                           // Zoë
};

TEST(FolderNames, EachNameWritesAndCountsItsEntryInTheFolderOfThatName) {
#if defined(_WIN32)
  // The point is a system code page that cannot hold the names: UTF-8 as the system's ANSI code
  // page would hide it. (The test program's own is UTF-8, from its manifest; logdb.exe has its own.)
  ASSERT_NE(static_cast<UINT>(CP_UTF8), SystemAnsiCodePage()) << "the system's ANSI code page of this run is UTF-8";
#endif
  logdb_test::TempDir tmp;
  std::set<std::string> expected;
  for (const FolderCase& c : kFolders) {
    const std::string dir = tmp.path() + kSeparator + c.szFolder + kSeparator;
    const std::string user = std::string("Zo\xC3\xAB ") + c.szFolder;
    ToolResult r = logdb_test::RunTool(tmp.path(), {"--dir", dir, "add", "--event", "1", "--user", user});
    ASSERT_EQ(0, r.nExit) << c.szScript << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(dir + "LogDB.db")) << c.szScript << ": the path as given: " << r.err;
    r = logdb_test::RunTool(tmp.path(), {"--dir", dir, "count"});
    ASSERT_EQ(0, r.nExit) << c.szScript << ": " << r.err;
    EXPECT_EQ("1", r.out.substr(0, r.out.find_first_of("\r\n"))) << c.szScript;
    r = logdb_test::RunTool(tmp.path(), {"--dir", dir, "list", "-o", "json"});
    ASSERT_EQ(0, r.nExit) << c.szScript << ": " << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\"user\":\"" + user + "\"")) << c.szScript << ": " << r.out;
    EXPECT_EQ(1u, EntryNames(dir).count("LogDB.db")) << c.szScript << ": the store is in " << c.szFolder;
    expected.insert(c.szFolder);
  }
  EXPECT_EQ(expected, EntryNames(tmp.path())) << "one folder per name, and no look-alike beside them";
}

// Without --dir the store is log/ under the current directory, whatever the directory's name: the
// library reads it as the tool does, not in the ANSI code page.
TEST(FolderNames, TheDefaultFolderIsUnderACurrentDirectoryOfAnyName) {
  logdb_test::TempDir tmp;
  const std::string cwd = tmp.path() + kSeparator + kFolders[3].szFolder;
  ASSERT_TRUE(fs::create_directory(fs::u8path(cwd)));
  ToolResult r = logdb_test::RunTool(cwd, {"add", "--event", "1"});
  ASSERT_EQ(0, r.nExit) << r.err;
  r = logdb_test::RunTool(cwd, {"count"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("1", r.out.substr(0, r.out.find_first_of("\r\n")));
  EXPECT_EQ(1u, EntryNames(cwd + kSeparator + "log").count("LogDB.db")) << "the store is in " << cwd;
  EXPECT_EQ(std::set<std::string>{kFolders[3].szFolder}, EntryNames(tmp.path())) << "and nowhere beside it";
}

// The root of the file system the test's folders are on: "/", or a drive's "C:\".
std::string RootOf(const std::string& path) {
#if defined(_WIN32)
  return path.substr(0, 3);
#else
  (void)path;
  return "/";
#endif
}

TEST(FolderNames, AtTheRootOneSeparatorJoinsTheStoresPath) {
  logdb_test::TempDir tmp;
  const std::string root = RootOf(tmp.path());
  struct RootCase {
    const char* szName;
    std::string cwd;
    std::vector<std::string> args;
    std::string path;  // the store's path the message names
  };
  const RootCase cases[] = {
      {"--dir at the root", tmp.path(), {"--dir", root, "count"}, root + "LogDB.db"},
      {"the default folder under the root", root, {"count"}, root + "log" + kSeparator + "LogDB.db"},
  };
  for (const RootCase& c : cases) {
    const ToolResult r = logdb_test::RunTool(c.cwd, c.args);
    EXPECT_NE(0, r.nExit) << c.szName << ": no store there";
    EXPECT_NE(std::string::npos, r.err.find("no store at " + c.path + "\n")) << c.szName << ": " << r.err;
  }
}

}  // namespace
