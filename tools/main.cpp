// logdb: look into, search, count, prune and fill a log store from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/output/COutput.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/StoreChange.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolText.h"
#include "tools/text/ToolTime.h"

#ifndef LOGDB_VERSION
#define LOGDB_VERSION "unknown"
#endif

using namespace logdb_tool;

namespace {

void PrintError(const std::string& message) { CToolPlatform::WriteMessage("logdb: " + Printable(message) + "\n"); }

// The options every command takes, before or after the command's name.
const std::vector<std::string>& GlobalValueOptions() {
  static const std::vector<std::string> options = {"--dir", "-D", "--name", "--file", "--central"};
  return options;
}
const std::vector<std::string>& GlobalOptions() {
  static const std::vector<std::string> options = {"--dir",   "-D",     "--name",     "--file", "--central", "--utc",
                                                   "--force", "--help", "--help-all", "-h",     "--version"};
  return options;
}

// The name among candidates that text most likely meant, or "" when none is close.
std::string Nearest(const std::string& text, const std::vector<std::string>& candidates) {
  std::string best;
  size_t nBest = 3;
  for (const auto& c : candidates) {
    size_t n = EditDistance(text, c);
    if (c.compare(0, text.size(), text) == 0) n = std::min<size_t>(n, 1);  // a prefix of it
    if (n < nBest) {
      nBest = n;
      best = c;
    }
  }
  return best;
}

// The command word of the command line, past the options that take a value. Empty when there is none.
// *pUnknownOption: an option before it that no command takes there (a global option mistyped), or "".
std::string CommandWord(int argc, char** argv, std::string* pUnknownOption) {
  pUnknownOption->clear();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return i + 1 < argc ? argv[i + 1] : "";
    if (!arg.empty() && arg[0] == '-') {
      const std::string name = arg.substr(0, arg.find('='));
      const auto& all = GlobalOptions();
      if (std::find(all.begin(), all.end(), name) == all.end()) {
        if (pUnknownOption->empty()) *pUnknownOption = name;
        continue;
      }
      const auto& valued = GlobalValueOptions();
      if (name == arg && std::find(valued.begin(), valued.end(), arg) != valued.end()) ++i;  // its value follows
      continue;
    }
    return arg;
  }
  return "";
}

// "unknown option '--fiel'; did you mean '--file'?"
std::string UnknownOption(const std::string& option, const std::vector<std::string>& options) {
  std::string message = "unknown option '" + option + "'";
  const std::string best = Nearest(option, options);
  if (!best.empty()) message += "; did you mean '" + best + "'?";
  return message;
}

// The words of a number option's value: "--top takes a number, not 'x'", or "too large".
std::string NumberError(const std::string& option, const std::string& value) {
  bool bDigits = !value.empty();
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!(c >= '0' && c <= '9') && !(i == 0 && (c == '-' || c == '+') && value.size() > 1)) bDigits = false;
  }
  if (bDigits) return option + ": " + value + " is too large";
  return option + " takes a number, not '" + value + "'";
}

// A parse error of the command line in the tool's own words. pCommand: the command named, or null.
std::string OwnWords(const CLI::ParseError& e, const CLI::App* pCommand) {
  const std::string kind = e.get_name();
  const std::string text = e.what();
  std::smatch m;
  if (kind == "ConversionError" && std::regex_match(text, m, std::regex("Could not convert: (\\S+) = (.*)"))) {
    return NumberError(m[1], m[2]);
  }
  if (kind == "ValidationError" && std::regex_match(text, m, std::regex("(\\S+): (.*) not in \\{(.*)\\}"))) {
    std::string choices = m[3];
    for (size_t n = 0; (n = choices.find(',', n)) != std::string::npos; n += 2) choices.replace(n, 1, ", ");
    return m[1].str() + " takes one of " + choices + ", not '" + m[2].str() + "'";
  }
  if (kind == "RequiredError") {
    if (std::regex_match(text, m, std::regex("(\\S+) is required"))) {
      return m[1].str() + " is needed" + (pCommand ? " (see 'logdb " + pCommand->get_name() + " --help')" : "");
    }
    if (text.find("subcommand") != std::string::npos) return "a command is needed ('logdb --help' lists them)";
  }
  // (CLI11 names a subcommand's extras error after the subcommand.)
  if (std::regex_match(text, m, std::regex("The following arguments? (?:was|were) not expected: (.*)"))) {
    // CLI11 lists them last first.
    std::vector<std::string> extras;
    std::istringstream words(m[1].str());
    for (std::string w; words >> w;) extras.insert(extras.begin(), w);
    std::string first = extras.empty() ? "" : extras.front();
    for (const auto& w : extras) {
      if (!w.empty() && w[0] == '-') {
        first = w;
        break;
      }
    }
    if (!first.empty() && first[0] == '-') {
      // The command's own options first: of two as near, the command's is the likelier.
      std::vector<std::string> names;
      if (pCommand) {
        for (const CLI::Option* o : pCommand->get_options()) {
          for (const auto& l : o->get_lnames()) names.push_back("--" + l);
        }
      }
      for (const auto& g : GlobalOptions()) names.push_back(g);
      // Help is never what a mistyped option meant.
      names.erase(std::remove(names.begin(), names.end(), "--help"), names.end());
      names.erase(std::remove(names.begin(), names.end(), "--help-all"), names.end());
      return UnknownOption(first.substr(0, first.find('=')), names);
    }
    return "unexpected argument '" + first + "'";
  }
  if (kind == "ExcludesError" && std::regex_match(text, m, std::regex("(\\S+) excludes (\\S+)"))) {
    return "give " + m[1].str() + " or " + m[2].str() + ", not both";
  }
  if (kind == "ArgumentMismatch" && std::regex_search(text, m, std::regex("(--?[A-Za-z][-A-Za-z]*)"))) {
    return m[1].str() + " needs a value";
  }
  std::string own = text;
  if (!own.empty() && own[0] >= 'A' && own[0] <= 'Z') own[0] = static_cast<char>(own[0] - 'A' + 'a');
  return own;
}

