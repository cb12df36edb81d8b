// rekey, encrypt and decrypt: the store's key changed, set or removed, into a new file or in place,
// always through a changed copy that is checked with its key before it takes its place.
#ifndef LOGDB_TOOLS_KEYS_KEYCHANGE_H
#define LOGDB_TOOLS_KEYS_KEYCHANGE_H

#include <string>

namespace logdb_tool {

class CStoreConnection;

enum class KeyChange { kRekey, kEncrypt, kDecrypt };

// The command of the change ("rekey", "encrypt", "decrypt") and what it did ("rekeyed", ...).
const char* KeyChangeCommand(KeyChange change);
const char* KeyChangeVerb(KeyChange change);
// What a store's key is, for the message of a run after an interrupted one: with bNew "has the new
// key" or "is plain", else "still has its old key" or "is still plain".
std::string KeyState(KeyChange change, bool bNew);

// Whether this build's engine can make the change: Debian's SQLCipher changes a key, but adds or
// removes none in place. Throws ToolError kExitFailed before anything is written.
void RequireEngineFor(KeyChange change);
// Gives the store on file the new key (empty: none). The file must be its connection's alone.
// Throws ToolError kExitFailed when the key is not changed.
void ChangeKey(CStoreConnection& file, const std::string& newKey);
// Whether the store at path opens with key (empty: none) and holds the log table.
bool OpensWith(const std::string& path, const std::string& key);

// Writes the store at path (under currentKey) with newKey into the new file output: a copy taken in
// one read transaction and changed, made under output's name + ".partial" and renamed into place
// once whole and checked, so that a power cut leaves either no output or the finished one. The store
// is not touched, and a host may go on writing it meanwhile. Returns the number of entries; throws
// ToolError with the partial file removed.
long long WriteWithChangedKey(const std::string& path, const std::string& currentKey, const std::string& newKey,
                              KeyChange change, const std::string& output);
// Changes the key of the store at path (under currentKey) in place, while the caller holds its claim
// alone: a copy under the current key at backup first (when not empty), then the changed copy put in
// the store's place (ReplaceWithChangedCopy). Returns the number of entries; throws ToolError with
// the store unchanged or changed whole.
long long ChangeKeyInPlace(const std::string& path, const std::string& currentKey, const std::string& newKey,
                           KeyChange change, const std::string& backup);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_KEYS_KEYCHANGE_H
