// Reads entries to write from JSON Lines, a JSON array of objects, or CSV with a header line, one
// entry at a time, so that input of any size takes little memory.
#ifndef LOGDB_TOOLS_INPUT_CENTRYREADER_H
#define LOGDB_TOOLS_INPUT_CENTRYREADER_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LogDB.h"

namespace logdb_tool {

// Reads from a file it borrows (the caller closes it). A UTF-8 byte-order mark at the start is
// skipped. format: "jsonl", "json" (an array of objects), "csv", or "auto": JSON Lines when the
// first character that is not blank is '{', a JSON array when it is '[', else CSV. Blank lines are
// skipped. A bad record throws a usage error naming its line and the format, e.g.
// "JSON Lines line 3: not JSON at column 9: ...". A line of JSON Lines, a record of CSV or an object
// of a JSON array longer than kMaxEntryBytes is a bad record too: the reader stops at the bound
// instead of holding the rest, so memory stays flat whatever the input. One thread.
class CEntryReader {
 public:
  // The longest line (JSON Lines), record (CSV) or object (JSON array) read, in bytes, not counting
  // a line's final "\n". No entry comes near it: its texts hold 1,088 bytes at most (a few times
  // that with JSON's escapes).
  static constexpr size_t kMaxEntryBytes = 1 << 20;

  CEntryReader(std::FILE* pFile, const std::string& format);
  ~CEntryReader();
  CEntryReader(const CEntryReader&) = delete;
  CEntryReader& operator=(const CEntryReader&) = delete;

  // The next entry into *pInfo: true, or false at the end of the input. A read error (also one
  // that a signal broke off) throws ToolError kExitFailed.
  bool Next(Movrel::ClientLogInfo* pInfo);
  // The format chosen: "JSON Lines", "JSON array" or "CSV".
  const char* FormatName() const;
  // The line the last entry returned started on.
  size_t Line() const { return m_nEntryLine; }

 private:
  enum class Format { kJsonLines, kJsonArray, kCsv };
  struct CsvState;

  int ReadByte();  // the next byte of the input, or EOF; a read error throws
  void UnreadByte();
  bool ReadLine(std::string* pLine);  // JSON Lines: the next line, at most kMaxEntryBytes
  bool FeedCsv();                     // CSV: the next piece of the input (at most to its line's end) to the parser
  int NextChar();                     // JSON array: the next byte of the input, or EOF
  int NextNonBlank();
  bool NextJsonLine(Movrel::ClientLogInfo* pInfo);
  bool NextJsonArray(Movrel::ClientLogInfo* pInfo);
  bool NextCsv(Movrel::ClientLogInfo* pInfo);
  void FromJson(const std::string& text, size_t nLine, Movrel::ClientLogInfo* pInfo);
  [[noreturn]] void Fail(size_t nLine, const std::string& message) const;

  std::FILE* m_pFile;
  Format m_format = Format::kCsv;
  size_t m_nLine = 0;        // lines read so far, the one being read included
  bool m_bLineOpen = false;  // JSON array, CSV: a byte of line m_nLine was read, its "\n" not yet
  size_t m_nEntryLine = 0;   // where the last entry returned started
  bool m_bArrayOpen = false;
  bool m_bArrayClosed = false;
  bool m_bArrayNeedComma = false;
  std::unique_ptr<CsvState> m_pCsv;
  std::vector<char> m_buffer;  // read ahead of the file's position
  size_t m_nBufferPos = 0;
  size_t m_nBufferEnd = 0;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_INPUT_CENTRYREADER_H
