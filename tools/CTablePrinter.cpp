/*
 * Collects rows of text and writes them as left-aligned columns under a header and a rule of
 * dashes. Cells are stripped of control characters and shortened as they are added, so printing
 * has only to measure and pad them. Widths are counted in UTF-8 characters, not bytes, and are
 * worked out afresh on every print.
 */
#include "CTablePrinter.h"

#include <algorithm>

namespace logdb_tool {

namespace {

// Characters of a UTF-8 text: bytes that do not continue a sequence.
size_t Width(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Fit(const std::string& s, size_t nMax) {
  if (Width(s) <= nMax) return s;
  std::string out;
  size_t nChars = 0;
  for (char c : s) {
    // The break falls on a lead byte, so no UTF-8 sequence is split. With nMax 40, 37 characters
    // and the dots remain; the constructor's minimum of 4 keeps the subtraction from wrapping.
    if ((c & 0xC0) != 0x80 && ++nChars > nMax - 3) break;
    out += c;
  }
  return out + "...";
}

// Control characters would break the table's lines.
std::string Printable(std::string s) {
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return s;
}

}  // namespace

CTablePrinter::CTablePrinter(std::vector<std::string> headers, size_t nMaxWidth)
    : m_headers(std::move(headers)), m_nMaxWidth(std::max<size_t>(nMaxWidth, 4)) {}

void CTablePrinter::AddRow(std::vector<std::string> cells) {
  cells.resize(m_headers.size());
  for (auto& c : cells) c = Fit(Printable(c), m_nMaxWidth);
  m_rows.push_back(std::move(cells));
}

void CTablePrinter::Print(std::FILE* pOut) const {
  std::vector<size_t> widths(m_headers.size());
  for (size_t i = 0; i < m_headers.size(); ++i) widths[i] = Width(m_headers[i]);
  for (const auto& row : m_rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  auto printRow = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    // On a blank line the search gives npos, and npos + 1 is 0, so everything is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    std::fprintf(pOut, "%s\n", line.c_str());
  };
  printRow(m_headers);
  std::vector<std::string> rule;
  for (size_t w : widths) rule.emplace_back(w, '-');
  printRow(rule);
  for (const auto& row : m_rows) printRow(row);
}

}  // namespace logdb_tool
