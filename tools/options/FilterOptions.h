// The options that select entries, shared by the reading commands (list, follow, export, count,
// stats): times, codes, types, users, devices, channels and text.
#ifndef LOGDB_TOOLS_OPTIONS_FILTEROPTIONS_H
#define LOGDB_TOOLS_OPTIONS_FILTEROPTIONS_H

#include <CLI/CLI.hpp>
#include <memory>

#include "tools/store/ReadFilter.h"

namespace logdb_tool {

// What the options are parsed into, kept alive by the command's runner.
struct FilterHandles {
  ReadFilterOptions options;
  CLI::Option* pGrep = nullptr;
  CLI::Option* pLike = nullptr;
};

// Adds the filter options to the command.
std::shared_ptr<FilterHandles> AddFilterOptions(CLI::App* pCmd);

// The filter the parsed options give. Throws a usage ToolError for a value it cannot take.
ReadFilter MakeFilter(const FilterHandles& h);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_OPTIONS_FILTEROPTIONS_H
