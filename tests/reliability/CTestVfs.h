// A test VFS that wraps the real one and simulates what a disk does when the power goes or a file
// operation fails.
//
// Every write and truncate of a named file stays in memory, in the order made, until the file is
// synced: reads see it, the real file does not. A sync writes it through to the real file, which
// thereby stands for what the disk holds. A power cut stops every later file operation with an I/O
// error; once every handle is closed, RestorePower() settles what the disk keeps of the unsynced
// writes (nothing, some of their sectors in any combination, or some sectors turned to garbage)
// and turns the power back on. The real file system's own sync is not called: the real file is the
// simulated disk whatever the machine's page cache does, which keeps the tests fast.
//
// The disk it stands for is the one SQLite's own crash tests assume: 4096-byte sectors without
// SQLITE_IOCAP_POWERSAFE_OVERWRITE (no other device characteristic either), so a write torn by a
// cut may damage the whole sector around it. With the directory rule on, a file's directory entry
// is durable only once its directory is synced, as SQLite does on the first sync of a journal or
// WAL it created and on a delete with syncDir: a cut removes a file created since, and brings back
// one deleted since, with what it held at its last sync.
//
// Faults: the Nth read, write, sync, truncate or lock acquisition (file and shared-memory locks)
// counted from ArmFault() fails with an I/O error, a full disk, a short write or a busy lock, once
// or from then on. A busy fault counts only exclusive locks (a write lock, a checkpoint): those are
// what another process holding the store denies; WAL read locks it never denies for long. A thread inside a CTestVfs::CExempt scope is never faulted and not counted.
//
// A process whose power went does nothing more, but a test goes on running after a cut: what it
// then does to the files of the cut's directories outside the VFS (a remove or rename by the OS)
// never happened. The cut takes note of those directories, and RestorePower() puts every file back
// as the cut found it and removes what came into them since.
//
// Install() registers the VFS once per process as the default, below the engine's cipher layer
// where the engine has one as a VFS (SQLite3 Multiple Ciphers), so keyed stores are written through
// it too. All members are safe to call from any thread.
#ifndef LOGDB_TESTS_CTESTVFS_H
#define LOGDB_TESTS_CTESTVFS_H

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

namespace logdb_test {

// The file operations a fault can be injected into.
enum EFaultOp { FAULT_OP_READ, FAULT_OP_WRITE, FAULT_OP_SYNC, FAULT_OP_TRUNCATE, FAULT_OP_LOCK, FAULT_OP_COUNT };

// What a faulted operation does. FAULT_FULL and FAULT_SHORT_WRITE (the first half of the data is
// written, then the disk is full) apply to writes, FAULT_BUSY to locks; FAULT_IOERR to all.
enum EFaultKind { FAULT_IOERR, FAULT_FULL, FAULT_SHORT_WRITE, FAULT_BUSY };

// What the disk keeps of the writes made since a file's last sync when the power goes.
enum ECutMode {
  CUT_DROP_UNSYNCED,  // none of them
  CUT_TORN_UNSYNCED,  // each 4096-byte sector of each of them, applied in order, kept or not at random
  CUT_GARBAGE_UNSYNCED,  // each such sector kept, lost, or the whole sector random bytes, at random
};

const char* FaultOpName(EFaultOp eOp);
const char* FaultKindName(EFaultKind eKind);
const char* CutModeName(ECutMode eMode);

// What RestorePower() did.
struct SCutReport {
  int nFiles = 0;                 // files that had unsynced writes
  long long nUnsyncedOps = 0;     // unsynced writes and truncates
  long long nSectorsKept = 0;     // sectors of them that reached the disk (torn mode)
  long long nSectorsDropped = 0;  // sectors of them that were lost
  long long nSectorsGarbage = 0;  // sectors that hold random bytes (garbage mode)
  int nFilesVanished = 0;         // created since their directory's last sync (directory rule)
  int nFilesBack = 0;             // deleted since their directory's last sync (directory rule)
};

class CTestVfs {
 public:
  // Registers the VFS (once; later calls return the same object). Null when the engine refuses.
  static CTestVfs* Install();

