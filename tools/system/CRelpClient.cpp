// The RELP session: open, syslog commands in a window of unanswered transactions, close. Anything
// the collector sends that is not an answer to the oldest waiting command (or its serverclose)
// ends the session; what was not answered is then sent again on the next.
#include "tools/system/CRelpClient.h"

#include <algorithm>

namespace logdb_tool {

namespace {

// What the session starts with: the protocol version rsyslog's imrelp speaks and the one command.
const char kOffers[] = "relp_version=0\nrelp_software=logdb\ncommands=syslog";
// How long a clean close waits for the collector's answer.
const int kCloseWaitMs = 2000;

}  // namespace

CRelpClient::CRelpClient(const SyslogTarget& target, Connector connect)
    : m_target(target), m_connect(std::move(connect)) {}

CRelpClient::~CRelpClient() { Close(); }

bool CRelpClient::Connect(std::string* pError, bool* pFatal) {
  Close();
  *pFatal = false;
  m_pConnection = m_connect(m_target, pError, pFatal);
  if (m_pConnection == nullptr) return false;
  m_bBroken = m_bOpened = m_bClosed = m_bFatal = false;
  m_brokenWhy.clear();
  m_nNextTxnr = 1;
  m_nOpenTxnr = TakeTxnr();
  AppendRelpFrame(m_nOpenTxnr, "open", kOffers, &m_out);
  const long long nEndMs = SteadyMs() + m_target.nTimeoutS * 1000LL;
  if (WriteOut(pError) && ReadUntil(&m_bOpened, nEndMs, pError) && m_bOpened) return true;
  if (!m_bBroken) {
    *pError = "the collector did not answer RELP's open in " + std::to_string(m_target.nTimeoutS) + " s";
  } else if (!m_bOpened && !m_bFatal && m_nOpenTxnr != 0 && m_target.bTls) {
    // A collector that checks certificates ends the session here for one it does not take.
    *pError = "the collector ended the session before it was open (" + *pError +
              "); does it take this workstation's certificate?";
  }
  *pFatal = m_bFatal;
  m_bBroken = true;
  Close();
  return false;
}

bool CRelpClient::Send(const std::string& message, std::string* pError) {
  if (m_bBroken || !m_bOpened) return Fail(m_brokenWhy.empty() ? "not connected" : m_brokenWhy, pError);
  if (m_pending.size() >= std::max<size_t>(m_target.nWindow, 1)) {
    if (!WriteOut(pError)) return false;
    const long long nEndMs = SteadyMs() + m_target.nTimeoutS * 1000LL;
    while (m_pending.size() >= std::max<size_t>(m_target.nWindow, 1)) {
      const long long nLeft = nEndMs - SteadyMs();
      if (nLeft <= 0) {
        return Fail("no acknowledgement from the collector in " + std::to_string(m_target.nTimeoutS) + " s", pError);
      }
      if (!ReadFrames(static_cast<int>(nLeft), pError)) return false;
    }
  }
  const uint32_t nTxnr = TakeTxnr();
  AppendRelpFrame(nTxnr, "syslog", message, &m_out);
  m_pending.push_back(nTxnr);
  if (m_out.size() < kWriteBytes) return true;
  return WriteOut(pError) && ReadFrames(0, pError);
}

bool CRelpClient::Flush(std::string* pError) {
  if (m_bBroken || !m_bOpened) return Fail(m_brokenWhy.empty() ? "not connected" : m_brokenWhy, pError);
  return WriteOut(pError) && ReadFrames(0, pError);
}

bool CRelpClient::Alive() {
  std::string why;
  return m_bOpened && !m_bBroken && ReadFrames(0, &why);
}

bool CRelpClient::WaitConfirmed(int nTimeoutMs, std::string* pError) {
  if (m_pending.empty()) return true;
  if (m_bBroken || !m_bOpened) return Fail(m_brokenWhy.empty() ? "not connected" : m_brokenWhy, pError);
  if (!WriteOut(pError)) return false;
  const long long nEndMs = SteadyMs() + nTimeoutMs;
  while (!m_pending.empty()) {
    const long long nLeft = nEndMs - SteadyMs();
    if (nLeft <= 0) {
      *pError = std::to_string(m_pending.size()) + " entries not acknowledged in " +
                std::to_string((nTimeoutMs + 999) / 1000) + " s";
      return false;
    }
    if (!ReadFrames(static_cast<int>(nLeft), pError)) return false;
  }
  return true;
}

void CRelpClient::Close() {
  if (m_pConnection != nullptr && m_bOpened && !m_bBroken) {
    // What is still unanswered counts as not sent; the close tells the collector so at once.
    std::string why;
    m_out.clear();
    m_nCloseTxnr = TakeTxnr();
    AppendRelpFrame(m_nCloseTxnr, "close", "", &m_out);
    const long long nEndMs = SteadyMs() + std::min(kCloseWaitMs, m_target.nTimeoutS * 1000);
    if (m_pConnection->WriteAll(m_out.data(), m_out.size(), kCloseWaitMs, &why)) ReadUntil(&m_bClosed, nEndMs, &why);
  }
  if (m_pConnection != nullptr) m_pConnection->Close();
  m_pConnection.reset();
  m_reader.Clear();
  m_out.clear();
  m_pending.clear();
  m_nOpenTxnr = m_nCloseTxnr = 0;
  m_bOpened = false;
}

bool CRelpClient::Fail(const std::string& why, std::string* pError) {
  m_bBroken = true;
  if (m_brokenWhy.empty()) m_brokenWhy = why;
  *pError = why;
  return false;
}

uint32_t CRelpClient::TakeTxnr() {
  const uint32_t n = m_nNextTxnr;
  m_nNextTxnr = n == kRelpLastTxnr ? 1 : n + 1;
  return n;
}

bool CRelpClient::WriteOut(std::string* pError) {
  if (m_out.empty()) return true;
  std::string why;
  if (!m_pConnection->WriteAll(m_out.data(), m_out.size(), m_target.nTimeoutS * 1000, &why)) return Fail(why, pError);
  m_out.clear();
  return true;
}

bool CRelpClient::ReadFrames(int nTimeoutMs, std::string* pError) {
  if (m_bBroken) return Fail(m_brokenWhy, pError);
  char buf[16 * 1024];
  // What has arrived up to the connection's end, if that came too: the collector answers at most a
  // window and a few frames more, so a few reads take it all.
  for (int nWaitMs = nTimeoutMs, nReads = 0; nReads < 64; nWaitMs = 0, ++nReads) {
    std::string why;
    const long n = m_pConnection->Read(buf, sizeof(buf), nWaitMs, &why);
    if (n < 0) return Fail(why, pError);
    if (n == 0) return true;
    m_reader.Append(buf, static_cast<size_t>(n));
    RelpFrame frame;
    int rc;
    while ((rc = m_reader.Next(&frame, &why)) > 0) {
      if (!TakeFrame(frame, pError)) return false;
    }
    if (rc < 0) return Fail("the collector sent " + why, pError);
  }
  return true;
}

bool CRelpClient::TakeFrame(const RelpFrame& frame, std::string* pError) {
  if (frame.nTxnr == 0 && frame.command == "serverclose") return Fail("the collector closed the session", pError);
  if (frame.command != "rsp") return Fail("the collector sent the command '" + frame.command + "'", pError);
  RelpResponse response;
  if (!ParseRelpResponse(frame.data, &response)) return Fail("the collector sent an answer that is not RELP's", pError);
  if (m_nOpenTxnr != 0 && frame.nTxnr == m_nOpenTxnr) {
    m_nOpenTxnr = 0;
    return TakeOpenAnswer(response, pError);
  }
  if (m_nCloseTxnr != 0 && frame.nTxnr == m_nCloseTxnr) {
    m_nCloseTxnr = 0;
    m_bClosed = true;
    return true;
  }
  // Answers come in the order of the commands: one for any other is a session gone wrong.
  if (m_pending.empty() || frame.nTxnr != m_pending.front()) {
    return Fail("the collector answered transaction " + std::to_string(frame.nTxnr) + ", not the " +
                    (m_pending.empty() ? std::string("none waiting") : std::to_string(m_pending.front())),
                pError);
  }
  if (response.nCode != 200) {
    return Fail("the collector refused an entry: " + std::to_string(response.nCode) + " " + response.text, pError);
  }
  m_pending.pop_front();
  return true;
}

bool CRelpClient::TakeOpenAnswer(const RelpResponse& response, std::string* pError) {
  if (response.nCode != 200) {
    return Fail("the collector refused the RELP session: " + std::to_string(response.nCode) + " " + response.text,
                pError);
  }
  if (!RelpOffers(response.data, "relp_version", "") || !RelpOffers(response.data, "commands", "syslog")) {
    m_bFatal = true;
    return Fail("the collector does not take syslog messages over RELP", pError);
  }
  m_bOpened = true;
  return true;
}

bool CRelpClient::ReadUntil(const bool* pbDone, long long nEndMs, std::string* pError) {
  while (!*pbDone) {
    const long long nLeft = nEndMs - SteadyMs();
    if (nLeft <= 0) return true;
    if (!ReadFrames(static_cast<int>(nLeft), pError)) return false;
  }
  return true;
}

}  // namespace logdb_tool
