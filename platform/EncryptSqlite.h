// Opens the log store: an SQLite connection, encrypted when a key is configured.
#ifndef LOGDB_ENCRYPTSQLITE_H
#define LOGDB_ENCRYPTSQLITE_H

#include "platform/CStoreKey.h"

struct sqlite3;

extern "C" {

// Opens or creates the database file at path (UTF-8) read-write, on a serialized (full-mutex)
// connection that runs no trigger and no view a file brings, in defensive mode with an untrusted
// schema. With a key configured (CStoreKey) the connection is keyed for the store's format (SQLCipher
// 3, 4 KB pages) and the key is checked by reading the schema, so a wrong key fails here. A keyed
// store whose salt (the clear start of page 1) a power cut turned to garbage in the file, while its
// WAL or hot journal holds page 1 whole, opens with the salt found there, and only when the key
// decrypts page 1 under it; a read-write connection then writes the salt back into the file. Then,
// best effort: auto_vacuum=FULL on a new file, WAL journal, synchronous=FULL, a bounded WAL and a
// busy timeout.
// Returns 0 with *ppDb set; otherwise an SQLite error code, with nothing left open and *ppDb null.
// The key is never logged, printed or kept.
int sqlite3_openwithencrypt(const char* path, sqlite3** ppDb);

// Opens an existing store at path read-only, with the same defences and key handling. Nothing is
// created or changed: no file, no directory, no schema, no journal mode. The key (or, without one,
// the file's header) is checked by reading the schema. Same results as sqlite3_openwithencrypt;
// SQLITE_CANTOPEN when there is no file.
int sqlite3_openwithencrypt_readonly(const char* path, sqlite3** ppDb);

}

namespace Movrel {

// The busy timeout every connection of the opener gets: how long a statement waits for a lock
// another connection holds.
constexpr int kStoreBusyTimeoutMs = 5000;

// The opener with an explicit key instead of the configured one: pKey null or nKey 0 opens a plain
// file. bReadOnly as sqlite3_openwithencrypt_readonly. Results as sqlite3_openwithencrypt.
int OpenStoreWithKey(const char* path, bool bReadOnly, const void* pKey, int nKey, sqlite3** ppDb);

// Sets the store's cipher format (SQLCipher 3, 4 KB pages) on the connection for the keys given
// after it (sqlite3_key, sqlite3_rekey, ATTACH ... KEY). SQLITE_OK, or an error when the engine
// refuses. Does nothing on an engine without a codec.
int ConfigureStoreCipher(sqlite3* pDb);

// Turns on the defences every store connection runs with: defensive mode, untrusted schema, no
// trigger and no view from the file. SQLITE_OK, or the first error.
int ConfigureStoreDefences(sqlite3* pDb);

}  // namespace Movrel

#endif  // LOGDB_ENCRYPTSQLITE_H
