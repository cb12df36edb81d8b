// The store's opener: the connection's defences, keying, the key check and the connection settings.
#include "EncryptSqlite.h"

#include <sqlite3.h>

#include <string>

namespace {

// How long an insert waits for another process's lock (a reader or a prune of the same file).
const int kBusyTimeoutMs = 5000;
// A checkpoint gives the WAL's space back down to this size, however far a long reader let it grow.
const char* const kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304;";
// The store's page size; SQLCipher 3 files carry no header that tells it.
const int kPageSize = 4096;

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

int SetDbConfig(sqlite3* pDb, int nOption, int nValue) {
  int nResult = -1;
  return sqlite3_db_config(pDb, nOption, nValue, &nResult);
}

}  // namespace

namespace Movrel {

int ConfigureStoreDefences(sqlite3* pDb) {
  int rc = SQLITE_OK;
#if defined(SQLITE_DBCONFIG_DEFENSIVE)
  // No writable schema, no journal or page edits through SQL.
  if (rc == SQLITE_OK) rc = SetDbConfig(pDb, SQLITE_DBCONFIG_DEFENSIVE, 1);
#endif
#if defined(SQLITE_DBCONFIG_TRUSTED_SCHEMA)
  // A function that is not marked harmless cannot be called from the file's schema.
  if (rc == SQLITE_OK) rc = SetDbConfig(pDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
#endif
  // The store's own schema has neither: a trigger or a view in the file is the file's author's code.
#if defined(SQLITE_DBCONFIG_ENABLE_TRIGGER)
  if (rc == SQLITE_OK) rc = SetDbConfig(pDb, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
#endif
#if defined(SQLITE_DBCONFIG_ENABLE_VIEW)
  if (rc == SQLITE_OK) rc = SetDbConfig(pDb, SQLITE_DBCONFIG_ENABLE_VIEW, 0);
#endif
  return rc;
}

int ConfigureStoreCipher(sqlite3* pDb) {
#if defined(LOGDB_SQLITE3MC)
  // SQLCipher 3 with 4 KB pages, the format of every store written so far. The order matters:
  // setting legacy resets the page size.
  if (sqlite3mc_config(pDb, "cipher", CODEC_TYPE_SQLCIPHER) != CODEC_TYPE_SQLCIPHER) return SQLITE_ERROR;
  if (sqlite3mc_config_cipher(pDb, "sqlcipher", "legacy", 3) != 3) return SQLITE_ERROR;
  if (sqlite3mc_config_cipher(pDb, "sqlcipher", "legacy_page_size", kPageSize) != kPageSize) return SQLITE_ERROR;
  return SQLITE_OK;
#else
  (void)pDb;
  return SQLITE_OK;
#endif
}

int OpenStoreWithKey(const char* path, bool bReadOnly, const void* pKey, int nKey, sqlite3** ppDb) {
  if (ppDb == nullptr) return SQLITE_MISUSE;
  *ppDb = nullptr;
  // An empty name would open a private temporary database whose entries vanish on close.
  if (path == nullptr || path[0] == '\0') return SQLITE_CANTOPEN;
  const bool bKeyed = pKey != nullptr && nKey > 0;

  const int nFlags = SQLITE_OPEN_FULLMUTEX |
                     (bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* pDb = nullptr;
  int rc = sqlite3_open_v2(path, &pDb, nFlags, nullptr);
  if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
  rc = ConfigureStoreDefences(pDb);
  if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
  sqlite3_busy_timeout(pDb, kBusyTimeoutMs);

  if (bKeyed) {
#if defined(LOGDB_HAS_CODEC)
    rc = ConfigureStoreCipher(pDb);
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
    rc = sqlite3_key(pDb, pKey, nKey);
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
#if !defined(LOGDB_SQLITE3MC)
    // SQLCipher takes the page size after the key, on every open.
    rc = sqlite3_exec(pDb, "PRAGMA cipher_page_size = 4096;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
#endif
#else
    // Built without encryption: never write a plain file when a key was asked for.
    return Fail(pDb, SQLITE_AUTH, ppDb);
#endif
  }
  if (bKeyed || bReadOnly) {
    // Reading the schema decrypts page 1: a wrong key, a plain file under a key, or a file that is
    // not a database fails here.
    rc = sqlite3_exec(pDb, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
  }

  if (!bReadOnly) {
    // Best effort from here on: a store that refuses a setting still opens.
    if (IsEmptyDatabase(pDb)) {
      sqlite3_exec(pDb, "PRAGMA auto_vacuum = FULL;", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(pDb, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(pDb, "PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(pDb, kJournalSizeLimit, nullptr, nullptr, nullptr);
  }

  *ppDb = pDb;
  return SQLITE_OK;
}

}  // namespace Movrel

namespace {

int OpenWithConfiguredKey(const char* path, bool bReadOnly, sqlite3** ppDb) {
  if (ppDb == nullptr) return SQLITE_MISUSE;
  *ppDb = nullptr;
  std::string key;
  if (!Movrel::CStoreKey::Load(&key)) {
    Movrel::CStoreKey::Wipe(&key);
    return SQLITE_AUTH;
  }
  const int rc = Movrel::OpenStoreWithKey(path, bReadOnly, key.data(), static_cast<int>(key.size()), ppDb);
  Movrel::CStoreKey::Wipe(&key);
  return rc;
}

}  // namespace

extern "C" int sqlite3_openwithencrypt(const char* path, sqlite3** ppDb) {
  return OpenWithConfiguredKey(path, false, ppDb);
}

extern "C" int sqlite3_openwithencrypt_readonly(const char* path, sqlite3** ppDb) {
  return OpenWithConfiguredKey(path, true, ppDb);
}
