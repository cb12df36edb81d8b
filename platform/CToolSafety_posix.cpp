// The POSIX forms of the tool's safety calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CToolSafety.h"

namespace Movrel {

CToolSafety::FileKind CToolSafety::KindOf(const std::string& path, std::string* pError) {
  if (pError) pError->clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (pError && errno != ENOENT && errno != ENOTDIR) *pError = std::strerror(errno);
    return kMissing;
  }
  if (S_ISREG(st.st_mode)) return kRegular;
  if (S_ISDIR(st.st_mode)) return kDirectory;
  return kOther;
}

bool CToolSafety::ReplaceFile(const std::string& from, const std::string& to, std::string* pError) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    *pError = std::strerror(errno);
    return false;
  }
  // The rename is in the directory: until the directory is synced, a power cut may undo it.
  const size_t nSlash = to.rfind('/');
  const std::string dir = nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : to.substr(0, nSlash));
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *pError = std::string("the directory cannot be synced: ") + std::strerror(errno);
    return false;
  }
  const bool bSynced = fsync(fd) == 0;
  if (!bSynced) *pError = std::string("the directory cannot be synced: ") + std::strerror(errno);
  close(fd);
  return bSynced;
}

bool CToolSafety::CopyOwnerAndMode(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return false;
  if (chown(to.c_str(), st.st_uid, st.st_gid) != 0) {
    // Not allowed to give the file away: it stays this user's, which is who changed it.
  }
  return chmod(to.c_str(), st.st_mode & 07777) == 0;
}

bool CToolSafety::MakeUndumpable() {
#if defined(__linux__)
  return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#else
  // Other systems have no per-process switch here; a host limits core dumps with its own settings.
  return true;
#endif
}

}  // namespace Movrel
