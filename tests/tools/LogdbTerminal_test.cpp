// The tool in a real terminal: a tmux pane of a known size, read back as the user sees it, and
// keys sent as the user types them (the pager's q, Ctrl-C).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"
#include "tools/text/ToolText.h"

namespace {

// Runs the tool inside tmux panes of fixed size and checks the text, colours and exit code that
// end up on the screen. A test fills a store in the fixture's temporary directory, starts a pane
// on a command, waits for a marker such as "[exit 0]" and then searches the captured screen. The
// wait has to come first because the command runs on its own while the test goes on. Pane calls
// pass through one shell helper that returns stdout and drops the exit status, so callers judge by
// the text, which is empty if popen fails. On Windows the same test names exist but are skipped.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Makes s one literal word for a POSIX shell. A single quote cannot be escaped inside single
// quotes, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One tmux server of its own with one pane running a command; the pane stays after the command
// ends and shows "[exit N]".
class CTmuxPane {
 public:
  CTmuxPane(const std::string& dir, const std::string& command, int nWidth, int nHeight)
      : m_socket("logdb-test-" + std::to_string(getpid()) + "-" + std::to_string(++s_nPanes)) {
    // The shell traps Ctrl-C (its children keep the default) so that it lives on to tell the exit code.
    const std::string script = "trap : INT; cd " + Quoted(dir) + " && " + command + "; echo \"[exit $?]\"; sleep 600";
    // The script passes through two shells before sh gets it, the one popen starts and the one
    // tmux starts, and each removes one layer of quotes. Hence the nested Quoted calls.
    Tmux("new-session -d -x " + std::to_string(nWidth) + " -y " + std::to_string(nHeight) + " -s t " +
         Quoted("sh -c " + Quoted(script)));
  }
  // The server belongs to this pane alone, so killing it also ends the command and the long sleep
  // without touching other panes.
  ~CTmuxPane() { Tmux("kill-server"); }

  // The pane's text, or with its colours as escape sequences.
  std::string Screen(bool bEscapes = false) {
    // Captures only the visible part of the pane; lines that have scrolled off the top are not in
    // the result.
    return Tmux(std::string("capture-pane -p -t t") + (bEscapes ? " -e" : ""));
  }
  // The keys go to the shell unquoted and tmux reads them as key names, so "C-c" arrives as Ctrl-C
  // and "q" as the letter.
  void Keys(const std::string& keys) { Tmux("send-keys -t t " + keys); }

  // Waits until the screen holds text; false after the deadline.
  bool WaitFor(const std::string& text, int nSeconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  // Builds the command line for this pane's own server: -L picks its socket, -f /dev/null keeps
  // the user's tmux settings out, and the UTF-8 locale with -u keeps wide characters intact.
  // Errors from tmux are merged into the result, so they show up in failure messages.
  std::string Tmux(const std::string& args) {
    return Shell("env LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -f /dev/null -L " + m_socket + " " + args + " 2>&1");
  }

  static int s_nPanes;
  // Process id plus pane counter, as in logdb-test-4711-2, so test processes running side by side
  // and several panes within one test do not meet on the same server.
  std::string m_socket;
};
int CTmuxPane::s_nPanes = 0;

// The terminal column where the n-th cell of a table line starts (cells are split by two or more
// blanks), or npos.
size_t CellColumn(const std::string& line, size_t nCell) {
  // nCell counts from 0 and leading blanks are skipped. The result is a display width, not a byte
  // offset: in "1  管理员  x" cell 2 starts at byte 14 but at column 11, since each of the three
  // characters has three bytes and fills two columns.
  size_t i = line.find_first_not_of(' ');
  for (size_t k = 0; k < nCell && i != std::string::npos; ++k) {
    const size_t nGap = line.find("  ", i);
    if (nGap == std::string::npos) return std::string::npos;
    i = line.find_first_not_of(' ', nGap);
  }
  return i == std::string::npos ? i : logdb_tool::DisplayWidth(line.substr(0, i));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) v.push_back(line);
  return v;
}

class LogdbTerminal : public ::testing::Test {
 protected:
  LogdbTerminal() : m_noKey("LOGDB_KEY", nullptr) {
    logdb_tool::InitTextLocale();
    // SQLite creates a missing database file but not its directory, so log/ must exist before
    // MakeStore opens the store.
    mkdir(m_dir.file("log").c_str(), 0700);
  }

  void SetUp() override {
    // command -v prints nothing for a program it cannot find. A skip raised in SetUp also keeps
    // the test body from running.
    if (Shell("command -v tmux").empty() || Shell("command -v less").empty()) {
      GTEST_SKIP() << "tmux and less are needed (scripts/install-deps.sh installs them)";
    }
  }

