// The tool's subcommands.
#ifndef LOGDB_TOOLS_COMMANDS_H
#define LOGDB_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "CLogStore.h"
#include "LogEntryFields.h"
#include "StoreOptions.h"

namespace logdb_tool {

struct FilterOptions {
  std::string from, to;
  std::vector<std::string> codes;
  std::string keyword;
  bool bKeyword = false;
};

struct AddOptions {
  std::map<std::string, std::string> fields;  // field name -> value, as given on the command line
  std::string fromFile;                       // "-" for standard input
  std::string inputFormat = "auto";           // auto, jsonl, csv
  bool bProgress = true;
};

struct ListOptions {
  int nOffset = 0;
  int nLimit = 0;
  int nLast = -1;
  std::string format = "table";
};

// Checks the filter options and turns them into a filter; a usage error when they are bad.
Filter MakeFilter(const FilterOptions& options);

int RunAdd(const StoreOptions& store, const AddOptions& options);
int RunList(const StoreOptions& store, const FilterOptions& filter, const ListOptions& options);
int RunCount(const StoreOptions& store, const FilterOptions& filter);
int RunPrune(const StoreOptions& store, const std::string& before);
int RunDemo(const StoreOptions& store, int nEntries, int nThreads);

// Prints entries as an aligned table.
void PrintTable(const std::vector<std::unique_ptr<Movrel::ClientLogInfo>>& entries);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_COMMANDS_H
