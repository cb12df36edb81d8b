// logdb report's page of the demo store in a real browser (Chromium, headless): what it draws and
// counts, that a crafted note runs nothing and fetches nothing, that it reads without scripting, and
// that it prints on a few A4 pages.
#if defined(_WIN32)
#include <gtest/gtest.h>

// logdb.exe's page is checked as a file by ReportCommand_test; the browser these tests drive is
// Debian's Chromium, which runs on Linux only.
TEST(ReportBrowser, RunsOnLinuxOnly) {
  GTEST_SKIP() << "the browser tests drive Debian's headless Chromium, which has no Windows build to run under Wine";
}
#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

#ifndef LOGDB_CHROMIUM
#define LOGDB_CHROMIUM ""
#endif

namespace {

using logdb_test::ReadFile;
using logdb_test::RunTool;
using logdb_test::ToolResult;

// Notes that would run a script, load something or set the title if they reached the page as markup.
const char* const kHostileNotes[] = {
    "<script>document.title='pwned'</script>",
    "\"><img src=\"http://127.0.0.1:9/note.png\" onerror=\"document.title='pwned'\">",
    ("</td></tr></table><svg onload=\"document.title='pwned'\"><link rel=\"stylesheet\" "
     "href=\"http://127.0.0.1:9/x.css\">"),  // one note in two lines
    "invoice\xE2\x80\xAEgpj.exe",
};

// Chromium as the project's scripts install it: LOGDB_CHROMIUM names another one.
std::string Chromium() {
  const char* sz = std::getenv("LOGDB_CHROMIUM");
  return sz != nullptr && *sz != '\0' ? sz : LOGDB_CHROMIUM;
}

struct BrowserRun {
  int nExit = -1;
  std::string out;  // standard output (the DOM with --dump-dom)
  std::string log;  // standard error: the browser's log, the page's console included
};

// Runs headless Chromium on url with a new empty profile, the browser's own network traffic turned
// off as far as its switches go, and the extra switches given. A run that takes over 120 s is killed.
BrowserRun Browse(const logdb_test::TempDir& dir, const std::string& url, std::vector<std::string> extra) {
  static int nRun = 0;
  const std::string tag = std::to_string(++nRun);
  std::vector<std::string> args = {Chromium(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + dir.file("profile-" + tag),
                                   "--enable-logging=stderr",
                                   "--v=0"};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses to sandbox as root
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  const std::string outPath = dir.file("browser-" + tag + ".out"), logPath = dir.file("browser-" + tag + ".log");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group: a hung run is killed with every process it started
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || log < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(log, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  BrowserRun run;
  if (pid < 0) return run;
  setpgid(pid, pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);  // helpers it left behind
  run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  run.log = ReadFile(logPath);
  return run;
}

// The page's own requests in a NetLog: each request Chromium started for a document opened from a
// file (its network isolation key is file://), as "METHOD URL". The browser's own traffic has
// other keys.
std::vector<std::string> PageRequests(const std::string& netLog) {
  std::vector<std::string> requests;
  const nlohmann::json log = nlohmann::json::parse(netLog, nullptr, false);
  if (log.is_discarded() || !log.contains("events")) return {"(no NetLog)"};
  int nStartJob = -1;
  for (const auto& t : log["constants"]["logEventTypes"].items()) {
    if (t.key() == "URL_REQUEST_START_JOB") nStartJob = t.value().get<int>();
  }
  for (const auto& e : log["events"]) {
    if (e.value("type", -2) != nStartJob || !e.contains("params")) continue;
    const auto& p = e["params"];
    if (p.value("network_isolation_key", "").find("file://") == std::string::npos) continue;
    requests.push_back(p.value("method", "?") + " " + p.value("url", "?"));
  }
  return requests;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + what.size())) ++n;
  return n;
}

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t n = text.find(from);
  if (n == std::string::npos) return "(no " + from + ")";
  const size_t nStart = n + from.size();
  return text.substr(nStart, text.find(to, nStart) - nStart);
}

