// logdb report's page as a file: what it counts matches the store and the filter, sessions pair
// as they were written, every text from the store is escaped, and the page refers to nothing outside
// itself.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

namespace {

using logdb_test::ReadFile;
using logdb_test::RunTool;
using logdb_test::ToolResult;

class ReportCommand : public ::testing::Test {
 protected:
  ReportCommand() : m_noKey("LOGDB_KEY", nullptr), m_noKeyFile("LOGDB_KEY_FILE", nullptr) {}

  ToolResult Cli(const std::vector<std::string>& args, const std::string& input = "") {
    return RunTool(m_dir.path(), args, input, {{"TZ", "UTC"}, {"NO_COLOR", "1"}});
  }

  // Adds entries given as JSON objects, one a line.
  void Add(const std::vector<nlohmann::json>& entries) {
    std::string lines;
    for (const auto& e : entries) lines += e.dump() + "\n";
    const ToolResult r = Cli({"add", "--from-file", "-"}, lines);
    ASSERT_EQ(0, r.nExit) << r.err;
  }

  // The page of `report ARGS -o report.html`.
  std::string Report(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "report");
    args.insert(args.end(), {"-o", "report.html"});
    const ToolResult r = Cli(args);
    EXPECT_EQ(0, r.nExit) << r.err;
    return ReadFile(m_dir.file("report.html"));
  }

  // The text of the element with this id.
  static std::string ById(const std::string& page, const std::string& id) {
    const std::string open = "id=\"" + id + "\">";
    const size_t n = page.find(open);
    if (n == std::string::npos) return "(no element " + id + ")";
    const size_t nStart = n + open.size();
    return page.substr(nStart, page.find('<', nStart) - nStart);
  }

  static size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + what.size())) ++n;
    return n;
  }

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey, m_noKeyFile;
};

nlohmann::json Entry(const std::string& time, const std::string& event, const std::string& user = "",
                     const std::string& device = "Lobby NVR", const std::string& channel = "Entrance",
                     const std::string& note = "") {
  return {{"time_text", time},     {"event", event},          {"user", user},
          {"device_name", device}, {"channel_name", channel}, {"note", note}};
}

// Texts from the store that would be markup, an attribute's end or a reordering of the line if they
// reached the page as they stand; each must show as text.
TEST_F(ReportCommand, EveryTextFromTheStoreIsEscaped) {
  struct Case {
    const char* szName;
    std::string text;
    std::string raw;    // must not be in the page
    std::string shown;  // must be
  };
  const std::vector<Case> cases = {
      {"script", "<script>document.title='pwned'</script>", "<script>document",
       "&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt;"},
      {"attribute end", "\"><img src=x onerror=alert(1)>", "<img", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"single-quoted attribute end", "' onmouseover='alert(2)", "' onmouseover", "&#39; onmouseover=&#39;alert(2)"},
      {"entity", "&lt;b&gt;", "&lt;b&gt;", "&amp;lt;b&amp;gt;"},
      {"bidi override",
       "abc\xE2\x80\xAE"
       "fdp.exe",
       "\xE2\x80\xAE", "abc\\u202Efdp.exe"},
      {"control character", "bell\x07ring", "\x07", "bell\\x07ring"},
  };
  std::vector<nlohmann::json> entries;
  for (const Case& c : cases) {
    // The text as note, user, device and channel, in an alarm (the alarm map and table) and in a
    // session (the session tables).
    entries.push_back(Entry("2026-03-01T08:00:00", "user login", c.text, c.text, c.text, c.text));
    entries.push_back(Entry("2026-03-01T08:01:00", "video lost", c.text, c.text, c.text, c.text));
    entries.push_back(Entry("2026-03-01T08:02:00", "user logout", c.text, c.text, c.text, c.text));
  }
  Add(entries);
  const std::string page = Report();
  for (const Case& c : cases) {
    EXPECT_EQ(std::string::npos, page.find(c.raw)) << c.szName;
    EXPECT_NE(std::string::npos, page.find(c.shown)) << c.szName;
  }
  // The page's own markup is all there is: one script, one style, one title.
  EXPECT_EQ(1u, Occurrences(page, "<script"));
  EXPECT_EQ(1u, Occurrences(page, "<style"));
  EXPECT_EQ(1u, Occurrences(page, "<title>Log report"));
}

