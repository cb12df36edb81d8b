// Opens the log store: an SQLite connection, encrypted when a key is configured.
#ifndef LOGDB_ENCRYPTSQLITE_H
#define LOGDB_ENCRYPTSQLITE_H

struct sqlite3;

// Name of the environment variable that holds the store's key. Unset or empty: a plain file.
#define LOGDB_KEY_VARIABLE "LOGDB_KEY"

extern "C" {

// Opens or creates the database file at path (UTF-8) read-write, on a serialized (full-mutex)
// connection. With LOGDB_KEY set and non-empty the connection is keyed and the key is checked by
// reading the schema, so a wrong key fails here. Then, best effort: auto_vacuum=FULL on a new file,
// WAL journal, synchronous=FULL and a busy timeout.
// Returns 0 with *ppDb set; otherwise an SQLite error code, with nothing left open and *ppDb null.
// The key is never logged, printed or copied.
int sqlite3_openwithencrypt(const char* path, sqlite3** ppDb);

}

#endif  // LOGDB_ENCRYPTSQLITE_H
