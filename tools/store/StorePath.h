// What is at a store's path, looked at from outside a connection: whether it is a regular file, still
// the file a reader opened, in use by another process, or waiting for a journal to be rolled back.
#ifndef LOGDB_TOOLS_STORE_STOREPATH_H
#define LOGDB_TOOLS_STORE_STOREPATH_H

#include <cstdint>
#include <string>

struct sqlite3;

namespace logdb_tool {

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

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_STOREPATH_H
