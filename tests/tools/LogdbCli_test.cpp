// The logdb command as a user runs it: on a temporary store, through its exit codes and output.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

namespace {

using Result = logdb_test::ToolResult;
using logdb_test::RunTool;

// Cuts the output at each newline and parses every piece by itself. A last line without a newline
// still counts: nEnd is then npos, substr stops at the end of the text, and nPos moves to
// out.size() to end the loop. A blank line is not skipped; parse throws on it and the test fails.
std::vector<nlohmann::json> ParseLines(const std::string& out) {
  std::vector<nlohmann::json> rows;
  size_t nPos = 0;
  while (nPos < out.size()) {
    const size_t nEnd = out.find('\n', nPos);
    rows.push_back(nlohmann::json::parse(out.substr(nPos, nEnd - nPos)));
    nPos = nEnd == std::string::npos ? out.size() : nEnd + 1;
  }
  return rows;
}

// Google Test builds a new fixture for each test, so each one starts with its own temporary folder
// and ids begin at 1 again. LOGDB_KEY is unset for the fixture's lifetime, so a key in the
// developer's environment cannot turn these plain stores into encrypted ones.
class LogdbCli : public ::testing::Test {
 protected:
  LogdbCli() : m_noKey("LOGDB_KEY", nullptr) {}
  Result Cli(const std::vector<std::string>& args, const std::string& input = "") { return RunTool(m_dir.path(), args, input); }
  // The whole store as JSON Lines, to tell whether a command changed it.
  std::string Snapshot() {
    const Result r = Cli({"list", "--format", "json"});
    EXPECT_EQ(0, r.nExit) << r.err;
    return r.out;
  }
  // Takes the arguments by value because it puts the subcommand in front of them; options such as
  // --name and --dir therefore follow "count". The check inside is EXPECT, since ASSERT needs a
  // function that returns void. If the command printed no number, stoi throws and the test fails.
  int Count(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "count");
    const Result r = Cli(args);
    EXPECT_EQ(0, r.nExit) << r.err;
    return std::stoi(r.out);
  }

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey;
};

