#include "tools/output/CRowWriter.h"

#include <algorithm>

#include "tools/common/ToolError.h"
#include "tools/store/LogEntryFields.h"
#include "tools/text/ToolText.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

namespace {

const char* const kAlarmColour = "\x1b[31m";   // alarm log
const char* const kSystemColour = "\x1b[36m";  // system log

// The text of a code for the table: the row's own, else the dictionary's, else the number.
std::string Shown(const std::string& text, Dict dict, int64_t nCode) {
  if (!text.empty()) return text;
  // CodeText takes an int; a wider code cut down to fit could pick up the text of a different
  // code, so it is shown as a number instead.
  if (nCode >= INT32_MIN && nCode <= INT32_MAX) {
    const std::string known = CodeText(dict, static_cast<int>(nCode));
    if (!known.empty()) return known;
  }
  return std::to_string(nCode);
}

// The row's fields in the order of FieldNames(), the order every export and input format uses:
// text(value) for a text, number(value) for a number.
// bIsoTime: time_text with its offset from UTC (JSON), else as the table shows it (CSV).
template <class Text, class Number>
void EachField(const LogRow& r, Text& text, Number& number, bool bIsoTime) {
  // These fifteen calls must stay in step with FieldNames(): the CSV header and the JSON keys are
  // matched to the values by position alone, so a call moved or added here would put values under
  // the wrong names.
  number(r.nID);
  number(r.nOperTime);
  text(bIsoTime ? FormatTimeIso(r.nOperTime) : FormatTime(r.nOperTime));
  text(r.user);
  number(r.nLogType);
  text(r.logType);
  number(r.nDecrInfo);
  text(r.decrInfo);
  text(r.devId);
  text(r.devName);
  number(r.nDevType);
  text(r.devType);
  text(r.chnlId);
  text(r.chnlName);
  text(r.note);
}

}  // namespace

RowFormat ParseRowFormat(const std::string& name) {
  if (name == "table") return RowFormat::kTable;
  // Both names give the same output, since kJson already writes one object per line.
  if (name == "json" || name == "jsonl") return RowFormat::kJson;
  if (name == "json-pretty") return RowFormat::kJsonPretty;
  if (name == "csv") return RowFormat::kCsv;
  if (name == "cat") return RowFormat::kCat;
  throw UsageError("unknown format '" + name + "' (table, json, json-pretty, csv or cat)");
}

CRowWriter::CRowWriter(RowFormat format, COutput& out, bool bFull, bool bStreaming, bool bSpreadsheetCsv,
                       bool bSite)
    : m_format(format),
      m_szCsvLineEnd(bSpreadsheetCsv ? "\r\n" : "\n"),
      m_out(out),
      m_bEscape(out.IsTerminal()),
      m_bSite(bSite) {
  if (format == RowFormat::kTable) {
    // Each text column is bounded by its field's width in the record; the note gives way first on a
    // narrow terminal, then device and channel, then user and type, never the event.
    std::vector<TableColumn> columns = {{"ID", true, true, 0, 0, 0},  {"TIME", true, false, 19, 0, 0},
                                        {"USER", false, false, 0, 1, 64}, {"TYPE", false, false, 0, 1, 64},
                                        {"EVENT", false, false, 0, 0, 64}, {"DEVICE", false, false, 0, 2, 256},
                                        {"CHANNEL", false, false, 0, 2, 256}, {"NOTE", false, false, 0, 3, 256}};
    if (bStreaming) {
      const size_t kRoomy[] = {6, 19, 10, 11, 14, 18, 12, 20};
      for (size_t i = 0; i < columns.size(); ++i) columns[i].nMin = kRoomy[i];
    }
    // The workstation gives way with the user: a site's question is mostly which one it was.
    if (bSite)
      columns.insert(columns.begin() + 2,
                     TableColumn{"WORKSTATION", false, false, bStreaming ? size_t(12) : size_t(0), 1, 255});
    m_bStreaming = bStreaming;
    m_pTable.reset(new CTablePrinter(std::move(columns), out.Width(), bFull, out));
  } else if (format == RowFormat::kCsv) {
    m_line = bSpreadsheetCsv ? "\xEF\xBB\xBF" : "";
    const auto& names = FieldNames();
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) m_line += ',';
      m_line += names[i];
    }
    if (bSite) m_line += ",workstation,store";
    m_line += m_szCsvLineEnd;
    m_out.Write(m_line);
  } else if (format == RowFormat::kJsonPretty) {
    m_out.Write("[");
  }
}

