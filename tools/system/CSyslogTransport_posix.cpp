// logdb forward's connection to a collector on POSIX systems: a non-blocking TCP socket, in the clear
// or inside TLS through GnuTLS (loaded at the first TLS target), that carries what COctetCountingTransport frames. RELP
// is CRelpTransport_posix.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/ToolError.h"
#include "tools/system/CGnuTls.h"
#include "tools/system/COctetCountingTransport.h"
#include "tools/system/CSyslogTransport.h"

namespace logdb_tool {

namespace {

bool IsAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Waits until fd is ready for events, at most nTimeoutMs. Returns 1 when ready, 0 on the timeout,
// -1 on an error (errno). A signal does not end the wait early.
int WaitFd(int fd, short events, int nTimeoutMs) {
  const long long nEnd = SteadyMs() + nTimeoutMs;
  for (;;) {
    pollfd p = {fd, events, 0};
    const long long nLeft = nEnd - SteadyMs();
    const int rc = poll(&p, 1, nLeft > 0 ? static_cast<int>(nLeft) : 0);
    if (rc < 0 && errno == EINTR) continue;
    return rc < 0 ? -1 : rc;
  }
}

// A socket connected to host:port, non-blocking; -1 with the reason in *pError.
int ConnectSocket(const SyslogTarget& t, std::string* pError) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pList = nullptr;
  const int rc = getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &pList);
  if (rc != 0) {
    *pError = "cannot resolve " + t.host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* p = pList; p != nullptr && fd < 0; p = p->ai_next) {
    fd = socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (fd < 0) {
      *pError = std::strerror(errno);
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int nError = 0;
    if (connect(fd, p->ai_addr, p->ai_addrlen) != 0) {
      nError = errno;
      if (nError == EINPROGRESS) {
        const int nReady = WaitFd(fd, POLLOUT, t.nTimeoutS * 1000);
        socklen_t nLen = sizeof(nError);
        if (nReady == 0) {
          nError = ETIMEDOUT;
        } else if (nReady < 0) {
          nError = errno;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0) {
          nError = errno;
        }
      }
    }
    if (nError != 0) {
      *pError = std::strerror(nError);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(pList);
  if (fd >= 0) {
    const int nOn = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
  }
  return fd;
}

// RFC 6587 octet counting, in the clear or inside TLS (GnuTLS).
class CStreamTransport : public COctetCountingTransport {
 public:
  // pTls: GnuTLS for a target with TLS, nullptr for one in the clear.
  CStreamTransport(SyslogTarget target, const CGnuTls* pTls) : m_target(std::move(target)), m_pTls(pTls) {
    if (m_target.peerName.empty()) m_target.peerName = m_target.host;
  }
  ~CStreamTransport() override {
    Close();
    if (m_pCred != nullptr) m_pTls->certificate_free_credentials(m_pCred);
  }

  bool Connect(std::string* pError, bool* pFatal) override {
    Close();
    *pFatal = false;
    if (m_target.bTls && m_pCred == nullptr && !LoadCredentials(pError)) {
      *pFatal = true;
      return false;
    }
    m_fd = ConnectSocket(m_target, pError);
    if (m_fd < 0) return false;
    if (m_target.bTls && !Handshake(pError, pFatal)) {
      Close();
      return false;
    }
    return true;
  }

  bool Alive() override {
    if (m_fd < 0) return false;
    pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    // A collector sends nothing on this stream: what there is to read is its close (or TLS's own
    // records, which GnuTLS takes in).
    char buf[4096];
    for (;;) {
      if (m_pSession != nullptr) {
        const ssize_t n = m_pTls->record_recv(m_pSession, buf, sizeof(buf));
        if (n > 0) continue;
        return n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED;
      }
      const ssize_t n = recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n > 0) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
  }

  void Close() override {
    if (m_pSession != nullptr) {
      if (m_bHandshaken) m_pTls->bye(m_pSession, GNUTLS_SHUT_WR);
      m_pTls->deinit(m_pSession);
      m_pSession = nullptr;
    }
    m_bHandshaken = false;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    DropBuffered();
  }

 protected:
  long long WriteSome(const char* p, size_t n, std::string* pError) override {
    ssize_t nSent;
    bool bWantRead = false;
    if (m_pSession != nullptr) {
      nSent = m_pTls->record_send(m_pSession, p, n);
      if (nSent == GNUTLS_E_AGAIN || nSent == GNUTLS_E_INTERRUPTED) {
        bWantRead = m_pTls->record_get_direction(m_pSession) == 0;
        nSent = -1;
        errno = EAGAIN;
      } else if (nSent < 0) {
        *pError = std::string("TLS: ") + m_pTls->strerror(static_cast<int>(nSent));
        return -1;
      }
    } else {
      nSent = send(m_fd, p, n, MSG_NOSIGNAL);
    }
    if (nSent >= 0) return nSent;
    if (errno == EINTR) return 0;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *pError = std::strerror(errno);
      return -1;
    }
    const int nReady = WaitFd(m_fd, bWantRead ? POLLIN : POLLOUT, m_target.nTimeoutS * 1000);
    if (nReady <= 0) {
      *pError = nReady == 0 ? "the collector took nothing for " + std::to_string(m_target.nTimeoutS) + " s"
                            : std::string(std::strerror(errno));
      return -1;
    }
    return 0;
  }

 private:
  bool LoadCredentials(std::string* pError) {
    int rc = m_pTls->certificate_allocate_credentials(&m_pCred);
    if (rc < 0) {
      *pError = std::string("TLS: ") + m_pTls->strerror(rc);
      m_pCred = nullptr;
      return false;
    }
    rc = m_target.caFile.empty()
             ? m_pTls->certificate_set_x509_system_trust(m_pCred)
             : m_pTls->certificate_set_x509_trust_file(m_pCred, m_target.caFile.c_str(), GNUTLS_X509_FMT_PEM);
    if (rc <= 0) {
      *pError = m_target.caFile.empty() ? "no system CA certificates to check the collector's against (give --ca)"
                                        : "--ca " + m_target.caFile + ": no CA certificate read" +
                                              (rc < 0 ? std::string(" (") + m_pTls->strerror(rc) + ")" : "");
      return false;
    }
    if (!m_target.certFile.empty()) {
      rc = m_pTls->certificate_set_x509_key_file(m_pCred, m_target.certFile.c_str(), m_target.keyFile.c_str(),
                                                 GNUTLS_X509_FMT_PEM);
      if (rc < 0) {
        *pError = "--cert " + m_target.certFile + " / --key " + m_target.keyFile + ": " + m_pTls->strerror(rc);
        return false;
      }
    }
    return true;
  }

  bool Handshake(std::string* pError, bool* pFatal) {
    int rc = m_pTls->init(&m_pSession, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    if (rc < 0) {
      m_pSession = nullptr;
      *pError = std::string("TLS: ") + m_pTls->strerror(rc);
      return false;
    }
    if (!IsAddress(m_target.peerName)) {
      m_pTls->server_name_set(m_pSession, GNUTLS_NAME_DNS, m_target.peerName.data(), m_target.peerName.size());
    }
    m_pTls->set_default_priority(m_pSession);
    m_pTls->credentials_set(m_pSession, GNUTLS_CRD_CERTIFICATE, m_pCred);
    // The chain must lead to a trusted CA and the certificate must name the peer.
    m_pTls->session_set_verify_cert(m_pSession, m_target.peerName.c_str(), 0);
    m_pTls->transport_set_int2(m_pSession, m_fd, m_fd);
    m_pTls->handshake_set_timeout(m_pSession, static_cast<unsigned>(m_target.nTimeoutS) * 1000);
    do {
      rc = m_pTls->handshake(m_pSession);
      if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
        const short events = m_pTls->record_get_direction(m_pSession) == 0 ? POLLIN : POLLOUT;
        if (WaitFd(m_fd, events, m_target.nTimeoutS * 1000) <= 0) {
          *pError = "TLS handshake: no answer in " + std::to_string(m_target.nTimeoutS) + " s";
          return false;
        }
      }
    } while (rc < 0 && m_pTls->error_is_fatal(rc) == 0);
    if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      const unsigned nStatus = m_pTls->session_get_verify_cert_status(m_pSession);
      gnutls_datum_t text{};
      std::string why = "not valid";
      if (m_pTls->certificate_verification_status_print(nStatus, GNUTLS_CRT_X509, &text, 0) == 0) {
        why = reinterpret_cast<const char*>(text.data);
        (*m_pTls->pFree)(text.data);
      }
      *pError = "the collector's certificate is refused for the name " + m_target.peerName + ": " + why;
      *pFatal = true;
      return false;
    }
    if (rc < 0) {
      *pError = std::string("TLS handshake: ") + m_pTls->strerror(rc);
      return false;
    }
    m_bHandshaken = true;
    return true;
  }

  SyslogTarget m_target;
  const CGnuTls* m_pTls;
  int m_fd = -1;
  gnutls_certificate_credentials_t m_pCred = nullptr;
  gnutls_session_t m_pSession = nullptr;
  bool m_bHandshaken = false;
};

}  // namespace

std::unique_ptr<ISyslogTransport> MakeSyslogTransport(const SyslogTarget& target) {
  signal(SIGPIPE, SIG_IGN);  // a collector that went away is an error of the write, not the end
  if (target.bRelp) return MakeRelpTransport(target);
  const CGnuTls* pTls = nullptr;
  if (target.bTls) {
    std::string why;
    pTls = CGnuTls::Get(&why);
    if (pTls == nullptr) throw ToolError(kExitFailed, "--tls: GnuTLS cannot be loaded (" + why + ")");
  }
  return std::unique_ptr<ISyslogTransport>(new CStreamTransport(target, pTls));
}

}  // namespace logdb_tool
