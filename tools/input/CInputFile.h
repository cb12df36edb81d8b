// The input of add and import: a file, or standard input kept in a temporary file, so that it can
// be read twice (checked whole before anything is written, then written).
#ifndef LOGDB_TOOLS_INPUT_CINPUTFILE_H
#define LOGDB_TOOLS_INPUT_CINPUTFILE_H

#include <cstdio>
#include <string>

namespace logdb_tool {

// Owns the open file. One thread.
class CInputFile {
 public:
  // path "-" is standard input. A missing file, a directory or one that cannot be read throws a
  // usage error; a signal while standard input is copied throws ToolError 130.
  explicit CInputFile(const std::string& path);
  ~CInputFile();
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  // The file, at its start.
  std::FILE* Rewound();
  const std::string& Name() const { return m_name; }

 private:
  std::FILE* m_pFile = nullptr;
  std::string m_name;
};

// Reads every entry of the input in format and returns how many there are. The first bad one throws
// a usage error naming its line; a signal throws ToolError 130. Nothing is written. bProgress draws
// how far the check is on a terminal, for a large input.
long long CheckEntries(CInputFile& input, const std::string& format, bool bProgress);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_INPUT_CINPUTFILE_H