// Nothing in the page points outside it, and its policy allows nothing but its own style and script.
TEST_F(ReportCommand, ThePageRefersToNothingOutsideItself) {
  Add({Entry("2026-03-01T08:00:00", "user login", "admin", "Lobby NVR", "Entrance",
             "<img src=\"http://127.0.0.1:9/x.png\"> <link rel=stylesheet href=\"https://example.com/x.css\">"),
       Entry("2026-03-01T08:05:00", "motion detect", "", "Gate", "url(http://127.0.0.1:9/)", "@import 'x.css';")});
  const std::string page = Report();
  for (const char* szRef : {" src=\"", " href=\"", "<link", "<img", "<iframe", "<object", "<base"}) {
    EXPECT_EQ(std::string::npos, page.find(szRef)) << szRef;
  }
  const size_t nStyle = page.find("<style>");
  ASSERT_NE(std::string::npos, nStyle);
  const std::string style = page.substr(nStyle, page.find("</style>") - nStyle);
  for (const char* szRef : {"url(", "@import", "@font-face"}) EXPECT_EQ(std::string::npos, style.find(szRef)) << szRef;
  // The policy is the first thing after the character set, before anything that could load.
  const std::regex policy(
      "^<!DOCTYPE html>\\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'none'; style-src 'sha256-[A-Za-z0-9+/]{43}='; script-src 'sha256-[A-Za-z0-9+/]{43}='; "
      "img-src 'none'; base-uri 'none'; form-action 'none'\">");
  EXPECT_TRUE(std::regex_search(page, policy)) << page.substr(0, 400);
}

