#include "tools/output/CProgressBar.h"

#include <cstdio>

#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

// A total of zero or less becomes 1, so Update never divides by zero.
CProgressBar::CProgressBar(long long nTotal, std::string label, bool bWanted, bool bBytes)
    : m_nTotal(nTotal > 0 ? nTotal : 1),
      m_label(std::move(label)),
      m_bEnabled(bWanted && CToolPlatform::IsTerminal(CToolPlatform::Stream::kStderr)),
      m_bBytes(bBytes) {}

CProgressBar::~CProgressBar() { Finish(); }

void CProgressBar::Update(long long nDone) {
  if (!m_bEnabled || m_bFinished) return;
  const auto now = std::chrono::steady_clock::now();
  if (nDone < m_nTotal && now - m_lastDraw < std::chrono::milliseconds(100)) return;
  m_lastDraw = now;
  m_bDrawn = true;
  // Capped, since a count past the total would make the length of the unfilled part negative.
  if (nDone > m_nTotal) nDone = m_nTotal;
  const int kWidth = 30;
  // Rounds down: 50 of 200 gives 7 marks, 23 dashes and 25%.
  const int nFilled = static_cast<int>(nDone * kWidth / m_nTotal);
  std::string bar(static_cast<size_t>(nFilled), '#');
  bar.append(static_cast<size_t>(kWidth - nFilled), '-');
  if (m_bBytes) {
    std::fprintf(stderr, "\r%s [%s] %3lld%%  %.1f/%.1f MB", m_label.c_str(), bar.c_str(), nDone * 100 / m_nTotal,
                 nDone / 1e6, m_nTotal / 1e6);
  } else {
    std::fprintf(stderr, "\r%s [%s] %3lld%%  %lld/%lld", m_label.c_str(), bar.c_str(), nDone * 100 / m_nTotal, nDone,
                 m_nTotal);
  }
  std::fflush(stderr);
}

void CProgressBar::Finish() {
  if (!m_bEnabled || m_bFinished) return;
  m_bFinished = true;
  if (m_bDrawn) std::fprintf(stderr, "\n");
}

}  // namespace logdb_tool
