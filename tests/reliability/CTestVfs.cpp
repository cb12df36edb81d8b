// The test VFS: unsynced writes kept in memory per file, power cuts and injected faults.
#include "tests/reliability/CTestVfs.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <set>

// Engines before 3.33 (Debian's SQLCipher) name the super-journal by its old name.
#ifndef SQLITE_OPEN_SUPER_JOURNAL
#define SQLITE_OPEN_SUPER_JOURNAL SQLITE_OPEN_MASTER_JOURNAL
#endif

namespace logdb_test {

namespace {

// Sits between SQLite and the platform's VFS and decides which bytes the real files get to see.
// Install() runs Register(), which finds the real VFS and fills the two method tables SQLite calls
// through; Open() then ties a handle to its path's entry in m_files. Write() and Truncate() queue
// operations there, Read() and FileSize() replay the queue over the real file, and Sync() drains
// it. Once CountEventAndCut() has set m_bPowerOff, the handles must be closed before
// RestorePower() can settle the queues on disk. The state shared by the handles is guarded by
// m_mutex, which helpers such as LogicalSize() expect to be held already.
const char kVfsName[] = "logdb-test";
#if defined(LOGDB_SQLITE3MC)
// The engine names the cipher shim it puts over a VFS with this prefix and the VFS's name.
const char kCipherPrefix[] = "multipleciphers-";
#endif
// Sectors of the torn-write model.
const int64_t kSector = CTestVfs::kSectorSize;

// Belongs to the thread, so CountAndMatch() and CountEventAndCut() see the setting of the thread
// that made the call, and other threads go on being counted and faulted.
thread_local bool t_bExempt = false;

// Rounds up to a multiple of 8: 33 gives 40, and 40 stays 40. Register() and Open() must use the
// same rounding, because one sizes the space in front of the real file object and the other steps
// over it.
size_t RoundUp8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

}  // namespace

const char* FaultOpName(EFaultOp eOp) {
  switch (eOp) {
    case FAULT_OP_READ: return "read";
    case FAULT_OP_WRITE: return "write";
    case FAULT_OP_SYNC: return "sync";
    case FAULT_OP_TRUNCATE: return "truncate";
    case FAULT_OP_LOCK: return "lock";
    // FAULT_OP_COUNT is an array size and no operation, so it ends here too.
    default: return "?";
  }
}

const char* FaultKindName(EFaultKind eKind) {
  switch (eKind) {
    case FAULT_IOERR: return "I/O error";
    case FAULT_FULL: return "full disk";
    case FAULT_SHORT_WRITE: return "short write";
    case FAULT_BUSY: return "busy";
    default: return "?";
  }
}

const char* CutModeName(ECutMode eMode) {
  switch (eMode) {
    case CUT_DROP_UNSYNCED: return "drop unsynced";
    case CUT_TORN_UNSYNCED: return "torn unsynced";
    case CUT_GARBAGE_UNSYNCED: return "garbage unsynced";
    default: return "?";
  }
}

// One open handle, laid over memory that SQLite allocates with szOsFile bytes. base has to stay
// the first member, because AsTest() casts between the two pointer types. The real VFS's own file
// object follows in the same block.
struct CTestVfs::STestFile {
  sqlite3_file base;
  CTestVfs* pVfs;
  std::string* pPath;  // null for a file without a name: passed through untouched
  // Points into the same allocation, behind this struct, so it is closed but never freed on its
  // own.
  sqlite3_file* pReal;
  bool bSyncsDir;  // a journal or WAL opened to be created: its first sync syncs its directory
};

CTestVfs::STestFile* CTestVfs::AsTest(sqlite3_file* p) { return reinterpret_cast<STestFile*>(p); }

// Remembers the earlier value so that scopes nest: leaving an inner scope leaves the thread exempt
// until the outer one ends as well.
CTestVfs::CExempt::CExempt() : m_bWas(t_bExempt) { t_bExempt = true; }
CTestVfs::CExempt::~CExempt() { t_bExempt = m_bWas; }

CTestVfs::CTestVfs() {
  // Methods that Register() does not fill in stay null, among them the ones for loading
  // extensions.
  std::memset(&m_vfs, 0, sizeof(m_vfs));
  std::memset(&m_methods, 0, sizeof(m_methods));
}

CTestVfs* CTestVfs::Install() {
  // A local static is initialised once even when threads race here. A failure is remembered too:
  // after a null result later calls return null without trying again.
  static CTestVfs* s_pVfs = [] {
    CTestVfs* pVfs = new CTestVfs;  // registered for the whole process
    if (!pVfs->Register()) {
      delete pVfs;
      return static_cast<CTestVfs*>(nullptr);
    }
    return pVfs;
  }();
  return s_pVfs;
}

bool CTestVfs::Register() {
  if (sqlite3_initialize() != SQLITE_OK) return false;
  // Has to come before this VFS is registered as the default, or the lookup would return this
  // object and calls would go round in a circle.
  sqlite3_vfs* pDefault = sqlite3_vfs_find(nullptr);
  if (pDefault == nullptr) return false;
  m_pReal = pDefault;
#if defined(LOGDB_SQLITE3MC)
  // The engine's default is its cipher shim over the platform's VFS: wrap that one instead.
  const size_t nPrefix = std::strlen(kCipherPrefix);
  // The real VFS's name is what follows the prefix: "multipleciphers-unix" leads to a lookup of
  // "unix". If that name is not registered, the default found above stays the wrapped one.
  if (std::strncmp(pDefault->zName, kCipherPrefix, nPrefix) == 0) {
    if (sqlite3_vfs* pReal = sqlite3_vfs_find(pDefault->zName + nPrefix)) m_pReal = pReal;
  }
#endif

  m_vfs.iVersion = 2;
  // SQLite allocates this many bytes for a handle, so both objects must fit. With a 40-byte
  // STestFile and a real object of 120 bytes it is 160, the real one starting at byte 40.
  m_vfs.szOsFile = static_cast<int>(RoundUp8(sizeof(STestFile)) + static_cast<size_t>(m_pReal->szOsFile));
  m_vfs.mxPathname = m_pReal->mxPathname;
  m_vfs.zName = kVfsName;
  m_vfs.pAppData = this;
  m_vfs.xOpen = &CTestVfs::Open;
  m_vfs.xDelete = &CTestVfs::Delete;
  m_vfs.xAccess = &CTestVfs::Access;
  m_vfs.xFullPathname = &CTestVfs::FullPathname;
  m_vfs.xRandomness = &CTestVfs::Randomness;
  m_vfs.xSleep = &CTestVfs::Sleep;
  m_vfs.xCurrentTime = &CTestVfs::CurrentTime;
  m_vfs.xGetLastError = &CTestVfs::GetLastError;
  m_vfs.xCurrentTimeInt64 = &CTestVfs::CurrentTimeInt64;

  // Version 2: shared memory for WAL; no memory mapping, so every read goes through Read().
  m_methods.iVersion = 2;
  m_methods.xClose = &CTestVfs::Close;
  m_methods.xRead = &CTestVfs::Read;
  m_methods.xWrite = &CTestVfs::Write;
  m_methods.xTruncate = &CTestVfs::Truncate;
  m_methods.xSync = &CTestVfs::Sync;
  m_methods.xFileSize = &CTestVfs::FileSize;
  m_methods.xLock = &CTestVfs::Lock;
  m_methods.xUnlock = &CTestVfs::Unlock;
  m_methods.xCheckReservedLock = &CTestVfs::CheckReservedLock;
  m_methods.xFileControl = &CTestVfs::FileControl;
  m_methods.xSectorSize = &CTestVfs::SectorSize;
  m_methods.xDeviceCharacteristics = &CTestVfs::DeviceCharacteristics;
  m_methods.xShmMap = &CTestVfs::ShmMap;
  m_methods.xShmLock = &CTestVfs::ShmLock;
  m_methods.xShmBarrier = &CTestVfs::ShmBarrier;
  m_methods.xShmUnmap = &CTestVfs::ShmUnmap;

#if defined(LOGDB_SQLITE3MC)
  // The cipher shim wraps the VFS that is the default when it is made; make one over this VFS and
  // make it the default, so every connection opened without a VFS name runs cipher -> this -> real.
  if (sqlite3_vfs_register(&m_vfs, 0) != SQLITE_OK) return false;
  if (sqlite3mc_vfs_create(kVfsName, 1) != SQLITE_OK) return false;
  m_bBelowCipher = true;
#else
  if (sqlite3_vfs_register(&m_vfs, 1) != SQLITE_OK) return false;
#if defined(LOGDB_HAS_CODEC)
  m_bBelowCipher = true;  // SQLCipher encrypts in its pager, above every VFS
#endif
#endif
  return true;
}

const char* CTestVfs::Name() const { return kVfsName; }
const char* CTestVfs::RealName() const { return m_pReal->zName; }

// --- state ------------------------------------------------------------------------------------

void CTestVfs::ArmFault(EFaultOp eOp, EFaultKind eKind, long long nNth, bool bPersistent) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bFaultArmed = true;
  m_eFaultOp = eOp;
  m_eFaultKind = eKind;
  m_nFaultNth = nNth;
  m_bFaultPersistent = bPersistent;
  // The count starts over, so nNth is relative to this call. m_anOps is left alone, and OpCount()
  // goes on from where it was.
  m_nFaultSeen = 0;
  m_nFaultsInjected = 0;
}