// The header counts what `count` counts, for the whole store and for a filter, and names the filter.
TEST_F(ReportCommand, CountsAreTheStoresAndTheFilters) {
  std::vector<nlohmann::json> entries;
  const char* const events[] = {"user login", "start play", "motion detect", "disk full", "user logout"};
  for (int i = 0; i < 40; ++i) {
    char szTime[32];
    std::snprintf(szTime, sizeof(szTime), "2026-03-01T%02d:%02d:00", 8 + i / 12, (i * 5) % 60);
    entries.push_back(
        Entry(szTime, events[i % 5], i % 5 == 2 || i % 5 == 3 ? "" : "admin", i % 2 ? "Lobby NVR" : "Gate DVR"));
  }
  Add(entries);
  struct Case {
    const char* szName;
    std::vector<std::string> filter;
    std::string named;  // how the header names the filter
  };
  const std::vector<Case> cases = {
      {"no filter", {}, "none: every entry"},
      {"log type", {"-t", "alarm log"}, "log type <code>alarm log (3)</code>"},
      {"device and time",
       {"-d", "gate dvr", "--since", "2026-03-01T09:00"},
       "since <code>2026-03-01 09:00:00 UTC</code>; device <code>gate dvr</code>"},
      {"text", {"--grep", "lobby"}, "text <code>lobby</code>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> count = {"count"};
    count.insert(count.end(), c.filter.begin(), c.filter.end());
    const ToolResult counted = Cli(count);
    ASSERT_EQ(0, counted.nExit) << c.szName << ": " << counted.err;
    const ToolResult r = Cli([&] {
      std::vector<std::string> a = {"--utc", "report", "-o", "report.html"};
      a.insert(a.end(), c.filter.begin(), c.filter.end());
      return a;
    }());
    ASSERT_EQ(0, r.nExit) << c.szName << ": " << r.err;
    const std::string page = ReadFile(m_dir.file("report.html"));
    EXPECT_EQ(counted.out, ById(page, "selected") + "\n") << c.szName;
    EXPECT_EQ("40", ById(page, "store-entries")) << c.szName;
    EXPECT_NE(std::string::npos, page.find(c.named)) << c.szName;
  }
}

// A login opens its user's session and the same user's logout closes it, whatever other users do in
// between; a second login or the end of the entries leaves one without a length.
TEST_F(ReportCommand, SessionsPairEachUsersLoginWithItsLogout) {
  Add({Entry("2026-03-01T08:00:00", "user login", "alice", "", "", "from WS-1"),
       Entry("2026-03-01T08:00:30", "user login", "bob", "", "", "from WS-2"),
       Entry("2026-03-01T08:01:00", "start play", "alice"), Entry("2026-03-01T08:02:00", "start play", "bob"),
       Entry("2026-03-01T08:03:00", "ptz control", "alice"), Entry("2026-03-01T08:04:00", "start play", "alice"),
       Entry("2026-03-01T09:05:00", "user logout", "alice"), Entry("2026-03-01T09:06:00", "user logout", "carol"),
       Entry("2026-03-01T09:07:00", "user login", "bob", "", "", "from WS-3"),
       Entry("2026-03-01T09:08:00", "stop play", "bob")});
  const std::string page = Report({"--utc"});
  // user, sessions, closed, time in them, longest, actions, logouts without login
  EXPECT_NE(
      std::string::npos,
      page.find("<tr><td>alice</td><td class=\"num\" data-v=\"1\">1</td><td class=\"num\" data-v=\"1\">1</td><td "
                "class=\"num\" data-v=\"3900\">1 h 05 min</td><td class=\"num\" data-v=\"3900\">1 h 05 min</td><td "
                "class=\"num\" data-v=\"3\">3</td><td class=\"num\" data-v=\"0\">0</td></tr>"))
      << page;
  EXPECT_NE(std::string::npos,
            page.find("<tr><td>bob</td><td class=\"num\" data-v=\"2\">2</td><td class=\"num\" data-v=\"0\">0</td>"));
  EXPECT_NE(std::string::npos, page.find("<tr><td>carol</td><td class=\"num\" data-v=\"0\">0</td>"));
  EXPECT_NE(std::string::npos, page.find("<td class=\"num\" data-v=\"1\">1</td></tr>"));  // carol's lone logout
  // The sessions in login order: alice's closed one with what she did most, then bob's two open ones.
  const std::regex sessions(
      "<tr><td>alice</td><td>from WS-1</td><td class=\"time\" data-v=\"\\d+\">2026-03-01 08:00:00</td><td "
      "class=\"time\" data-v=\"\\d+\">2026-03-01 09:05:00</td><td class=\"num\" data-v=\"3900\">1 h 05 min</td><td "
      "class=\"num\" data-v=\"3\">3</td><td>start play 2, ptz control 1</td></tr>"
      "<tr><td>bob</td><td>from WS-2</td>.*?no logout.*?<td class=\"num\" data-v=\"1\">1</td><td>start play 1</td></tr>"
      "<tr><td>bob</td><td>from WS-3</td>.*?no logout.*?<td>stop play 1</td></tr>");
  EXPECT_TRUE(std::regex_search(page, sessions));
}

// Past 5000 entries the page keeps no table of them, and past 14 days the timeline counts days; the
// default file name carries the store's name and the day.
TEST_F(ReportCommand, ALargeLongStoreGetsDaysAndNoEntryTable) {
  std::string lines;
  for (int i = 0; i < 5001; ++i) {
    lines += nlohmann::json{{"time", 1772323200 + i * 360}, {"event", i % 3 ? "start play" : "motion detect"}}.dump() +
             "\n";  // from 2026-03-01, every 6 minutes: 20.8 days
  }
  ASSERT_TRUE(logdb_test::MakeDir(m_dir.file("log")));
  ToolResult r = Cli({"import", "--no-progress", "--from-file", "-"}, lines);
  ASSERT_EQ(0, r.nExit) << r.err;
  r = Cli({"--utc", "report"});
  ASSERT_EQ(0, r.nExit) << r.err;
  const time_t now = time(nullptr);
  char szDay[16];
  std::strftime(szDay, sizeof(szDay), "%Y-%m-%d", gmtime(&now));
  std::string page = ReadFile(m_dir.file(std::string("logdb-report-LogDB-") + szDay + ".html"));
  if (page.empty()) {  // the day turned while the report was made
    const time_t before = now - 60;
    std::strftime(szDay, sizeof(szDay), "%Y-%m-%d", gmtime(&before));
    page = ReadFile(m_dir.file(std::string("logdb-report-LogDB-") + szDay + ".html"));
  }
  ASSERT_FALSE(page.empty()) << r.err;
  EXPECT_NE(std::string::npos, page.find("<h2>Entries per day (UTC)</h2>"));
  EXPECT_EQ(21u, Occurrences(page, "<g class=\"bar"));  // 2026-03-01 to 2026-03-21
  EXPECT_EQ(std::string::npos, page.find("id=\"entry-table\""));
  EXPECT_NE(std::string::npos, page.find("5,001 entries are selected: more than the 5,000"));
  EXPECT_NE(std::string::npos, page.find("The last 200 of 1,667 alarms"));
  EXPECT_EQ(200u, Occurrences(page, "<tr class=\"alarm\">"));
}

// The verdict is verify's: a trigger never runs and is only shown; an id the library never writes
// makes the store not sound, and the page says why.
TEST_F(ReportCommand, TheVerdictIsVerifys) {
  Add({Entry("2026-03-01T08:00:00", "user login", "admin")});
  EXPECT_NE(std::string::npos, Report().find("<p class=\"verdict ok\" id=\"verdict\">The store is sound"));
  sqlite3* pDb = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(m_dir.file("log/LogDB.db").c_str(), &pDb));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "CREATE TRIGGER t AFTER INSERT ON ClientLog BEGIN SELECT 1; END;", nullptr,
                                    nullptr, nullptr));
  std::string page = Report();
  EXPECT_NE(std::string::npos, page.find("<p class=\"verdict ok\" id=\"verdict\">The store is sound"));
  EXPECT_NE(std::string::npos, page.find("ok triggers and views: the file carries trigger t, which never run"));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "INSERT INTO ClientLog(nID, nOperTime, nDecrInfo) VALUES(-5, 1, 1);", nullptr,
                                    nullptr, nullptr));
  sqlite3_close(pDb);
  page = Report();
  EXPECT_NE(std::string::npos, page.find("<p class=\"verdict bad\" id=\"verdict\">1 problem found"));
  EXPECT_NE(std::string::npos, page.find("<li class=\"bad\">FAILED ClientLog as the library writes it: ClientLog "
                                         "holds 1 row with a negative nID"))
      << page.substr(0, 4000);
}

