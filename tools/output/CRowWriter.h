// Writes listed rows in one of the output formats, one row at a time.
#ifndef LOGDB_TOOLS_OUTPUT_CROWWRITER_H
#define LOGDB_TOOLS_OUTPUT_CROWWRITER_H

#include <cstdint>
#include <memory>
#include <string>

#include "tools/output/COutput.h"
#include "tools/output/CTablePrinter.h"
#include "tools/store/LogRow.h"

namespace logdb_tool {

enum class RowFormat { kTable, kJson, kJsonPretty, kCsv, kCat };

// "table", "json" (or "jsonl": one object a line), "json-pretty" (an indented array), "csv" (with
// a header line), "cat" (the note alone). Throws a usage error for another name.
RowFormat ParseRowFormat(const std::string& name);

// One listing's output. Texts reach a terminal escaped (Printable); JSON escapes control
// characters itself; CSV and cat are written as stored unless standard output is a terminal. The
// table fits the terminal's width unless bFull; alarm and system log rows are coloured on a
// terminal that takes colour. One thread.
class CRowWriter {
 public:
  // bStreaming: rows arrive over time (follow): the table gets roomy columns from the start.
  // bSpreadsheetCsv: CSV as spreadsheet programs read it, "\r\n" line ends after a UTF-8 byte-order
  // mark (Excel reads a CSV file without one in the ANSI code page); other formats ignore it.
  // bSite: the rows come from a site's table: the table shows the workstation after the time, and
  // JSON and CSV add "workstation" and "store" after a store's fields.
  CRowWriter(RowFormat format, COutput& out, bool bFull, bool bStreaming = false, bool bSpreadsheetCsv = false,
             bool bSite = false);
  ~CRowWriter();
  CRowWriter(const CRowWriter&) = delete;
  CRowWriter& operator=(const CRowWriter&) = delete;

  // The table's id column as wide as the widest of the store's ids (its smallest and largest), for
  // every row however many follow. Call before the first row.
  void SetIdRange(int64_t nMinId, int64_t nMaxId);

  void Add(const LogRow& row);
  // Writes what is held back (the table's first rows, the array's end). bHeaderAlone: a table with
  // no row still shows its header.
  void Finish(bool bHeaderAlone = true);
  // Writes the table's held rows now (its columns are laid out from them) and flushes the output.
  void Flush();

 private:
  RowFormat m_format;
  const char* m_szCsvLineEnd;  // "\n", or "\r\n" for spreadsheets
  COutput& m_out;
  std::unique_ptr<CTablePrinter> m_pTable;
  std::string m_line;
  bool m_bEscape;
  bool m_bFirst = true;
  bool m_bFinished = false;
  bool m_bStreaming = false;
  bool m_bSite = false;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_OUTPUT_CROWWRITER_H