// The number of injected faults is kept, so a test can disarm first and ask FaultsInjected()
// afterwards.
void CTestVfs::ClearFault() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bFaultArmed = false;
}

long long CTestVfs::FaultsInjected() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nFaultsInjected;
}

// eOp indexes the array directly and must be a real operation, below FAULT_OP_COUNT.
long long CTestVfs::OpCount(EFaultOp eOp) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_anOps[eOp];
}

void CTestVfs::ResetCounts() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (long long& n : m_anOps) n = 0;
  // This also moves an armed cut: with a cut at event 5 and 3 events seen, five more are needed
  // after the reset.
  m_nEvents = 0;
}

void CTestVfs::ArmPowerCut(long long nEvent) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nCutAt = nEvent;
  m_nEvents = 0;
}

long long CTestVfs::WriteSyncEvents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nEvents;
}

bool CTestVfs::PowerIsOff() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bPowerOff;
}

int CTestVfs::OpenFiles() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nOpenFiles;
}

void CTestVfs::SetDirectoryRule(bool bOn) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bDirectoryRule = bOn;
  // Dropping both records makes the directories as they stand now the durable state from which the
  // rule starts.
  m_created.clear();
  m_deleted.clear();
}

namespace {

// The paths SQLite gives are UTF-8; std::filesystem takes a narrow string in the ANSI code page on
// Windows, so each goes through u8path() and comes back through u8string().
std::filesystem::path FsPath(const std::string& path) { return std::filesystem::u8path(path); }

std::string DirectoryOf(const std::string& path) { return FsPath(path).parent_path().u8string(); }

}  // namespace

