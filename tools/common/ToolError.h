// Errors of the logdb tool, each with the exit code it ends the program with.
#ifndef LOGDB_TOOLS_COMMON_TOOLERROR_H
#define LOGDB_TOOLS_COMMON_TOOLERROR_H

#include <stdexcept>
#include <string>

namespace logdb_tool {

enum ExitCode {
  kExitOk = 0,
  kExitFailed = 1,  // an operation on the store failed
  kExitUsage = 2,   // bad command line or bad input; nothing was written
  kExitStore = 3,   // the store could not be opened or read (a wrong key included)
};

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitCode nCode, const std::string& message) : std::runtime_error(message), m_nCode(nCode) {}
  ExitCode code() const { return m_nCode; }

 private:
  ExitCode m_nCode;
};

inline ToolError UsageError(const std::string& message) { return ToolError(kExitUsage, message); }

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_COMMON_TOOLERROR_H
