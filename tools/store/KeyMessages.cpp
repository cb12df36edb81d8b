// The tool's one wording for keys.
#include "tools/store/KeyMessages.h"

#include <cstdio>
#include <cstring>

#include "platform/CStoreKey.h"
#include "tools/store/ConfiguredKey.h"
#include "tools/system/CToolPlatform.h"
#include "tools/system/CToolSafety.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

bool HasPlainHeader(const std::string& path) {
  static const char kHeader[] = "SQLite format 3";  // 16 bytes with its NUL
  std::FILE* pFile = CToolPlatform::OpenFile(path, "rb");  // by its UTF-8 name on every system
  if (pFile == nullptr) return false;
  char sz[sizeof(kHeader)] = {0};
  const bool bRead = std::fread(sz, 1, sizeof(sz), pFile) == sizeof(sz);
  std::fclose(pFile);
  return bRead && std::memcmp(sz, kHeader, sizeof(kHeader)) == 0;
}

const char* SetKeyHint() {
  return "set " LOGDB_KEY_FILE_VARIABLE " to a file holding its key (or " LOGDB_KEY_VARIABLE " to the key)";
}

// For a file SQLite has already refused. Whether a key was in use and whether the header is plain
// give four cases, each with its own advice; a plain header with no key, for example, points to
// damage, as no key could help.
std::string NotAStoreMessage(const std::string& path, bool bKeyed) {
  const bool bPlain = HasPlainHeader(path);
  if (bKeyed && bPlain) {
    return path + " is not encrypted, but " + ConfiguredKeyVariable() + " gives a key: unset " +
           ConfiguredKeyVariable() + " to read it";
  }
  if (bKeyed) return path + ": " + ConfiguredKeyName() + " is not the key of this store (or the file is no store)";
  if (bPlain) return path + ": damaged, or not a store (SQLite cannot read it)";
  return path + " is encrypted, or no store: " + SetKeyHint();
}

std::string KeyFileMessage(const std::string& variable, const std::string& loaderReason) {
  const std::string file = Movrel::CStoreKey::KeyFilePath();
  const std::string prefix = "key file " + file + " refused: ";
  std::string reason = loaderReason;
  if (!file.empty() && reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
  if (reason.empty()) reason = "the key cannot be read";
  if (file.empty()) return variable + ": " + Printable(reason);
  std::string error;
  if (CToolSafety::KindOf(file, &error) == CToolSafety::kMissing) {
    return variable + ": cannot read the key file '" + Printable(file) + "': " + Printable(reason);
  }
  return variable + ": key file '" + Printable(file) + "' refused: " + Printable(reason);
}

}  // namespace logdb_tool
