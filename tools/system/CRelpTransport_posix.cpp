// RELP through librelp: a message counts as arrived once the collector has acknowledged it.
#include "tools/common/ToolError.h"
#include "tools/system/CSyslogTransport.h"

#ifdef LOGDB_HAVE_RELP

#include <sys/socket.h>

#include <algorithm>

#include "tools/system/CRelp.h"

namespace logdb_tool {

namespace {

std::string RelpText(relpRetVal rc) {
  switch (rc) {
    case RELP_RET_SESSION_BROKEN:
      return "the session broke";
    case RELP_RET_SESSION_CLOSED:
      return "the collector closed the session";
    case RELP_RET_IO_ERR:
      return "connection refused or lost";
    case RELP_RET_TIMED_OUT:
      return "no acknowledgement in time";
    case RELP_RET_OUT_OF_MEMORY:
      return "out of memory";
    case RELP_RET_ERR_TLS_SETUP:
      return "TLS setup failed";
    case RELP_RET_ERR_TLS_HANDS:
      return "TLS handshake failed";
    case RELP_RET_ERR_TLS:
      return "TLS error";
    case RELP_RET_AUTH_ERR_NAME:
    case RELP_RET_AUTH_ERR_FP:
    case RELP_RET_AUTH_CERT_INVL:
    case RELP_RET_AUTH_NO_CERT:
      return "the collector's certificate was refused";
    case RELP_RET_RQD_FEAT_MISSING:
      return "the collector does not take syslog messages over RELP";
    default:
      return "librelp error " + std::to_string(rc);
  }
}

class CRelpTransport : public ISyslogTransport {
 public:
  CRelpTransport(SyslogTarget target, const CRelp* pRelp) : m_target(std::move(target)), m_pRelp(pRelp) {
    if (m_target.peerName.empty()) m_target.peerName = m_target.host;
    if (m_pRelp->EngineConstruct(&m_pEngine) != RELP_RET_OK) throw ToolError(kExitFailed, "librelp cannot start");
    m_pRelp->EngineSetDbgprint(m_pEngine, &CRelpTransport::OnDebug);  // librelp calls it whether set or not
    m_pRelp->EngineSetDnsLookupMode(m_pEngine, 0);
    m_pRelp->EngineSetEnableCmd(m_pEngine, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                                eRelpCmdState_Required);
    m_pRelp->EngineSetOnErr(m_pEngine, &CRelpTransport::OnError);
    m_pRelp->EngineSetOnAuthErr(m_pEngine, &CRelpTransport::OnAuthError);
  }
  ~CRelpTransport() override {
    Close();
    m_pRelp->EngineDestruct(&m_pEngine);
  }

  bool Connect(std::string* pError, bool* pFatal) override {
    Close();
    *pFatal = false;
    m_detail.clear();
    m_bAuthFailed = false;
    if (m_pRelp->EngineCltConstruct(m_pEngine, &m_pClt) != RELP_RET_OK) {
      m_pClt = nullptr;
      *pError = "librelp cannot make a client";
      return false;
    }
    m_pRelp->CltSetUsrPtr(m_pClt, this);
    m_pRelp->CltSetTimeout(m_pClt, static_cast<unsigned>(m_target.nTimeoutS));
    m_pRelp->CltSetConnTimeout(m_pClt, m_target.nTimeoutS);
    m_pRelp->CltSetWindowSize(m_pClt, static_cast<int>(m_target.nWindow));
    relpRetVal rc = RELP_RET_OK;
    if (m_target.bTls) {
      rc = m_pRelp->CltEnableTLS(m_pClt);
      if (rc == RELP_RET_OK && !m_target.caFile.empty()) rc = m_pRelp->CltSetCACert(m_pClt, Text(m_target.caFile));
      if (rc == RELP_RET_OK && !m_target.certFile.empty()) rc = m_pRelp->CltSetOwnCert(m_pClt, Text(m_target.certFile));
      if (rc == RELP_RET_OK && !m_target.keyFile.empty()) rc = m_pRelp->CltSetPrivKey(m_pClt, Text(m_target.keyFile));
      // The collector's certificate must chain to the CA and carry the peer's name.
      if (rc == RELP_RET_OK) rc = m_pRelp->CltSetAuthMode(m_pClt, const_cast<char*>("name"));
      if (rc == RELP_RET_OK) rc = m_pRelp->CltAddPermittedPeer(m_pClt, Text(m_target.peerName));
      if (rc != RELP_RET_OK) {
        *pError = "RELP over TLS: " + RelpText(rc) + Detail();
        *pFatal = true;
        Close();
        return false;
      }
    }
    std::string host = m_target.host, port = m_target.port;
    rc = m_pRelp->CltConnect(m_pClt, AF_UNSPEC, reinterpret_cast<unsigned char*>(&port[0]),
                             reinterpret_cast<unsigned char*>(&host[0]));
    if (rc != RELP_RET_OK) {
      *pFatal = m_bAuthFailed;
      *pError = RelpText(rc) + Detail();
      Close();
      return false;
    }
    m_nSent = 0;
    return true;
  }

