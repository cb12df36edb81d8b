#include "tools/output/COutput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/ToolError.h"
#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

namespace {

const size_t kBufferBytes = 16 * 1024;

}  // namespace

COutput& COutput::Stdout() {
  static COutput out;
  return out;
}

COutput::COutput() {
  m_bTerminal = CToolPlatform::IsTerminal(CToolPlatform::Stream::kStdout);
  if (m_bTerminal) m_nWidth = CToolPlatform::TerminalColumns();
  std::string value;
  if (CToolPlatform::Variable("COLUMNS", &value)) {
    const long n = std::strtol(value.c_str(), nullptr, 10);
    if (n > 0 && n < 100000) m_nWidth = static_cast<size_t>(n);
  }
  const bool bNoColour = CToolPlatform::Variable("NO_COLOR", &value);
  const bool bDumb = CToolPlatform::Variable("TERM", &value) && value == "dumb";
  m_bColour = m_bTerminal && !bNoColour && !bDumb && CToolPlatform::EnableColour();
  m_buffer.reserve(kBufferBytes);
}

void COutput::StartPager() {
  if (!m_bTerminal || m_bPager || m_bFinished) return;
  Flush();
  // The pager owns the terminal from now on: Ctrl-C is its business, and quitting it ends the writing.
  m_bPager = CToolPlatform::StartPager();
}

void COutput::Write(const std::string& text) { Write(text.data(), text.size()); }

void COutput::Write(const char* p, size_t n) {
  m_buffer.append(p, n);
  if (m_buffer.size() >= kBufferBytes) Flush();
}

void COutput::Flush() {
  if (m_buffer.empty()) return;
  std::string pending;
  // Emptied before writing, so that after a failed write Finish does not send the same text again.
  pending.swap(m_buffer);
  m_buffer.reserve(kBufferBytes);
  WriteOut(pending.data(), pending.size());
}

void COutput::WriteOut(const char* p, size_t n) {
  while (n > 0) {
    int nErr = EIO;
    const long nDone = CToolPlatform::WriteStdout(p, n, &nErr);
    if (nDone < 0 && nErr == EINTR) continue;
    if (nDone <= 0) {
      if (nDone == 0) nErr = EIO;
      if (nErr == EPIPE && m_bPager) throw ToolError(kExitOk, "");
      throw ToolError(kExitFailed, std::string("cannot write to standard output: ") + std::strerror(nErr));
    }
    p += nDone;
    n -= static_cast<size_t>(nDone);
  }
}

void COutput::Finish() {
  if (m_bFinished) return;
  m_bFinished = true;
  try {
    Flush();
  } catch (...) {
    m_buffer.clear();
    if (m_bPager) {
      CToolPlatform::FinishPager();
      m_bPager = false;
    }
    throw;
  }
  if (m_bPager) {
    CToolPlatform::FinishPager();
    m_bPager = false;
  }
}

}  // namespace logdb_tool