// Forgets the creations and deletions recorded for that directory, so a later cut neither removes
// nor revives those files. erase() returns the next iterator, which keeps the loops valid while
// they remove entries.
void CTestVfs::SyncDirectoryOf(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  for (auto it = m_created.begin(); it != m_created.end();) {
    it = DirectoryOf(it->first) == dir ? m_created.erase(it) : std::next(it);
  }
  for (auto it = m_deleted.begin(); it != m_deleted.end();) {
    it = DirectoryOf(it->first) == dir ? m_deleted.erase(it) : std::next(it);
  }
}

namespace {

// The names the cut's hard links take beside the files they keep.
const char kCutLinkPrefix[] = ".logdb-cut-";

bool IsCutLink(const std::string& name) { return name.compare(0, sizeof(kCutLinkPrefix) - 1, kCutLinkPrefix) == 0; }

}  // namespace

void CTestVfs::TakeCutSnapshot() {
  m_cutSnapshot.clear();
  std::set<std::string> dirs;
  for (const auto& file : m_files) dirs.insert(DirectoryOf(file.first));
  for (const std::string& dir : dirs) {
    std::map<std::string, std::string>& links = m_cutSnapshot[dir];
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(dir), ec)) {
      const std::string name = entry.path().filename().u8string();
      if (IsCutLink(name) || !entry.is_regular_file(ec)) continue;
      const std::string link = dir + "/" + kCutLinkPrefix + name;
      std::filesystem::remove(FsPath(link), ec);
      std::filesystem::create_hard_link(entry.path(), FsPath(link), ec);
      links[name] = ec ? std::string() : link;
    }
  }
}

void CTestVfs::RestoreCutSnapshot() {
  for (const auto& snapshot : m_cutSnapshot) {
    const std::string& dir = snapshot.first;
    std::error_code ec;
    std::vector<std::filesystem::path> added;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(dir), ec)) {
      const std::string name = entry.path().filename().u8string();
      if (!IsCutLink(name) && entry.is_regular_file(ec) && snapshot.second.count(name) == 0) added.push_back(entry.path());
    }
    for (const auto& path : added) std::filesystem::remove(path, ec);
    for (const auto& file : snapshot.second) {
      if (file.second.empty()) continue;
      const std::string path = dir + "/" + file.first;
      if (std::filesystem::exists(FsPath(path), ec) && std::filesystem::equivalent(FsPath(path), FsPath(file.second), ec)) {
        std::filesystem::remove(FsPath(file.second), ec);
      } else {
        std::filesystem::rename(FsPath(file.second), FsPath(path), ec);
      }
    }
  }
  m_cutSnapshot.clear();
}

// Takes the call into OpCount() first, then tests it against the armed plan. With nNth = 3, only
// the third matching call fails; with the persistent flag the third, fourth and later ones do.
// *pKind is written only when the result is true.
bool CTestVfs::CountAndMatch(EFaultOp eOp, EFaultKind* pKind, bool bExclusive) {
  if (t_bExempt) return false;
  ++m_anOps[eOp];
  if (!m_bFaultArmed || eOp != m_eFaultOp) return false;
  // A shared lock is in OpCount() by now but does not advance m_nFaultSeen, so a busy fault with
  // nNth = 1 hits the first exclusive lock however many shared ones precede it.
  if (m_eFaultKind == FAULT_BUSY && !bExclusive) return false;
  ++m_nFaultSeen;
  if (m_nFaultSeen == m_nFaultNth || (m_bFaultPersistent && m_nFaultSeen > m_nFaultNth)) {
    ++m_nFaultsInjected;
    *pKind = m_eFaultKind;
    return true;
  }
  return false;
}

// Writes and syncs share one counter: with the cut at 3, the sequence write, write, sync loses
// power at the sync. A limit of 0 never matches.
bool CTestVfs::CountEventAndCut() {
  if (t_bExempt) return false;
  ++m_nEvents;
  if (m_nCutAt > 0 && m_nEvents == m_nCutAt) {
    m_bPowerOff = true;
    // Taken while m_mutex is held and before the caller gets its error, so the test cannot have
    // reacted to the cut yet.
    TakeCutSnapshot();
    return true;
  }
  return false;
}