  bool Send(const std::string& message, std::string* pError) override {
    m_detail.clear();
    const relpRetVal rc = m_pRelp->CltSendSyslog(
        m_pClt, reinterpret_cast<unsigned char*>(const_cast<char*>(message.data())), message.size());
    if (rc != RELP_RET_OK) {
      *pError = RelpText(rc) + Detail();
      return false;
    }
    ++m_nSent;
    return true;
  }

  bool Flush(std::string*) override { return true; }
  bool Alive() override { return m_pClt != nullptr; }
  // librelp sends a message only once fewer than the window wait for their acknowledgement, and
  // rsyslog acknowledges in order: all but the newest window's have arrived.
  size_t Unconfirmed() const override { return std::min(m_nSent, m_target.nWindow); }

  void Close() override {
    if (m_pClt != nullptr) m_pRelp->EngineCltDestruct(m_pEngine, &m_pClt);
    m_pClt = nullptr;
    m_nSent = 0;
  }

 private:
  static char* Text(std::string& s) { return &s[0]; }
  std::string Detail() const { return m_detail.empty() ? "" : " (" + m_detail + ")"; }

  static void OnDebug(char*, ...) {}
  static void OnError(void* pUsr, char* /*szObject*/, char* szMessage, relpRetVal) {
    if (pUsr != nullptr && szMessage != nullptr) static_cast<CRelpTransport*>(pUsr)->m_detail = szMessage;
  }
  static void OnAuthError(void* pUsr, char* szInfo, char* szMessage, relpRetVal) {
    if (pUsr == nullptr) return;
    auto* pThis = static_cast<CRelpTransport*>(pUsr);
    pThis->m_bAuthFailed = true;
    pThis->m_detail = std::string(szMessage ? szMessage : "") + (szInfo ? std::string(": ") + szInfo : "");
  }

  SyslogTarget m_target;
  const CRelp* m_pRelp;
  relpEngine_t* m_pEngine = nullptr;
  relpClt_t* m_pClt = nullptr;
  size_t m_nSent = 0;  // on this connection
  std::string m_detail;
  bool m_bAuthFailed = false;
};

}  // namespace

std::unique_ptr<ISyslogTransport> MakeRelpTransport(const SyslogTarget& target) {
  std::string why;
  const CRelp* pRelp = CRelp::Get(&why);
  if (pRelp == nullptr) throw ToolError(kExitFailed, "--relp: librelp cannot be loaded (" + why + ")");
  return std::unique_ptr<ISyslogTransport>(new CRelpTransport(target, pRelp));
}

}  // namespace logdb_tool

#else

namespace logdb_tool {

std::unique_ptr<ISyslogTransport> MakeRelpTransport(const SyslogTarget&) {
  throw UsageError("--relp: this build of logdb has no RELP (it was built without librelp); use TCP or TLS");
}

}  // namespace logdb_tool

#endif
