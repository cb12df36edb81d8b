// The POSIX part of reading a key file: opened without blocking, checked on the open descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CStoreKey.h"

namespace Movrel {

namespace {

// What a file that is not a regular one is, for the refusal's text.
const char* KindOf(mode_t nMode) {
  if (S_ISFIFO(nMode)) return "not a regular file (a FIFO)";
  if (S_ISDIR(nMode)) return "not a regular file (a directory)";
  if (S_ISCHR(nMode)) return "not a regular file (a character device)";
  if (S_ISBLK(nMode)) return "not a regular file (a block device)";
  if (S_ISSOCK(nMode)) return "not a regular file (a socket)";
  return "not a regular file";
}

// Closes the descriptor on every way out.
class CFd {
 public:
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::string CStoreKey::KeyFilePath() {
  const char* szKeyFile = std::getenv(LOGDB_KEY_FILE_VARIABLE);
  return szKeyFile != nullptr ? szKeyFile : "";
}

int CStoreKey::ReadKeyFileStart(const char* szPath, char* buf, int nSize, std::string* pReason) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, and a device's open
  // may wait for its line; a regular file reads as it would without it.
  CFd fd(open(szPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int nError = errno;
    // A socket cannot be opened at all (ENXIO): say what it is rather than the system's word.
    struct stat st;
    if (nError == ENXIO && stat(szPath, &st) == 0 && !S_ISREG(st.st_mode)) {
      *pReason = KindOf(st.st_mode);
    } else {
      *pReason = std::strerror(nError);
    }
    return -1;
  }
  // Checked on the open file, so the file read is the file checked.
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    *pReason = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *pReason = KindOf(st.st_mode);
    return -1;
  }
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    *pReason = "its group or others may read or write it (chmod 600)";
    return -1;
  }
  int nTotal = 0;
  while (nTotal < nSize) {
    const ssize_t n = read(fd.get(), buf + nTotal, static_cast<size_t>(nSize - nTotal));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *pReason = std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    nTotal += static_cast<int>(n);
    if (std::memchr(buf, '\n', static_cast<size_t>(nTotal)) != nullptr) break;
  }
  return nTotal;
}

}  // namespace Movrel
