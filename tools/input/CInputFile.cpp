#include "input/CInputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ToolError.h"
#include "input/CEntryReader.h"
#include "output/CProgressBar.h"
#include "terminal/CInterruptGuard.h"

namespace logdb_tool {

CInputFile::CInputFile(const std::string& path) : m_name(path == "-" ? "standard input" : path) {
  struct stat st;
  if (path != "-") {
    if (stat(path.c_str(), &st) != 0) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw UsageError("cannot read " + path + ": it is a directory");
    m_pFile = std::fopen(path.c_str(), "rb");
    if (m_pFile == nullptr) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISREG(st.st_mode)) return;
  }
  // A pipe, a terminal or a device: copied once into a file that can be read again.
  std::FILE* pSource = m_pFile != nullptr ? m_pFile : stdin;
  std::FILE* pCopy = std::tmpfile();
  if (pCopy == nullptr) {
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
    throw ToolError(kExitFailed, std::string("cannot make a temporary file: ") + std::strerror(errno));
  }
  char buf[65536];
  for (;;) {
    const ssize_t nRead = read(fileno(pSource), buf, sizeof(buf));
    if (nRead == 0) break;
    if (nRead < 0 && errno == EINTR && !CInterruptGuard::Interrupted()) continue;
    if (nRead < 0 || CInterruptGuard::Interrupted() ||
        std::fwrite(buf, 1, static_cast<size_t>(nRead), pCopy) != static_cast<size_t>(nRead)) {
      const int nError = errno;
      std::fclose(pCopy);
      if (m_pFile) std::fclose(m_pFile);
      m_pFile = nullptr;
      if (CInterruptGuard::Interrupted())
        throw ToolError(static_cast<ExitCode>(CInterruptGuard::ExitCode()), "interrupted: nothing written");
      throw ToolError(kExitFailed, "cannot read " + m_name + ": " + std::strerror(nError));
    }
  }
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = pCopy;
}

CInputFile::~CInputFile() {
  if (m_pFile != nullptr) std::fclose(m_pFile);
}

std::FILE* CInputFile::Rewound() {
  std::rewind(m_pFile);
  return m_pFile;
}

long long CheckEntries(CInputFile& input, const std::string& format, bool bProgress) {
  std::FILE* pFile = input.Rewound();
  struct stat st;
  const long long nBytes = fstat(fileno(pFile), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  // In bytes: the number of entries is what this finds out.
  CProgressBar progress(nBytes, "Checking", bProgress && nBytes >= (8 << 20), true);
  CEntryReader reader(pFile, format);
  Movrel::ClientLogInfo info;
  long long nEntries = 0;
  while (reader.Next(&info)) {
    ++nEntries;
    if ((nEntries & 1023) == 0) {
      if (CInterruptGuard::Interrupted()) {
        throw ToolError(static_cast<ExitCode>(CInterruptGuard::ExitCode()), "interrupted: nothing written");
      }
      progress.Update(std::ftell(pFile));
    }
  }
  progress.Update(nBytes);
  return nEntries;
}

}  // namespace logdb_tool
