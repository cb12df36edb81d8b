// The store's opener: the connection's defences, keying, the key check and the connection settings.
#include "platform/EncryptSqlite.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/CSideFile.h"

namespace {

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

#if defined(LOGDB_SQLITE3MC)
// --- A keyed store's salt from its journal or WAL ------------------------------------------------
//
// The salt of a keyed store is the first 16 bytes of page 1, the only bytes of the file kept in the
// clear, and the engine derives the key from the salt it reads from the database file when the key
// is set: before a hot journal is rolled back, and from the file even where SQLite would read page 1
// from the WAL. A power cut while page 1 is written (a checkpoint, or a transaction in rollback mode)
// may leave that sector garbage on a disk that does not guarantee powersafe overwrite; SQLite
// recovers page 1 from the WAL or the journal, which are whole, but only once the key is right. Both
// hold page 1 as it is on disk, salt first. The salt found there is tried only after the file's own
// failed, and it is proven by the key check itself: page 1 must decrypt and authenticate under it.

const int kSaltBytes = 16;

using Movrel::CSideFile;
using Movrel::WalFormat::Checksum;
using Movrel::WalFormat::Get4;

// The salt of the last page-1 frame of the WAL's committed frames, as SQLite's recovery takes them:
// a valid header, then frames with the header's salts and an unbroken checksum chain, up to the
// last commit frame. Empty when there is none.
std::string SaltFromWal(const char* szWalPath) {
  CSideFile wal(szWalPath);
  if (!wal.IsOpen()) return "";
  unsigned char header[32];
  if (!wal.Read(header, sizeof(header), 0)) return "";
  const uint32_t nMagic = Get4(header);
  if ((nMagic & 0xFFFFFFFEu) != 0x377f0682u || Get4(header + 4) != 3007000u) return "";
  const uint32_t nPageSize = Get4(header + 8);
  if (nPageSize < 512 || nPageSize > 65536 || (nPageSize & (nPageSize - 1)) != 0) return "";
  const bool bBigEndian = (nMagic & 1u) != 0;
  uint32_t sum[2] = {0, 0};
  Checksum(bBigEndian, header, 24, sum);
  if (sum[0] != Get4(header + 24) || sum[1] != Get4(header + 28)) return "";

  const sqlite3_int64 nFrameSize = 24 + static_cast<sqlite3_int64>(nPageSize);
  const sqlite3_int64 nFileSize = wal.Size();
  std::vector<unsigned char> frame(static_cast<size_t>(nFrameSize));
  std::string pending, committed;
  for (sqlite3_int64 nOffset = 32; nOffset + nFrameSize <= nFileSize; nOffset += nFrameSize) {
    if (!wal.Read(frame.data(), static_cast<int>(nFrameSize), nOffset)) break;
    const uint32_t nPage = Get4(frame.data());
    if (nPage == 0 || std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;
    Checksum(bBigEndian, frame.data(), 8, sum);
    Checksum(bBigEndian, frame.data() + 24, nPageSize, sum);
    if (sum[0] != Get4(frame.data() + 16) || sum[1] != Get4(frame.data() + 20)) break;
    if (nPage == 1) pending.assign(reinterpret_cast<const char*>(frame.data() + 24), kSaltBytes);
    if (Get4(frame.data() + 4) != 0) committed = pending;  // a commit frame
  }
  return committed;
}

// The salt of page 1 as a rollback journal keeps it, from its first record of page 1: the page as it
// was before the transaction that the journal undoes. Journal pages are encrypted and their checksums
// are of the plain pages, so only the key check can prove the record. Empty when there is none.
std::string SaltFromJournal(const char* szJournalPath) {
  static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  CSideFile journal(szJournalPath);
  if (!journal.IsOpen()) return "";
  const sqlite3_int64 nFileSize = journal.Size();
  unsigned char header[28];
  if (!journal.Read(header, sizeof(header), 0) || std::memcmp(header, kMagic, sizeof(kMagic)) != 0) return "";
  const uint32_t nSectorSize = Get4(header + 20);
  const uint32_t nPageSize = Get4(header + 24);
  if (nPageSize < 512 || nPageSize > 65536 || (nPageSize & (nPageSize - 1)) != 0) return "";
  if (nSectorSize < 32 || nSectorSize > 65536 || (nSectorSize & (nSectorSize - 1)) != 0) return "";
  const sqlite3_int64 nRecordSize = 8 + static_cast<sqlite3_int64>(nPageSize);
  // Each segment: a header of one sector, then its records; the next header at the next sector.
  for (sqlite3_int64 nHeader = 0; nHeader + nSectorSize <= nFileSize;) {
    if (nHeader > 0 && (!journal.Read(header, sizeof(header), nHeader) ||
                        std::memcmp(header, kMagic, sizeof(kMagic)) != 0)) {
      break;
    }
    const sqlite3_int64 nFirst = nHeader + nSectorSize;
    uint32_t nRecords = Get4(header + 8);
    if (nRecords == 0xFFFFFFFFu) nRecords = static_cast<uint32_t>((nFileSize - nFirst) / nRecordSize);
    sqlite3_int64 nOffset = nFirst;
    for (uint32_t i = 0; i < nRecords && nOffset + nRecordSize <= nFileSize; ++i, nOffset += nRecordSize) {
      unsigned char record[4 + kSaltBytes];
      if (!journal.Read(record, sizeof(record), nOffset)) return "";
      if (Get4(record) == 1) return std::string(reinterpret_cast<const char*>(record + 4), kSaltBytes);
    }
    if (nRecords == 0 || nOffset <= nFirst) break;
    nHeader = (nOffset + nSectorSize - 1) / nSectorSize * nSectorSize;
  }
  return "";
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[(static_cast<unsigned char>(c) >> 4) & 0x0F];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

// The salts page 1 may have beside the database file (hex), newest first: the WAL's, then the
// journal's. Only those unlike the salt the connection's key was derived from.
std::vector<std::string> SaltsBesideTheFile(sqlite3* pDb) {
  std::vector<std::string> salts;
  const char* szDbFile = sqlite3_db_filename(pDb, "main");
  if (szDbFile == nullptr || szDbFile[0] == '\0') return salts;
  std::string fileSalt;
  if (unsigned char* szHex = sqlite3mc_codec_data(pDb, "main", "cipher_salt")) {
    fileSalt = reinterpret_cast<const char*>(szHex);
    sqlite3_free(szHex);
  }
  for (const std::string& salt : {SaltFromWal(sqlite3_filename_wal(szDbFile)),
                                  SaltFromJournal(sqlite3_filename_journal(szDbFile))}) {
    if (salt.empty()) continue;
    const std::string hex = Hex(salt);
    if (hex != fileSalt && (salts.empty() || salts.front() != hex)) salts.push_back(hex);
  }
  return salts;
}
#endif  // LOGDB_SQLITE3MC

// Opens path with nFlags and the store's defences; with a key, keys it (szSaltHex: the salt to
// derive the key with instead of the file's; null: the file's) and, with bCheck, reads the schema,
// which a wrong key fails. SQLITE_OK with *ppDb set; a failed open leaves *ppDb null, a failed key
// check leaves the connection in *ppDb for the caller to look at and close.
int OpenAndKey(const char* path, int nFlags, bool bCheck, const void* pKey, int nKey, const char* szSaltHex,
               sqlite3** ppDb) {
  *ppDb = nullptr;
  sqlite3* pDb = nullptr;
  int rc = sqlite3_open_v2(path, &pDb, nFlags, nullptr);
  if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
  rc = Movrel::ConfigureStoreDefences(pDb);
  if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
  sqlite3_busy_timeout(pDb, Movrel::kStoreBusyTimeoutMs);

  if (pKey != nullptr) {
#if defined(LOGDB_HAS_CODEC)
    rc = Movrel::ConfigureStoreCipher(pDb);
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
#if defined(LOGDB_SQLITE3MC)
    // The engine takes a salt given this way in place of the file's when the key is set.
    if (szSaltHex != nullptr) {
      rc = sqlite3_set_clientdata(pDb, "sqlite3mc_cipher_salt", const_cast<char*>(szSaltHex), nullptr);
      if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
    }
#else
    if (szSaltHex != nullptr) return Fail(pDb, SQLITE_ERROR, ppDb);
#endif
    rc = sqlite3_key(pDb, pKey, nKey);
#if defined(LOGDB_SQLITE3MC)
    if (szSaltHex != nullptr) sqlite3_set_clientdata(pDb, "sqlite3mc_cipher_salt", nullptr, nullptr);
#endif
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
#if !defined(LOGDB_SQLITE3MC)
    // SQLCipher takes the page size after the key, on every open.
    rc = sqlite3_exec(pDb, "PRAGMA cipher_page_size = 4096;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);
#endif
#else
    // Built without encryption: never write a plain file when a key was asked for.
    (void)nKey;
    (void)szSaltHex;
    return Fail(pDb, SQLITE_AUTH, ppDb);
#endif
  }
  *ppDb = pDb;
  if (bCheck) {
    // Reading the schema decrypts page 1: a wrong key, a plain file under a key, or a file that is
    // not a database fails here.
    rc = sqlite3_exec(pDb, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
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
  int rc = OpenAndKey(path, nFlags, bKeyed || bReadOnly, bKeyed ? pKey : nullptr, nKey, nullptr, &pDb);
  bool bSaltFromBeside = false;
#if defined(LOGDB_SQLITE3MC)
  if (rc != SQLITE_OK && pDb != nullptr && bKeyed) {
    // The key did not open page 1: perhaps the file's salt was lost to a cut while SQLite can still
    // recover page 1 from the WAL or a hot journal.
    const std::vector<std::string> salts = SaltsBesideTheFile(pDb);
    for (const std::string& salt : salts) {
      sqlite3* pRetry = nullptr;
      if (OpenAndKey(path, nFlags, true, pKey, nKey, salt.c_str(), &pRetry) == SQLITE_OK) {
        sqlite3_close(pDb);
        pDb = pRetry;
        rc = SQLITE_OK;
        bSaltFromBeside = true;
        break;
      }
      sqlite3_close(pRetry);
    }
  }
#endif
  if (rc != SQLITE_OK) return Fail(pDb, rc, ppDb);

  if (!bReadOnly) {
    // Best effort from here on: a store that refuses a setting still opens.
    if (IsEmptyDatabase(pDb)) {
      sqlite3_exec(pDb, "PRAGMA auto_vacuum = FULL;", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(pDb, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(pDb, "PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(pDb, kJournalSizeLimit, nullptr, nullptr, nullptr);
    // A salt taken from the WAL is written back into the file by the checkpoint that copies page 1,
    // so that the file opens by itself again (a rolled-back journal has written it already).
    if (bSaltFromBeside) sqlite3_exec(pDb, "PRAGMA wal_checkpoint(PASSIVE);", nullptr, nullptr, nullptr);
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
