#include "tools/output/CTablePrinter.h"

#include <algorithm>

#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// Rows that decide the columns' widths before the first line goes out.
const size_t kSampleRows = 100;
const size_t kGap = 2;
// A column narrowed to fit keeps at least this many columns (or its header's width, if less).
const size_t kMinColumn = 6;
// The column that gives way first (the note) is narrowed down to this before the next ones start,
// and those (device and channel names) down to kSecondFloor before the first goes further.
const size_t kFirstFloor = 20;
const size_t kSecondFloor = 12;

}  // namespace

CTablePrinter::CTablePrinter(std::vector<TableColumn> columns, size_t nWidth, bool bFull, COutput& out)
    : m_columns(std::move(columns)), m_nWidth(nWidth), m_bFull(bFull), m_out(out) {}

CTablePrinter::~CTablePrinter() = default;

void CTablePrinter::AddRow(const std::vector<std::string>& cells, const char* szColour) {
  std::vector<std::string> shown(m_columns.size());
  for (size_t i = 0; i < shown.size() && i < cells.size(); ++i) {
    shown[i] = Printable(cells[i]);
    if (!m_bFull && m_columns[i].nMax > 0) shown[i] = FitWidth(shown[i], m_columns[i].nMax);
  }
  if (!m_bLaidOut) {
    m_sample.push_back({std::move(shown), szColour});
    if (m_sample.size() >= kSampleRows) Layout();
    return;
  }
  PrintRow(shown, szColour);
}

void CTablePrinter::Layout() {
  m_bLaidOut = true;
  const size_t n = m_columns.size();
  m_widths.assign(n, 0);
  for (size_t i = 0; i < n; ++i) m_widths[i] = std::max(DisplayWidth(m_columns[i].header), m_columns[i].nMin);
  for (const Row& r : m_sample) {
    for (size_t i = 0; i < n; ++i) m_widths[i] = std::max(m_widths[i], DisplayWidth(r.cells[i]));
  }
  for (size_t i = 0; i < n; ++i) {
    if (!m_bFull && m_columns[i].nMax > 0) {
      m_widths[i] = std::min(m_widths[i], std::max(m_columns[i].nMax, m_columns[i].nMin));
    }
  }
  if (!m_bFull && m_nWidth > 0 && n > 0) {
    size_t nTotal = kGap * (n - 1);
    for (size_t w : m_widths) nTotal += w;
    int nTop = 0;
    for (const TableColumn& c : m_columns) nTop = std::max(nTop, c.bFixed ? 0 : c.nGiveWay);
    // The first to give way down to a readable width, then the next ones, then the first further,
    // then each level down to kMinColumn; on a very narrow terminal, to a column each. The fixed
    // columns (id, time) keep their width, and the last one to give way (the event) keeps it while
    // any other column can still give.
    if (nTop >= 2) {
      Narrow(nTop, kFirstFloor, &nTotal);
      Narrow(nTop - 1, kSecondFloor, &nTotal);
    }
    for (int nLevel = nTop; nLevel >= 1; --nLevel) Narrow(nLevel, kMinColumn, &nTotal);
    for (int nLevel = nTop; nLevel >= 1; --nLevel) Narrow(nLevel, 1, &nTotal);
    // Only when every other column is down to one does the event give way: the table fits.
    Narrow(0, kMinColumn, &nTotal);
    Narrow(0, 1, &nTotal);
  }
  std::vector<std::string> headers;
  std::vector<std::string> rule;
  for (size_t i = 0; i < n; ++i) {
    headers.push_back(m_columns[i].header);
    rule.emplace_back(m_widths[i], '-');
  }
  PrintRow(headers, nullptr);
  PrintRow(rule, nullptr);
  for (const Row& r : m_sample) PrintRow(r.cells, r.szColour);
  m_sample.clear();
  m_sample.shrink_to_fit();
  m_out.Flush();  // the first screen goes out at once, whatever follows
}

void CTablePrinter::Narrow(int nLevel, size_t nFloor, size_t* pTotal) {
  const size_t n = m_columns.size();
  while (*pTotal > m_nWidth) {
    size_t nBest = n;
    for (size_t i = 0; i < n; ++i) {
      if (m_columns[i].bFixed || m_columns[i].nGiveWay != nLevel) continue;
      // At the readable width a column whose header is narrower may go down to its header.
      const size_t nColumnFloor =
          nFloor == kMinColumn ? std::min(kMinColumn, std::max<size_t>(DisplayWidth(m_columns[i].header), 1)) : nFloor;
      if (m_widths[i] <= nColumnFloor) continue;
      if (nBest == n || m_widths[i] > m_widths[nBest]) nBest = i;
    }
    if (nBest == n) return;
    --m_widths[nBest];
    --*pTotal;
  }
}

void CTablePrinter::PrintRow(const std::vector<std::string>& cells, const char* szColour) {
  m_line.clear();
  if (szColour) m_line += szColour;
  const size_t n = m_columns.size();
  size_t nPending = 0;  // blanks owed before the next cell; trailing ones are never written
  for (size_t i = 0; i < n; ++i) {
    // Without a width to keep, a later, wider cell overflows its column rather than lose its end.
    const std::string cell = m_bFull || m_nWidth == 0 ? cells[i] : FitWidth(cells[i], m_widths[i]);
    const size_t nCell = DisplayWidth(cell);
    const size_t nPad = m_widths[i] > nCell ? m_widths[i] - nCell : 0;
    if (!cell.empty()) {
      m_line.append(nPending + (m_columns[i].bRight ? nPad : 0), ' ');
      nPending = 0;
      m_line += cell;
    } else {
      nPending += m_columns[i].bRight ? nPad : 0;
    }
    nPending += (m_columns[i].bRight ? 0 : nPad) + (i + 1 < n ? kGap : 0);
  }
  if (szColour) m_line += "\x1b[0m";
  m_line += '\n';
  m_out.Write(m_line);
}

void CTablePrinter::Flush() {
  if (!m_bLaidOut) Layout();
}

void CTablePrinter::Finish(bool bHeaderAlone) {
  if (m_bFinished) return;
  m_bFinished = true;
  if (!m_bLaidOut && m_sample.empty()) {
    // Nothing selected: said so, as journalctl says it, rather than a header over no rows.
    if (bHeaderAlone) m_out.Write("-- No entries --\n");
    return;
  }
  if (!m_bLaidOut) Layout();
}

}  // namespace logdb_tool
