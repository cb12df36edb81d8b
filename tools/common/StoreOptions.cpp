// Which store a command works on: the path the options name.
#include "common/StoreOptions.h"

#include <unistd.h>

namespace logdb_tool {

std::string ReadStorePath(const StoreOptions& store) {
  if (!store.file.empty()) return store.file;
  std::string dir = store.dir;
  if (dir.empty()) {
    char szCwd[4096];
    dir = std::string(getcwd(szCwd, sizeof(szCwd)) ? szCwd : ".") + "/log/";
  } else if (dir.back() != '/') {
    dir += '/';
  }
  return dir + (store.name.empty() ? "LogDB" : store.name) + ".db";
}

}  // namespace logdb_tool
