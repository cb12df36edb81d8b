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

#include "tools/system/CToolSafety.h"

namespace logdb_tool {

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

bool CToolSafety::CopyOwnerAndMode(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return false;
  if (chown(to.c_str(), st.st_uid, st.st_gid) != 0) {
    // Not allowed to give the file away: it stays this user's, which is who changed it.
  }
  return chmod(to.c_str(), st.st_mode & 07777) == 0;
}

int CToolSafety::CreatePrivateFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

bool CToolSafety::MakeUndumpable() {
#if defined(__linux__)
  return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#else
  // Other systems have no per-process switch here; a host limits core dumps with its own settings.
  return true;
#endif
}

}  // namespace logdb_tool
