// events: the codes and names of events, log types and device types, from the library's dictionaries.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "tables/dict/LogDictionaries.h"
#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/output/COutput.h"
#include "tools/output/CTablePrinter.h"

namespace logdb_tool {

namespace {

// Prints three tables of codes and texts from the library's dictionaries, without opening a store.
// The registering function binds the pager flag and returns a runner; called after parsing, the
// runner passes the flag's inverse to the printing function, which starts the pager before the
// first write and finishes the output last.
int RunEvents(bool bPager) {
  COutput& out = COutput::Stdout();
  if (bPager) out.StartPager();
  struct Section {
    const char* szTitle;
    const Movrel::LogDictEntry* pRows;
    int nRows;
  };
  const Section sections[] = {
      {"EVENT", Movrel::kDecrInfoDict, Movrel::DictSize(Movrel::kDecrInfoDict)},
      {"LOG TYPE", Movrel::kLogTypeDict, Movrel::DictSize(Movrel::kLogTypeDict)},
      {"DEVICE TYPE", Movrel::kDevTypeDict, Movrel::DictSize(Movrel::kDevTypeDict)},
  };
  bool bFirst = true;
  for (const Section& section : sections) {
    if (!bFirst) out.Write("\n");
    bFirst = false;
    CTablePrinter table({{"CODE", true, true}, {section.szTitle}}, out.Width(), false, out);
    for (int i = 0; i < section.nRows; ++i) {
      // An entry with an empty text is shown as (none), so its code does not stand beside a blank
      // cell.
      table.AddRow(
          {std::to_string(section.pRows[i].nID), section.pRows[i].szText[0] ? section.pRows[i].szText : "(none)"});
    }
    table.Finish();
  }
  out.Finish();
  return kExitOk;
}

}  // namespace

CommandRunner AddEventsCommand(CLI::App& app, const StoreOptions&, bool) {
  // Shared with the returned runner, because CLI11 writes the flag at parse time, after this
  // function has returned.
  auto pEventsNoPager = std::make_shared<bool>(false);
  CLI::App* pEventsCmd = app.add_subcommand("events", "The codes and names of events, log types and device types");
  pEventsCmd->add_flag("--no-pager", *pEventsNoPager, "Do not page the output on a terminal");
  return [pEventsNoPager]() -> int { return RunEvents(!*pEventsNoPager); };
}

}  // namespace logdb_tool
