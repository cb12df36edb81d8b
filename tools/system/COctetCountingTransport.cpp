// Octet counting and the buffer of framed messages, for every system's stream connection.
#include "tools/system/COctetCountingTransport.h"

namespace logdb_tool {

void AppendOctetCounted(const std::string& message, std::string* pOut) {
  *pOut += std::to_string(message.size());
  *pOut += ' ';
  *pOut += message;
}

bool COctetCountingTransport::Send(const std::string& message, std::string* pError) {
  AppendOctetCounted(message, &m_buffer);
  ++m_nBuffered;
  return m_buffer.size() < kFlushBytes || Flush(pError);
}

bool COctetCountingTransport::Flush(std::string* pError) {
  size_t nDone = 0;
  while (nDone < m_buffer.size()) {
    const long long nSent = WriteSome(m_buffer.data() + nDone, m_buffer.size() - nDone, pError);
    if (nSent < 0) return false;
    nDone += static_cast<size_t>(nSent);
  }
  DropBuffered();
  return true;
}

void COctetCountingTransport::DropBuffered() {
  m_buffer.clear();
  m_nBuffered = 0;
}

}  // namespace logdb_tool
