// Reads entries to add from JSON Lines or CSV with a header line.
#ifndef LOGDB_TOOLS_ENTRYREADER_H
#define LOGDB_TOOLS_ENTRYREADER_H

#include <string>
#include <vector>

#include "LogDB.h"

namespace logdb_tool {

// format: "jsonl", "csv", or "auto" (JSON Lines when the first non-blank character is '{').
// Every record is checked before any is returned: the first bad one throws a usage error that
// names its line. Blank lines are skipped.
std::vector<Movrel::ClientLogInfo> ReadEntries(const std::string& text, const std::string& format);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_ENTRYREADER_H
