#include "tools/input/CEntryReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "tools/common/ToolError.h"
#include "tools/input/CCsvParser.h"
#include "tools/store/LogEntryFields.h"

namespace logdb_tool {

namespace {

const size_t kReadBytes = 64 * 1024;

std::string TooLong(const char* szWhat) {
  return std::string(szWhat) + " is longer than 1 MiB (" + std::to_string(CEntryReader::kMaxEntryBytes) +
         " bytes): no entry is that long";
}

// nlohmann's parse error without its own "[json.exception...] parse error at line L, column C: ":
// the reader names the line of the input instead.
std::string JsonProblem(const nlohmann::json::parse_error& e) {
  const std::string what = e.what();
  const size_t nColumn = what.find(", column ");
  const size_t nColon = nColumn == std::string::npos ? std::string::npos : what.find(": ", nColumn);
  return nColon == std::string::npos ? what : what.substr(nColon + 2);
}

}  // namespace

// The CSV parser, and what the header said.
struct CEntryReader::CsvState {
  CCsvParser parser{CEntryReader::kMaxEntryBytes};
  bool bFinished = false;
  bool bHeaderDone = false;
  std::vector<std::string> header;
  std::vector<int> columns;  // the header's names as indices into FieldNames()
};

CEntryReader::CEntryReader(std::FILE* pFile, const std::string& format) : m_pFile(pFile) {
  // A byte-order mark, then blanks up to the first character that tells the format.
  m_buffer.resize(kReadBytes);
  int c = ReadByte();
  if (c == 0xEF) {
    const int c2 = ReadByte();
    const int c3 = ReadByte();
    if (c2 != 0xBB || c3 != 0xBF) throw UsageError("line 1: the input starts with bytes that are not UTF-8");
    c = ReadByte();
  }
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    // Counted here because ReadLine never sees these lines; later line numbers would be too low
    // otherwise.
    if (c == '\n') ++m_nLine;
    c = ReadByte();
  }
  // The character belongs to the first record, so it goes back for ReadLine.
  if (c != EOF) UnreadByte();

  // A named format is taken without looking at c. With auto, an input that is empty or all blanks
  // leaves c at EOF and counts as CSV.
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
    m_pCsv.reset(new CsvState);
  }
}

// Defined here, where CsvState is complete: unique_ptr needs the whole type to delete it.
CEntryReader::~CEntryReader() = default;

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

// Bytes are returned as unsigned values, so 0xFF comes back as 255 and not as a negative number
// like EOF. fread gives 0 both at the end and on a failure; ferror tells them apart.
int CEntryReader::ReadByte() {
  if (m_nBufferPos == m_nBufferEnd) {
    m_nBufferPos = 0;
    m_nBufferEnd = std::fread(m_buffer.data(), 1, m_buffer.size(), m_pFile);
    if (m_nBufferEnd == 0) {
      if (std::ferror(m_pFile))
        throw ToolError(kExitFailed, std::string("cannot read the input: ") + std::strerror(errno));
      return EOF;
    }
  }
  return static_cast<unsigned char>(m_buffer[m_nBufferPos++]);
}

// Valid once, directly after a ReadByte that returned a byte. Even a refill leaves the position at
// 1, so there is a byte to step back over.
void CEntryReader::UnreadByte() { --m_nBufferPos; }

bool CEntryReader::ReadLine(std::string* pLine) {
  pLine->clear();
  errno = 0;
  for (;;) {
    if (m_nBufferPos == m_nBufferEnd) {
      if (ReadByte() == EOF) break;
      UnreadByte();
    }
    const char* pStart = m_buffer.data() + m_nBufferPos;
    const size_t nAvailable = m_nBufferEnd - m_nBufferPos;
    const void* pBreak = std::memchr(pStart, '\n', nAvailable);
    const size_t nTake = pBreak ? static_cast<size_t>(static_cast<const char*>(pBreak) - pStart) + 1 : nAvailable;
    // Refused at the bound, before the rest of the line is held.
    if (pLine->size() + nTake - (pBreak ? 1 : 0) > kMaxEntryBytes) Fail(m_nLine + 1, TooLong("the line"));
    pLine->append(pStart, nTake);
    m_nBufferPos += nTake;
    if (pBreak) break;
  }
  if (pLine->empty()) return false;
  ++m_nLine;
  return true;
}

bool CEntryReader::FeedCsv() {
  // Straight from the read buffer, never a whole line: the parser holds one record at most and
  // refuses one past its bound.
  if (m_nBufferPos == m_nBufferEnd) {
    if (ReadByte() == EOF) return false;
    UnreadByte();
  }
  const char* pStart = m_buffer.data() + m_nBufferPos;
  const size_t nAvailable = m_nBufferEnd - m_nBufferPos;
  const void* pBreak = std::memchr(pStart, '\n', nAvailable);
  const size_t nTake = pBreak ? static_cast<size_t>(static_cast<const char*>(pBreak) - pStart) + 1 : nAvailable;
  if (!m_bLineOpen) {
    ++m_nLine;
    m_bLineOpen = true;
  }
  m_nBufferPos += nTake;
  if (!m_pCsv->parser.Feed(pStart, nTake, m_nLine)) Fail(m_pCsv->parser.ErrorLine(), m_pCsv->parser.Error());
  if (pBreak) m_bLineOpen = false;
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
    // Where in the input the parser stopped: the object's line plus the lines before it in the
    // object, and the column on that line.
    const size_t nPos = std::max<size_t>(1, std::min<size_t>(e.byte, text.size()));
    const size_t nLastBreak = nPos > 1 ? text.rfind('\n', nPos - 2) : std::string::npos;
    const size_t nBreaks =
        static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(nPos - 1), '\n'));
    const size_t nColumn = nLastBreak == std::string::npos ? nPos : nPos - nLastBreak - 1;
    Fail(nLine + nBreaks, "not JSON at column " + std::to_string(nColumn) + ": " + JsonProblem(e));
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
  // Byte by byte, so that an array written on one line is read in flat memory; a line is counted
  // from its first byte, its "\n" included.
  const int c = ReadByte();
  if (c == EOF) return EOF;
  if (!m_bLineOpen) {
    ++m_nLine;
    m_bLineOpen = true;
  }
  if (c == '\n') m_bLineOpen = false;
  return c;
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
    if (text.size() >= kMaxEntryBytes) Fail(nStart, TooLong("the object"));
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
  CsvState& csv = *m_pCsv;
  for (;;) {
    while (!csv.parser.HasRecord() && !csv.bFinished) {
      if (!FeedCsv()) {
        csv.bFinished = true;
        if (!csv.parser.Finish()) Fail(csv.parser.ErrorLine(), csv.parser.Error());
      }
    }
    if (!csv.parser.HasRecord()) return false;
    const CCsvParser::Record record = csv.parser.Take();
    const size_t nLine = record.nLine;
    const std::vector<std::string>& fields = record.fields;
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