// Starts from the real size and replays the queue. A real file of 4096 bytes with a pending
// 4096-byte write at 8192 is 12288 long; a pending truncate to 5000 after that makes it 5000. The
// order counts, as a later write can grow the file again.
int CTestVfs::LogicalSize(STestFile* pFile, sqlite3_int64* pSize) {
  sqlite3_int64 nSize = 0;
  const int rc = pFile->pReal->pMethods->xFileSize(pFile->pReal, &nSize);
  if (rc != SQLITE_OK) return rc;
  const auto it = m_files.find(*pFile->pPath);
  if (it != m_files.end()) {
    for (const SPendingOp& op : it->second.ops) {
      if (op.bTruncate) {
        nSize = op.nOffset;
      } else if (op.nOffset + static_cast<int64_t>(op.data.size()) > nSize) {
        nSize = op.nOffset + static_cast<int64_t>(op.data.size());
      }
    }
  }
  *pSize = nSize;
  return SQLITE_OK;
}

namespace {

// Writes one run of bytes into a real file at an offset, growing it as needed.
bool WriteAt(std::FILE* pFile, int64_t nOffset, const unsigned char* pData, size_t nLen) {
  return std::fseek(pFile, static_cast<long>(nOffset), SEEK_SET) == 0 &&
         std::fwrite(pData, 1, nLen, pFile) == nLen;
}

}  // namespace

bool CTestVfs::RestorePower(ECutMode eMode, uint32_t nSeed, SCutReport* pReport) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bPowerOff || m_nOpenFiles > 0) return false;
  SCutReport report;
  std::mt19937 rng(nSeed);
  RestoreCutSnapshot();
  // The directories as they were last synced: files created since are gone, files deleted since
  // are back with what the disk held of them.
  for (const auto& created : m_created) {
    std::error_code ec;
    std::filesystem::remove(FsPath(created.first), ec);
    const auto it = m_files.find(created.first);
    if (it != m_files.end()) it->second.ops.clear();
    ++report.nFilesVanished;
  }
  for (auto& deleted : m_deleted) {
    if (std::FILE* pFile = std::fopen(deleted.first.c_str(), "wb")) {
      if (!deleted.second.content.empty()) {
        std::fwrite(deleted.second.content.data(), 1, deleted.second.content.size(), pFile);
      }
      std::fclose(pFile);
    }
    m_files[deleted.first].ops = std::move(deleted.second.ops);
    ++report.nFilesBack;
  }
  m_created.clear();
  m_deleted.clear();

  const bool bTorn = eMode != CUT_DROP_UNSYNCED;
  for (auto& entry : m_files) {
    std::vector<SPendingOp>& ops = entry.second.ops;
    if (ops.empty()) continue;
    ++report.nFiles;
    const std::string& path = entry.first;
    for (const SPendingOp& op : ops) {
      ++report.nUnsyncedOps;
      const int64_t nEnd = op.nOffset + static_cast<int64_t>(op.data.size());
      if (op.bTruncate) {
        if (bTorn && (rng() & 1u) != 0) {
          std::error_code ec;
          std::filesystem::resize_file(FsPath(path), static_cast<std::uintmax_t>(op.nOffset), ec);
          ++report.nSectorsKept;
        } else {
          ++report.nSectorsDropped;
        }
        continue;
      }
      for (int64_t nFrom = op.nOffset; nFrom < nEnd;) {
        const int64_t nSectorStart = nFrom / kSector * kSector;
        const int64_t nTo = std::min(nEnd, nSectorStart + kSector);
        const unsigned nChoice = eMode == CUT_GARBAGE_UNSYNCED ? rng() % 3u : eMode == CUT_TORN_UNSYNCED ? rng() & 1u : 0u;
        if (nChoice == 1) {
          if (std::FILE* pFile = std::fopen(path.c_str(), "r+b")) {
            WriteAt(pFile, nFrom, op.data.data() + (nFrom - op.nOffset), static_cast<size_t>(nTo - nFrom));
            std::fclose(pFile);
          }
          ++report.nSectorsKept;
        } else if (nChoice == 2) {
          // Without powersafe overwrite the whole sector around the write is damaged, up to the
          // end of the file or of the write.
          std::error_code ec;
          const std::uintmax_t nSize = std::filesystem::file_size(FsPath(path), ec);
          const int64_t nLimit = std::max(ec ? 0 : static_cast<int64_t>(nSize), nEnd);
          const int64_t nGarbageEnd = std::min(nSectorStart + kSector, nLimit);
          std::vector<unsigned char> garbage(static_cast<size_t>(nGarbageEnd - nSectorStart));
          for (unsigned char& c : garbage) c = static_cast<unsigned char>(rng());
          if (std::FILE* pFile = std::fopen(path.c_str(), "r+b")) {
            WriteAt(pFile, nSectorStart, garbage.data(), garbage.size());
            std::fclose(pFile);
          }
          ++report.nSectorsGarbage;
        } else {
          ++report.nSectorsDropped;
        }
        nFrom = nTo;
      }
    }
  }
  m_files.clear();
  m_bPowerOff = false;
  m_nCutAt = 0;
  if (pReport) *pReport = report;
  return true;
}

