// The reading commands on the tool's command line.
#include "ReadCommands.h"

#include <unistd.h>

#include <memory>

#include "ForwardCommand.h"
#include "ReadRunners.h"
#include "ToolError.h"

namespace logdb_tool {

namespace {

// Storage that the parser writes a command's filter values into. pGrep and pLike are kept beside
// the values because only the option itself tells a text that was given but empty from one not
// given at all. AddFilterOptions sets both, and MakeFilter reads them once parsing is over.
struct FilterHandles {
  ReadFilterOptions options;
  CLI::Option* pGrep = nullptr;
  CLI::Option* pLike = nullptr;
};

// Binds each option to a field of a heap object. The parser keeps references to those fields and
// writes to them later, so the returned pointer has to be held until parsing is over and the
// command has run. The command's closure does this by capturing it.
std::shared_ptr<FilterHandles> AddFilterOptions(CLI::App* pCmd) {
  auto p = std::make_shared<FilterHandles>();
  ReadFilterOptions& f = p->options;
  pCmd->add_option("-S,--since,--from", f.from,
                   "Earliest time: YYYY-MM-DD, YYYY-MM-DDThh:mm[:ss] (local), seconds since 1970, now, today, "
                   "yesterday, -1h, \"2 days ago\"");
  pCmd->add_option("-U,--until,--to", f.to, "Latest time, the same forms; a date alone means the end of that day");
  // take_all keeps the values of a repeated option together: -c 13 -c 14 hands both to the filter,
  // not just the last one.
  pCmd->add_option("-c,--code", f.codes, "Event code or name, e.g. 14 or \"motion detect\"; repeatable (default: all)")
      ->take_all();
  pCmd->add_option("-t,--type", f.types,
                   "Log type code or name: \"system log\", \"operate log\", \"alarm log\"; repeatable")
      ->take_all();
  pCmd->add_option("-u,--user", f.users, "User name, exactly (ASCII case ignored); repeatable")->take_all();
  pCmd->add_option("-d,--device", f.devices, "Device id or name, exactly (ASCII case ignored); repeatable")->take_all();
  pCmd->add_option("--channel", f.channels, "Channel id or name, exactly (ASCII case ignored); repeatable")->take_all();
  p->pGrep = pCmd->add_option(
      "-g,--grep", f.grep, "Text that user, event, device, channel or note contains, literally (ASCII case ignored)");
  p->pLike =
      pCmd->add_option("--keyword,--like", f.like, "The same with a LIKE pattern: % any text, _ any one character");
  return p;
}

// Call this only after parsing, as the option counts are zero before. It works on a copy, so the
// parsed values stay as they were typed, and MakeReadFilter does the checking.
ReadFilter MakeFilter(const FilterHandles& h) {
  ReadFilterOptions o = h.options;
  o.bGrep = h.pGrep->count() > 0;
  o.bLike = h.pLike->count() > 0;
  return MakeReadFilter(o);
}

// Accepts a whole decimal number from 0 up and turns everything else into a usage error that names
// the option. "12x" stops after 2 of 3 characters and is refused; "-3" parses but fails the sign
// test; 0 passes.
long long ParseCount(const std::string& text, const char* szOption) {
  size_t nUsed = 0;
  long long n = -1;
  try {
    n = std::stoll(text, &nUsed, 10);
  } catch (const std::exception&) {
    // Text without digits and a number too large for long long both end here. With nUsed at 0 the
    // length test below fails for them, but an empty text also has size 0, which is why that test
    // asks for empty() separately.
    nUsed = 0;
  }
  if (nUsed != text.size() || text.empty())
    throw UsageError(std::string(szOption) + " takes a number, not '" + text + "'");
  if (n < 0) throw UsageError(std::string(szOption) + " must not be negative");
  return n;
}

// What list, follow and export collect while parsing. The three counts stay text until Settings
// runs, so that an empty string can mean "not given". pLast stays null for a command without
// --last, as export is.
struct ListHandles {
  std::shared_ptr<FilterHandles> pFilter;
  ListSettings settings;
  std::string last, offset, limit;
  std::string format = "table";
  bool bNoPager = false;
  CLI::Option* pLast = nullptr;
};

void AddLastOption(CLI::App* pCmd, ListHandles& h) {
  // expected(0, 1) lets -n stand without a number. The text is then empty though the option counts
  // as given, and Settings turns that into 10.
  h.pLast = pCmd->add_option("-n,--last", h.last, "The newest N entries (default N: 10)")->expected(0, 1);
}

// Turns the parsed texts into the settings a runner takes, on a copy. Without --last, nLast keeps
// its -1; a bare -n gives 10 and -n 25 gives 25. --limit 0 gives the same value as no --limit,
// which means no limit.
ListSettings Settings(const ListHandles& h) {
  ListSettings s = h.settings;
  if (h.pLast != nullptr && h.pLast->count() > 0) s.nLast = h.last.empty() ? 10 : ParseCount(h.last, "--last");
  if (!h.offset.empty()) s.nOffset = ParseCount(h.offset, "--offset");
  if (!h.limit.empty()) s.nLimit = ParseCount(h.limit, "--limit");
  s.format = ParseRowFormat(h.format);
  s.bPager = !h.bNoPager;
  return s;
}

}  // namespace

const std::vector<std::string>& ReadCommandNames() {
  // Keep this list in step with AddReadCommands: eight commands are registered there directly, and
  // forward through AddForwardCommand.
  static const std::vector<std::string> names = {"list",   "follow", "export", "count",  "stats",
                                                 "events", "info",   "verify", "forward"};
  return names;
}

// With dir "/data" and name "main" the result is "/data/main.db"; with neither given and /srv as
// the current directory it is "/srv/log/LogDB.db". If the current directory cannot be read, the
// path becomes relative to ".".
std::string ReadStorePath(const StoreOptions& store) {
  std::string dir = store.dir;
  if (dir.empty()) {
    char szCwd[4096];
    dir = std::string(getcwd(szCwd, sizeof(szCwd)) ? szCwd : ".") + "/log/";
  } else if (dir.back() != '/') {
    dir += '/';
  }
  return dir + (store.name.empty() ? "LogDB" : store.name) + ".db";
}

// Works in two phases. Now it registers the subcommands and binds their options to shared objects;
// later the returned function looks for the subcommand that was parsed and passes its values to
// the runner. Each subcommand is registered whatever only says, because the returned function asks
// each for parsed().
std::function<int()> AddReadCommands(CLI::App& app, const StoreOptions& store, const std::string& only) {
  // Options are costly to make: a command line that names one command gets only that one's.
  auto Want = [&only](const char* szName) { return only.empty() || only == szName; };
  // list
  auto pList = std::make_shared<ListHandles>();
  CLI::App* pListCmd = app.add_subcommand("list", "List entries, oldest first (every entry unless filtered)");
  if (Want("list")) {
    // pFilter stays null when the command is not wanted, and only the branch of a parsed command
    // dereferences it.
    pList->pFilter = AddFilterOptions(pListCmd);
    AddLastOption(pListCmd, *pList);
    CLI::Option* pOffset = pListCmd->add_option("--offset", pList->offset, "Entries to skip");
    CLI::Option* pLimit = pListCmd->add_option("--limit", pList->limit, "Entries to show at most (default: all)");
    // --last and the pair --offset and --limit are two ways to choose a range, so -n 5 --limit 3
    // is refused while parsing.
    pList->pLast->excludes(pOffset)->excludes(pLimit);
    pListCmd->add_flag("-r,--reverse", pList->settings.bReverse, "Newest first");
    pListCmd->add_flag("-f,--follow", pList->settings.bFollow,
                       "Then show new entries as they are written, until Ctrl-C (starts with the last 10)");
    pListCmd
        ->add_option("-o,--format", pList->format,
                     "table (default), json (one object a line), json-pretty, csv, cat (notes)")
        ->check(CLI::IsMember({"table", "json", "jsonl", "json-pretty", "csv", "cat"}));
    pListCmd->add_flag("--full", pList->settings.bFull, "Never cut a cell to fit the terminal");
    pListCmd->add_flag("--no-pager", pList->bNoPager, "Do not page the output on a terminal");
  }

  // follow
  auto pFollow = std::make_shared<ListHandles>();
  CLI::App* pFollowCmd =
      app.add_subcommand("follow", "Show the last entries, then new ones as they are written, until Ctrl-C");
  if (Want("follow")) {
    pFollow->pFilter = AddFilterOptions(pFollowCmd);
    AddLastOption(pFollowCmd, *pFollow);
    pFollowCmd->add_option("-o,--format", pFollow->format, "table (default), json, csv, cat")
        ->check(CLI::IsMember({"table", "json", "jsonl", "csv", "cat"}));
    pFollowCmd->add_flag("--full", pFollow->settings.bFull, "Never cut a cell to fit the terminal");
    // A cursor file and --last each fix where following starts, so the parser refuses them
    // together.
    pFollowCmd
        ->add_option("--cursor-file", pFollow->settings.cursorFile,
                     "Start after the id this file names (from the first entry when it is missing) and record "
                     "there the last entry written")
        ->excludes(pFollow->pLast);
  }

  // export
  auto pExport = std::make_shared<ListHandles>();
  // Replaces the "table" default of ListHandles, which is not among the formats export accepts.
  pExport->format = "json";
  CLI::App* pExportCmd =
      app.add_subcommand("export", "Write the whole store, or the entries selected, as JSON Lines or CSV");
  if (Want("export")) {
    pExport->pFilter = AddFilterOptions(pExportCmd);
    pExportCmd->add_option("-o,--format", pExport->format, "jsonl (default, one object a line), csv, json-pretty")
        ->check(CLI::IsMember({"json", "jsonl", "csv", "json-pretty"}));
    pExportCmd->add_option("--cursor-file", pExport->settings.cursorFile,
                           "Start after the id this file names (from the first entry when it is missing) and record "
                           "there the last entry written");
  }

  // count
  CLI::App* pCountCmd = app.add_subcommand("count", "Count entries (every entry unless filtered)");
  std::shared_ptr<FilterHandles> pCountFilter;
  if (Want("count")) pCountFilter = AddFilterOptions(pCountCmd);

  // stats
  auto pStats = std::make_shared<StatsSettings>();
  // These values live on the heap because the parser writes to them after this function has
  // returned. "day" stays in place when --by is not given.
  auto pStatsBy = std::make_shared<std::string>("day");
  auto pStatsNoPager = std::make_shared<bool>(false);
  CLI::App* pStatsCmd =
      app.add_subcommand("stats", "Entries per event, log type, user and device, and per day or hour");
  std::shared_ptr<FilterHandles> pStatsFilter;
  if (Want("stats")) pStatsFilter = AddFilterOptions(pStatsCmd);
  pStatsCmd->add_option("--by", *pStatsBy, "The histogram per day (default) or per hour")
      ->check(CLI::IsMember({"day", "hour"}));
  pStatsCmd->add_option("--top", pStats->nTop, "Users and devices shown (default: 10)");
  pStatsCmd->add_flag("--no-pager", *pStatsNoPager, "Do not page the output on a terminal");

  // events
  auto pEventsNoPager = std::make_shared<bool>(false);
  CLI::App* pEventsCmd = app.add_subcommand("events", "The codes and names of events, log types and device types");
  pEventsCmd->add_flag("--no-pager", *pEventsNoPager, "Do not page the output on a terminal");

  // info, verify
  CLI::App* pInfoCmd =
      app.add_subcommand("info", "Path, size, encryption, journal, pages, entries, first and last entry");
  CLI::App* pVerifyCmd = app.add_subcommand(
      "verify", "Check the file's integrity, the tables and the dictionaries; exit 0 only when sound");

  std::function<int()> runForward = AddForwardCommand(app, store, Want("forward"));

  // store is captured by reference, so it must outlive the returned function; its values are read
  // at the call, when parsing has filled them. The shared pointers are captured by value, which
  // keeps the option storage alive. The subcommand pointers belong to app, so app must still exist
  // too.
  return [&store, runForward, pListCmd, pList, pFollowCmd, pFollow, pExportCmd, pExport, pCountCmd, pCountFilter,
          pStatsCmd, pStats, pStatsBy, pStatsNoPager, pStatsFilter, pEventsCmd, pEventsNoPager, pInfoCmd,
          pVerifyCmd]() -> int {
    if (pListCmd->parsed()) {
      const ReadFilter filter = MakeFilter(*pList->pFilter);
      return RunList(ReadStorePath(store), filter, Settings(*pList));
    }
    if (pFollowCmd->parsed()) {
      const ReadFilter filter = MakeFilter(*pFollow->pFilter);
      ListSettings s = Settings(*pFollow);
      // follow is list with following forced on. Both go through RunList.
      s.bFollow = true;
      return RunList(ReadStorePath(store), filter, s);
    }
    if (pExportCmd->parsed()) {
      const ReadFilter filter = MakeFilter(*pExport->pFilter);
      ListSettings s = Settings(*pExport);
      // export has no --no-pager flag, so Settings would leave paging on; its output is data and
      // must not go through a pager.
      s.bPager = false;
      return RunList(ReadStorePath(store), filter, s);
    }
    if (pCountCmd->parsed()) return RunCount(ReadStorePath(store), MakeFilter(*pCountFilter));
    if (pStatsCmd->parsed()) {
      StatsSettings s = *pStats;
      s.bByHour = *pStatsBy == "hour";
      s.bPager = !*pStatsNoPager;
      return RunStats(ReadStorePath(store), MakeFilter(*pStatsFilter), s);
    }
    if (pEventsCmd->parsed()) return RunEvents(!*pEventsNoPager);
    if (pInfoCmd->parsed()) return RunInfo(ReadStorePath(store));
    if (pVerifyCmd->parsed()) return RunVerify(ReadStorePath(store));
    // None of the commands above was parsed, so the forward runner has the last word, and its
    // result is the caller's result.
    return runForward();
  };
}

}  // namespace logdb_tool