// The demo store with the hostile notes added, and its report, made once for all the tests.
class ReportBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new logdb_test::TempDir();
    const std::vector<std::pair<std::string, const char*>> env = {{"LOGDB_KEY", nullptr}, {"LOGDB_KEY_FILE", nullptr}};
    ToolResult r = RunTool(s_pDir->path(), {"demo"}, "", env);
    ASSERT_EQ(0, r.nExit) << r.err;
    std::string lines;
    for (const char* szNote : kHostileNotes) {
      lines += nlohmann::json{{"event", "motion detect"}, {"device_name", "Lobby NVR"}, {"note", szNote}}.dump() + "\n";
    }
    r = RunTool(s_pDir->path(), {"add", "--from-file", "-"}, lines, env);
    ASSERT_EQ(0, r.nExit) << r.err;
    r = RunTool(s_pDir->path(), {"report", "-o", "report.html"}, "", env);
    ASSERT_EQ(0, r.nExit) << r.err;
    s_count = RunTool(s_pDir->path(), {"count"}, "", env).out;
    s_hours = RunTool(s_pDir->path(), {"stats", "--by", "hour", "--no-pager"}, "", env).out;
  }
  static void TearDownTestSuite() {
    delete s_pDir;
    s_pDir = nullptr;
  }

  void SetUp() override {
    if (Chromium().empty() || access(Chromium().c_str(), X_OK) != 0) {
      FAIL() << "no Chromium: scripts/install-deps.sh installs Debian's chromium, or set LOGDB_CHROMIUM";
    }
  }

  static std::string PageUrl() { return "file://" + s_pDir->file("report.html"); }

  static logdb_test::TempDir* s_pDir;
  static std::string s_count, s_hours;
};

logdb_test::TempDir* ReportBrowser::s_pDir = nullptr;
std::string ReportBrowser::s_count, ReportBrowser::s_hours;

// The page as the browser built it, its script run: one bar group per hour that stats counts, the
// header's entries those of count, the crafted notes shown as text, the title the page's own.
TEST_F(ReportBrowser, ThePageDrawsWhatTheStoreHoldsAndTheNotesRunNothing) {
  const BrowserRun run =
      Browse(*s_pDir, PageUrl(),
             {"--dump-dom", "--log-net-log=" + s_pDir->file("page.netlog"), "--net-log-capture-mode=Everything"});
  ASSERT_EQ(0, run.nExit) << run.log;
  const std::string& dom = run.out;
  EXPECT_EQ("Log report: LogDB", Between(dom, "<title>", "</title>")) << "a note's script set the title";
  EXPECT_NE(std::string::npos, dom.find("<html lang=\"en\" class=\"js\">")) << "the page's own script did not run";
  EXPECT_GT(Occurrences(dom, "<th><button type=\"button\">"), 7u) << "the sort is not set up";

  // One bar group per hour, as many as stats shows.
  const std::string hours = s_hours.substr(s_hours.find("PER HOUR\n") + 9);
  const size_t nHours = Occurrences(hours, "\n");
  ASSERT_GE(nHours, 2u) << s_hours;
  EXPECT_EQ(nHours, Occurrences(dom, "<g class=\"bar"));
  std::string count = s_count.substr(0, s_count.find('\n'));
  std::string shown = Between(dom, "id=\"store-entries\">", "<");
  shown.erase(std::remove(shown.begin(), shown.end(), ','), shown.end());
  EXPECT_EQ(count, shown);
  EXPECT_EQ("3004", count);

  // The notes are text in the table of every entry; no element came from them.
  EXPECT_NE(std::string::npos, dom.find("&lt;script&gt;document.title='pwned'&lt;/script&gt;"));
  EXPECT_NE(std::string::npos, dom.find("invoice\\u202Egpj.exe"));
  for (const char* szElement : {"<img", "<link", "<iframe"})
    EXPECT_EQ(std::string::npos, dom.find(szElement)) << szElement;
  EXPECT_EQ(1u, Occurrences(dom, "<script>")) << "only the page's own script";
  EXPECT_EQ(std::string::npos, dom.find("<svg onload")) << "a note became an element";

  // Nothing broke the policy (the page's style and script are the ones it names), nothing was
  // fetched.
  EXPECT_EQ(std::string::npos, run.log.find("Content Security Policy")) << run.log;
  EXPECT_EQ(std::vector<std::string>(), PageRequests(ReadFile(s_pDir->file("page.netlog"))));
}

