// The commands that change a store: add, prune and demo, through the library as a host writes.
#include "WriteCommands.h"

#include <memory>
#include <string>
#include <utility>

#include "Commands.h"

namespace logdb_tool {

// Registers the three subcommands and returns one runner for them. Parsing happens between the
// two: CLI11 fills the option targets, and the runner then looks at which subcommand was parsed.
// The runner keeps a reference to store, so store must outlive it.
std::function<int()> AddWriteCommands(CLI::App& app, const StoreOptions& store) {
  // add
  auto pAddOptions = std::make_shared<AddOptions>();
  // CLI11 keeps references to the option targets and writes them while parsing, after this
  // function has returned. The shared pointers captured by the runner keep those targets alive.
  AddOptions& add = *pAddOptions;
  static const char* const kFields[][2] = {
      {"user", "User who did it"},
      {"time", "When: a time as for --from (default: now)"},
      {"log-type", "Log type code or name (default: from the event)"},
      {"log-type-text", "Log type text (default: from the code)"},
      {"event", "Event code or name, e.g. 1 or \"user login\" (required)"},
      {"event-text", "Event text (default: from the code)"},
      {"device-id", "Device id"},
      {"device-name", "Device name"},
      {"device-type", "Device type code or name, e.g. 2 or nvr"},
      {"device-type-text", "Device type text (default: from the code)"},
      {"channel-id", "Channel id"},
      {"channel-name", "Channel name"},
      {"note", "Free note"},
  };
  CLI::App* pAdd = app.add_subcommand("add", "Add one entry from options, or many from --from-file (JSON Lines or CSV)");
  // Static for the same reason: the options refer to these strings after the return. values[i]
  // belongs to kFields[i], and the runner pairs them by that index.
  static std::string values[sizeof(kFields) / sizeof(kFields[0])];
  for (size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
    pAdd->add_option(std::string("--") + kFields[i][0], values[i], kFields[i][1]);
  }
  pAdd->add_option("--from-file", add.fromFile, "Read entries from a file, - for standard input");
  pAdd->add_option("--input-format", add.inputFormat, "jsonl, csv or auto (default)")
      ->check(CLI::IsMember({"auto", "jsonl", "csv"}));
  auto pbNoProgress = std::make_shared<bool>(false);
  pAdd->add_flag("--no-progress", *pbNoProgress, "No progress bar");

  // prune
  auto pBefore = std::make_shared<std::string>();
  CLI::App* pPrune = app.add_subcommand("prune", "Remove entries older than a time");
  pPrune->add_option("--before", *pBefore, "Remove entries before this time (a date means its start)")->required();

  // demo
  auto pDemo = std::make_shared<std::pair<int, int>>(3000, 4);
  CLI::App* pDemoCmd = app.add_subcommand("demo", "Play a realistic client session into the store, then look at it");
  pDemoCmd->add_option("--entries", pDemo->first, "Entries to write (default: 3000)");
  pDemoCmd->add_option("--threads", pDemo->second, "Client threads writing at once (default: 4)");

  return [&store, pAdd, pAddOptions, pbNoProgress, pPrune, pBefore, pDemoCmd, pDemo]() -> int {
    if (pAdd->parsed()) {
      AddOptions& options = *pAddOptions;
      for (size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
        // Asking for the count rather than testing for an empty value keeps --note "" as a field
        // that was given, while an option left out adds no field.
        if (pAdd->count(std::string("--") + kFields[i][0]) > 0) {
          std::string name = kFields[i][0];
          // Field names use underscores where options use dashes: device-type-text is stored as
          // device_type_text.
          for (char& c : name) c = c == '-' ? '_' : c;
          options.fields[name] = values[i];
        }
      }
      options.bProgress = !*pbNoProgress;
      return RunAdd(store, options);
    }
    if (pPrune->parsed()) return RunPrune(store, *pBefore);
    if (pDemoCmd->parsed()) return RunDemo(store, pDemo->first, pDemo->second);
    // Tells the caller that none of these subcommands was on the command line, so it can try
    // others.
    return -1;
  };
}

}  // namespace logdb_tool
