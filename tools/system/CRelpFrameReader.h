// RELP's framing, "TXNR SP COMMAND SP DATALEN [SP DATA] LF": frames written for the collector, and
// the collector's frames read from what arrives, in pieces of any size. The same on every system.
#ifndef LOGDB_TOOLS_SYSTEM_CRELPFRAMEREADER_H
#define LOGDB_TOOLS_SYSTEM_CRELPFRAMEREADER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace logdb_tool {

// Transaction numbers run from 1 to this, then start at 1 again; 0 is a hint's.
constexpr uint32_t kRelpLastTxnr = 999999999;

struct RelpFrame {
  uint32_t nTxnr = 0;
  std::string command;
  std::string data;
};

// Appends one frame to *pOut.
void AppendRelpFrame(uint32_t nTxnr, const char* szCommand, const std::string& data, std::string* pOut);

// The data of an "rsp": "CODE[ SP TEXT][LF DATA]", CODE three digits (200: done).
struct RelpResponse {
  int nCode = 0;
  std::string text;  // the human-readable part, printable only
  std::string data;  // what the command answers with (open: the offers)
};
// False when data is not of that form.
bool ParseRelpResponse(const std::string& data, RelpResponse* pResponse);

// Whether the offers (lines "NAME[=VALUE[,VALUE...]]") hold the offer name, and with value among
// its values when value is not empty.
bool RelpOffers(const std::string& offers, const std::string& name, const std::string& value);

// The frames of one connection in the order they arrive. One thread.
class CRelpFrameReader {
 public:
  // The largest DATALEN taken: RELP's own limit for a session.
  static constexpr size_t kMaxData = 128 * 1024;

  // Adds what arrived.
  void Append(const char* p, size_t n);
  // 1: *pFrame is the next frame; 0: no whole frame yet; -1: what arrived is not RELP (*pError says
  // where), and nothing after it can be trusted.
  int Next(RelpFrame* pFrame, std::string* pError);
  // Forgets everything, for a new connection.
  void Clear();

 private:
  std::string m_buffer;
  size_t m_nPos = 0;  // the start of the next frame in m_buffer
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CRELPFRAMEREADER_H
