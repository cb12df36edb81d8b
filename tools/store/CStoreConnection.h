// The tool's own connection to a store file, for the work the host interface has no call for:
// exact counts, bulk inserts in transactions, key changes and vacuum.
#ifndef LOGDB_TOOLS_STORE_CSTORECONNECTION_H
#define LOGDB_TOOLS_STORE_CSTORECONNECTION_H

#include <cstdint>
#include <string>

struct sqlite3;

namespace logdb_tool {

// Owns one connection, opened through the store's opener (the same defences: no trigger and no view
// from the file run), in the one engine the library opens its stores with, so a CStoreConnection and the
// library may have the same file open at once: the engine keeps one set of locks per file for the
// process. One thread.
class CStoreConnection {
 public:
  CStoreConnection() = default;
  ~CStoreConnection();
  CStoreConnection(const CStoreConnection&) = delete;
  CStoreConnection& operator=(const CStoreConnection&) = delete;

  // Opens an existing store with the configured key (LoadConfiguredKey). Never creates a file:
  // a missing one throws ToolError kExitStore "no store at PATH"; so do a file that cannot be read,
  // a wrong key and a file that is not a database, each with its reason.
  void Open(const std::string& path, bool bReadOnly);
  // The same with an explicit key (empty: a plain file). bCreate makes a new file; it must not exist.
  void OpenWithKey(const std::string& path, bool bReadOnly, const std::string& key, bool bCreate);
  void Close();

  sqlite3* Db() const { return m_pDb; }
  const std::string& Path() const { return m_path; }

  // Runs statements without rows. Throws ToolError kExitFailed "WHAT: SQLite's text" on failure.
  void Exec(const char* szSql, const std::string& what);

  // A write transaction that takes the write lock at once (BEGIN IMMEDIATE), its commit, and its
  // rollback (best effort, nothing when none is open). Begin and Commit throw as Exec.
  void BeginWriting(const std::string& what);
  void Commit(const std::string& what);
  void RollBack();
  // The rows the last insert, update or delete of this connection changed.
  int64_t LastChanges() const;
  // Rebuilds the file compactly (VACUUM). Throws as Exec.
  void Compact(const std::string& what);
  // The first column of the first row of szSql, with nBind (when given) bound to its one parameter.
  // Throws as Exec; no row gives nDefault.
  int64_t QueryInt(const char* szSql, const std::string& what, int64_t nDefault = 0);
  int64_t QueryInt(const char* szSql, int64_t nBind, const std::string& what, int64_t nDefault = 0);
  std::string QueryText(const char* szSql, const std::string& what);

  // Makes this connection the file's only one until it closes: an exclusive lock, the rollback
  // journal instead of WAL (the WAL is checkpointed into the file), so that the file's bytes are
  // whole and no other process can start using it. Throws ToolError kExitFailed when another
  // connection holds it.
  void TakeSoleUse();
  // The same for a connection that only reads while it holds the file alone (a copy is taken and
  // put in the file's place): the WAL is checkpointed and removed, but the switch out of WAL keeps
  // its journal in memory, so that a process killed at any point leaves no journal that a reader
  // would first have to roll back. Throws as TakeSoleUse.
  void TakeSoleUseToRead();
  // Back to WAL and normal locking, as the library leaves a store. Best effort.
  void ReturnToWal();

  // The number of rows of ClientLog, and its largest nID (0 without rows). Throw kExitStore when the
  // file has no ClientLog table.
  int64_t CountEntries();
  int64_t MaxEntryId();
  // The rows of ClientLog older than nBefore (nOperTime < nBefore), and those after the id nAfter
  // (nID > nAfter). Throw as QueryInt.
  int64_t CountEntriesBefore(int64_t nBefore);
  int64_t CountEntriesAfter(int64_t nAfter);
  // Reads the file's schema once: on a connection that may write, this rolls back a change that
  // was interrupted (a hot journal). Throws as QueryInt.
  void ReadSchema(const std::string& what);

 private:
  [[noreturn]] void ThrowOpenError(int rc, bool bKeyed);
  void RequireClientLog();
  // Exclusive locking with the journal in journalMode ("delete", "memory"), taken without waiting.
  void TakeSoleUseIn(const std::string& journalMode);

  sqlite3* m_pDb = nullptr;
  std::string m_path;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CSTORECONNECTION_H