  // True when a keyed store's cipher layer sits above this VFS, so the VFS sees encrypted pages:
  // the engine's cipher is a VFS shim that now wraps this one, or the engine encrypts in its pager.
  bool IsBelowCipher() const { return m_bBelowCipher; }
  // Name of this VFS and of the real VFS it wraps.
  const char* Name() const;
  const char* RealName() const;

  // --- faults ---------------------------------------------------------------------------------
  // From now on, the nNth call of eOp (1-based) fails with eKind; with bPersistent every later call
  // of eOp fails too. Replaces an earlier plan and restarts its counts.
  void ArmFault(EFaultOp eOp, EFaultKind eKind, long long nNth, bool bPersistent);
  // No fault from now on.
  void ClearFault();
  // Faults injected since the last ArmFault().
  long long FaultsInjected() const;
  // Calls of eOp on named files since the last ResetCounts() (exempt threads not counted).
  long long OpCount(EFaultOp eOp) const;
  void ResetCounts();

  // Operations of the calling thread are neither faulted, nor counted, nor do they cut the power.
  class CExempt {
   public:
    CExempt();
    ~CExempt();
    CExempt(const CExempt&) = delete;
    CExempt& operator=(const CExempt&) = delete;

   private:
    bool m_bWas;
  };

  // The sector size the VFS reports, and the unit of tearing.
  static constexpr int kSectorSize = 4096;

  // --- power ----------------------------------------------------------------------------------
  // From now on, a directory entry is durable only once its directory is synced (true), or at once
  // (false, the default). Forgets what was pending.
  void SetDirectoryRule(bool bOn);
  // The nEvent-th write or sync (1-based) on a named file from now on cuts the power; 0 disarms.
  // Restarts the event count.
  void ArmPowerCut(long long nEvent);
  // Writes and syncs since the last ArmPowerCut() or ResetCounts().
  long long WriteSyncEvents() const;
  bool PowerIsOff() const;
  // Files still open through this VFS.
  int OpenFiles() const;
  // After a cut, once every file is closed: applies eMode to the unsynced writes of every file, with
  // nSeed choosing the sectors, and turns the power on. Without a cut, or with files still open,
  // returns false and changes nothing. pReport may be null.
  bool RestorePower(ECutMode eMode, uint32_t nSeed, SCutReport* pReport);
  // Writes every unsynced write through, as a clean shutdown of the machine would, and forgets the
  // files. Only while the power is on; false otherwise.
  bool Settle();

 private:
  struct SPendingOp {
    bool bTruncate;
    int64_t nOffset;  // write offset, or the size a truncate sets
    std::vector<unsigned char> data;
  };
  struct SFileState {
    std::vector<SPendingOp> ops;
    int nOpen = 0;
  };
  // A file deleted since its directory's last sync: what a cut brings back.
  struct SDeleted {
    std::vector<unsigned char> content;  // the disk's bytes at the delete
    std::vector<SPendingOp> ops;         // its unsynced operations then
  };
  struct STestFile;
  static STestFile* AsTest(sqlite3_file* p);

  CTestVfs();
  bool Register();

  // Counts a call of eOp and returns true when it is to fail. A busy fault takes only exclusive
  // locks (bExclusive), which is what another process holding the store denies. Under m_mutex.
  bool CountAndMatch(EFaultOp eOp, EFaultKind* pKind, bool bExclusive = true);
  // Counts a write or sync and returns true when it cuts the power. Under m_mutex.
  bool CountEventAndCut();
  // The size the file has with its unsynced operations. Under m_mutex.
  int LogicalSize(STestFile* pFile, sqlite3_int64* pSize);
  // The directory of path has been synced: every entry in it is durable. Under m_mutex.
  void SyncDirectoryOf(const std::string& path);
  // At a cut: hard links to every file in the directories of the files in use. Under m_mutex.
  void TakeCutSnapshot();
  // At RestorePower(): those directories as the cut left them. Under m_mutex.
  void RestoreCutSnapshot();

