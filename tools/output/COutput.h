// Standard output of the reading commands: buffered, checked for write errors, through a pager on a
// terminal, with what is known about the terminal (width, colour).
#ifndef LOGDB_TOOLS_OUTPUT_COUTPUT_H
#define LOGDB_TOOLS_OUTPUT_COUTPUT_H

#include <cstddef>
#include <string>

namespace logdb_tool {

// One per process (Stdout()), used from the main thread.
class COutput {
 public:
  static COutput& Stdout();

  // Whether standard output was a terminal when the program started (a pager does not change it).
  bool IsTerminal() const { return m_bTerminal; }
  // Columns of the terminal, or COLUMNS when it is set; 0 when unknown (no limit).
  size_t Width() const { return m_nWidth; }
  // Colour on a terminal unless NO_COLOR is set (to anything) or TERM is dumb.
  bool Colour() const { return m_bColour; }

  // Sends what follows through the pager (CToolPlatform::StartPager: $PAGER, or less -FRSX when
  // PAGER is unset and less is found; on Windows %PAGER% or none) when standard output is a terminal.
  // A PAGER that is empty or "cat" means none.
  void StartPager();

  // Buffers text; writes when the buffer fills. A failed write throws ToolError kExitFailed with the
  // reason; a pager that was quit throws ToolError kExitOk with no message (the user is done).
  void Write(const std::string& text);
  void Write(const char* p, size_t n);
  // Writes what is buffered now (follow mode, after each batch).
  void Flush();
  // Flushes, closes standard output and waits for the pager. Same errors as Write.
  void Finish();

 private:
  COutput();
  void WriteOut(const char* p, size_t n);

  std::string m_buffer;
  bool m_bTerminal = false;
  bool m_bColour = false;
  size_t m_nWidth = 0;
  bool m_bPager = false;
  bool m_bFinished = false;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_OUTPUT_COUTPUT_H