  // A store of n entries; every third one an alarm, and some with wide characters.
  void MakeStore(int nEntries) {
    sqlite3* pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(m_dir.file("log/LogDB.db").c_str(), &pDb));
    const std::string sql =
        "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType "
        "INT, "
        "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
        "nDevType INT, szDevType varchar(64),szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256));"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(nEntries) +
        ") INSERT INTO ClientLog SELECT i, CASE WHEN i % 2 THEN '管理员' ELSE 'operator1' END, 1798000000 + i * 60, "
        "CASE WHEN i % 3 = 0 THEN 3 ELSE 2 END, CASE WHEN i % 3 = 0 THEN 'alarm log' ELSE 'operate log' END, "
        "CASE WHEN i % 3 = 0 THEN 14 ELSE 3 END, CASE WHEN i % 3 = 0 THEN 'motion detect' ELSE 'start play' END, "
        "'NVR-01', CASE WHEN i % 2 THEN '大厅录像机' ELSE 'Lobby NVR' END, 2, 'nvr', 'CH-1', 'Entrance', "
        "'a long note that goes on and on, well past the width of any terminal pane a support engineer would use "
        "for reading a log, ' || i FROM n;";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(pDb);
  }

  std::string Tool() const { return Quoted(LOGDB_CLI_PATH); }

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey;
};

TEST_F(LogdbTerminal, TableFitsThePaneAndAlignsWideCharacters) {
  MakeStore(6);
  for (int nWidth : {70, 100, 140}) {
    CTmuxPane pane(m_dir.path(), Tool() + " list --no-pager", nWidth, 20);
    ASSERT_TRUE(pane.WaitFor("[exit 0]")) << pane.Screen();
    const auto lines = Lines(pane.Screen());
    size_t nTypeColumn = std::string::npos;
    int nRows = 0;
    for (const auto& line : lines) {
      EXPECT_LE(logdb_tool::DisplayWidth(line), static_cast<size_t>(nWidth)) << line;
      if (line.find("2026-") == std::string::npos) continue;
      ++nRows;
      // The two user names are both 9 bytes long but 6 and 9 columns wide, so padding by bytes
      // would shift TYPE by three columns between odd and even rows.
      const size_t nColumn = CellColumn(line, 3);  // TYPE, after the user's name
      // The first row sets the column that the other rows at this width must match.
      if (nTypeColumn == std::string::npos) nTypeColumn = nColumn;
      EXPECT_EQ(nTypeColumn, nColumn) << nWidth << ": " << line;
      EXPECT_NE(std::string::npos, line.find("\xE2\x80\xA6")) << "the note is cut with an ellipsis: " << line;
    }
    EXPECT_EQ(6, nRows) << pane.Screen();
  }
  // Entry 6 is the newest, and its note ends in "reading a log, 6", the part that a shortened note
  // would lose.
  CTmuxPane full(m_dir.path(), Tool() + " list --no-pager --full -n 1", 80, 20);
  ASSERT_TRUE(full.WaitFor("[exit 0]")) << full.Screen();
  EXPECT_NE(std::string::npos, full.Screen().find("reading a log, 6")) << full.Screen();
}

TEST_F(LogdbTerminal, LongOutputGoesThroughThePager) {
  MakeStore(200);
  CTmuxPane pane(m_dir.path(), "unset PAGER; " + Tool() + " list", 120, 20);
  // Row 17 is near the bottom of a 20-line pane, so seeing it means the first page has been drawn
  // before the checks below look at the screen.
  ASSERT_TRUE(pane.WaitFor(" 17  2026-")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("\n:")) << "less waits for the user at its prompt: " << pane.Screen();
  // No exit marker yet means the tool is still waiting for its pager, and no row 200 means the
  // listing stopped at the first page.
  EXPECT_EQ(std::string::npos, pane.Screen().find("[exit")) << pane.Screen();
  EXPECT_EQ(std::string::npos, pane.Screen().find("200  2026-")) << pane.Screen();
  pane.Keys("G");
  ASSERT_TRUE(pane.WaitFor("200  2026-")) << pane.Screen();
  pane.Keys("q");
  ASSERT_TRUE(pane.WaitFor("[exit 0]")) << "quitting the pager ends the listing quietly: " << pane.Screen();

  // Output that fits the screen is shown and the pager leaves at once (less -F).
  CTmuxPane shortPane(m_dir.path(), "unset PAGER; " + Tool() + " list -n 3", 120, 20);
  ASSERT_TRUE(shortPane.WaitFor("[exit 0]")) << shortPane.Screen();
  EXPECT_NE(std::string::npos, shortPane.Screen().find("200  2026-")) << shortPane.Screen();

  // PAGER is honoured, --no-pager skips it.
  CTmuxPane custom(m_dir.path(), "PAGER='sed s/^/paged:/' " + Tool() + " list -n 2", 120, 20);
  ASSERT_TRUE(custom.WaitFor("[exit 0]")) << custom.Screen();
  EXPECT_NE(std::string::npos, custom.Screen().find("paged:200  2026-")) << custom.Screen();
  CTmuxPane none(m_dir.path(), "PAGER='sed s/^/paged:/' " + Tool() + " list -n 2 --no-pager", 120, 20);
  ASSERT_TRUE(none.WaitFor("[exit 0]")) << none.Screen();
  EXPECT_EQ(std::string::npos, none.Screen().find("paged:")) << none.Screen();
}