bool CTestVfs::Settle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bPowerOff) return false;
  m_created.clear();
  m_deleted.clear();
  for (auto it = m_files.begin(); it != m_files.end();) {
    for (const SPendingOp& op : it->second.ops) {
      if (op.bTruncate) {
        std::error_code ec;
        std::filesystem::resize_file(FsPath(it->first), static_cast<std::uintmax_t>(op.nOffset), ec);
      } else if (std::FILE* pFile = std::fopen(it->first.c_str(), "r+b")) {
        WriteAt(pFile, op.nOffset, op.data.data(), op.data.size());
        std::fclose(pFile);
      }
    }
    it->second.ops.clear();
    it = it->second.nOpen == 0 ? m_files.erase(it) : std::next(it);
  }
  return true;
}

// --- VFS methods ------------------------------------------------------------------------------

int CTestVfs::Open(sqlite3_vfs* pVfs, const char* zName, sqlite3_file* pFile, int nFlags, int* pOutFlags) {
  CTestVfs* pSelf = static_cast<CTestVfs*>(pVfs->pAppData);
  STestFile* p = AsTest(pFile);
  p->base.pMethods = nullptr;
  p->pVfs = pSelf;
  p->pPath = nullptr;
  p->pReal = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(pFile) + RoundUp8(sizeof(STestFile)));
  // As the platform's VFS: a journal or WAL opened to be created has its directory synced at its
  // first sync.
  const int nType = nFlags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL);
  p->bSyncsDir = zName != nullptr && (nFlags & SQLITE_OPEN_CREATE) != 0 && nType != 0;
  bool bExisted = true;
  {
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    if (pSelf->m_bPowerOff) return SQLITE_CANTOPEN;
    if (zName != nullptr && pSelf->m_bDirectoryRule) {
      std::error_code ec;
      bExisted = std::filesystem::exists(FsPath(zName), ec);
    }
  }
  const int rc = pSelf->m_pReal->xOpen(pSelf->m_pReal, zName, p->pReal, nFlags, pOutFlags);
  if (rc != SQLITE_OK) return rc;
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  if (zName != nullptr) {
    p->pPath = new std::string(zName);
    ++pSelf->m_files[*p->pPath].nOpen;
    if (!bExisted && pSelf->m_bDirectoryRule) pSelf->m_created[*p->pPath] = true;
  }
  ++pSelf->m_nOpenFiles;
  p->base.pMethods = &pSelf->m_methods;
  return SQLITE_OK;
}

int CTestVfs::Delete(sqlite3_vfs* pVfs, const char* zName, int bSyncDir) {
  CTestVfs* pSelf = static_cast<CTestVfs*>(pVfs->pAppData);
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  if (pSelf->m_bPowerOff) return SQLITE_IOERR_DELETE;
  const std::string path(zName);
  const auto it = pSelf->m_files.find(path);
  // Under the directory rule a file whose entry is durable comes back at a cut until the directory
  // is synced: keep what the disk holds of it, and its unsynced operations.
  const bool bKeep = pSelf->m_bDirectoryRule && bSyncDir == 0 && pSelf->m_created.count(path) == 0;
  SDeleted deleted;
  if (bKeep) {
    if (std::FILE* pFile = std::fopen(zName, "rb")) {
      unsigned char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof(buf), pFile)) > 0) deleted.content.insert(deleted.content.end(), buf, buf + n);
      std::fclose(pFile);
    }
    // Copied and not moved: if the real delete fails below, the file still exists and must keep
    // its operations.
    if (it != pSelf->m_files.end()) deleted.ops = it->second.ops;
  }
  // The real directory's sync is not needed: the real file system stands for the disk as it is.
  const int rc = pSelf->m_pReal->xDelete(pSelf->m_pReal, zName, 0);
  if (rc != SQLITE_OK) return rc;
  // Without the directory rule, removing a file is durable at once, and so is what it held.
  if (it != pSelf->m_files.end()) {
    // The entry itself stays while handles are open, so that their Close() finds its count.
    it->second.ops.clear();
    if (it->second.nOpen == 0) pSelf->m_files.erase(it);
  }
  pSelf->m_created.erase(path);  // never durable: gone without a trace
  // Recorded only after the real delete has worked, and before the directory sync below, which
  // settles earlier deletions in the same directory as well.
  if (bKeep) pSelf->m_deleted[path] = std::move(deleted);
  if (bSyncDir != 0) pSelf->SyncDirectoryOf(path);
  return SQLITE_OK;
}

int CTestVfs::Access(sqlite3_vfs* pVfs, const char* zName, int nFlags, int* pResOut) {
  CTestVfs* pSelf = static_cast<CTestVfs*>(pVfs->pAppData);
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  if (pSelf->m_bPowerOff) return SQLITE_IOERR_ACCESS;
  const int rc = pSelf->m_pReal->xAccess(pSelf->m_pReal, zName, nFlags, pResOut);
  // The platform's VFS may report a file of zero length as missing. A journal that is written but
  // not synced is such a file, and SQLite would overlook it without this second look.
  if (rc == SQLITE_OK && nFlags == SQLITE_ACCESS_EXISTS && *pResOut == 0) {
    // A file whose first bytes are still unsynced exists for everyone but the disk.
    const auto it = pSelf->m_files.find(zName);
    if (it != pSelf->m_files.end()) {
      for (const SPendingOp& op : it->second.ops) {
        if (!op.bTruncate && !op.data.empty()) *pResOut = 1;
      }
    }
  }
  return rc;
}

