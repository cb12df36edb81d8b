// The tool's own connection to a store file, for the work the host interface has no call for:
// exact counts, bulk inserts in transactions, key changes and vacuum.
#ifndef LOGDB_TOOLS_STORE_CSTOREFILE_H
#define LOGDB_TOOLS_STORE_CSTOREFILE_H

#include <cstdint>
#include <string>

struct sqlite3;

namespace vorn {
struct VPrintLogRecord;
}

namespace logdb_tool {

// The configured key (LoadConfiguredKey), wiped on every way out. One thread.
class CConfiguredKey {
 public:
  CConfiguredKey();
  ~CConfiguredKey();
  CConfiguredKey(const CConfiguredKey&) = delete;
  CConfiguredKey& operator=(const CConfiguredKey&) = delete;
  const std::string& key() const { return m_key; }

 private:
  std::string m_key;
};

// Takes the print log's lines while it lives and keeps the last one's message, without the table
// layer's "sqlite3_exec ERROR error msg = " before SQLite's own text: the reason of a refusal, for
// the tool's own message. One at a time, one thread.
class CPrintLogCapture {
 public:
  CPrintLogCapture();
  ~CPrintLogCapture();
  CPrintLogCapture(const CPrintLogCapture&) = delete;
  CPrintLogCapture& operator=(const CPrintLogCapture&) = delete;
  const std::string& last() const { return m_last; }

 private:
  static void OnLine(void* pContext, const vorn::VPrintLogRecord& record);
  std::string m_last;
};

// Owns one connection, opened through the store's opener (the same defences: no trigger and no view
// from the file run), in the one engine the library opens its stores with, so a CStoreFile and the
// library may have the same file open at once: the engine keeps one set of locks per file for the
// process. One thread.
class CStoreFile {
 public:
  CStoreFile() = default;
  ~CStoreFile();
  CStoreFile(const CStoreFile&) = delete;
  CStoreFile& operator=(const CStoreFile&) = delete;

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

 private:
  [[noreturn]] void ThrowOpenError(int rc, bool bKeyed);
  void RequireClientLog();
  // Exclusive locking with the journal in journalMode ("delete", "memory"), taken without waiting.
  void TakeSoleUseIn(const std::string& journalMode);

  sqlite3* m_pDb = nullptr;
  std::string m_path;
};

// True when another process has the store at path open (its locks on the file or on the WAL's
// shared memory tell). Call it while this process has no connection to the file: looking closes a
// descriptor of it, which drops every POSIX lock this process holds on it.
bool OtherProcessUses(const std::string& path);

// True when a file (or anything else) exists at path.
bool PathExists(const std::string& path);

// Throws ToolError kExitStore unless path names a regular file: "no store at PATH", a directory, or
// a FIFO, device or socket (refused before anything opens it, which would block on a FIFO).
void RequireRegularFile(const std::string& path);

// "PATH: an interrupted change waits to be rolled back: run ...": a store with a hot journal that a
// read-only connection cannot roll back.
std::string HotJournalMessage(const std::string& path);
// Whether rc, met opening or reading the store at path read-only, means such a journal.
bool HotJournalWaits(const std::string& path, int rc);

// The store's key as the process's settings give it, read through Movrel::CStoreKey (the file that
// LOGDB_KEY_FILE names, preferred, or LOGDB_KEY) into *pKey: empty when none is configured. A key
// that is configured but cannot be used throws ToolError kExitStore naming the variable, the file
// and the reason, e.g. "LOGDB_KEY_FILE: key file 'K' refused: its group or others may read or write
// it (chmod 600)". With a key loaded, the process is made undumpable. The caller wipes the key with CStoreKey::Wipe. Call it while no print-log sink of
// the tool's is installed: it installs its own for the read. One thread.
void LoadConfiguredKey(std::string* pKey);
// The variable the configured key comes from, for messages: "LOGDB_KEY_FILE" when it is set (the
// key's only source then), else "LOGDB_KEY".
const char* ConfiguredKeyVariable();
// How messages name the configured key: "LOGDB_KEY_FILE's key", or "LOGDB_KEY".
std::string ConfiguredKeyName();

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CSTOREFILE_H
