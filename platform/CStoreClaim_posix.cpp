// The claim on a store on POSIX: flock on the claim file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CStoreClaim.h"

namespace Movrel {

std::intptr_t CStoreClaim::OpenClaimFile(const std::string& claimPath, const char* szStorePath, bool bCreate,
                                         int* pnError) {
  // The store's permissions, as the engine gives its WAL and shared-memory files: whoever may open
  // the store may claim it, and nobody else can hold it from a host or a change. Before the store
  // exists (a host's first open), those it is created with: its owner's alone. Looked up by name,
  // so no descriptor of the store is opened.
  struct stat storeStat;
  const bool bStore = stat(szStorePath, &storeStat) == 0;
  const mode_t nMode = bStore ? (storeStat.st_mode & 0666) : 0600;
  int fd = -1;
  do {
    fd = open(claimPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (bCreate ? O_CREAT : 0), nMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EACCES) {
    // Read access is enough for a lock of either kind (flock), and for a shared one (fcntl).
    do {
      fd = open(claimPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    *pnError = errno;
    return kNoFile;
  }
  struct stat claimStat;
  const bool bStat = fstat(fd, &claimStat) == 0;
  if (!bStat || !S_ISREG(claimStat.st_mode)) {
    *pnError = bStat ? EINVAL : errno;
    close(fd);
    return kNoFile;
  }
  // Made by root for a store of another user: that user's processes must be able to claim it.
  if (bStore && claimStat.st_size == 0 && geteuid() == 0 && claimStat.st_uid != storeStat.st_uid) {
    if (fchown(fd, storeStat.st_uid, storeStat.st_gid) != 0) {
      // The claim still works for root; the store's owner then claims it only by reading it.
    }
  }
  return fd;
}

void CStoreClaim::CloseClaimFile(std::intptr_t hFile) { close(static_cast<int>(hFile)); }

CStoreClaim::Result CStoreClaim::TryLock(std::intptr_t hFile, Mode mode, int* pnError) {
  // flock: the lock belongs to the open file description, so two claims conflict inside one process
  // too, closing another descriptor of the file leaves it alone, and a descriptor opened for
  // reading only takes either kind. Every process claims the same way: flock and fcntl locks do not
  // see each other.
  int rc;
  do {
    rc = flock(static_cast<int>(hFile), (mode == kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return kTaken;
  if (errno == EWOULDBLOCK) return kHeld;
  *pnError = errno;
  return kFailed;
}

int CStoreClaim::RemoveFile(const char* szPath, bool* pbMissing) {
  if (unlink(szPath) == 0) return 0;
  *pbMissing = errno == ENOENT;
  return errno;
}

bool CStoreClaim::FileIdOf(const char* szPath, SFileId* pId) {
  struct stat st;
  if (stat(szPath, &st) != 0) return false;
  pId->nVolume = static_cast<uint64_t>(st.st_dev);
  pId->nFile = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace Movrel
