// Which store a reader is reading: the one gate forward, follow and export pass at their start and
// before each read, so that a store put in the place of another is noticed and never read on under
// the other's cursor or sent under the other's identity.
#ifndef LOGDB_TOOLS_FORWARD_CSTORECHECK_H
#define LOGDB_TOOLS_FORWARD_CSTORECHECK_H

#include <cstdint>
#include <memory>
#include <string>

#include "tools/forward/CCursorFile.h"
#include "tools/store/ILogReader.h"
#include "tools/store/StorePath.h"

namespace logdb_tool {

// 16 hex digits of FNV-1a (64 bits) over every field of the entry: what tells a store's first entry
// from another store's first entry with the same id.
uint64_t EntryHash(const LogRow& row);

// A store's identity for the collector: 16 hex digits of FNV-1a (64 bits) over the workstation's
// name, the store file's absolute path and its first entry (id, time and EntryHash). The same for
// the store on every run (the cursor file keeps it), different for a new store at the same path.
std::string StoreIdentity(const std::string& hostname, const std::string& absolutePath, const StoreAnchor& first);

// The store a run reads is the one it started with, or the one its cursor file names, for as long
// as the entry the record calls its first is still there with the same time and fields, and so is
// the last entry the cursor file recorded as passed on (a change in place copies both; a new store
// whose first entry happens to be the same does not hold the other). A store whose
// first entry is another is another store: its ids started again, and under the old cursor its
// first ids would be skipped, under the old identity dropped as duplicates. Pruning is no change of
// store: the first entry is gone, but the file is the same and its entries start above it.
//
// Its one thread is the command's. Messages go to standard error, one line each.
class CStoreCheck {
 public:
  struct Settings {
    std::string path;         // the store, as given
    std::string cursorFile;   // empty: no cursor file
    std::string hostname;     // this machine's name, for the identity
    std::string fixedId;      // the identity given on the command line, or empty
    bool bSameStore = false;  // another store ends the run (exit 3) instead of being read
  };

  explicit CStoreCheck(Settings settings);

  // Throws ToolError kExitFailed naming the cursor file's directory unless it exists and may be
  // written; nothing without a cursor file.
  void CheckCursorDirectory() const;

  // With the store opened by reader (mark: the file at the path taken just before it was opened):
  // loads the cursor file and compares the store with the one it names. Returns the id after which
  // reading starts: the cursor's, or 0 for another store (said in one line). A cursor of an earlier
  // version (an id alone) is taken for this store and upgraded. Throws a usage error for a damaged
  // cursor file; ToolError kExitStore when the store's ids went back below such an older cursor, or
  // when it is another store and bSameStore or a fixed identity is set.
  int64_t Start(const ILogReader& reader, const StoreFileMark& mark);

  // Before each read, inside the read's snapshot: true when the store is another than the one read
  // so far (said in one line); the caller then reads it from its first entry, after id 0, under the
  // new Identity(). Throws as Start does for another store.
  bool Replaced(const ILogReader& reader, const StoreFileMark& mark);

  // The identity of the store read, for the messages; empty while the store has no entry yet (and
  // no identity was given): it is made from the first entry, before that entry is passed on.
  const std::string& Identity() const { return m_rec.storeId; }

  // Records nId as the last entry passed on, with its time and fields as reader now holds them,
  // and the store's lines when they changed. Nothing without a cursor file. Throws as
  // CCursorFile::Save, or a store error when the entry cannot be read.
  void Save(const ILogReader& reader, int64_t nId);

 private:
  enum class Verdict { kSame, kPruned, kOther, kUnknown };
  Verdict Judge(const ILogReader& reader, const StoreFileMark& mark) const;
  static int Holds(const ILogReader& reader, const StoreAnchor& entry);
  // Takes the store's first entry as the record's, with the identity made from it where none is
  // set. False while the store has none.
  bool Anchor(const ILogReader& reader);
  // Starts the record anew for the store now at the path; throws where that is refused.
  void StartOver(const ILogReader& reader, const StoreFileMark& mark, const std::string& why);

  Settings m_s;
  std::unique_ptr<CCursorFile> m_pCursor;
  CursorRecord m_rec;
  bool m_bDirty = false;  // the store's lines changed since the file was written
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_FORWARD_CSTORECHECK_H
