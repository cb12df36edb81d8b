// Which store a command works on: the path the options name.
#include "tools/store/StoreOptions.h"

#include <cstdlib>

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

std::string CentralConninfo(const StoreOptions& store) {
  if (!store.central.empty()) return store.central;
  const char* sz = std::getenv("LOGDB_CENTRAL");
  return sz != nullptr ? sz : "";
}

}  // namespace logdb_tool
