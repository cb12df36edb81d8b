// The options of list, follow and export, and the settings of a listing they are parsed into.
#ifndef LOGDB_TOOLS_OPTIONS_LISTOPTIONS_H
#define LOGDB_TOOLS_OPTIONS_LISTOPTIONS_H

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "tools/options/FilterOptions.h"
#include "tools/output/CRowWriter.h"
#include "tools/store/ReadFilter.h"

namespace logdb_tool {

struct ListSettings {
  long long nOffset = 0;
  long long nLimit = -1;  // -1: no limit; 0: no entry
  long long nLast = -1;   // the newest N; -1: not asked
  bool bReverse = false;  // newest first
  bool bFollow = false;   // then wait for new entries until interrupted
  bool bFull = false;     // never cut a table cell
  bool bPager = true;     // page a terminal's output
  RowFormat format = RowFormat::kTable;
  bool bSpreadsheetCsv = false;  // export --excel: CSV with CRLF line ends and a UTF-8 byte-order mark
  std::string cursorFile;        // follow, export: start after its id, record the last entry written
  bool bSameStore = false;       // follow, export: another store at the path ends the run (exit 3)
};

// What the options of list, follow and export are parsed into, kept alive by the command's runner.
struct ListHandles {
  std::shared_ptr<FilterHandles> pFilter;
  ListSettings settings;
  std::string last, offset, limit;
  std::string format = "table";
  bool bNoPager = false;
  CLI::Option* pLast = nullptr;
};

// Adds -n/--last to the command.
void AddLastOption(CLI::App* pCmd, ListHandles& h);

// The settings the parsed options give. Throws a usage ToolError for a count that is not one.
ListSettings MakeListSettings(const ListHandles& h);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_OPTIONS_LISTOPTIONS_H
