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
// "line 3: bad JSON Lines: ...". One thread.
class CEntryReader {
 public:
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
  bool ReadLine(std::string* pLine);
  int NextChar();  // JSON array: the next byte of the input, or EOF
  int NextNonBlank();
  bool NextJsonLine(Movrel::ClientLogInfo* pInfo);
  bool NextJsonArray(Movrel::ClientLogInfo* pInfo);
  bool NextCsv(Movrel::ClientLogInfo* pInfo);
  void FromJson(const std::string& text, size_t nLine, Movrel::ClientLogInfo* pInfo);
  [[noreturn]] void Fail(size_t nLine, const std::string& message) const;

  std::FILE* m_pFile;
  Format m_format = Format::kCsv;
  size_t m_nLine = 0;       // lines read so far
  size_t m_nEntryLine = 0;  // where the last entry returned started
  std::string m_cur;        // JSON array: the line being scanned, and where
  size_t m_nCurPos = 0;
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
