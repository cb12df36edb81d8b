// RFC 6587 octet counting, the framing of syslog over a stream (TCP, and TLS as RFC 5425 has it): the
// same on every system. The stream transport (CStreamTransport.h) derives from it and only writes
// bytes.
#ifndef LOGDB_TOOLS_SYSTEM_COCTETCOUNTINGTRANSPORT_H
#define LOGDB_TOOLS_SYSTEM_COCTETCOUNTINGTRANSPORT_H

#include <cstddef>
#include <string>

#include "tools/system/CSyslogTransport.h"

namespace logdb_tool {

// Appends one message framed for octet counting, "LENGTH SP MESSAGE" (the length in bytes, decimal),
// to *pOut.
void AppendOctetCounted(const std::string& message, std::string* pOut);

// Frames each message and keeps it in a buffer, written in one go once kFlushBytes are buffered and
// at each Flush; the buffered messages are the unconfirmed ones. One thread, as ISyslogTransport.
class COctetCountingTransport : public ISyslogTransport {
 public:
  // Messages are written in one go once this much is buffered, and at the end of each round.
  static constexpr size_t kFlushBytes = 64 * 1024;

  bool Send(const std::string& message, std::string* pError) final;
  bool Flush(std::string* pError) final;
  // What is buffered written: as far as TCP can tell, that is arrived.
  bool WaitConfirmed(int /*nTimeoutMs*/, std::string* pError) final { return Flush(pError); }
  size_t Unconfirmed() const final { return m_nBuffered; }

 protected:
  // The system's write of some of the n bytes at p on the open connection, waiting (at most the
  // target's timeout) while it takes nothing. Returns the bytes written (0 when it waited and may
  // be asked again), or -1 when the connection broke or took nothing in time, with the reason in
  // *pError.
  virtual long long WriteSome(const char* p, size_t n, std::string* pError) = 0;
  // Forgets what is buffered: the connection it was for is gone. For Close.
  void DropBuffered();

 private:
  std::string m_buffer;
  size_t m_nBuffered = 0;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_COCTETCOUNTINGTRANSPORT_H