// The NetLog check sees a request when a page makes one: the same file with an image from a port
// nothing listens on, and no policy.
TEST_F(ReportBrowser, TheRequestCheckSeesARequest) {
  const std::string control = s_pDir->file("control.html");
  {
    std::ofstream out(control);
    out << "<!DOCTYPE html><html><head><title>control</title></head><body>"
           "<img src=\"http://127.0.0.1:9/control.png\"></body></html>";
  }
  const BrowserRun run =
      Browse(*s_pDir, "file://" + control,
             {"--dump-dom", "--log-net-log=" + s_pDir->file("control.netlog"), "--net-log-capture-mode=Everything"});
  ASSERT_EQ(0, run.nExit) << run.log;
  EXPECT_EQ(std::vector<std::string>({"GET http://127.0.0.1:9/control.png"}),
            PageRequests(ReadFile(s_pDir->file("control.netlog"))));
}

// Without its script the page is whole: every table and the timeline are there, only the sort is
// not. (Chromium's --dump-dom needs scripting, so the browser reads the page with its script taken
// out instead.)
TEST_F(ReportBrowser, ThePageReadsWithoutItsScript) {
  std::string page = ReadFile(s_pDir->file("report.html"));
  const size_t nScript = page.rfind("<script>");
  ASSERT_NE(std::string::npos, nScript);
  page.erase(nScript, page.find("</script>", nScript) + 9 - nScript);
  const std::string scriptless = s_pDir->file("scriptless.html");
  std::ofstream(scriptless) << page;
  const BrowserRun run = Browse(*s_pDir, "file://" + scriptless, {"--dump-dom"});
  ASSERT_EQ(0, run.nExit) << run.log;
  EXPECT_EQ(std::string::npos, run.out.find("class=\"js\""));
  EXPECT_EQ(0u, Occurrences(run.out, "<button"));
  for (const char* szId : {"id=\"timeline\"", "id=\"tops\"", "id=\"alarms-map\"", "id=\"sessions\"",
                           "id=\"alarm-table\"", "id=\"entry-table\""})
    EXPECT_NE(std::string::npos, run.out.find(szId)) << szId;
  EXPECT_EQ(3005u, Occurrences(Between(run.out, "id=\"entry-table\"", "</table>"), "<tr"))
      << "the heading and every entry";
  EXPECT_EQ("Log report: LogDB", Between(run.out, "<title>", "</title>"));
}

// A screenshot of the page as a support engineer opens it, and the page printed to PDF: A4, a few
// pages (the long tables stay folded on paper as on the screen).
TEST_F(ReportBrowser, ThePageShowsAndPrintsOnAFewA4Pages) {
  const std::string png = s_pDir->file("report.png");
  BrowserRun run = Browse(*s_pDir, PageUrl(), {"--screenshot=" + png, "--window-size=1200,2000", "--hide-scrollbars"});
  ASSERT_EQ(0, run.nExit) << run.log;
  const std::string image = ReadFile(png);
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(0, image.compare(0, 8, "\x89PNG\r\n\x1A\n", 8));
  const auto be32 = [&image](size_t n) {
    return (static_cast<unsigned char>(image[n]) << 24) | (static_cast<unsigned char>(image[n + 1]) << 16) |
           (static_cast<unsigned char>(image[n + 2]) << 8) | static_cast<unsigned char>(image[n + 3]);
  };
  EXPECT_EQ(1200u, static_cast<unsigned>(be32(16)));  // IHDR width
  EXPECT_GT(image.size(), 50000u) << "a page of tables and a chart, not a blank one";

  const std::string pdfPath = s_pDir->file("report.pdf");
  run = Browse(*s_pDir, PageUrl(), {"--print-to-pdf=" + pdfPath, "--no-pdf-header-footer"});
  ASSERT_EQ(0, run.nExit) << run.log;
  const std::string pdf = ReadFile(pdfPath);
  ASSERT_EQ(0u, pdf.find("%PDF-")) << run.log;
  const std::regex page("/Type\\s*/Page[^s]");
  const auto nPages = std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator());
  EXPECT_GE(nPages, 1);
  EXPECT_LE(nPages, 4);
  // A4 is 595 by 842 points.
  std::smatch box;
  ASSERT_TRUE(std::regex_search(pdf, box, std::regex("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)\\s*\\]")));
  EXPECT_NEAR(595.3, std::stod(box[1]), 2.0);
  EXPECT_NEAR(841.9, std::stod(box[2]), 2.0);
}

}  // namespace

#endif  // _WIN32