// "unknown command 'lst'", with the command it most likely meant.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands) {
  const std::string best = Nearest(word, commands);
  std::string message = "unknown command '" + word + "'";
  if (!best.empty()) message += "; did you mean '" + best + "'?";
  return message;
}

int Finish(int nExit) {
  try {
    COutput::Stdout().Finish();
  } catch (const ToolError& e) {
    if (e.what()[0] != '\0') PrintError(e.what());
    return nExit == kExitOk ? e.code() : nExit;
  }
  // What went through stdio (help, the writing commands) is checked the same way.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    PrintError("cannot write to standard output");
    return nExit == kExitOk ? kExitFailed : nExit;
  }
  return nExit;
}

// The command line as UTF-8 on every system (on Windows argv is in the ANSI code page), in the form
// CLI11 parses.
class CUtf8Arguments {
 public:
  CUtf8Arguments(int argcGiven, char** argvGiven) : m_words(CToolPlatform::Arguments(argcGiven, argvGiven)) {
    for (std::string& a : m_words) m_pointers.push_back(&a[0]);
    m_pointers.push_back(nullptr);
  }
  CUtf8Arguments(const CUtf8Arguments&) = delete;
  CUtf8Arguments& operator=(const CUtf8Arguments&) = delete;
  int argc() const { return static_cast<int>(m_words.size()); }
  char** argv() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_words;
  std::vector<char*> m_pointers;  // into m_words
};

// The options every command takes, and what they set.
struct GlobalSettings {
  StoreOptions store;
  bool bUtc = false;
  bool bForce = false;
};

