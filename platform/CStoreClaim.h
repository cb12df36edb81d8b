// A claim on a store: held shared by every process that keeps a writing connection to the store open
// (a host from OpenLogDB until its connection closes, the tool's writers), and exclusive by a change
// that puts a new file in the store's place (rekey, encrypt, decrypt and vacuum in place) from its
// first read to the directory sync after the rename. So no file is ever replaced under a writer.
//
// The claim lives on a file of its own beside the store, the store's path + "-claim": empty, made
// on first use with the store's permissions and never removed (removing a lock file races with the
// next process that opens it). The store's own file is never opened here: on POSIX, closing any
// descriptor of a file drops every traditional lock the process holds on it, the engine's included.
// POSIX locks the claim file with flock, Windows with LockFileEx: either lock belongs to the open
// file (not to the process), so two claims conflict even inside one process.
#ifndef LOGDB_CSTORECLAIM_H
#define LOGDB_CSTORECLAIM_H

#include <cstdint>
#include <string>

namespace Movrel {

// One object, used from one thread at a time; claims of different objects are independent.
class CStoreClaim {
 public:
  enum Mode { kShared, kExclusive };
  enum Result {
    kTaken = 0,   // the claim is held
    kHeld = 1,    // another claim that conflicts was still held when the wait ended
    kFailed = -1  // the claim file could not be made or opened (its error in *pnError)
  };

  CStoreClaim() = default;
  ~CStoreClaim() { Release(); }
  CStoreClaim(const CStoreClaim&) = delete;
  CStoreClaim& operator=(const CStoreClaim&) = delete;

  // Takes the claim on the store at szStorePath (UTF-8), trying again for up to nWaitMs ms (0: one
  // try). A claim this object held before is let go first. *pnError (when given) is 0, or the
  // system's error (errno, GetLastError) for kFailed.
  Result Take(const char* szStorePath, Mode mode, int nWaitMs, int* pnError = nullptr);
  // Lets the claim go (nothing when none is held).
  void Release();
  bool IsHeld() const { return m_hFile != kNoFile; }

  // Whether a process (this one included) holds a claim on the store now: an exclusive claim is
  // tried once and let go. False when there is no claim file, or it cannot be opened.
  static bool IsClaimed(const char* szStorePath);
  // The claim file of the store at szStorePath.
  static std::string ClaimPath(const char* szStorePath);

  // The copy a change in place writes beside the store and then renames into its place: the
  // store's path + ".logdb-new". The change makes it readable by its owner alone.
  static std::string ChangeCopyPath(const char* szStorePath);
  // The files of that copy a stopped change may leave: the copy, its journal, WAL and shared memory.
  static const char* const* ChangeCopySuffixes(int* pnCount);
  // Removes what a change that stopped before its rename left beside the store. Call while holding
  // a claim on the store (no change runs then). The number of files removed, or -1 when one that is
  // there could not be removed.
  static int RemoveChangeCopies(const char* szStorePath);

  // What names one file on the system, whatever its path: device and inode on POSIX, the volume's
  // serial number and the file index on Windows.
  struct SFileId {
    uint64_t nVolume = 0;
    uint64_t nFile = 0;
    bool operator==(const SFileId& o) const { return nVolume == o.nVolume && nFile == o.nFile; }
    bool operator!=(const SFileId& o) const { return !(*this == o); }
  };
  // The identity of the file at szPath (UTF-8), found without keeping it open (POSIX never opens it);
  // false when nothing is there or it cannot be looked at.
  static bool FileIdOf(const char* szPath, SFileId* pId);

 private:
  static constexpr std::intptr_t kNoFile = -1;
  // The platform's part (CStoreClaim_posix.cpp, CStoreClaim_win.cpp). Opens the claim file at
  // claimPath, made when missing with the permissions of the store at szStorePath: the file, or
  // kNoFile with *pnError set.
  static std::intptr_t OpenClaimFile(const std::string& claimPath, const char* szStorePath, bool bCreate, int* pnError);
  static void CloseClaimFile(std::intptr_t hFile);
  // One try of the lock on an open claim file: kTaken or kHeld, or kFailed with *pnError.
  static Result TryLock(std::intptr_t hFile, Mode mode, int* pnError);
  // Removes the file at szPath: 0, or the system's error (ENOENT / ERROR_FILE_NOT_FOUND: none there).
  static int RemoveFile(const char* szPath, bool* pbMissing);

  std::intptr_t m_hFile = kNoFile;  // the claim file's descriptor (a HANDLE on Windows)
};

}  // namespace Movrel

#endif  // LOGDB_CSTORECLAIM_H
