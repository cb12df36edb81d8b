// An aligned text table for the terminal.
#ifndef LOGDB_TOOLS_CTABLEPRINTER_H
#define LOGDB_TOOLS_CTABLEPRINTER_H

#include <cstdio>
#include <string>
#include <vector>

namespace logdb_tool {

class CTablePrinter {
 public:
  // nMaxWidth: columns wider than this (in characters) are cut with "...".
  explicit CTablePrinter(std::vector<std::string> headers, size_t nMaxWidth = 40);
  void AddRow(std::vector<std::string> cells);
  void Print(std::FILE* pOut) const;

 private:
  std::vector<std::string> m_headers;
  std::vector<std::vector<std::string>> m_rows;
  size_t m_nMaxWidth;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_CTABLEPRINTER_H
