// Process-wide print log of the vorn support library.
#ifndef VORN_VPRINTLOG_H
#define VORN_VPRINTLOG_H

#include "VornExport.h"

namespace vorn {

// One entry of the print log, as a sink receives it. Every pointer is valid during the call only.
struct VPrintLogRecord {
  const char* szFile;
  int nLine;
  const char* szFunction;
  const char* szModule;
  int nLevel;
  const char* szMessage;  // the formatted message
  const char* szLine;     // the whole line as the default sink writes it, without the newline
};

// Thread-safe. By default every Log call writes exactly one whole line to standard error:
//   <YYYY-MM-DD hh:mm:ss.mmm> [<level>] <file>:<line> <function>: <message>
// (local time; a non-empty module goes before the file). Lines of different threads never
// interleave. A host may install its own sink instead; sinks are called one at a time.
class VORN_API VPrintLog {
 public:
  enum Level {
    LEVEL_TRACE = 1,
    LEVEL_DEBUG = 2,
    LEVEL_INFO = 3,
    LEVEL_NOTICE = 4,
    LEVEL_WARNING = 5,
    LEVEL_ERROR = 6,
    LEVEL_CRITICAL = 7
  };
  typedef void (*SinkFn)(void* pContext, const VPrintLogRecord& record);

  static VPrintLog* instance();

  // Formats with printf rules; a message longer than 4 KB is cut.
  void Log(const char* file, int line, const char* function, const char* module, int level,
           const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 7, 8)))
#endif
      ;

  // Installs a sink; a null function restores standard error. Returns nothing; takes effect for the
  // next Log call on every thread.
  void SetSink(SinkFn pfnSink, void* pContext);

  // The name printed for a level ("error" for 6); unknown levels print as their number.
  static const char* LevelName(int nLevel);

 private:
  VPrintLog();
  VPrintLog(const VPrintLog&) = delete;
  VPrintLog& operator=(const VPrintLog&) = delete;
};

}  // namespace vorn

#endif  // VORN_VPRINTLOG_H