void AddGlobalOptions(CLI::App& app, GlobalSettings* pSettings) {
  app.set_version_flag("--version", std::string("logdb ") + LOGDB_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--file", pSettings->store.file, "The store file, by its path (any name)");
  app.add_option("-D,--dir", pSettings->store.dir,
                 "Directory of the store (default: log/ under the current directory)");
  app.add_option("--name", pSettings->store.name, "Name of the store without .db (default: LogDB)");
  app.add_option("--central", pSettings->store.central,
                 "list, count, stats, export, report and follow read the site's table in PostgreSQL instead: a "
                 "libpq connection string or URI, its password in ~/.pgpass (default: LOGDB_CENTRAL)");
  app.add_flag("--utc", pSettings->bUtc, "Times given and shown in UTC instead of local time");
  app.add_flag("--force", pSettings->bForce,
               "Reading commands read a log table the library refuses to use (saying why on standard error)");
}

using Runners = std::vector<std::pair<CLI::App*, CommandRunner>>;

// Adds the commands to app, each with the runner it gives. A reading command (word) starts without
// the other commands' options: a quick question of a large store is mostly the program's start.
Runners AddCommands(CLI::App& app, const StoreOptions& store, const std::string& word) {
  bool bReadCommand = false;
  for (const Command& c : Commands()) {
    if (c.bReadOnly && word == c.szName) bReadCommand = true;
  }
  Runners runners;
  for (const Command& c : Commands()) {
    if (bReadCommand && !c.bReadOnly) continue;
    CommandRunner run = c.pfnAdd(app, store, !bReadCommand || word == c.szName);
    runners.emplace_back(app.get_subcommand(c.szName), std::move(run));
  }
  return runners;
}

// The names of the commands added, each given the footer that names the global options.
std::vector<std::string> CommandNames(CLI::App& app) {
  std::vector<std::string> commands;
  for (CLI::App* pCmd : app.get_subcommands({})) {
    pCmd->footer(
        "Every command also takes --file PATH (the store by its path), or --dir DIR and --name NAME (the store\n"
        "DIR/NAME.db), and --utc; see logdb --help.");
    commands.push_back(pCmd->get_name());
  }
  return commands;
}

// Whether word names one of the commands (or there is none, which the parse reports); otherwise says
// what it most likely meant.
bool KnownCommand(const std::string& word, const std::string& unknownOption, const std::vector<std::string>& commands) {
  if (word.empty() || std::find(commands.begin(), commands.end(), word) != commands.end()) return true;
  if (!unknownOption.empty()) {
    // "logdb --fiel x count": the word after a mistyped option is its value, not a command.
    PrintError(UnknownOption(unknownOption, GlobalOptions()));
    CToolPlatform::WriteMessage("Run 'logdb --help' for the options.\n");
    return false;
  }
  PrintError(UnknownCommand(word, commands));
  CToolPlatform::WriteMessage("Run 'logdb --help' for the commands.\n");
  return false;
}

// Parses the command line. true when a command is to run; false with the exit code in *pnExit after
// help, the version or a parse error, each written out.
bool ParseCommandLine(CLI::App& app, CUtf8Arguments& args, const Runners& runners, const std::string& word,
                      int* pnExit) {
  try {
    app.parse(args.argc(), args.argv());
    return true;
  } catch (const CLI::CallForHelp&) {
    *pnExit = Finish(app.exit(CLI::CallForHelp()));
  } catch (const CLI::CallForAllHelp&) {
    *pnExit = Finish(app.exit(CLI::CallForAllHelp()));
  } catch (const CLI::CallForVersion& e) {
    *pnExit = Finish(app.exit(e));
  } catch (const CLI::ParseError& e) {
    const CLI::App* pCommand = nullptr;
    for (const auto& r : runners) {
      if (r.first->get_name() == word) pCommand = r.first;
    }
    PrintError(OwnWords(e, pCommand));
    CToolPlatform::WriteMessage("Run 'logdb --help' or 'logdb COMMAND --help' for usage.\n");
    *pnExit = kExitUsage;
  }
  return false;
}

// Whether the command reads the site's table when --central (or LOGDB_CENTRAL) names one.
bool ReadsSite(const std::string& word) {
  for (const char* sz : {"list", "count", "stats", "export", "report", "follow"}) {
    if (word == sz) return true;
  }
  return false;
}

// Runs the command parsed, first removing what a stopped change left beside the store (a change
// clears it itself, under its claim). Returns its exit code; an error is written out.
int RunCommand(const StoreOptions& store, const std::string& word, const Runners& runners) {
  int nExit = kExitUsage;
  try {
    if (!store.central.empty() && !ReadsSite(word)) {
      throw UsageError("--central is for list, count, stats, export, report and follow, not " + word);
    }
    for (const Command& c : Commands()) {
      if (word == c.szName && !c.bReplacesStore && !(ReadsSite(word) && !CentralConninfo(store).empty())) {
        RemoveLeftCopies(ReadStorePath(store));
      }
    }
    for (const auto& r : runners) {
      if (r.first->parsed()) {
        nExit = r.second();
        break;
      }
    }
  } catch (const ToolError& e) {
    if (e.what()[0] != '\0') PrintError(e.what());
    nExit = e.code();
  } catch (const std::exception& e) {
    PrintError(e.what());
    nExit = kExitFailed;
  }
  return nExit;
}

}  // namespace

int main(int argcGiven, char** argvGiven) {
  InitTextLocale();
  CUtf8Arguments args(argcGiven, argvGiven);
  CLI::App app{
      "logdb: look into, search, count, prune and fill a client log store.\n"
      "The store is --file PATH, or DIR/NAME.db (default log/LogDB.db under the current directory); for an\n"
      "encrypted store set LOGDB_KEY_FILE to a file holding its key (or LOGDB_KEY to the key). Reading\n"
      "commands open it read-only and change nothing.",
      "logdb"};
  GlobalSettings settings;
  AddGlobalOptions(app, &settings);

  std::string unknownOption;
  const std::string word = CommandWord(args.argc(), args.argv(), &unknownOption);
  const Runners runners = AddCommands(app, settings.store, word);
  if (!KnownCommand(word, unknownOption, CommandNames(app))) return kExitUsage;
  int nExit = kExitUsage;
  if (!ParseCommandLine(app, args, runners, word, &nExit)) return nExit;

  SetUtc(settings.bUtc);
  CStoreReader::SetForce(settings.bForce);
  if (!settings.store.file.empty() && (!settings.store.dir.empty() || !settings.store.name.empty())) {
    PrintError("give the store either as --file PATH or as --dir DIR and --name NAME, not both");
    return kExitUsage;
  }
  if (!settings.store.central.empty() &&
      (!settings.store.file.empty() || !settings.store.dir.empty() || !settings.store.name.empty())) {
    PrintError("give either a store (--file, --dir, --name) or the site's table (--central), not both");
    return kExitUsage;
  }
  return Finish(RunCommand(settings.store, word, runners));
}
