// Which store a command works on: the options every command takes.
#ifndef LOGDB_TOOLS_STORE_STOREOPTIONS_H
#define LOGDB_TOOLS_STORE_STOREOPTIONS_H

#include <string>

namespace logdb_tool {

struct StoreOptions {
  std::string dir;      // empty: the library's default
  std::string name;     // empty: LogDB
  std::string file;     // --file: the store by its own path, any name; empty: DIR/NAME.db
  std::string central;  // --central: the site's table (a libpq connection); empty: LOGDB_CENTRAL's
};

// The connection to the site's table the reading commands read instead of a store: --central, else
// the environment's LOGDB_CENTRAL; "" when they read a store.
std::string CentralConninfo(const StoreOptions& store);

// The store file the options name for a reading command: the --file path as given, else DIR/NAME.db,
// by default log/LogDB.db under the current directory.
std::string ReadStorePath(const StoreOptions& store);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_STOREOPTIONS_H
