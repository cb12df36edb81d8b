// The CSV reader of add and import: RFC 4180 quoting, line breaks inside quoted fields, CRLF, and
// the errors a strict reader gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/input/CCsvParser.h"

namespace {

using logdb_tool::CCsvParser;

struct Parsed {
  std::vector<std::vector<std::string>> records;
  // Runs parallel to records: lines[i] is the line on which records[i] begins.
  std::vector<size_t> lines;
  std::string error;
  size_t nErrorLine = 0;
};

// Feeds the text line by line, as the entry reader does (each piece ends with its LF).
Parsed Parse(const std::string& text) {
  CCsvParser parser;
  Parsed out;
  size_t nLine = 0, nPos = 0;
  bool bOk = true;
  while (bOk && nPos < text.size()) {
    const size_t nEnd = text.find('\n', nPos);
    // A piece includes its LF, which the last one may lack: "a,b\n1,2" is fed as 4 bytes and then
    // 3.
    const size_t nLen = (nEnd == std::string::npos ? text.size() : nEnd + 1) - nPos;
    bOk = parser.Feed(text.data() + nPos, nLen, ++nLine);
    nPos += nLen;
  }
  // An unclosed quote can't be known until the input ends, so it takes Finish to report it. Finish
  // is skipped after a failed Feed, so the error read below is then Feed's own.
  if (bOk) bOk = parser.Finish();
  // Drained after an error too, so records the parser still holds end up in the result.
  while (parser.HasRecord()) {
    CCsvParser::Record r = parser.Take();
    out.records.push_back(r.fields);
    out.lines.push_back(r.nLine);
  }
  if (!bOk) {
    out.error = parser.Error();
    out.nErrorLine = parser.ErrorLine();
  }
  return out;
}

TEST(CsvParser, RecordsAndFields) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* szName;
    std::string text;
    Rows rows;
    std::vector<size_t> lines;
  };
  const Case cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"CRLF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"no line break at the end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"CR alone", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}, {1, 1}},
      {"empty fields", "a,,b,\n", {{"a", "", "b", ""}}, {1}},
      {"quoted comma and quotes", "\"a, b\",\"say \"\"hi\"\"\"\n", {{"a, b", "say \"hi\""}}, {1}},
      {"quoted LF", "x,\"two\nlines\"\nnext,1\n", {{"x", "two\nlines"}, {"next", "1"}}, {1, 3}},
      {"quoted CRLF kept", "x,\"two\r\nlines\"\r\n", {{"x", "two\r\nlines"}}, {1}},
      {"blank lines skipped", "a\n\n  \r\n\nb\n", {{"a"}, {"b"}}, {1, 5}},
      {"blanks around unquoted fields", "  a  ,\tb c\t\n", {{"a", "b c"}}, {1}},
      {"blanks around quotes", " \" a \" , \"b\"  \n", {{" a ", "b"}}, {1}},
      {"empty quoted field", "\"\",x\n", {{"", "x"}}, {1}},
      {"UTF-8 and bytes kept", "\xe5\xa4\xa7\xe5\x8e\x85,\x01\n", {{"\xe5\xa4\xa7\xe5\x8e\x85", "\x01"}}, {1}},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.text);
    EXPECT_EQ("", p.error) << c.szName;
    EXPECT_EQ(c.rows, p.records) << c.szName;
    EXPECT_EQ(c.lines, p.lines) << c.szName;
  }
}

TEST(CsvParser, StrictErrorsNameTheirLine) {
  struct Case {
    const char* szName;
    std::string text;
    const char* szError;
    size_t nLine;
  };
  const Case cases[] = {
      {"quote inside an unquoted field", "a,b\n1,x\"y\n", "a quote inside a field", 2},
      {"text after the closing quote", "a,b\n1,\"a\"b\n", "text after the closing quote", 2},
      {"blank, then a quote after the closing one", "a\n\"x\" \"y\"\n", "text after the closing quote", 2},
      {"quoted field never closed", "a,b\n1,2\n3,\"open\nstill open\n", "a quoted field is not closed", 3},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.text);
    // A substring search, so the parser's message may say more than the expected part.
    EXPECT_NE(std::string::npos, p.error.find(c.szError)) << c.szName << ": " << p.error;
    EXPECT_EQ(c.nLine, p.nErrorLine) << c.szName;
  }
}

}  // namespace