// Standard output with -o -; the exit codes of the other reading commands; nothing left behind by a
// report that failed.
TEST_F(ReportCommand, OutputAndFailures) {
  ToolResult r = Cli({"report", "-o", "report.html"});
  EXPECT_EQ(3, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("no store at "));
  Add({Entry("2026-03-01T08:00:00", "user login", "admin")});
  r = Cli({"report", "-o", "-"});
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(0u, r.out.find("<!DOCTYPE html>"));
  EXPECT_EQ(r.out.size() - 8, r.out.rfind("</html>\n"));
  r = Cli({"report", "-o", "report.html", "--code", "no such event"});
  EXPECT_EQ(2, r.nExit);
  r = Cli({"report", "-o", "missing/report.html"});
  EXPECT_EQ(1, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("cannot write missing/report.html"));
#if !defined(_WIN32)
  // A full disk (Windows has no such device).
  r = Cli({"report", "-o", "/dev/full"});
  EXPECT_EQ(1, r.nExit);
  EXPECT_TRUE(logdb_test::PathExists("/dev/full")) << "a file the report did not create is left where it is";
#endif
  EXPECT_FALSE(logdb_test::PathExists(m_dir.file("report.html")));
  // A filter that selects nothing still makes a page, which says so.
  const std::string page = Report({"--user", "nobody"});
  EXPECT_NE(std::string::npos, page.find("No entries are selected."));
  EXPECT_EQ(std::string::npos, page.find("<svg class=\"timeline\""));
}

}  // namespace
