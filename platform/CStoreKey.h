// Where the store's key comes from: the process's settings, never the code.
#ifndef LOGDB_CSTOREKEY_H
#define LOGDB_CSTOREKEY_H

#include <string>

// Name of the environment variable that holds the store's key. Unset or empty: a plain file.
#define LOGDB_KEY_VARIABLE "LOGDB_KEY"

namespace Movrel {

class CStoreKey {
 public:
  // Reads the configured key into *pKey. Returns true with a non-empty key, true with an empty key
  // when none is configured (a plain store), false when a key is configured but cannot be used
  // (the store must not open). Any thread.
  static bool Load(std::string* pKey);
  // Overwrites the text's bytes before it is released, so no copy of a key outlives its use.
  static void Wipe(std::string* pKey);
};

}  // namespace Movrel

#endif  // LOGDB_CSTOREKEY_H
