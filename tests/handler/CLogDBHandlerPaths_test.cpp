// The texts that name the store: the UTF-8 open a program with UTF-8 texts uses (the tool), and the
// bounds past which it refuses rather than cut a name into another folder's.
#include <filesystem>
#include <string>

#include "handler/CLogDBHandler.h"
#include "tests/testing/HandlerFixture.h"

namespace {

namespace fs = std::filesystem;
using logdb_test::TempDir;

bool Exists(const std::string& utf8Path) { return fs::exists(fs::u8path(utf8Path)); }

TEST(CLogDBHandlerPaths, Utf8OpenTakesAnyNameAndRefusesWhatIsNoUtf8OrTooLong) {
  struct Case {
    const char* szName;
    std::string dir;   // under the test's folder, or "" for a null directory
    std::string name;  // "" for a null name
    int nResult;
    std::string made;  // what exists afterwards under the test's folder ("": nothing)
  };
  const std::string kZoe = "Zo\xC3\xAB";
  const std::string kJournal = "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB";  // Журнал
  const Case cases[] = {
      {"names outside any one code page", kZoe + "/" + kJournal + "/", "", 0, kZoe + "/" + kJournal + "/LogDB.db"},
      {"a UTF-8 store name", "d/", kJournal, 0, "d/" + kJournal + ".db"},
      {"a directory that is no UTF-8", "bad\xFF/", "", -1, ""},
      {"an overlong form", "bad\xC0\xAF/", "", -1, ""},
      {"a name that is no UTF-8", "d/", "bad\xFF", -1, ""},
      {"a name at the bound", "d/", std::string(Movrel::CLogDBHandler::kMaxUtf8NameLength, 'n'), -1, ""},
      {"the longest name", "d/", std::string(Movrel::CLogDBHandler::kMaxUtf8NameLength - 1, 'n'), 0,
       "d/" + std::string(Movrel::CLogDBHandler::kMaxUtf8NameLength - 1, 'n') + ".db"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string dir = tmp.path() + "/" + c.dir;
    {
      Movrel::CLogDBHandler handler;
      EXPECT_EQ(c.nResult, handler.OpenLogDBUtf8(dir.c_str(), c.name.empty() ? nullptr : c.name.c_str())) << c.szName;
    }
    if (c.made.empty()) {
      EXPECT_TRUE(fs::is_empty(fs::u8path(tmp.path()))) << c.szName << ": nothing is made";
    } else {
      EXPECT_TRUE(Exists(tmp.path() + "/" + c.made)) << c.szName;
    }
  }
}

}  // namespace
