// CSV as RFC 4180 writes it, read piece by piece: fields separated by commas, records by line
// breaks (LF, CRLF or CR), quoted fields that hold commas, doubled quotes and line breaks.
#ifndef LOGDB_TOOLS_INPUT_CCSVPARSER_H
#define LOGDB_TOOLS_INPUT_CCSVPARSER_H

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace logdb_tool {

// Also, as the tool has always read CSV: blanks (spaces and tabs) around an unquoted field and
// around the quotes of a quoted one are not part of the field, and lines that hold nothing but
// blanks are no records. Strict otherwise: a quote inside an unquoted field, text after a closing
// quote and a quoted field still open at the end of the input are errors. The caller strips a
// byte-order mark. One thread.
class CCsvParser {
 public:
  struct Record {
    size_t nLine = 0;  // the line it started on
    std::vector<std::string> fields;
  };

  // nMaxRecordBytes: the longest record taken, in bytes from its first field's start to its line
  // break; a longer one is an error, found before more of it is held. The default takes any.
  explicit CCsvParser(size_t nMaxRecordBytes = static_cast<size_t>(-1));

  // Parses the next n bytes of the input, which lie on line nLine (a piece may end with the line's
  // break; a quoted field may go on in the next piece). Records completed are queued. false on an
  // error (Error(), ErrorLine()); the parser is then of no further use.
  bool Feed(const char* p, size_t n, size_t nLine);
  // The end of the input: the last record is completed when no line break ended it. false when a
  // quoted field is still open.
  bool Finish();

  bool HasRecord() const { return !m_records.empty(); }
  // The oldest completed record, taken out of the queue. Only when HasRecord().
  Record Take();

  const std::string& Error() const { return m_error; }
  size_t ErrorLine() const { return m_nErrorLine; }

 private:
  enum class State { kRowStart, kFieldStart, kUnquoted, kQuoted, kAfterQuote };
  void EndField();
  void EndRecord();
  bool Fail(const std::string& what, size_t nLine);

  State m_state = State::kRowStart;
  std::string m_field;
  size_t m_nBlanks = 0;  // blanks at the end of m_field, not yet known to be inside it
  size_t m_nMaxRecordBytes;
  size_t m_nRecordBytes = 0;  // of the record being read
  Record m_record;
  std::deque<Record> m_records;
  std::string m_error;
  size_t m_nErrorLine = 0;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_INPUT_CCSVPARSER_H
