// An aligned text table for the terminal, streamed: the columns are laid out from the first rows,
// then every row goes out as it comes, so memory stays flat however many rows follow.
#ifndef LOGDB_TOOLS_OUTPUT_CTABLEPRINTER_H
#define LOGDB_TOOLS_OUTPUT_CTABLEPRINTER_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/output/COutput.h"

namespace logdb_tool {

struct TableColumn {
  std::string header;
  bool bFixed = false;  // never narrowed to fit the terminal (ids, times)
  bool bRight = false;  // aligned to the right (numbers)
  size_t nMin = 0;      // at least this wide (rows that come later, in follow mode)
  // How early the column gives way when the terminal is narrow: the highest first; 0 last, once
  // every other column is down to one (the event). Fixed columns never do.
  int nGiveWay = 1;
  // Its field's width in the record (0: none): no cell is shown wider, not even in a pipe, so the
  // output grows with the rows, never with the widest cell a file holds. --full shows cells whole.
  size_t nMax = 0;
};

// Cells are shown through Printable, measured with wcwidth. One thread.
class CTablePrinter {
 public:
  // nWidth: the columns the table may take, 0 for no limit. bFull: never cut a cell (the table may
  // then be wider than nWidth). Rows go to out.
  CTablePrinter(std::vector<TableColumn> columns, size_t nWidth, bool bFull, COutput& out);
  ~CTablePrinter();
  CTablePrinter(const CTablePrinter&) = delete;
  CTablePrinter& operator=(const CTablePrinter&) = delete;

  // Makes column nColumn at least nWidth wide; before the first row.
  void SetMinWidth(size_t nColumn, size_t nWidth) { m_columns[nColumn].nMin = std::max(m_columns[nColumn].nMin, nWidth); }

  // szColour: an SGR sequence for the whole row (e.g. "\x1b[31m"), or null.
  void AddRow(const std::vector<std::string>& cells, const char* szColour = nullptr);
  // Lays out (if not yet done) and writes what is held. No row: "-- No entries --" instead of the
  // header, or nothing when bHeaderAlone is false.
  void Finish(bool bHeaderAlone = true);
  // Lays out now from the rows held so far and writes them; later rows follow at once.
  void Flush();

 private:
  struct Row {
    std::vector<std::string> cells;
    const char* szColour;
  };
  void Layout();
  // Narrows the columns that give way at nLevel, the widest first, down to nFloor (or their header,
  // when nFloor is not 1), while the table is wider than the terminal.
  void Narrow(int nLevel, size_t nFloor, size_t* pTotal);
  void PrintRow(const std::vector<std::string>& cells, const char* szColour);

  std::vector<TableColumn> m_columns;
  size_t m_nWidth;
  bool m_bFull;
  COutput& m_out;
  std::vector<Row> m_sample;
  std::vector<size_t> m_widths;
  bool m_bLaidOut = false;
  bool m_bFinished = false;
  std::string m_line;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_OUTPUT_CTABLEPRINTER_H
