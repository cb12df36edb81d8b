// The tool's one wording for keys, whichever command meets them: a plain store given a key, an
// encrypted store given none, a wrong key, a key file that is missing or refused.
#ifndef LOGDB_TOOLS_STORE_KEYMESSAGES_H
#define LOGDB_TOOLS_STORE_KEYMESSAGES_H

#include <string>

namespace logdb_tool {

// Whether the file at path starts with SQLite's plain header ("SQLite format 3"): a store without a
// key. An encrypted store starts with random bytes. false when it cannot be read.
bool HasPlainHeader(const std::string& path);

// The message for a store the engine calls "not a database": path (as shown), whether a key was
// given. Tells a plain store given a key, an encrypted store given none, and a wrong key apart as far
// as the file's first bytes can, and names the variable the key comes from (LOGDB_KEY_FILE first).
std::string NotAStoreMessage(const std::string& path, bool bKeyed);

// "LOGDB_KEY_FILE: cannot read the key file 'K': No such file or directory", or "... key file 'K'
// refused: REASON", from the reason the key's loader gave (its own text, "key file K refused: R").
std::string KeyFileMessage(const std::string& variable, const std::string& loaderReason);

// The hint for an encrypted store given no key: "set LOGDB_KEY_FILE to a file holding its key (or
// LOGDB_KEY to the key)".
const char* SetKeyHint();

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_KEYMESSAGES_H
