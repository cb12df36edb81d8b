// The options of the commands that read entries from a file (add --from-file, import): the input
// format and the progress bar.
#ifndef LOGDB_TOOLS_OPTIONS_INPUTOPTIONS_H
#define LOGDB_TOOLS_OPTIONS_INPUTOPTIONS_H

#include <CLI/CLI.hpp>
#include <map>
#include <string>

namespace logdb_tool {

struct AddOptions {
  std::map<std::string, std::string> fields;  // field name -> value, as given on the command line
  std::string fromFile;                       // "-" for standard input
  std::string inputFormat = "auto";           // auto, jsonl, json, csv
  bool bProgress = true;
};

// Adds --input-format (into options) and --no-progress (into *pbNoProgress) to the command.
void AddInputOptions(CLI::App* pCmd, AddOptions& options, bool* pbNoProgress);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_OPTIONS_INPUTOPTIONS_H