int CTestVfs::FullPathname(sqlite3_vfs* pVfs, const char* zName, int nOut, char* zOut) {
  sqlite3_vfs* pReal = static_cast<CTestVfs*>(pVfs->pAppData)->m_pReal;
  return pReal->xFullPathname(pReal, zName, nOut, zOut);
}

int CTestVfs::Randomness(sqlite3_vfs* pVfs, int nByte, char* zOut) {
  sqlite3_vfs* pReal = static_cast<CTestVfs*>(pVfs->pAppData)->m_pReal;
  return pReal->xRandomness(pReal, nByte, zOut);
}

int CTestVfs::Sleep(sqlite3_vfs* pVfs, int nMicro) {
  sqlite3_vfs* pReal = static_cast<CTestVfs*>(pVfs->pAppData)->m_pReal;
  return pReal->xSleep(pReal, nMicro);
}

int CTestVfs::CurrentTime(sqlite3_vfs* pVfs, double* pTime) {
  sqlite3_vfs* pReal = static_cast<CTestVfs*>(pVfs->pAppData)->m_pReal;
  return pReal->xCurrentTime(pReal, pTime);
}

int CTestVfs::GetLastError(sqlite3_vfs* pVfs, int nBuf, char* zBuf) {
  sqlite3_vfs* pReal = static_cast<CTestVfs*>(pVfs->pAppData)->m_pReal;
  return pReal->xGetLastError ? pReal->xGetLastError(pReal, nBuf, zBuf) : 0;
}

int CTestVfs::CurrentTimeInt64(sqlite3_vfs* pVfs, sqlite3_int64* pTime) {
  sqlite3_vfs* pReal = static_cast<CTestVfs*>(pVfs->pAppData)->m_pReal;
  // The method exists only from version 2 on, so the version has to be tested before the pointer
  // is read.
  if (pReal->iVersion >= 2 && pReal->xCurrentTimeInt64) return pReal->xCurrentTimeInt64(pReal, pTime);
  // The fallback turns days into milliseconds, 86400000 to the day: 2.5 days become 216000000.
  double dNow = 0;
  const int rc = pReal->xCurrentTime(pReal, &dNow);
  *pTime = static_cast<sqlite3_int64>(dNow * 86400000.0);
  return rc;
}

// --- file methods -----------------------------------------------------------------------------

int CTestVfs::Close(sqlite3_file* pFile) {
  STestFile* p = AsTest(pFile);
  CTestVfs* pSelf = p->pVfs;
  const int rc = p->pReal->pMethods->xClose(p->pReal);
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  if (p->pPath != nullptr) {
    const auto it = pSelf->m_files.find(*p->pPath);
    if (it != pSelf->m_files.end()) {
      --it->second.nOpen;
      if (it->second.nOpen == 0 && it->second.ops.empty()) pSelf->m_files.erase(it);
    }
    delete p->pPath;
    p->pPath = nullptr;
  }
  --pSelf->m_nOpenFiles;
  p->base.pMethods = nullptr;
  return rc;
}

