// Which store a command works on: the path the options name.
#include "tools/store/StoreOptions.h"

#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

std::string ReadStorePath(const StoreOptions& store) {
  if (!store.file.empty()) return store.file;
  std::string dir = store.dir;
  const char cSeparator = CToolPlatform::PathSeparator();
  if (dir.empty()) {
    const std::string cwd = CToolPlatform::CurrentDir();
    dir = (cwd.empty() ? std::string(".") : cwd) + cSeparator + "log" + cSeparator;
  } else if (std::string(CToolPlatform::PathSeparators()).find(dir.back()) == std::string::npos) {
    dir += cSeparator;
  }
  return dir + (store.name.empty() ? "LogDB" : store.name) + ".db";
}

}  // namespace logdb_tool
