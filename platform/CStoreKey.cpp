// The store's key from the process's settings: a key file, or the environment.
#include "CStoreKey.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "VPrintLog.h"

namespace Movrel {

namespace {

// Fetches a secret into a caller's string and overwrites the places it passed through. Load and
// LoadFile first wipe the string and reserve its room; for a file, ReadStart then fills a stack
// buffer with a bounded start of it, and LoadFromFile cuts out the first line, checks its length
// and copies it over. The wiping writes go through a volatile pointer, because a compiler may drop
// plain writes to memory about to be released. A refusal ends in LogRefused, which gets the path
// and a reason but not the bytes read.
void WipeBytes(char* p, size_t n) {
  volatile char* pv = p;
  for (size_t i = 0; i < n; ++i) pv[i] = '\0';
}

void LogRefused(const char* szPath, const char* szReason) {
  vorn::VPrintLog::instance()->Log("StoreKey", __LINE__, "Movrel::CStoreKey::Load", "", vorn::VPrintLog::LEVEL_ERROR,
                                   "key file %s refused: %s", szPath, szReason);
}

// Reads at most nSize bytes of the file's start into buf. Returns the number read, or -1 with
// *pszReason set.
int ReadStart(const char* szPath, char* buf, int nSize, const char** pszReason) {
#if defined(_WIN32)
  FILE* pFile = std::fopen(szPath, "rb");
  if (pFile == nullptr) {
    *pszReason = std::strerror(errno);
    return -1;
  }
  std::setvbuf(pFile, nullptr, _IONBF, 0);  // no stdio buffer keeps a copy of the key
  const size_t nRead = std::fread(buf, 1, static_cast<size_t>(nSize), pFile);
  const bool bError = std::ferror(pFile) != 0;
  std::fclose(pFile);
  if (bError) {
    *pszReason = "read error";
    return -1;
  }
  return static_cast<int>(nRead);
#else
  const int fd = open(szPath, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *pszReason = std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *pszReason = std::strerror(errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *pszReason = "not a regular file";
    close(fd);
    return -1;
  }
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    // Checked on the open file, so the file read is the file checked.
    *pszReason = "its group or others may read or write it (chmod 600)";
    close(fd);
    return -1;
  }
  int nTotal = 0;
  while (nTotal < nSize) {
    const ssize_t n = read(fd, buf + nTotal, static_cast<size_t>(nSize - nTotal));
    // A signal can break off the read before a byte arrives, which is no failure of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *pszReason = std::strerror(errno);
      close(fd);
      return -1;
    }
    if (n == 0) break;
    nTotal += static_cast<int>(n);
    if (std::memchr(buf, '\n', static_cast<size_t>(nTotal)) != nullptr) break;
  }
  close(fd);
  return nTotal;
#endif
}

bool LoadFromFile(const char* szPath, std::string* pKey) {
  char buf[CStoreKey::kMaxKeyLength + 2];  // the longest line, its "\r\n"
  const char* szReason = nullptr;
  const int nRead = ReadStart(szPath, buf, static_cast<int>(sizeof(buf)), &szReason);
  bool bOk = false;
  if (nRead >= 0) {
    const char* pNewline = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(nRead)));
    size_t nLen = pNewline ? static_cast<size_t>(pNewline - buf) : static_cast<size_t>(nRead);
    if (nLen > 0 && buf[nLen - 1] == '\r') --nLen;
    // A full buffer of 1026 bytes without a line break means the line goes on past what was read.
    // A key of 1024 bytes with "\r\n" fills the buffer too, but its '\n' sits at index 1025: nLen
    // is 1025, then 1024 without the '\r', and the key is accepted.
    if (pNewline == nullptr && nRead == static_cast<int>(sizeof(buf))) {
      szReason = "its first line is longer than 1024 bytes";
    } else if (nLen > static_cast<size_t>(CStoreKey::kMaxKeyLength)) {
      szReason = "its first line is longer than 1024 bytes";
    } else if (nLen == 0) {
      szReason = "its first line is empty";
    } else {
      pKey->assign(buf, nLen);  // capacity reserved by the caller: no reallocation leaves a copy
      bOk = true;
    }
  }
  // Runs on success and refusal alike, since buf may hold key bytes in both cases.
  WipeBytes(buf, sizeof(buf));
  if (!bOk) LogRefused(szPath, szReason);
  return bOk;
}

}  // namespace

bool CStoreKey::Load(std::string* pKey) {
  // Wiping comes before reserve, which may move the text to a larger block and release the old one
  // with its bytes still in it.
  Wipe(pKey);
  pKey->reserve(kMaxKeyLength + 1);
  const char* szKeyFile = std::getenv(LOGDB_KEY_FILE_VARIABLE);
  // A refused key file ends the call with false; it does not fall back to the other variable.
  if (szKeyFile != nullptr && szKeyFile[0] != '\0') return LoadFromFile(szKeyFile, pKey);
  const char* szKey = std::getenv(LOGDB_KEY_VARIABLE);
  if (szKey != nullptr) pKey->assign(szKey);
  return true;
}

bool CStoreKey::LoadFile(const char* szPath, std::string* pKey) {
  Wipe(pKey);
  pKey->reserve(kMaxKeyLength + 1);
  return LoadFromFile(szPath, pKey);
}

void CStoreKey::Wipe(std::string* pKey) {
  // clear() only resets the length, so the bytes are overwritten first.
  if (!pKey->empty()) WipeBytes(&(*pKey)[0], pKey->size());
  pKey->clear();
}

}  // namespace Movrel
