// A progress bar on standard error, drawn only when it is a terminal.
#ifndef LOGDB_TOOLS_OUTPUT_CPROGRESSBAR_H
#define LOGDB_TOOLS_OUTPUT_CPROGRESSBAR_H

#include <chrono>
#include <string>

namespace logdb_tool {

class CProgressBar {
 public:
  // bWanted false (or standard error not a terminal) draws nothing. bBytes shows the counts as
  // megabytes.
  CProgressBar(long long nTotal, std::string label, bool bWanted = true, bool bBytes = false);
  ~CProgressBar();
  // Redraws at most ten times a second, and always at the end.
  void Update(long long nDone);
  void Finish();

 private:
  long long m_nTotal;
  std::string m_label;
  bool m_bEnabled;
  bool m_bBytes;
  bool m_bFinished = false;
  bool m_bDrawn = false;
  std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_OUTPUT_CPROGRESSBAR_H