TEST_F(LogdbTerminal, ColourByLogTypeUnlessNoColor) {
  // Three entries give two ordinary rows and one alarm, number 3.
  MakeStore(3);
  CTmuxPane pane(m_dir.path(), Tool() + " list --no-pager", 160, 10);
  ASSERT_TRUE(pane.WaitFor("[exit 0]")) << pane.Screen();
  const std::string coloured = pane.Screen(true);
  bool bAlarmRed = false, bOtherPlain = true;
  for (const auto& line : Lines(coloured)) {
    if (line.find("alarm log") != std::string::npos)
      bAlarmRed = bAlarmRed || line.find("\x1b[31m") != std::string::npos;
    // The shorter prefix "\x1b[3" matches the whole range of basic foreground colours, not just
    // red, so one coloured ordinary row is enough to clear the flag.
    if (line.find("operate log") != std::string::npos && line.find("\x1b[3") != std::string::npos) bOtherPlain = false;
  }
  EXPECT_TRUE(bAlarmRed) << coloured;
  EXPECT_TRUE(bOtherPlain) << coloured;
  CTmuxPane plain(m_dir.path(), "NO_COLOR=1 " + Tool() + " list --no-pager", 160, 10);
  ASSERT_TRUE(plain.WaitFor("[exit 0]")) << plain.Screen();
  EXPECT_EQ(std::string::npos, plain.Screen(true).find("\x1b[31m")) << plain.Screen(true);
  // Piped output is never coloured.
  CTmuxPane piped(m_dir.path(), Tool() + " list | cat", 160, 10);
  // The exit code here is that of cat, the last command of the pipeline.
  ASSERT_TRUE(piped.WaitFor("[exit 0]")) << piped.Screen();
  EXPECT_EQ(std::string::npos, piped.Screen(true).find("\x1b[31m")) << piped.Screen(true);
}

TEST_F(LogdbTerminal, StoredControlBytesShowEscapedInEveryFormat) {
  MakeStore(1);
  sqlite3* pDb = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(m_dir.file("log/LogDB.db").c_str(), &pDb));
  // The note holds a colour change, a reset and a window title sequence closed by BEL. A terminal
  // that obeyed them would print RED in red and take "pwned" as a title instead of showing it.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb,
                                    "UPDATE ClientLog SET szNote = char(27) || '[31mRED' || char(27) || '[0m' || "
                                    "char(27) || ']0;pwned' || char(7) || 'end'",
                                    nullptr, nullptr, nullptr));
  sqlite3_close(pDb);
  for (const char* szFormat : {"table", "cat", "csv", "json"}) {
    CTmuxPane pane(m_dir.path(), Tool() + " list --no-pager -o " + szFormat, 200, 10);
    ASSERT_TRUE(pane.WaitFor("[exit 0]")) << pane.Screen();
    const std::string screen = pane.Screen(true);
    EXPECT_EQ(std::string::npos, screen.find("\x1b[31m")) << szFormat << ": the terminal took it as colour";
    EXPECT_NE(std::string::npos,
              pane.Screen().find(std::string(szFormat) == "json" ? "\\u001b[31mRED" : "\\x1B[31mRED"))
        << szFormat << ": " << pane.Screen();
    // Visible on screen only if the title sequence was printed as text.
    EXPECT_NE(std::string::npos, pane.Screen().find("pwned")) << szFormat;
  }
}