  static int Open(sqlite3_vfs* pVfs, const char* zName, sqlite3_file* pFile, int nFlags, int* pOutFlags);
  static int Delete(sqlite3_vfs* pVfs, const char* zName, int bSyncDir);
  static int Access(sqlite3_vfs* pVfs, const char* zName, int nFlags, int* pResOut);
  static int FullPathname(sqlite3_vfs* pVfs, const char* zName, int nOut, char* zOut);
  static int Randomness(sqlite3_vfs* pVfs, int nByte, char* zOut);
  static int Sleep(sqlite3_vfs* pVfs, int nMicro);
  static int CurrentTime(sqlite3_vfs* pVfs, double* pTime);
  static int GetLastError(sqlite3_vfs* pVfs, int nBuf, char* zBuf);
  static int CurrentTimeInt64(sqlite3_vfs* pVfs, sqlite3_int64* pTime);

  static int Close(sqlite3_file* pFile);
  static int Read(sqlite3_file* pFile, void* pBuf, int nAmt, sqlite3_int64 nOfst);
  static int Write(sqlite3_file* pFile, const void* pBuf, int nAmt, sqlite3_int64 nOfst);
  static int Truncate(sqlite3_file* pFile, sqlite3_int64 nSize);
  static int Sync(sqlite3_file* pFile, int nFlags);
  static int FileSize(sqlite3_file* pFile, sqlite3_int64* pSize);
  static int Lock(sqlite3_file* pFile, int nLevel);
  static int Unlock(sqlite3_file* pFile, int nLevel);
  static int CheckReservedLock(sqlite3_file* pFile, int* pResOut);
  static int FileControl(sqlite3_file* pFile, int nOp, void* pArg);
  static int SectorSize(sqlite3_file* pFile);
  static int DeviceCharacteristics(sqlite3_file* pFile);
  static int ShmMap(sqlite3_file* pFile, int iPg, int pgsz, int bExtend, void volatile** pp);
  static int ShmLock(sqlite3_file* pFile, int nOffset, int n, int nFlags);
  static void ShmBarrier(sqlite3_file* pFile);
  static int ShmUnmap(sqlite3_file* pFile, int bDeleteFlag);

  sqlite3_vfs m_vfs;
  sqlite3_io_methods m_methods;
  sqlite3_vfs* m_pReal = nullptr;
  bool m_bBelowCipher = false;

  mutable std::mutex m_mutex;
  std::map<std::string, SFileState> m_files;  // by full path; outlives the handles, as a page cache
  long long m_anOps[FAULT_OP_COUNT] = {0, 0, 0, 0, 0};
  bool m_bFaultArmed = false;
  EFaultOp m_eFaultOp = FAULT_OP_READ;
  EFaultKind m_eFaultKind = FAULT_IOERR;
  long long m_nFaultNth = 0;
  bool m_bFaultPersistent = false;
  long long m_nFaultSeen = 0;
  long long m_nFaultsInjected = 0;
  long long m_nCutAt = 0;
  long long m_nEvents = 0;
  bool m_bPowerOff = false;
  int m_nOpenFiles = 0;
  bool m_bDirectoryRule = false;
  std::map<std::string, bool> m_created;      // paths created since their directory's last sync
  std::map<std::string, SDeleted> m_deleted;  // paths deleted since their directory's last sync
  // The directories the last cut found in use: each file in them by name, with a hard link to it.
  std::map<std::string, std::map<std::string, std::string>> m_cutSnapshot;
};

}  // namespace logdb_test

#endif  // LOGDB_TESTS_CTESTVFS_H
