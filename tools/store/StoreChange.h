// Changes that put a new file in the store's place (rekey, encrypt, decrypt, vacuum in place), and the
// store's claim as the tool's own writers take it.
#ifndef LOGDB_TOOLS_STORE_STORECHANGE_H
#define LOGDB_TOOLS_STORE_STORECHANGE_H

#include <functional>
#include <string>

namespace Movrel {
class CStoreClaim;
}

namespace logdb_tool {

class CStoreConnection;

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
void CopyStore(CStoreConnection& from, const std::string& path, const std::string& key);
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
                       const std::string& checkKey, const std::function<void(CStoreConnection&)>& change,
                       const std::string& shown, const std::string& unchangedNote);
// The one sequence of a change in place (rekey, encrypt, decrypt, vacuum), run while the caller
// holds the store's claim alone and from holds the store at path under key: the store is copied
// beside it (ChangeCopyPath), changed and checked there (ChangeCheckedCopy), takes the store's owner
// and mode, and is renamed over the store (from is closed first where the platform renames nothing
// over an open file). Whenever it stops the store is whole, the old file or the new one. Throws
// ToolError kExitFailed, saying the store is unchanged when it is, with the copy removed; szWhat
// names the copy in the messages ("changed copy", "compact copy").
void ReplaceWithChangedCopy(CStoreConnection& from, const std::string& path, const std::string& key, long long nEntries,
                            const std::string& checkKey, const std::function<void(CStoreConnection&)>& change,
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

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_STORECHANGE_H