CRowWriter::~CRowWriter() = default;

void CRowWriter::SetIdRange(int64_t nMinId, int64_t nMaxId) {
  if (!m_pTable) return;
  // Both ends are measured because a minus sign can make the smaller id the longer text. Ids 98 to
  // 1204 need 4 columns, or 5 when streaming.
  size_t nWidth = std::max(std::to_string(nMinId).size(), std::to_string(nMaxId).size());
  if (m_bStreaming) ++nWidth;  // room for the ids still to come
  m_pTable->SetMinWidth(0, nWidth);
}

void CRowWriter::Add(const LogRow& r) {
  switch (m_format) {
    case RowFormat::kTable: {
      std::vector<std::string> cells = {std::to_string(r.nID),
                                        FormatTime(r.nOperTime),
                                        r.user,
                                        Shown(r.logType, Dict::kLogType, r.nLogType),
                                        Shown(r.decrInfo, Dict::kEvent, r.nDecrInfo),
                                        r.devName.empty() ? r.devId : r.devName,
                                        r.chnlName.empty() ? r.chnlId : r.chnlName,
                                        r.note};
      if (m_bSite) cells.insert(cells.begin() + 2, r.workstation);
      const char* szColour = nullptr;
      if (m_out.Colour()) szColour = r.nLogType == 3 ? kAlarmColour : r.nLogType == 1 ? kSystemColour : nullptr;
      m_pTable->AddRow(cells, szColour);
      return;
    }
    case RowFormat::kCat:
      m_line = m_bEscape ? Printable(r.note) : r.note;
      m_line += '\n';
      m_out.Write(m_line);
      return;
    case RowFormat::kCsv: {
      m_line.clear();
      auto text = [&](const std::string& s) {
        AppendCsvField(m_line, m_bEscape ? Printable(s) : s);
        m_line += ',';
      };
      auto number = [&](int64_t n) {
        m_line += std::to_string(n);
        m_line += ',';
      };
      EachField(r, text, number, false);
      if (m_bSite) {
        text(r.workstation);
        text(r.store);
      }
      m_line.pop_back();  // the last field's comma
      m_line += m_szCsvLineEnd;
      m_out.Write(m_line);
      return;
    }
    case RowFormat::kJson:
    case RowFormat::kJsonPretty: {
      const bool bPretty = m_format == RowFormat::kJsonPretty;
      const auto& names = FieldNames();
      size_t nField = 0;
      m_line.clear();
      if (bPretty)
        m_line += m_bFirst ? "\n  {" : ",\n  {";
      else
        m_line += '{';
      auto key = [&]() {
        if (nField) m_line += ',';
        if (bPretty) m_line += "\n    ";
        m_line += '"';
        m_line += names[nField++];
        m_line += bPretty ? "\": " : "\":";
      };
      auto text = [&](const std::string& s) {
        key();
        AppendJsonString(m_line, s);
      };
      auto number = [&](int64_t n) {
        key();
        m_line += std::to_string(n);
      };
      EachField(r, text, number, true);
      if (m_bSite) {
        for (const char* szName : {"workstation", "store"}) {
          m_line += ',';
          if (bPretty) m_line += "\n    ";
          m_line += '"';
          m_line += szName;
          m_line += bPretty ? "\": " : "\":";
          AppendJsonString(m_line, szName[0] == 'w' ? r.workstation : r.store);
        }
      }
      m_line += bPretty ? "\n  }" : "}\n";
      m_bFirst = false;
      m_out.Write(m_line);
      return;
    }
  }
}

void CRowWriter::Flush() {
  // The table goes first, so that rows it still holds reach m_out before that is written.
  if (m_pTable) m_pTable->Flush();
  m_out.Flush();
}

void CRowWriter::Finish(bool bHeaderAlone) {
  if (m_bFinished) return;
  m_bFinished = true;
  if (m_pTable) m_pTable->Finish(bHeaderAlone);
  // Without rows this gives "[]" on one line; otherwise the bracket goes on a line of its own
  // after the last object. The text may stay in the buffer of m_out until that is flushed.
  if (m_format == RowFormat::kJsonPretty) m_out.Write(m_bFirst ? "]\n" : "\n]\n");
}

}  // namespace logdb_tool
