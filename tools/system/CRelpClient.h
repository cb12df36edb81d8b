// RELP to the collector: each message a "syslog" command that the collector acknowledges by its
// transaction number, at most a window of them waiting, over a connection of the system's (TCP or
// TLS). The same on every system.
#ifndef LOGDB_TOOLS_SYSTEM_CRELPCLIENT_H
#define LOGDB_TOOLS_SYSTEM_CRELPCLIENT_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "tools/system/CRelpFrameReader.h"
#include "tools/system/CSyslogTransport.h"
#include "tools/system/ICollectorConnection.h"

namespace logdb_tool {

// One session at a time, used from one thread. Unconfirmed() is exact: the messages whose
// transaction the collector has not answered with 200, newest last.
class CRelpClient : public ISyslogTransport {
 public:
  // Makes the connection a session runs on: ConnectToCollector, or a test's own.
  using Connector = std::function<std::unique_ptr<ICollectorConnection>(const SyslogTarget&, std::string*, bool*)>;
  // Framed messages are written in one go once this much is waiting, and at each Flush.
  static constexpr size_t kWriteBytes = 16 * 1024;

  CRelpClient(const SyslogTarget& target, Connector connect);
  ~CRelpClient() override;
  CRelpClient(const CRelpClient&) = delete;
  CRelpClient& operator=(const CRelpClient&) = delete;

  // Connects and opens the session (relp_version and commands=syslog offered; the collector must
  // take syslog). *pFatal when it does not.
  bool Connect(std::string* pError, bool* pFatal) override;
  // Waits (at most the target's timeout) while the window is full, then sends.
  bool Send(const std::string& message, std::string* pError) override;
  bool Flush(std::string* pError) override;
  // Takes in the acknowledgements that have arrived; false once the session broke or the collector
  // closed it (serverclose or the connection's end).
  bool Alive() override;
  size_t Unconfirmed() const override { return m_pending.size(); }
  bool WaitConfirmed(int nTimeoutMs, std::string* pError) override;
  // A "close" answered (waited for briefly) when the session still works, then the connection goes.
  void Close() override;

 private:
  bool Fail(const std::string& why, std::string* pError);
  uint32_t TakeTxnr();
  bool WriteOut(std::string* pError);
  // Reads what has arrived (waiting up to nTimeoutMs for the first bytes) and takes every whole
  // frame. False once the session broke.
  bool ReadFrames(int nTimeoutMs, std::string* pError);
  bool TakeFrame(const RelpFrame& frame, std::string* pError);
  bool TakeOpenAnswer(const RelpResponse& response, std::string* pError);
  // Reads until *pbDone or the steady clock passes nEndMs. False when the session broke.
  bool ReadUntil(const bool* pbDone, long long nEndMs, std::string* pError);

  const SyslogTarget m_target;
  const Connector m_connect;
  std::unique_ptr<ICollectorConnection> m_pConnection;
  CRelpFrameReader m_reader;
  std::string m_out;               // frames not yet written
  std::deque<uint32_t> m_pending;  // the syslog commands not yet answered, oldest first
  uint32_t m_nNextTxnr = 1;
  uint32_t m_nOpenTxnr = 0;  // the open or close command waiting for its answer, 0: none
  uint32_t m_nCloseTxnr = 0;
  bool m_bOpened = false;
  bool m_bClosed = false;  // the close was answered
  bool m_bFatal = false;   // the open's answer says trying again cannot help
  bool m_bBroken = false;
  std::string m_brokenWhy;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CRELPCLIENT_H