TEST_F(LogdbCli, AddListCountPruneRoundTrip) {
  Result r = Cli({"add", "--event", "user login", "--user", "admin", "--time", "2026-03-01T08:00:00", "--device-name",
                  "Lobby NVR", "--channel-name", "Entrance", "--device-type", "nvr", "--note", "say \"hi\", ok"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Added 1 entry to " + logdb_test::NativePath(m_dir.path() + "/log/LogDB.db")))
      << r.out;

  // One entry names its event and gives its time as text, the other uses the event's number and
  // seconds since 1970. The blank line between them must be skipped, neither stored nor refused.
  const std::string jsonl =
      "{\"event\": \"motion detect\", \"time\": \"2026-03-02T09:30:00\", \"device_name\": \"Loading Dock IPC\", "
      "\"note\": \"zone 2\"}\n"
      "\n"
      "{\"event\": 2, \"time\": 1772400000, \"user\": \"admin\", \"log_type\": \"system log\"}\n";
  r = Cli({"add", "--from-file", "-"}, jsonl);
  ASSERT_EQ(0, r.nExit) << r.err;
  // The same arguments as for the JSON Lines above: the tool has to tell CSV from the input
  // itself. The quoted note holds a comma, and the second row ends in an empty note.
  const std::string csv = "event,time,user,note\nstart play,2026-03-05,bob,\"a, b\"\nptz control,2026-03-06T10:00,bob,\n";
  r = Cli({"add", "--from-file", "-"}, csv);
  ASSERT_EQ(0, r.nExit) << r.err;
  // One entry from the options, two from JSON Lines and two from CSV.
  EXPECT_EQ(5, Count());

  // JSON parses back with every field.
  r = Cli({"list", "--format", "json"});
  ASSERT_EQ(0, r.nExit) << r.err;
  const auto rows = ParseLines(r.out);
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ(1, rows[0]["id"]);
  EXPECT_EQ("admin", rows[0]["user"]);
  EXPECT_EQ("user login", rows[0]["event_text"]);
  // The add command gave no log type, so this 2 was derived from the event "user login".
  EXPECT_EQ(2, rows[0]["log_type"]) << "log type follows the event";
  EXPECT_EQ("operate log", rows[0]["log_type_text"]);
  EXPECT_EQ(2, rows[0]["device_type"]);
  EXPECT_EQ("nvr", rows[0]["device_type_text"]);
  EXPECT_EQ("say \"hi\", ok", rows[0]["note"]);
  // Local time with its offset from UTC, which a reader of the JSON needs to know when it was.
  const std::string timeText = rows[0]["time_text"];
  EXPECT_EQ(0u, timeText.find("2026-03-01T08:00:00")) << timeText;
  // The date and time take 19 characters, so the offset's sign is at index 19 and its colon at 22,
  // as in +01:00, which makes 25 in total. The offset's value is left open because it depends on
  // the machine's time zone.
  EXPECT_TRUE(timeText.size() == 25 && (timeText[19] == '+' || timeText[19] == '-') && timeText[22] == ':')
      << timeText;
  EXPECT_EQ(3, rows[1]["log_type"]) << "an alarm";
  EXPECT_EQ(1772400000, rows[2]["time"]);
  EXPECT_EQ(1, rows[2]["log_type"]);
  EXPECT_EQ("a, b", rows[3]["note"]);

  // JSON output feeds add again: a copy of the store in another one.
  r = Cli({"--name", "copy", "add", "--from-file", "-"}, r.out);
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(5, Count({"--name", "copy"}));

  // CSV and table.
  r = Cli({"list", "--format", "csv", "--code", "start play"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(0u, r.out.find("id,time,time_text,user,log_type,log_type_text,event,event_text,")) << r.out;
  // The match starts at the user column because the time column before it holds seconds that vary
  // with the local time zone. The empty places are device and channel fields that were not given,
  // with 0 as the device type, and the note is quoted again for its comma.
  EXPECT_NE(std::string::npos, r.out.find(",bob,2,operate log,3,start play,,,0,,,,\"a, b\"\n")) << r.out;
  r = Cli({"list", "--last", "2"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(0u, r.out.find("ID  TIME")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("2026-03-06 10:00:00  bob   operate log  ptz control")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("motion detect")) << "only the newest two";

  // Prune reports what it removed.
  r = Cli({"prune", "--before", "2026-03-03"});
  ASSERT_EQ(0, r.nExit) << r.err;
  // The three removed are the entries of 1 March, 2 March and 1772400000, which is 1 March 21:20
  // UTC and so before 3 March in any time zone. The two CSV entries of 5 and 6 March stay.
  EXPECT_NE(std::string::npos, r.out.find("Removed 3 entries older than 2026-03-03 00:00:00; 2 left")) << r.out;
  EXPECT_EQ(2, Count());
}

TEST_F(LogdbCli, Filters) {
  const std::string jsonl =
      "{\"event\":1,\"time\":\"2026-05-01T08:00\",\"user\":\"ann\"}\n"
      "{\"event\":14,\"time\":\"2026-05-01T12:00\",\"device_name\":\"Loading Dock IPC\"}\n"
      "{\"event\":14,\"time\":\"2026-05-02T12:00\",\"device_name\":\"Lobby NVR\"}\n"
      "{\"event\":2,\"time\":\"2026-05-03T08:00\",\"user\":\"ann\"}\n";
  ASSERT_EQ(0, Cli({"add", "--from-file", "-"}, jsonl).nExit);
  struct Case {
    const char* szName;
    std::vector<std::string> args;
    int nCount;
  };
  // The counts follow from the four entries above, ids 1 to 4. A bare date starts at midnight for
  // --from and runs to the end of the day for --to, so --to 2026-05-01 still takes the entry of
  // 12:00. A full time is inclusive: the range ending 2026-05-02T12:00:00 takes ids 2 and 3.
  // Repeated codes widen the result, while a keyword together with a code narrows it: "ann"
  // matches ids 1 and 4, and code 2 leaves id 4.
  const Case cases[] = {
      {"all", {}, 4},
      {"from a date", {"--from", "2026-05-02"}, 2},
      {"to a date includes that day", {"--to", "2026-05-01"}, 2},
      {"date-time range", {"--from", "2026-05-01T09:00", "--to", "2026-05-02T12:00:00"}, 2},
      {"seconds as they are", {"--from", "1", "--to", "2"}, 0},
      {"code by name", {"--code", "motion detect"}, 2},
      {"code by name, any case", {"--code", "User Login"}, 1},
      {"codes repeated", {"--code", "1", "--code", "user logout"}, 2},
      {"keyword", {"--keyword", "dock"}, 1},
      {"keyword and code", {"--keyword", "ann", "--code", "2"}, 1},
  };
  // Each filter runs through both count and list, so the two commands cannot drift apart in how
  // they read the same options.
  for (const Case& c : cases) {
    EXPECT_EQ(c.nCount, Count(c.args)) << c.szName;
    std::vector<std::string> listArgs = {"list", "--format", "json"};
    listArgs.insert(listArgs.end(), c.args.begin(), c.args.end());
    const Result r = Cli(listArgs);
    ASSERT_EQ(0, r.nExit) << c.szName << ": " << r.err;
    EXPECT_EQ(static_cast<size_t>(c.nCount), ParseLines(r.out).size()) << c.szName;
  }
  const Result page = Cli({"list", "--format", "json", "--offset", "1", "--limit", "2"});
  const auto rows = ParseLines(page.out);
  // Offset 1 skips id 1 and limit 2 takes ids 2 and 3. The size is asserted first because rows[0]
  // on an empty vector would be undefined behaviour.
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(2, rows[0]["id"]);
}

TEST_F(LogdbCli, BadInputExitsNonZeroAndWritesNothing) {
  // The store must exist before the first Snapshot, since a reading command reports a missing
  // store as an error instead of making one. The entry also gives the comparison something to
  // hold.
  ASSERT_EQ(0, Cli({"add", "--event", "1", "--time", "2026-01-01"}).nExit);
  const std::string before = Snapshot();
  struct Case {
    const char* szName;
    std::vector<std::string> args;
    std::string input;
    const char* szMessage;
  };
  // One character over the limit of 63 that the message names.
  const std::string longUser(64, 'u');
  const Case cases[] = {
      {"unknown option", {"add", "--event", "1", "--colour", "red"}, "", "--colour"},
      {"no subcommand", {}, "", "a command is needed"},
      {"date that does not parse", {"list", "--from", "2026-13-01"}, "", "2026-13-01"},
      {"no such day", {"add", "--event", "1", "--time", "2026-02-30"}, "", "2026-02-30"},
      {"unknown event name", {"add", "--event", "jump"}, "", "unknown event 'jump'"},
      {"unknown code filter", {"count", "--code", "jump"}, "", "unknown event"},
      {"negative time", {"list", "--from", "-5"}, "", "negative"},
      {"reversed range", {"count", "--from", "2026-12-22", "--to", "2026-12-01"}, "", "before --from"},
      {"missing event", {"add", "--user", "x"}, "", "missing event"},
      {"text too long", {"add", "--event", "1", "--user", longUser}, "", "at most 63"},
      {"bad JSON line", {"add", "--from-file", "-"}, "{\"event\":1}\n{\"event\":2}\n{\"event\":\n", "line 3"},
      {"bad field in JSON", {"add", "--from-file", "-"}, "{\"event\":1}\n{\"event\":1,\"colour\":\"x\"}\n", "line 2"},
      {"bad CSV row", {"add", "--from-file", "-", "--input-format", "csv"}, "event,user\n1,a\n2,b,c\n", "line 3"},
      {"bad CSV column", {"add", "--from-file", "-"}, "event,colour\n1,a\n", "line 1"},
      {"bad event in CSV", {"add", "--from-file", "-"}, "event\n1\nnope\n", "line 3"},
      {"bad format", {"list", "--format", "xml"}, "", "xml"},
      {"prune without time", {"prune"}, "", "--before"},
  };
  for (const Case& c : cases) {
    const Result r = Cli(c.args, c.input);
    EXPECT_EQ(2, r.nExit) << c.szName << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.szMessage)) << c.szName << ": " << r.err;
    // Position 0, so nothing may be printed to stderr ahead of the tool's own message.
    EXPECT_EQ(0u, r.err.find("logdb: ")) << c.szName << ": " << r.err;
    // Compares the full listing and not just the count, so an entry that was altered in place
    // would show too.
    EXPECT_EQ(before, Snapshot()) << c.szName;
  }
}

TEST_F(LogdbCli, StoresThatCannotBeOpened) {
  LOGDB_REQUIRE_CODEC();
  {
    // The key holds only inside this block. The wrong key below has a block of its own, and after
    // both the fixture's unset LOGDB_KEY applies again, which the add without a key relies on.
    logdb_test::ScopedEnv key("LOGDB_KEY", "right");
    ASSERT_EQ(0, Cli({"add", "--event", "1"}).nExit);
  }
  {
    logdb_test::ScopedEnv key("LOGDB_KEY", "wrong");
    const Result r = Cli({"count"});
    EXPECT_EQ(3, r.nExit);
    EXPECT_NE(std::string::npos, r.err.find("LOGDB_KEY")) << r.err;
  }
  const Result r = Cli({"add", "--event", "1"});  // no key for an encrypted store
  EXPECT_EQ(3, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("set LOGDB_KEY")) << r.err;
  // A regular file where a folder is expected, so blocker/sub cannot exist or be created, whatever
  // rights the test runs with.
  std::ofstream(m_dir.file("blocker")) << "x";
  const Result blocked = Cli({"--dir", logdb_test::NativePath(m_dir.file("blocker") + "/sub"), "count"});
  EXPECT_EQ(3, blocked.nExit);
  // A reading command creates no directory and no file: the path is reported as missing.
  EXPECT_NE(std::string::npos,
            blocked.err.find("no store at " + logdb_test::NativePath(m_dir.file("blocker") + "/sub/LogDB.db")))
      << blocked.err;
}

// A store under a folder whose name is not ASCII (as C:\Users\Zoë is on Windows): made by add
// through the library, then read by the tool's own file calls, and named with its name intact.
TEST_F(LogdbCli, AStoreUnderAFolderWithAnAccentedName) {
  // The bytes are UTF-8, written as escapes so the test does not depend on the source file's
  // encoding. A hex escape swallows any hex digits that follow it, so a letter from a to f placed
  // right after one would change the byte.
  const std::string dir = logdb_test::NativePath(m_dir.path() + "/Zo\xc3\xab");
  Result r = Cli({"--dir", dir, "add", "--event", "user login", "--user", "zo\xc3\xab"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find(logdb_test::NativePath(dir + "/LogDB.db"))) << r.out;
  r = Cli({"--dir", dir, "import", "-"}, "{\"event\": 2, \"note\": \"caf\xc3\xa9\"}\n");
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(2, Count({"--dir", dir}));
  r = Cli({"--dir", dir, "list", "-o", "json"});
  ASSERT_EQ(0, r.nExit) << r.err;
  const auto rows = ParseLines(r.out);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("zo\xc3\xab", rows[0]["user"]);
  EXPECT_EQ("caf\xc3\xa9", rows[1]["note"]);
  r = Cli({"--dir", dir, "info"});
  EXPECT_NE(std::string::npos, r.out.find(logdb_test::NativePath(dir + "/LogDB.db"))) << r.out;
}

TEST_F(LogdbCli, HelpAndVersion) {
  // The empty string stands for no subcommand, which asks for the tool's top-level help. --dir is
  // expected in the help of the subcommands too.
  for (const char* szCmd : {"", "add", "list", "count", "prune", "demo"}) {
    std::vector<std::string> args;
    if (*szCmd) args.push_back(szCmd);
    args.push_back("--help");
    const Result r = Cli(args);
    EXPECT_EQ(0, r.nExit) << szCmd;
    EXPECT_NE(std::string::npos, r.out.find("--dir")) << szCmd << ": " << r.out;
  }
  const Result r = Cli({"--version"});
  EXPECT_EQ(0, r.nExit);
  EXPECT_EQ(0u, r.out.find("logdb ")) << r.out;
}

// import takes its one input as FILE or as --from-file FILE: its help marks neither REQUIRED.
TEST_F(LogdbCli, ImportHelpSaysOneOfItsTwoInputsIsNeeded) {
  const Result r = Cli({"import", "--help"});
  EXPECT_EQ(0, r.nExit);
  EXPECT_EQ(std::string::npos, r.out.find("REQUIRED")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("this or --from-file is needed")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("this or FILE is needed")) << r.out;
  EXPECT_NE(0, Cli({"import", "a.jsonl", "--from-file", "b.jsonl"}).nExit) << "not both";
}

// export -o csv --excel: a UTF-8 byte-order mark and CRLF after every record (a note's own line
// break, inside its quotes, stays as stored); without it the CSV is as before.
TEST_F(LogdbCli, ExportCsvForSpreadsheets) {
  const std::string input = "{\"event\": 1, \"user\": \"Zo\xc3\xab\"}\n{\"event\": 2, \"note\": \"a\\nb\"}\n";
  ASSERT_EQ(0, Cli({"import", "-"}, input).nExit);
  const Result excel = Cli({"export", "-o", "csv", "--excel"});
  ASSERT_EQ(0, excel.nExit) << excel.err;
  EXPECT_EQ(0u, excel.out.find("\xEF\xBB\xBFid,time,")) << excel.out;
  EXPECT_NE(std::string::npos, excel.out.find(",Zo\xc3\xab,")) << excel.out;
  EXPECT_NE(std::string::npos, excel.out.find("\"a\nb\"\r\n")) << excel.out;
  size_t nRecords = 0;
  for (size_t n = 0; (n = excel.out.find("\r\n", n)) != std::string::npos; n += 2) ++nRecords;
  EXPECT_EQ(3u, nRecords) << "the header and two entries: " << excel.out;
  const Result plain = Cli({"export", "-o", "csv"});
  ASSERT_EQ(0, plain.nExit) << plain.err;
  EXPECT_EQ(0u, plain.out.find("id,time,")) << plain.out;
  EXPECT_EQ(std::string::npos, plain.out.find('\r')) << plain.out;
}

TEST_F(LogdbCli, DemoWritesWhatItSays) {
  const Result r = Cli({"demo", "--entries", "1200", "--threads", "3"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("1200 entries written.")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("logdb list --last 20")) << r.out;
  EXPECT_EQ(1200, Count());
  EXPECT_EQ(3, Count({"--code", "user login"})) << "each workstation logged in once";
  // The default is 3000 entries from 4 threads.
  ASSERT_EQ(0, Cli({"demo"}).nExit);
  // The second demo adds its 3000 entries to the 1200 already in the store and does not replace
  // them.
  EXPECT_EQ(4200, Count());
}

}  // namespace