int CTestVfs::Read(sqlite3_file* pFile, void* pBuf, int nAmt, sqlite3_int64 nOfst) {
  STestFile* p = AsTest(pFile);
  if (p->pPath == nullptr) return p->pReal->pMethods->xRead(p->pReal, pBuf, nAmt, nOfst);
  CTestVfs* pSelf = p->pVfs;
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  EFaultKind eKind;
  // The kind is not looked at: whatever was armed for reads shows up as a read error.
  if (pSelf->m_bPowerOff || pSelf->CountAndMatch(FAULT_OP_READ, &eKind)) return SQLITE_IOERR_READ;
  int rc = p->pReal->pMethods->xRead(p->pReal, pBuf, nAmt, nOfst);
  // A short read is no failure yet, because pending writes may supply the bytes beyond the real
  // file's end.
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  const auto it = pSelf->m_files.find(*p->pPath);
  if (it == pSelf->m_files.end() || it->second.ops.empty()) return rc;

  // The disk's bytes, then every unsynced operation over them in order.
  unsigned char* pOut = static_cast<unsigned char*>(pBuf);
  const int64_t nFrom = nOfst;
  const int64_t nTo = nOfst + nAmt;
  for (const SPendingOp& op : it->second.ops) {
    if (op.bTruncate) {
      // Clears what lies behind the new end, so old bytes do not reappear when a later write grows
      // the file. After a truncate to 1000 and a write at 3000, bytes 1000 to 3000 read as zeros.
      if (op.nOffset < nTo) {
        const int64_t nCut = std::max(op.nOffset, nFrom);
        std::memset(pOut + (nCut - nFrom), 0, static_cast<size_t>(nTo - nCut));
      }
      continue;
    }
    const int64_t nOpEnd = op.nOffset + static_cast<int64_t>(op.data.size());
    // The overlap of the read and the write. Reading 4096 to 8192 over a write covering 6000 to
    // 10000 copies 6000 to 8192, to offset 1904 of the buffer. Without an overlap nA is not below
    // nB and nothing is copied.
    const int64_t nA = std::max(nFrom, op.nOffset);
    const int64_t nB = std::min(nTo, nOpEnd);
    if (nA < nB) std::memcpy(pOut + (nA - nFrom), op.data.data() + (nA - op.nOffset), static_cast<size_t>(nB - nA));
  }
  sqlite3_int64 nSize = 0;
  // The real file's result no longer tells whether the read was short, so it is judged again by
  // the size with the queue applied.
  rc = pSelf->LogicalSize(p, &nSize);
  if (rc != SQLITE_OK) return SQLITE_IOERR_READ;
  if (nTo > nSize) {
    const int64_t nZero = std::max(nFrom, static_cast<int64_t>(nSize));
    // SQLite expects the missing part of a short read to be zeroed. Reading 4096 bytes at 0 from a
    // file of 1000 clears bytes 1000 to 4096.
    std::memset(pOut + (nZero - nFrom), 0, static_cast<size_t>(nTo - nZero));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int CTestVfs::Write(sqlite3_file* pFile, const void* pBuf, int nAmt, sqlite3_int64 nOfst) {
  STestFile* p = AsTest(pFile);
  if (p->pPath == nullptr) return p->pReal->pMethods->xWrite(p->pReal, pBuf, nAmt, nOfst);
  CTestVfs* pSelf = p->pVfs;
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  if (pSelf->m_bPowerOff) return SQLITE_IOERR_WRITE;
  const unsigned char* pData = static_cast<const unsigned char*>(pBuf);
  std::vector<SPendingOp>& ops = pSelf->m_files[*p->pPath].ops;
  // The cut is tested before the fault, so the write that cuts the power is an event but does not
  // appear in OpCount().
  if (pSelf->CountEventAndCut()) {
    // The write in flight when the power goes: the disk may have taken some of it.
    ops.push_back({false, nOfst, std::vector<unsigned char>(pData, pData + nAmt)});
    return SQLITE_IOERR_WRITE;
  }
  EFaultKind eKind;
  if (pSelf->CountAndMatch(FAULT_OP_WRITE, &eKind)) {
    if (eKind == FAULT_FULL) return SQLITE_FULL;
    if (eKind == FAULT_SHORT_WRITE) {
      // Half of the bytes, rounded down, join the queue: of 4096 the first 2048 are seen by later
      // reads and reach the disk at the next sync, although the caller is told the write failed.
      ops.push_back({false, nOfst, std::vector<unsigned char>(pData, pData + nAmt / 2)});
      return SQLITE_FULL;  // what the platform's VFS reports for a write cut short
    }
    return SQLITE_IOERR_WRITE;
  }
  ops.push_back({false, nOfst, std::vector<unsigned char>(pData, pData + nAmt)});
  return SQLITE_OK;
}

// Only queues the new size; the real file keeps its length until Sync(). A truncate is no event
// for ArmPowerCut(), so the power cannot go at one.
int CTestVfs::Truncate(sqlite3_file* pFile, sqlite3_int64 nSize) {
  STestFile* p = AsTest(pFile);
  if (p->pPath == nullptr) return p->pReal->pMethods->xTruncate(p->pReal, nSize);
  CTestVfs* pSelf = p->pVfs;
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  EFaultKind eKind;
  if (pSelf->m_bPowerOff) return SQLITE_IOERR_TRUNCATE;
  if (pSelf->CountAndMatch(FAULT_OP_TRUNCATE, &eKind)) return eKind == FAULT_FULL ? SQLITE_FULL : SQLITE_IOERR_TRUNCATE;
  pSelf->m_files[*p->pPath].ops.push_back({true, nSize, {}});
  return SQLITE_OK;
}

int CTestVfs::Sync(sqlite3_file* pFile, int nFlags) {
  STestFile* p = AsTest(pFile);
  if (p->pPath == nullptr) return p->pReal->pMethods->xSync(p->pReal, nFlags);
  CTestVfs* pSelf = p->pVfs;
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  // A cut at a sync writes nothing through: the whole queue is still unsynced and is left for
  // RestorePower() to keep, tear or drop.
  if (pSelf->m_bPowerOff || pSelf->CountEventAndCut()) return SQLITE_IOERR_FSYNC;
  EFaultKind eKind;
  // An injected failure leaves the queue as it was, so a later sync that succeeds still writes
  // these operations.
  if (pSelf->CountAndMatch(FAULT_OP_SYNC, &eKind)) return eKind == FAULT_FULL ? SQLITE_FULL : SQLITE_IOERR_FSYNC;
  // The unsynced operations reach the disk, in order.
  std::vector<SPendingOp>& ops = pSelf->m_files[*p->pPath].ops;
  // Counts the operations that got through. If the third of five fails, the first two leave the
  // queue and the other three wait for the next sync.
  size_t nDone = 0;
  for (; nDone < ops.size(); ++nDone) {
    const SPendingOp& op = ops[nDone];
    const int rc = op.bTruncate ? p->pReal->pMethods->xTruncate(p->pReal, op.nOffset)
                                : p->pReal->pMethods->xWrite(p->pReal, op.data.data(),
                                                             static_cast<int>(op.data.size()), op.nOffset);
    if (rc != SQLITE_OK) break;
  }
  const bool bAll = nDone == ops.size();
  ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(nDone));
  // The flag is cleared only after a complete sync, so a sync that failed halfway leaves the
  // directory's turn to the next one.
  if (bAll && p->bSyncsDir) {
    p->bSyncsDir = false;
    pSelf->SyncDirectoryOf(*p->pPath);
  }
  return bAll ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

int CTestVfs::FileSize(sqlite3_file* pFile, sqlite3_int64* pSize) {
  STestFile* p = AsTest(pFile);
  if (p->pPath == nullptr) return p->pReal->pMethods->xFileSize(p->pReal, pSize);
  CTestVfs* pSelf = p->pVfs;
  std::lock_guard<std::mutex> lock(pSelf->m_mutex);
  if (pSelf->m_bPowerOff) return SQLITE_IOERR_FSTAT;
  return pSelf->LogicalSize(p, pSize);
}

int CTestVfs::Lock(sqlite3_file* pFile, int nLevel) {
  STestFile* p = AsTest(pFile);
  if (p->pPath != nullptr) {
    CTestVfs* pSelf = p->pVfs;
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    if (pSelf->m_bPowerOff) return SQLITE_IOERR_LOCK;
    EFaultKind eKind;
    // SQLITE_LOCK_SHARED lies below RESERVED, so a reader's lock is passed as not exclusive. The
    // mutex is released before the real lock call below.
    if (pSelf->CountAndMatch(FAULT_OP_LOCK, &eKind, nLevel >= SQLITE_LOCK_RESERVED)) {
      return eKind == FAULT_BUSY ? SQLITE_BUSY : SQLITE_IOERR_LOCK;
    }
  }
  return p->pReal->pMethods->xLock(p->pReal, nLevel);
}

// Has no test for the power, so SQLite can give up its locks and close its files after a cut.
int CTestVfs::Unlock(sqlite3_file* pFile, int nLevel) {
  STestFile* p = AsTest(pFile);
  return p->pReal->pMethods->xUnlock(p->pReal, nLevel);
}

int CTestVfs::CheckReservedLock(sqlite3_file* pFile, int* pResOut) {
  STestFile* p = AsTest(pFile);
  if (p->pPath != nullptr) {
    std::lock_guard<std::mutex> lock(p->pVfs->m_mutex);
    if (p->pVfs->m_bPowerOff) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  }
  return p->pReal->pMethods->xCheckReservedLock(p->pReal, pResOut);
}

int CTestVfs::FileControl(sqlite3_file* pFile, int nOp, void* pArg) {
  STestFile* p = AsTest(pFile);
  // A size hint would grow the real file behind the pending writes; it is only a hint.
  if (p->pPath != nullptr && nOp == SQLITE_FCNTL_SIZE_HINT) return SQLITE_OK;
  return p->pReal->pMethods->xFileControl(p->pReal, nOp, pArg);
}

int CTestVfs::SectorSize(sqlite3_file*) { return kSectorSize; }

// No powersafe overwrite, no atomic or sequential writes, no safe append: a cut may damage any
// sector a write touched, around the write too.
int CTestVfs::DeviceCharacteristics(sqlite3_file*) { return 0; }

int CTestVfs::ShmMap(sqlite3_file* pFile, int iPg, int pgsz, int bExtend, void volatile** pp) {
  // Shared memory goes straight to the real VFS and is not queued. After a cut new mappings are
  // refused.
  STestFile* p = AsTest(pFile);
  {
    std::lock_guard<std::mutex> lock(p->pVfs->m_mutex);
    if (p->pVfs->m_bPowerOff) return SQLITE_IOERR_SHMMAP;
  }
  return p->pReal->pMethods->xShmMap(p->pReal, iPg, pgsz, bExtend, pp);
}

int CTestVfs::ShmLock(sqlite3_file* pFile, int nOffset, int n, int nFlags) {
  STestFile* p = AsTest(pFile);
  // Only acquiring is faulted, counted or refused after a cut; a release skips this block and
  // reaches the real VFS.
  if ((nFlags & SQLITE_SHM_LOCK) != 0 && p->pPath != nullptr) {
    CTestVfs* pSelf = p->pVfs;
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    if (pSelf->m_bPowerOff) return SQLITE_IOERR_SHMLOCK;
    EFaultKind eKind;
    if (pSelf->CountAndMatch(FAULT_OP_LOCK, &eKind, (nFlags & SQLITE_SHM_EXCLUSIVE) != 0)) {
      return eKind == FAULT_BUSY ? SQLITE_BUSY : SQLITE_IOERR_SHMLOCK;
    }
  }
  return p->pReal->pMethods->xShmLock(p->pReal, nOffset, n, nFlags);
}

void CTestVfs::ShmBarrier(sqlite3_file* pFile) {
  STestFile* p = AsTest(pFile);
  p->pReal->pMethods->xShmBarrier(p->pReal);
}

// Passed on whether or not the power is on, as a connection in WAL mode has to drop its mapping
// while it closes.
int CTestVfs::ShmUnmap(sqlite3_file* pFile, int bDeleteFlag) {
  STestFile* p = AsTest(pFile);
  return p->pReal->pMethods->xShmUnmap(p->pReal, bDeleteFlag);
}

}  // namespace logdb_test
