// The store's opener: keying, the key check and the connection settings.
#include "EncryptSqlite.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace {

// How long an insert waits for another process's lock (a reader or a prune of the same file).
const int kBusyTimeoutMs = 5000;

// True when the file holds no page yet: the settings that only a new database takes apply.
bool IsEmptyDatabase(sqlite3* pDb) {
  sqlite3_stmt* pStmt = nullptr;
  if (sqlite3_prepare_v2(pDb, "PRAGMA page_count;", -1, &pStmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(pStmt);
    return false;
  }
  const bool bEmpty = sqlite3_step(pStmt) == SQLITE_ROW && sqlite3_column_int64(pStmt, 0) == 0;
  sqlite3_finalize(pStmt);
  return bEmpty;
}

int Fail(sqlite3* pDb, int rc, sqlite3** ppDb) {
  sqlite3_close(pDb);
  *ppDb = nullptr;
  return rc == SQLITE_OK ? SQLITE_ERROR : rc;
}

}  // namespace

extern "C" int sqlite3_openwithencrypt(const char* path, sqlite3** ppDb) {
  if (ppDb == nullptr) return SQLITE_MISUSE;
  *ppDb = nullptr;
  // An empty name would open a private temporary database whose entries vanish on close.
  if (path == nullptr || path[0] == '\0') return SQLITE_CANTOPEN;

  sqlite3* pDb = nullptr;
  int rc = sqlite3_open_v2(path, &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
  sqlite3_busy_timeout(pDb, kBusyTimeoutMs);

  const char* szKey = std::getenv(LOGDB_KEY_VARIABLE);
  if (szKey != nullptr && szKey[0] != '\0') {
#if defined(LOGDB_HAS_CODEC)
    rc = sqlite3_key(pDb, szKey, static_cast<int>(std::strlen(szKey)));
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
    // 4 KB pages on every open: the size the store was created with must be given each time.
    rc = sqlite3_exec(pDb, "PRAGMA cipher_page_size = 4096;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
    // Reading the schema decrypts page 1: a wrong key (or a plain file) fails here.
    rc = sqlite3_exec(pDb, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
#else
    // Built without encryption: never write a plain file when a key was asked for.
    return Fail(pDb, SQLITE_AUTH, ppDb);
#endif
  }

  // Best effort from here on: a store that refuses a setting still opens.
  if (IsEmptyDatabase(pDb)) {
    sqlite3_exec(pDb, "PRAGMA auto_vacuum = FULL;", nullptr, nullptr, nullptr);
  }
  sqlite3_exec(pDb, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(pDb, "PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);

  *ppDb = pDb;
  return SQLITE_OK;
}
