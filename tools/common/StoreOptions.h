// Which store a command works on: the options every command takes.
#ifndef LOGDB_TOOLS_COMMON_STOREOPTIONS_H
#define LOGDB_TOOLS_COMMON_STOREOPTIONS_H

#include <string>

namespace logdb_tool {

struct StoreOptions {
  std::string dir;   // empty: the library's default
  std::string name;  // empty: LogDB
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_COMMON_STOREOPTIONS_H
