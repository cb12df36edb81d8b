/*
 * Turns the text of an import into log entries, from JSON Lines or from CSV whose header names the
 * fields. Both readers pass each record's names and values to a fresh EntryBuilder and put the
 * line number in front of the ToolError it raises. JSON is taken line by line, while CSV goes
 * through libcsv, whose callbacks fill a shared CsvState with fields and then records. A bad
 * record ends in an exception, so the caller gets either the whole list or nothing.
 */
#include "EntryReader.h"

#include <csv.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "LogEntryFields.h"
#include "ToolError.h"

namespace logdb_tool {

namespace {

std::string AtLine(size_t nLine, const std::string& message) { return "line " + std::to_string(nLine) + ": " + message; }

std::vector<Movrel::ClientLogInfo> ReadJsonLines(const std::string& text) {
  std::vector<Movrel::ClientLogInfo> entries;
  std::istringstream in(text);
  std::string line;
  size_t nLine = 0;
  while (std::getline(in, line)) {
    ++nLine;
    // Lines are counted before this check, so that skipped blank ones still keep the numbers in
    // later messages right.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(line);
    } catch (const nlohmann::json::parse_error& e) {
      throw UsageError(AtLine(nLine, std::string("not JSON: ") + e.what()));
    }
    if (!j.is_object()) throw UsageError(AtLine(nLine, "not a JSON object"));
    try {
      EntryBuilder builder;
      for (auto it = j.begin(); it != j.end(); ++it) builder.Set(it.key(), it.value());
      entries.push_back(builder.Build());
    } catch (const ToolError& e) {
      throw UsageError(AtLine(nLine, e.what()));
    }
  }
  return entries;
}

// Collects libcsv's fields and records, noting the line each record starts on.
struct CsvState {
  std::vector<std::string> header;
  std::vector<std::string> fields;
  std::vector<Movrel::ClientLogInfo> entries;
  size_t nLine = 1;         // physical line being fed
  size_t nRecordLine = 1;   // line the current record started on
  bool bHeaderDone = false;
  // Filled in instead of throwing, because the exception would have to pass through libcsv's C
  // code; ReadCsv throws it once the parser has returned.
  std::string error;

  static void OnField(void* pData, size_t nLen, void* pState) {
    auto* s = static_cast<CsvState*>(pState);
    s->fields.emplace_back(static_cast<const char*>(pData), nLen);
  }
  static void OnRecord(int, void* pState) {
    auto* s = static_cast<CsvState*>(pState);
    if (s->error.empty()) s->Record();
    s->fields.clear();
    s->nRecordLine = s->nLine + 1;
  }
  void Record() {
    if (!bHeaderDone) {
      header = fields;
      bHeaderDone = true;
      for (const auto& name : header) {
        if (std::find(FieldNames().begin(), FieldNames().end(), name) == FieldNames().end()) {
          error = AtLine(nRecordLine, "unknown column '" + name + "'");
        }
      }
      return;
    }
    if (fields.size() != header.size()) {
      error = AtLine(nRecordLine, std::to_string(fields.size()) + " fields where the header has " +
                                      std::to_string(header.size()));
      return;
    }
    try {
      EntryBuilder builder;
      for (size_t i = 0; i < fields.size(); ++i) builder.Set(header[i], fields[i]);
      entries.push_back(builder.Build());
    } catch (const ToolError& e) {
      error = AtLine(nRecordLine, e.what());
    }
  }
};

std::vector<Movrel::ClientLogInfo> ReadCsv(const std::string& text) {
  csv_parser parser;
  // Strict mode rejects stray quotes inside a quoted field, and CSV_STRICT_FINI a quoted field
  // still open at the end of the text.
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    throw ToolError(kExitFailed, "cannot set up the CSV parser");
  }
  std::unique_ptr<csv_parser, void (*)(csv_parser*)> guard(&parser, [](csv_parser* p) { csv_free(p); });
  CsvState state;
  // Fed a line at a time, so that errors name the line they are on.
  size_t nPos = 0;
  while (nPos < text.size() && state.error.empty()) {
    size_t nEnd = text.find('\n', nPos);
    // The newline stays with its chunk: "a,b\n1,2" is fed as 4 and then 3 bytes.
    nEnd = nEnd == std::string::npos ? text.size() : nEnd + 1;
    if (csv_parse(&parser, text.data() + nPos, nEnd - nPos, &CsvState::OnField, &CsvState::OnRecord, &state) !=
        nEnd - nPos) {
      throw UsageError(AtLine(state.nLine, std::string("bad CSV: ") + csv_strerror(csv_error(&parser))));
    }
    nPos = nEnd;
    ++state.nLine;
  }
  // The last record of a text without a final newline is delivered from here, so state.error has
  // to be looked at again afterwards.
  if (state.error.empty() && csv_fini(&parser, &CsvState::OnField, &CsvState::OnRecord, &state) != 0) {
    throw UsageError(AtLine(state.nRecordLine, std::string("bad CSV: ") + csv_strerror(csv_error(&parser))));
  }
  if (!state.error.empty()) throw UsageError(state.error);
  return std::move(state.entries);
}

}  // namespace

std::vector<Movrel::ClientLogInfo> ReadEntries(const std::string& text, const std::string& format) {
  std::string chosen = format;
  if (chosen == "auto") {
    // Empty text falls to CSV, and ReadCsv returns an empty list for it.
    const size_t nFirst = text.find_first_not_of(" \t\r\n");
    chosen = nFirst != std::string::npos && text[nFirst] == '{' ? "jsonl" : "csv";
  }
  if (chosen == "jsonl") return ReadJsonLines(text);
  if (chosen == "csv") return ReadCsv(text);
  throw UsageError("unknown input format '" + format + "'");
}

}  // namespace logdb_tool
