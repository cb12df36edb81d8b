#include "tools/input/CInputFile.h"

#include <cerrno>
#include <cstring>

#include "tools/common/ToolError.h"
#include "tools/input/CEntryReader.h"
#include "tools/output/CProgressBar.h"
#include "tools/system/CToolPlatform.h"
#include "tools/terminal/CInterruptGuard.h"

namespace logdb_tool {

CInputFile::CInputFile(const std::string& path) : m_name(path == "-" ? "standard input" : path) {
  if (path != "-") {
    const CToolPlatform::FileStatus st = CToolPlatform::Status(path);
    if (st.nError != 0) throw UsageError("cannot read " + path + ": " + std::strerror(st.nError));
    if (st.bDirectory) throw UsageError("cannot read " + path + ": it is a directory");
    m_pFile = CToolPlatform::OpenFile(path, "rb");
    if (m_pFile == nullptr) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    // Only a regular file can be relied on to be rewound, so the copy below is left out for it
    // alone.
    if (st.bRegular) return;
  }
  // A pipe, a terminal or a device: copied once into a file that can be read again.
  std::FILE* pSource = m_pFile != nullptr ? m_pFile : stdin;
  std::FILE* pCopy = CToolPlatform::OpenTempFile();
  if (pCopy == nullptr) {
    // The destructor does not run when a constructor throws, so the file is closed by hand on each
    // failing path. Standard input is not ours and stays open.
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
    throw ToolError(kExitFailed, std::string("cannot make a temporary file: ") + std::strerror(errno));
  }
  char buf[65536];
  for (;;) {
    int nReadError = 0;
    const long nRead = CToolPlatform::ReadSome(pSource, buf, sizeof(buf), &nReadError);
    if (nRead == 0) break;
    // A signal that does not ask the tool to stop may break off a read; the read is simply tried
    // again.
    if (nRead < 0 && nReadError == EINTR && !CInterruptGuard::Interrupted()) continue;
    if (nRead < 0 || CInterruptGuard::Interrupted() ||
        std::fwrite(buf, 1, static_cast<size_t>(nRead), pCopy) != static_cast<size_t>(nRead)) {
      const int nError = nRead < 0 ? nReadError : errno;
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
  // C also requires a positioning call like this between writing a stream, as the copy was, and
  // reading it.
  std::rewind(m_pFile);
  return m_pFile;
}

long long CheckEntries(CInputFile& input, const std::string& format, bool bProgress) {
  std::FILE* pFile = input.Rewound();
  const long long nFileBytes = CToolPlatform::FileSize(pFile);
  const long long nBytes = nFileBytes > 0 ? nFileBytes : 0;
  // In bytes: the number of entries is what this finds out.
  CProgressBar progress(nBytes, "Checking", bProgress && nBytes >= (8 << 20), true);
  CEntryReader reader(pFile, format);
  Movrel::ClientLogInfo info;
  long long nEntries = 0;
  while (reader.Next(&info)) {
    ++nEntries;
    // True at 1024, 2048 and so on, which keeps the checks cheap on large inputs.
    if ((nEntries & 1023) == 0) {
      if (CInterruptGuard::Interrupted()) {
        throw ToolError(static_cast<ExitCode>(CInterruptGuard::ExitCode()), "interrupted: nothing written");
      }
      // The position includes what the reader has buffered, so the bar may run ahead of the
      // entries checked by up to one buffer.
      progress.Update(std::ftell(pFile));
    }
  }
  progress.Update(nBytes);
  return nEntries;
}

}  // namespace logdb_tool
