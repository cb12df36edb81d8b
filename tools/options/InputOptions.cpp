// The options of the commands that read entries from a file.
#include "tools/options/InputOptions.h"

namespace logdb_tool {

void AddInputOptions(CLI::App* pCmd, AddOptions& options, bool* pbNoProgress) {
  pCmd->add_option("--input-format", options.inputFormat,
                   "auto (default: from the first character), jsonl (JSON Lines), json (an array of objects) or csv")
      ->check(CLI::IsMember({"auto", "jsonl", "json", "csv"}));
  pCmd->add_flag("--no-progress", *pbNoProgress, "No progress bar");
}

}  // namespace logdb_tool
