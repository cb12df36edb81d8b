#include "input/CEntryReader.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "common/ToolError.h"
#include "input/LogEntryFields.h"

namespace logdb_tool {

// libcsv's parser with the records it has completed, each with the line it started on.
struct CEntryReader::CsvParser {
  csv_parser parser;
  bool bInit = false;
  bool bFinished = false;
  bool bHeaderDone = false;
  std::vector<std::string> header;
  std::vector<int> columns;  // the header's names as indices into FieldNames()
  std::vector<std::string> fields;
  std::deque<std::pair<size_t, std::vector<std::string>>> records;
  size_t nLine = 0;        // the line being fed
  size_t nRecordLine = 0;  // the line the record being parsed started on
  bool bInRecord = false;

  CsvParser() { bInit = csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) == 0; }
  ~CsvParser() {
    if (bInit) csv_free(&parser);
  }
  static void OnField(void* pData, size_t nLen, void* pState) {
    auto* s = static_cast<CsvParser*>(pState);
    if (!s->bInRecord) s->nRecordLine = s->nLine;
    s->bInRecord = true;
    s->fields.emplace_back(static_cast<const char*>(pData), nLen);
  }
  static void OnRecord(int, void* pState) {
    auto* s = static_cast<CsvParser*>(pState);
    if (!s->bInRecord) s->nRecordLine = s->nLine;
    s->records.emplace_back(s->nRecordLine, std::move(s->fields));
    s->fields.clear();
    s->bInRecord = false;
  }
};

CEntryReader::CEntryReader(std::FILE* pFile, const std::string& format) : m_pFile(pFile) {
  // A byte-order mark, then blanks up to the first character that tells the format.
  int c = std::fgetc(m_pFile);
  if (c == 0xEF) {
    const int c2 = std::fgetc(m_pFile);
    const int c3 = std::fgetc(m_pFile);
    if (c2 != 0xBB || c3 != 0xBF) throw UsageError("line 1: the input starts with bytes that are not UTF-8");
    c = std::fgetc(m_pFile);
  }
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    if (c == '\n') ++m_nLine;
    c = std::fgetc(m_pFile);
  }
  if (c != EOF) std::ungetc(c, m_pFile);
  if (std::ferror(m_pFile)) throw ToolError(kExitFailed, std::string("cannot read the input: ") + std::strerror(errno));

  if (format == "jsonl")
    m_format = Format::kJsonLines;
  else if (format == "json")
    m_format = Format::kJsonArray;
  else if (format == "csv")
    m_format = Format::kCsv;
  else if (format == "auto")
    m_format = c == '{' ? Format::kJsonLines : c == '[' ? Format::kJsonArray : Format::kCsv;
  else
    throw UsageError("unknown input format '" + format + "' (auto, jsonl, json or csv)");
  if (m_format == Format::kCsv) {
    m_pCsv.reset(new CsvParser);
    if (!m_pCsv->bInit) throw ToolError(kExitFailed, "cannot set up the CSV parser");
  }
}

CEntryReader::~CEntryReader() { std::free(m_pLineBuf); }

const char* CEntryReader::FormatName() const {
  switch (m_format) {
    case Format::kJsonLines:
      return "JSON Lines";
    case Format::kJsonArray:
      return "JSON array";
    default:
      return "CSV";
  }
}

void CEntryReader::Fail(size_t nLine, const std::string& message) const {
  throw UsageError(std::string(FormatName()) + " line " + std::to_string(nLine) + ": " + message);
}

bool CEntryReader::ReadLine(std::string* pLine) {
  errno = 0;
  const ssize_t nRead = getline(&m_pLineBuf, &m_nLineBuf, m_pFile);
  if (nRead < 0) {
    if (std::ferror(m_pFile))
      throw ToolError(kExitFailed, std::string("cannot read the input: ") + std::strerror(errno));
    return false;
  }
  ++m_nLine;
  pLine->assign(m_pLineBuf, static_cast<size_t>(nRead));
  return true;
}

bool CEntryReader::Next(Movrel::ClientLogInfo* pInfo) {
  switch (m_format) {
    case Format::kJsonLines:
      return NextJsonLine(pInfo);
    case Format::kJsonArray:
      return NextJsonArray(pInfo);
    default:
      return NextCsv(pInfo);
  }
}

void CEntryReader::FromJson(const std::string& text, size_t nLine, Movrel::ClientLogInfo* pInfo) {
  std::set<std::string> keys;
  std::string duplicate;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text, [&](int nDepth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      if (event == nlohmann::json::parse_event_t::key && nDepth == 1 &&
          !keys.insert(parsed.get<std::string>()).second && duplicate.empty()) {
        duplicate = parsed.get<std::string>();
      }
      return true;
    });
  } catch (const nlohmann::json::parse_error& e) {
    Fail(nLine, std::string("not JSON: ") + e.what());
  }
  if (!j.is_object()) {
    Fail(nLine, m_format == Format::kJsonLines && j.is_array()
                    ? "a JSON array where an object was expected (read it with --input-format json)"
                    : "not a JSON object");
  }
  if (!duplicate.empty()) Fail(nLine, "field '" + duplicate + "' appears twice");
  try {
    EntryBuilder builder;
    for (auto it = j.begin(); it != j.end(); ++it) builder.Set(it.key(), it.value());
    builder.Build(pInfo);
  } catch (const ToolError& e) {
    Fail(nLine, e.what());
  }
}

