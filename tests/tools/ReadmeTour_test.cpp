// The tours of logdb in the documents, followed as a new user follows them: the demo played as
// scripts/demo.sh plays it, then every command of a tour's console blocks run in order by the shell,
// in one folder, and each command's output compared with what the page shows under it. README.md
// has a short tour, docs/tool.md the full one; each page is its own test. The pages' conventions: a
// line "..." stands for any lines, "..." within a line for any text; times, and the bars of the
// hourly histogram, are those of the run.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

#if defined(_WIN32)

TEST(ReadmeTour, TheTourShowsWhatItSays) {
  GTEST_SKIP() << "README's tour runs in a POSIX shell (bash, symbolic links, chmod)";
}

TEST(DocumentTour, ToolPageShowsWhatItSays) {
  GTEST_SKIP() << "the tool page's tour runs in a POSIX shell (bash, symbolic links, chmod)";
}

#else

namespace {

// The folder the pages' examples run in.
const char* const kPageFolder = "/home/you/logdb";

// A page with a tour: where it is, the heading of its tour's section, and how many commands the
// section holds at least (fewer means the section or its console blocks were not found).
struct TourPage {
  const char* szName;
  const char* szPath;
  const char* szHeading;
  size_t nMinCommands;
};

struct TourCommand {
  int nLine = 0;  // the page's line of the command
  std::string command;
  std::vector<std::string> expected;
};

// The commands of the console blocks between the tour's heading and the next "## " heading.
std::vector<TourCommand> TourCommands(const std::string& page, const std::string& heading) {
  std::vector<TourCommand> commands;
  std::istringstream in(page);
  std::string line;
  bool bInTour = false, bInConsole = false;
  for (int nLine = 1; std::getline(in, line); ++nLine) {
    if (line.compare(0, 3, "## ") == 0) bInTour = line == heading;
    if (!bInTour) continue;
    if (!bInConsole) {
      bInConsole = line == "```console";
      continue;
    }
    if (line == "```") {
      bInConsole = false;
    } else if (line.compare(0, 2, "$ ") == 0) {
      commands.push_back({nLine, line.substr(2), {}});
    } else if (!commands.empty()) {
      commands.back().expected.push_back(line);
    }
  }
  return commands;
}

// A line as both sides are compared: the folder as the pages name it, times and the histogram's rows
// as placeholders, no trailing blanks.
std::string Normalised(std::string line, const std::string& dir) {
  for (size_t n; (n = line.find(dir)) != std::string::npos;) line.replace(n, dir.size(), kPageFolder);
  static const std::regex time(R"(\d{4}-\d\d-\d\d[ T]\d\d:\d\d(:\d\d)?(Z|[+-]\d\d:\d\d)?)");
  static const std::regex epoch(R"("time":\d+)");
  static const std::regex histogramRow(R"(^<time>\s+\d+\s+(?:█)*$)");
  line = std::regex_replace(line, time, "<time>");
  line = std::regex_replace(line, epoch, "\"time\":<time>");
  if (std::regex_match(line, histogramRow)) line = "<histogram row>";
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::vector<std::string> NormalisedLines(const std::vector<std::string>& lines, const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    const std::string n = Normalised(l, dir);
    // The hours a session spans depend on when it ran: a run of rows counts as one.
    if (n == "<histogram row>" && !out.empty() && out.back() == n) continue;
    out.push_back(n);
  }
  return out;
}

bool LineMatches(const std::string& expected, const std::string& actual) {
  if (expected.find("...") == std::string::npos) return expected == actual;
  std::string pattern;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected.compare(i, 3, "...") == 0) {
      pattern += ".*";
      i += 2;
    } else if (std::string("\\^$.|?*+()[]{}").find(expected[i]) != std::string::npos) {
      pattern += std::string("\\") + expected[i];
    } else {
      pattern += expected[i];
    }
  }
  return std::regex_match(actual, std::regex(pattern));
}

// Whether actual from line j on is what expected from line i on shows ("..." alone: any lines).
bool LinesMatch(const std::vector<std::string>& expected, size_t i, const std::vector<std::string>& actual, size_t j) {
  if (i == expected.size()) return j == actual.size();
  if (expected[i] == "...") {
    for (size_t k = j; k <= actual.size(); ++k) {
      if (LinesMatch(expected, i + 1, actual, k)) return true;
    }
    return false;
  }
  return j < actual.size() && LineMatches(expected[i], actual[j]) && LinesMatch(expected, i + 1, actual, j + 1);
}

// Runs a command line as a user's shell does in dir, logdb on PATH, both outputs together.
std::string RunShell(const std::string& dir, const std::string& binDir, const std::string& command) {
  const std::string script = dir + "/.tour-step.sh";
  std::ofstream(script) << "export PATH='" << binDir << "':\"$PATH\" COLUMNS=100 LANG=C.UTF-8 LC_ALL=C.UTF-8 "
                        << "NO_COLOR=1\nunset PAGER LOGDB_KEY LOGDB_KEY_FILE LOGDB_NEW_KEY\n"
                        << command << "\n";
  std::string out;
  if (FILE* p = popen(("cd '" + dir + "' && bash .tour-step.sh 2>&1 </dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::remove(script.c_str());
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Plays the demo in a fresh folder and runs the page's tour there, command by command.
void ExpectTourShowsWhatItSays(const TourPage& page) {
  const std::vector<TourCommand> commands = TourCommands(logdb_test::ReadFile(page.szPath), page.szHeading);
  ASSERT_GE(commands.size(), page.nMinCommands) << page.szName << ": the tour's console blocks were not found";

  logdb_test::TempDir home;
  const std::string dir = home.file("logdb");
  const std::string bin = home.file("bin");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, mkdir(bin.c_str(), 0700));
  ASSERT_EQ(0, symlink(LOGDB_CLI_PATH, (bin + "/logdb").c_str()));
  // What scripts/demo.sh runs once it has built and installed the tool.
  const std::string demo = RunShell(dir, bin, "logdb demo");
  ASSERT_NE(std::string::npos, demo.find("3000 entries written.")) << demo;

  for (const TourCommand& c : commands) {
    const std::vector<std::string> actual = NormalisedLines(Lines(RunShell(dir, bin, c.command)), dir);
    const std::vector<std::string> expected = NormalisedLines(c.expected, dir);
    std::string shown, wanted;
    for (const auto& l : actual) shown += l + "\n";
    for (const auto& l : expected) wanted += l + "\n";
    EXPECT_TRUE(LinesMatch(expected, 0, actual, 0))
        << page.szName << " line " << c.nLine << ": $ " << c.command << "\nprints:\n"
        << shown << page.szName << " shows:\n"
        << wanted;
  }
}

[[maybe_unused]] const char* const kBundledEngineOnly =
    "the pages show the default build, on the bundled engine (info names it, encrypt needs it)";

TEST(ReadmeTour, TheTourShowsWhatItSays) {
#if !defined(LOGDB_SQLITE3MC)
  GTEST_SKIP() << kBundledEngineOnly;
#endif
  ExpectTourShowsWhatItSays({"README.md", LOGDB_README_PATH, "## A tour of `logdb`", 5});
}

TEST(DocumentTour, ToolPageShowsWhatItSays) {
#if !defined(LOGDB_SQLITE3MC)
  GTEST_SKIP() << kBundledEngineOnly;
#endif
  ExpectTourShowsWhatItSays({"docs/tool.md", LOGDB_TOOL_PAGE_PATH, "## A tour of `logdb`", 20});
}

}  // namespace

#endif  // _WIN32
