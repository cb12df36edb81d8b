#ifndef LOGDB_TOOLS_STORE_CPRINTLOGCAPTURE_H
#define LOGDB_TOOLS_STORE_CPRINTLOGCAPTURE_H

#include <string>

namespace vorn {
struct VPrintLogRecord;
}

namespace logdb_tool {

// Takes the print log's lines while it lives and keeps the last one's message, without the table
// layer's "sqlite3_exec ERROR error msg = " before SQLite's own text: the reason of a refusal, for
// the tool's own message. One at a time, one thread.
class CPrintLogCapture {
 public:
  CPrintLogCapture();
  ~CPrintLogCapture();
  CPrintLogCapture(const CPrintLogCapture&) = delete;
  CPrintLogCapture& operator=(const CPrintLogCapture&) = delete;
  const std::string& last() const { return m_last; }

 private:
  static void OnLine(void* pContext, const vorn::VPrintLogRecord& record);
  std::string m_last;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CPRINTLOGCAPTURE_H