bool CEntryReader::NextJsonLine(Movrel::ClientLogInfo* pInfo) {
  std::string line;
  while (ReadLine(&line)) {
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    m_nEntryLine = m_nLine;
    FromJson(line, m_nLine, pInfo);
    return true;
  }
  return false;
}

int CEntryReader::NextChar() {
  while (m_nCurPos >= m_cur.size()) {
    if (!ReadLine(&m_cur)) return EOF;
    m_nCurPos = 0;
  }
  return static_cast<unsigned char>(m_cur[m_nCurPos++]);
}

int CEntryReader::NextNonBlank() {
  int c = NextChar();
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = NextChar();
  return c;
}

bool CEntryReader::NextJsonArray(Movrel::ClientLogInfo* pInfo) {
  const int kArrayEnd = -2;  // the closing ']' was read
  if (m_bArrayClosed) return false;
  int c = NextNonBlank();
  if (!m_bArrayOpen) {
    if (c != '[') Fail(m_nLine, "the input does not start with '['");
    m_bArrayOpen = true;
    c = NextNonBlank();
  }
  if (c == ']' && !m_bArrayNeedComma) c = kArrayEnd;  // an empty array
  if (m_bArrayNeedComma) {
    if (c == ']')
      c = kArrayEnd;
    else if (c != ',')
      Fail(m_nLine, c == EOF ? "the array is not closed with ']'" : "expected ',' or ']' after an object");
    else
      c = NextNonBlank();
  }
  if (c == kArrayEnd) {
    m_bArrayClosed = true;
    if (NextNonBlank() != EOF) Fail(m_nLine, "text after the end of the array");
    return false;
  }
  if (c != '{') Fail(m_nLine, c == EOF ? "the array is not closed with ']'" : "expected an object");

  // The object's text: braces counted outside strings.
  const size_t nStart = m_nLine;
  std::string text(1, '{');
  int nDepth = 1;
  bool bInString = false, bEscape = false;
  while (nDepth > 0) {
    c = NextChar();
    if (c == EOF) Fail(nStart, "the input ends inside an object");
    text += static_cast<char>(c);
    if (bInString) {
      if (bEscape)
        bEscape = false;
      else if (c == '\\')
        bEscape = true;
      else if (c == '"')
        bInString = false;
    } else if (c == '"') {
      bInString = true;
    } else if (c == '{' || c == '[') {
      ++nDepth;
    } else if (c == '}' || c == ']') {
      --nDepth;
    }
  }
  m_bArrayNeedComma = true;
  m_nEntryLine = nStart;
  FromJson(text, nStart, pInfo);
  return true;
}

bool CEntryReader::NextCsv(Movrel::ClientLogInfo* pInfo) {
  CsvParser& csv = *m_pCsv;
  for (;;) {
    while (csv.records.empty() && !csv.bFinished) {
      std::string line;
      if (ReadLine(&line)) {
        csv.nLine = m_nLine;
        if (csv_parse(&csv.parser, line.data(), line.size(), &CsvParser::OnField, &CsvParser::OnRecord, &csv) !=
            line.size()) {
          Fail(m_nLine, std::string(csv_strerror(csv_error(&csv.parser))));
        }
      } else {
        csv.bFinished = true;
        if (csv_fini(&csv.parser, &CsvParser::OnField, &CsvParser::OnRecord, &csv) != 0) {
          Fail(csv.bInRecord ? csv.nRecordLine : m_nLine, std::string(csv_strerror(csv_error(&csv.parser))));
        }
      }
    }
    if (csv.records.empty()) return false;
    std::pair<size_t, std::vector<std::string>> record = std::move(csv.records.front());
    csv.records.pop_front();
    const size_t nLine = record.first;
    const std::vector<std::string>& fields = record.second;
    if (!csv.bHeaderDone) {
      csv.bHeaderDone = true;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (std::find(FieldNames().begin(), FieldNames().end(), fields[i]) == FieldNames().end()) {
          Fail(nLine, "unknown column '" + fields[i] + "'");
        }
        if (std::find(fields.begin(), fields.begin() + static_cast<long>(i), fields[i]) !=
            fields.begin() + static_cast<long>(i)) {
          Fail(nLine, "column '" + fields[i] + "' appears twice");
        }
      }
      csv.header = fields;
      for (const auto& name : fields) csv.columns.push_back(FieldIndex(name));
      continue;
    }
    if (fields.size() != csv.header.size()) {
      Fail(nLine, std::to_string(fields.size()) + " fields where the header has " + std::to_string(csv.header.size()));
    }
    try {
      EntryBuilder builder;
      for (size_t i = 0; i < fields.size(); ++i) builder.Set(csv.columns[i], fields[i]);
      m_nEntryLine = nLine;
      builder.Build(pInfo);
      return true;
    } catch (const ToolError& e) {
      Fail(nLine, e.what());
    }
  }
}

}  // namespace logdb_tool