TEST_F(LogdbTerminal, FollowWhileAHostWritesThenCtrlC) {
  // The store as a host makes it, then a host session writing into it while follow runs.
  ASSERT_EQ(0, logdb_test::RunTool(m_dir.path(), {"add", "--event", "user login", "--user", "first"}).nExit);
  CTmuxPane pane(m_dir.path(), Tool() + " follow", 140, 30);
  // Waiting for the first entry makes sure follow is already running before the demo starts to
  // write.
  ASSERT_TRUE(pane.WaitFor("first")) << pane.Screen();
  const logdb_test::ToolResult demo = logdb_test::RunTool(m_dir.path(), {"demo", "--entries", "400", "--threads", "2"});
  ASSERT_EQ(0, demo.nExit) << demo.err;
  // One entry added above plus 400 from the demo makes 401.
  EXPECT_TRUE(pane.WaitFor("   401  ")) << "the host's last entry: " << pane.Screen();
  EXPECT_EQ(std::string::npos, pane.Screen().find("[exit")) << pane.Screen();
  // Ctrl-C reaches both the tool and the shell around it; the shell survives through its trap and
  // prints the tool's own exit code.
  pane.Keys("C-c");
  EXPECT_TRUE(pane.WaitFor("[exit 0]")) << pane.Screen();
}

}  // namespace

namespace {

// The pager is a child of the tool: it gets the environment without the store's keys, which it has
// no use for and whose /proc/PID/environ its user's other programs may read. The key file's name is
// no secret and stays.
TEST_F(LogdbTerminal, ThePagerGetsNoKey) {
  LOGDB_REQUIRE_CODEC();
  const std::string keyFile = m_dir.file("store.key");
  {
    // The temporary stream is destroyed at the end of this statement, so the key is written out
    // and the file closed before the tool reads it.
    std::ofstream(keyFile) << "the file's key\n";
    chmod(keyFile.c_str(), 0600);
    // Lives only to the end of this block, after both stores have been made; the cases below set
    // their keys on the pane's command line instead.
    logdb_test::ScopedEnv key("LOGDB_KEY", "the key");
    ASSERT_EQ(0, logdb_test::RunTool(m_dir.path(), {"add", "--event", "1"}).nExit);
    ASSERT_EQ(0, logdb_test::RunTool(m_dir.path(), {"--name", "filed", "add", "--event", "1"}, "",
                                     {{"LOGDB_KEY", nullptr}, {"LOGDB_KEY_FILE", keyFile.c_str()}})
                     .nExit);
  }
  struct Case {
    const char* szName;
    std::string env;
    std::string args;
  };
  const Case cases[] = {
      {"LOGDB_KEY", "LOGDB_KEY='the key' LOGDB_NEW_KEY='a new key'", " list"},
      {"LOGDB_KEY_FILE", "LOGDB_KEY_FILE=" + Quoted(keyFile) + " LOGDB_NEW_KEY='a new key'", " --name filed list"},
  };
  for (const Case& c : cases) {
    const std::string envFile = m_dir.file(std::string("pager-") + c.szName + ".env");
    CTmuxPane pane(m_dir.path(),
                   "env " + c.env + " PAGER=" + Quoted("env > " + Quoted(envFile) + "; cat") + " " + Tool() + c.args,
                   120, 20);
    ASSERT_TRUE(pane.WaitFor("[exit 0]")) << c.szName << ": " << pane.Screen();
    EXPECT_NE(std::string::npos, pane.Screen().find("user login")) << c.szName << ": the store was read";
    const std::string env = logdb_test::ReadFile(envFile);
    // An empty or missing dump would pass all the absence checks below, so a variable that is
    // expected to be there is looked for first.
    ASSERT_NE(std::string::npos, env.find("PATH=")) << c.szName << ": the pager ran: " << env;
    // The equals sign matters: without it the search would also hit LOGDB_KEY_FILE, which is
    // allowed to stay.
    EXPECT_EQ(std::string::npos, env.find("LOGDB_KEY=")) << c.szName;
    EXPECT_EQ(std::string::npos, env.find("LOGDB_NEW_KEY=")) << c.szName;
    // Searches for the values as well, in case a key is passed on under some other variable name.
    EXPECT_EQ(std::string::npos, env.find("the key")) << c.szName;
    EXPECT_EQ(std::string::npos, env.find("a new key")) << c.szName;
  }
}

}  // namespace
#else

namespace {

// Each of these drives the tool on a real Unix terminal (a tmux pane), which Windows does not have.
class LogdbTerminal : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_SKIP() << "needs a Unix terminal (tmux) to drive"; }
};

// The bodies are empty because SetUp skips before they would run. The names repeat those of the
// Unix branch, so a test added there needs an entry here to be reported as skipped on Windows.
TEST_F(LogdbTerminal, TableFitsThePaneAndAlignsWideCharacters) {}
TEST_F(LogdbTerminal, LongOutputGoesThroughThePager) {}
TEST_F(LogdbTerminal, ColourByLogTypeUnlessNoColor) {}
TEST_F(LogdbTerminal, StoredControlBytesShowEscapedInEveryFormat) {}
TEST_F(LogdbTerminal, FollowWhileAHostWritesThenCtrlC) {}
TEST_F(LogdbTerminal, ThePagerGetsNoKey) {}

}  // namespace

#endif
