// logdb report: one HTML page of what a store holds, whether it is sound, what happened when and
// which devices raised alarms, for a support engineer to send.
#ifndef LOGDB_TOOLS_REPORTCOMMAND_H
#define LOGDB_TOOLS_REPORTCOMMAND_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "ReadFilter.h"
#include "StoreOptions.h"

namespace logdb_tool {

// Adds the report command to app (with its options when bOptions). The returned function runs it
// when it was parsed and returns its exit code, else -1. Errors leave as ToolError.
std::function<int()> AddReportCommand(CLI::App& app, const StoreOptions& store, bool bOptions);

// Writes the report of the entries filter selects from the store at path to outPath ("-": standard
// output). Returns the exit code.
int RunReport(const std::string& path, const std::string& storeName, const ReadFilter& filter,
              const std::string& outPath);

// The file a report goes to by default: logdb-report-STORE-YYYY-MM-DD.html in the current
// directory, STORE the store's name with anything but letters, digits, '.', '_' and '-' as '_'.
std::string DefaultReportPath(const std::string& storeName, int64_t nNow);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_REPORTCOMMAND_H
