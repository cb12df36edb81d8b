#include "tools/input/CCsvParser.h"

#include <string>
#include <utility>

namespace logdb_tool {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

CCsvParser::CCsvParser(size_t nMaxRecordBytes) : m_nMaxRecordBytes(nMaxRecordBytes) {}

// Cuts m_nBlanks characters off the end, so the count may cover only blanks that are really in
// m_field. The clear is needed because a moved-from string has unspecified content.
void CCsvParser::EndField() {
  m_field.resize(m_field.size() - m_nBlanks);
  m_nBlanks = 0;
  m_record.fields.push_back(std::move(m_field));
  m_field.clear();
}

void CCsvParser::EndRecord() {
  m_records.push_back(std::move(m_record));
  m_record = Record();
  m_nRecordBytes = 0;
  m_state = State::kRowStart;
}

bool CCsvParser::Fail(const std::string& what, size_t nLine) {
  m_error = what;
  m_nErrorLine = nLine;
  return false;
}

bool CCsvParser::Feed(const char* p, size_t n, size_t nLine) {
  if (!m_error.empty()) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    switch (m_state) {
      case State::kRowStart:
      case State::kFieldStart:
        if (IsBlank(c)) break;
        if (m_state == State::kRowStart) {
          if (IsLineBreak(c)) break;  // an empty line, or the LF of a CRLF
          m_record.nLine = nLine;
        }
        if (IsLineBreak(c)) {
          EndField();  // an empty last field
          EndRecord();
        } else if (c == '"') {
          m_state = State::kQuoted;
        } else if (c == ',') {
          EndField();
          m_state = State::kFieldStart;
        } else {
          m_field += c;
          m_state = State::kUnquoted;
        }
        break;
      case State::kUnquoted:
        if (c == ',') {
          EndField();
          m_state = State::kFieldStart;
        } else if (IsLineBreak(c)) {
          EndField();
          EndRecord();
        } else if (c == '"') {
          return Fail("a quote inside a field that does not start with one (quote the field, and double its quotes)",
                      nLine);
        } else {
          m_nBlanks = IsBlank(c) ? m_nBlanks + 1 : 0;
          m_field += c;
        }
        break;
      case State::kQuoted:
        if (c == '"') {
          m_state = State::kAfterQuote;
        } else {
          m_field += c;
        }
        break;
      case State::kAfterQuote:
        if (c == '"' && m_nBlanks == 0) {
          m_field += '"';  // a doubled quote
          m_state = State::kQuoted;
        } else if (c == ',') {
          m_nBlanks = 0;
          EndField();
          m_state = State::kFieldStart;
        } else if (IsLineBreak(c)) {
          m_nBlanks = 0;
          EndField();
          EndRecord();
        } else if (IsBlank(c)) {
          ++m_nBlanks;  // not kept: nothing but a separator may follow
        } else {
          return Fail("text after the closing quote of a field (double a quote inside a quoted field)", nLine);
        }
        break;
    }
    if (m_state != State::kRowStart && ++m_nRecordBytes > m_nMaxRecordBytes) {
      return Fail("the record is longer than " + std::to_string(m_nMaxRecordBytes) + " bytes", m_record.nLine);
    }
  }
  return true;
}

bool CCsvParser::Finish() {
  if (!m_error.empty()) return false;
  switch (m_state) {
    case State::kRowStart:
      return true;
    case State::kQuoted:
      return Fail("a quoted field is not closed", m_record.nLine);
    case State::kAfterQuote:
      m_nBlanks = 0;
      break;
    default:
      break;
  }
  // Input ending in "a," still gets its empty second field here.
  EndField();
  EndRecord();
  return true;
}

CCsvParser::Record CCsvParser::Take() {
  Record record = std::move(m_records.front());
  m_records.pop_front();
  return record;
}

}  // namespace logdb_tool
