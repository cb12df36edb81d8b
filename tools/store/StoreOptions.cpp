// Which store a command works on: the path the options name.
#include "tools/store/StoreOptions.h"

#include <cstdlib>

#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

std::string ReadStorePath(const StoreOptions& store) {
  if (!store.file.empty()) return store.file;
  std::string dir = store.dir;
  const char cSeparator = CToolPlatform::PathSeparator();
  const auto endsInSeparator = [](const std::string& text) {
    return !text.empty() && std::string(CToolPlatform::PathSeparators()).find(text.back()) != std::string::npos;
  };
  if (dir.empty()) {
    // A drive's root ("C:\") or "/" ends in its separator already.
    const std::string cwd = CToolPlatform::CurrentDir();
    dir = cwd.empty() ? std::string(".") : cwd;
    if (!endsInSeparator(dir)) dir += cSeparator;
    dir += std::string("log") + cSeparator;
  } else if (!endsInSeparator(dir)) {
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
