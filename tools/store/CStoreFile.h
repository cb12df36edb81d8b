// The tool's own connection to a store file, for the work the host interface has no call for:
// exact counts, bulk inserts in transactions, key changes and vacuum.
#ifndef LOGDB_TOOLS_STORE_CSTOREFILE_H
#define LOGDB_TOOLS_STORE_CSTOREFILE_H

#include <cstdint>
#include <functional>
#include <string>

struct sqlite3;

namespace vorn {
struct VPrintLogRecord;
}

struct sqlite3;

namespace Movrel {
class CStoreClaim;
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

// --- Changes that put a new file in the store's place (rekey, encrypt, decrypt, vacuum in place) ---
// Takes the store at path for such a change, before its first read: the store's claim, exclusive,
// without waiting, held until *pClaim goes, and then, for hosts of earlier versions that hold no
// claim, the engine's own locks looked at. Throws ToolError kExitFailed "PATH is in use by another
// process (a host or another logdb); close it first" when a host, a writer or another change has
// it, or "cannot claim PATH for this change: ..." when the claim file cannot be made.
void ClaimForChange(Movrel::CStoreClaim* pClaim, const std::string& path);
// The copy such a change writes beside the store before it renames it into place (PATH.logdb-new).
std::string ChangeCopyPath(const std::string& path);
// Removes what a change that stopped before its rename left beside the store: its copy with that
// copy's journal, WAL and shared memory. The caller holds the claim. Returns whether there was
// any; throws ToolError kExitFailed when one cannot be removed.
bool RemoveChangeCopies(const std::string& path);
// Copies every page of from into a new file at path, made readable by its owner alone, under key,
// in one read transaction of from, so the copy is the store as it was at one moment. The copy is
// left in the rollback journal. Throws ToolError kExitFailed (the new file removed) when it fails.
void CopyStore(CStoreFile& from, const std::string& path, const std::string& key);
// Opens the copy at path under key read-only and checks it whole: the pages and the entries.
// Returns the number of entries; throws ToolError kExitFailed when it does not check out.
long long CheckCopy(const std::string& path, const std::string& key);
// The library's journal (WAL) back on a checked copy: the opener sets it on every read-write open,
// and closing the only connection leaves no WAL file behind.
void ReturnCopyToWal(const std::string& path, const std::string& key);
// The steps every change by copy runs on its copy at copyPath, written under key (CopyStore): change
// runs on the copy through a connection of its own that holds it alone; the copy must then check
// out under checkKey with nEntries entries, else ToolError kExitFailed "SHOWN does not hold the
// store's N entries" followed by unchangedNote (shown names the copy's result in the message); last
// it goes back to the library's journal (WAL). Throws ToolError kExitFailed; the caller removes the
// copy then.
void ChangeCheckedCopy(const std::string& copyPath, const std::string& key, long long nEntries,
                       const std::string& checkKey, const std::function<void(CStoreFile&)>& change,
                       const std::string& shown, const std::string& unchangedNote);
// The one sequence of a change in place (rekey, encrypt, decrypt, vacuum), run while the caller
// holds the store's claim alone and from holds the store at path under key: the store is copied
// beside it (ChangeCopyPath), changed and checked there (ChangeCheckedCopy), takes the store's owner
// and mode, and is renamed over the store (from is closed first where the platform renames nothing
// over an open file). Whenever it stops the store is whole, the old file or the new one. Throws
// ToolError kExitFailed, saying the store is unchanged when it is, with the copy removed; szWhat
// names the copy in the messages ("changed copy", "compact copy").
void ReplaceWithChangedCopy(CStoreFile& from, const std::string& path, const std::string& key, long long nEntries,
                            const std::string& checkKey, const std::function<void(CStoreFile&)>& change,
                            const char* szWhat);

// --- Any command ---
// For a writer of the tool's that keeps a read-write connection of its own to the store (import,
// a --file store's writes): the store's claim, shared, as a host takes it, waiting up to the
// opener's busy timeout while a change holds it. Throws ToolError kExitStore "PATH is being
// changed by another process (rekey, encrypt, decrypt or vacuum); try again once it is done" when
// the change still holds it then. A claim file that cannot be made leaves the store unclaimed, as
// the library does.
void ClaimForWriting(Movrel::CStoreClaim* pClaim, const std::string& path);
// Before a command that does not replace the store: removes what a stopped change left beside the
// store, when no process holds its claim (taken exclusively, without waiting, for the removal),
// and says so on standard error. Nothing when there is none or the store is claimed; a copy that
// cannot be removed stays (info and verify warn of it).
void RemoveLeftCopies(const std::string& path);
// info and verify: one warning on standard error while such a copy is beside the store.
void WarnOfLeftCopies(const std::string& path);

// --- Readers that keep the store open (follow, forward) ---
// Which file is at the store's path: taken just before a reader opens it, for StoreReplaced.
struct StoreFileMark {
  uint64_t nVolume = 0;
  uint64_t nFile = 0;
  bool bKnown = false;
};
StoreFileMark MarkStoreFile(const std::string& path);
// Whether the file at path is no longer the one pDb has open: a change in place put a new file in
// its place, or it was removed. The engine tells where it can (SQLITE_FCNTL_HAS_MOVED), the file's
// identity since mark otherwise. Readers hold no claim: they open the new file and read on.
bool StoreReplaced(sqlite3* pDb, const std::string& path, const StoreFileMark& mark);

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
