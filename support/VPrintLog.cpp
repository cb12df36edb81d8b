// Line formatting and sinks of the print log. The local time of a line is the system's
// (VPrintLog_posix.cpp, VPrintLog_win.cpp).
#include "VPrintLog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "VStr.h"
#include "support/VornSystem.h"

namespace vorn {

namespace {

// Built on first use, so a Log call made during another file's static initialisation still finds a
// constructed mutex.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}
VPrintLog::SinkFn g_pfnSink = nullptr;  // guarded by SinkMutex()
void* g_pSinkContext = nullptr;         // guarded by SinkMutex()

}  // namespace

VPrintLog::VPrintLog() = default;

VPrintLog* VPrintLog::instance() {
  static VPrintLog log;
  return &log;
}

const char* VPrintLog::LevelName(int nLevel) {
  switch (nLevel) {
    case LEVEL_TRACE: return "trace";
    case LEVEL_DEBUG: return "debug";
    case LEVEL_INFO: return "info";
    case LEVEL_NOTICE: return "notice";
    case LEVEL_WARNING: return "warning";
    case LEVEL_ERROR: return "error";
    case LEVEL_CRITICAL: return "critical";
    default: return nullptr;
  }
}

// Waits for a sink call in progress, so once this returns the previous sink and its context are no
// longer in use.
void VPrintLog::SetSink(SinkFn pfnSink, void* pContext) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  g_pfnSink = pfnSink;
  g_pSinkContext = pfnSink ? pContext : nullptr;
}

void VPrintLog::Log(const char* file, int line, const char* function, const char* module, int level,
                    const char* format, ...) {
  char szMessage[4096] = {0};
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(szMessage, sizeof(szMessage), format, args);
    va_end(args);
  }
  if (file == nullptr) file = "";
  if (function == nullptr) function = "";
  if (module == nullptr) module = "";

  const auto now = std::chrono::system_clock::now();
  const std::time_t tNow = std::chrono::system_clock::to_time_t(now);
  const long nMillis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tmNow{};
  sys::LocalTime(tNow, &tmNow);

  char szLevel[16] = {0};
  const char* szLevelName = LevelName(level);
  if (szLevelName != nullptr) {
    VStr::strcpy_x(szLevel, sizeof(szLevel), szLevelName);
  } else {
    VStr::sprintf_x(szLevel, sizeof(szLevel), "%d", level);
  }

  // One buffer, one write: a line reaches the stream whole.
  char szLine[4096 + 1024] = {0};
  VStr::sprintf_x(szLine, sizeof(szLine), "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%s] %s%s%s:%d %s: %s",
                  tmNow.tm_year + 1900, tmNow.tm_mon + 1, tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min,
                  tmNow.tm_sec, nMillis, szLevel, module, *module ? " " : "", file, line, function,
                  szMessage);

  const VPrintLogRecord record = {file, line, function, module, level, szMessage, szLine};
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (g_pfnSink != nullptr) {
    g_pfnSink(g_pSinkContext, record);
  } else {
    std::fprintf(stderr, "%s\n", szLine);
    std::fflush(stderr);
  }
}

}  // namespace vorn
