// The byte stream to a collector on POSIX systems: a non-blocking TCP socket, in the clear or inside
// TLS through GnuTLS (loaded at the first TLS connection).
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

#include "tools/system/CGnuTls.h"
#include "tools/system/ICollectorConnection.h"

namespace logdb_tool {

namespace {

bool IsAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Waits until fd is ready for events until the steady clock reaches nEndMs. Returns 1 when ready,
// 0 on the timeout, -1 on an error (errno). A signal does not end the wait early.
int WaitFdUntil(int fd, short events, long long nEndMs) {
  for (;;) {
    pollfd p = {fd, events, 0};
    const long long nLeft = nEndMs - SteadyMs();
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
        const int nReady = WaitFdUntil(fd, POLLOUT, SteadyMs() + t.nTimeoutS * 1000LL);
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

// TCP, and TLS over it when a GnuTLS session is set up. Owns the socket, the session and the
// credentials; one thread.
class CCollectorConnection : public ICollectorConnection {
 public:
  // pTls: GnuTLS for a TLS connection, nullptr for one in the clear.
  CCollectorConnection(const SyslogTarget& target, const CGnuTls* pTls) : m_target(target), m_pTls(pTls) {
    if (m_target.peerName.empty()) m_target.peerName = m_target.host;
  }
  ~CCollectorConnection() override {
    Close();
    if (m_pCred != nullptr) m_pTls->certificate_free_credentials(m_pCred);
  }
  CCollectorConnection(const CCollectorConnection&) = delete;
  CCollectorConnection& operator=(const CCollectorConnection&) = delete;

  bool Open(std::string* pError, bool* pFatal) {
    *pFatal = false;
    if (m_pTls != nullptr && !LoadCredentials(pError)) {
      *pFatal = true;
      return false;
    }
    m_fd = ConnectSocket(m_target, pError);
    if (m_fd < 0) return false;
    return m_pTls == nullptr || Handshake(pError, pFatal);
  }

  bool WriteAll(const char* pData, size_t nSize, int nTimeoutMs, std::string* pError) override {
    if (m_fd < 0) {
      *pError = "the connection is closed";
      return false;
    }
    const long long nEndMs = SteadyMs() + nTimeoutMs;
    size_t nDone = 0;
    while (nDone < nSize) {
      ssize_t nSent;
      bool bWantRead = false;
      if (m_pSession != nullptr) {
        nSent = m_pTls->record_send(m_pSession, pData + nDone, nSize - nDone);
        if (nSent == GNUTLS_E_AGAIN || nSent == GNUTLS_E_INTERRUPTED) {
          bWantRead = m_pTls->record_get_direction(m_pSession) == 0;
          nSent = -1;
          errno = EAGAIN;
        } else if (nSent < 0) {
          *pError = std::string("TLS: ") + m_pTls->strerror(static_cast<int>(nSent));
          return false;
        }
      } else {
        nSent = send(m_fd, pData + nDone, nSize - nDone, MSG_NOSIGNAL);
      }
      if (nSent >= 0) {
        nDone += static_cast<size_t>(nSent);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        *pError = std::strerror(errno);
        return false;
      }
      const int nReady = WaitFdUntil(m_fd, bWantRead ? POLLIN : POLLOUT, nEndMs);
      if (nReady <= 0) {
        *pError =
            nReady == 0 ? "the collector took nothing for " + Seconds(nTimeoutMs) : std::string(std::strerror(errno));
        return false;
      }
    }
    return true;
  }

  long Read(char* pBuffer, size_t nSize, int nTimeoutMs, std::string* pError) override {
    if (m_fd < 0) {
      *pError = "the connection is closed";
      return -1;
    }
    const long long nEndMs = SteadyMs() + nTimeoutMs;
    for (;;) {
      ssize_t n;
      if (m_pSession != nullptr) {
        n = m_pTls->record_recv(m_pSession, pBuffer, nSize);
        if (n == 0) {
          *pError = "the collector closed the connection";
          return -1;
        }
        if (n < 0 && n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) {
          *pError = std::string("TLS: ") + m_pTls->strerror(static_cast<int>(n));
          return -1;
        }
        if (n < 0) errno = EAGAIN;
      } else {
        n = recv(m_fd, pBuffer, nSize, MSG_DONTWAIT);
        if (n == 0) {
          *pError = "the collector closed the connection";
          return -1;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          *pError = std::strerror(errno);
          return -1;
        }
      }
      if (n > 0) return static_cast<long>(n);
      if (nTimeoutMs <= 0) return 0;
      const int nReady = WaitFdUntil(m_fd, POLLIN, nEndMs);
      if (nReady < 0) {
        *pError = std::strerror(errno);
        return -1;
      }
      // Ready with nothing to read yet can be a part of a TLS record: read again until the end.
      if (nReady == 0) return 0;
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
  }

 private:
  static std::string Seconds(int nMs) { return std::to_string((nMs + 999) / 1000) + " s"; }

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
    const long long nEndMs = SteadyMs() + m_target.nTimeoutS * 1000LL;
    do {
      rc = m_pTls->handshake(m_pSession);
      if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
        const short events = m_pTls->record_get_direction(m_pSession) == 0 ? POLLIN : POLLOUT;
        if (WaitFdUntil(m_fd, events, nEndMs) <= 0) {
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

std::unique_ptr<ICollectorConnection> ConnectToCollector(const SyslogTarget& target, std::string* pError,
                                                         bool* pFatal) {
  signal(SIGPIPE, SIG_IGN);  // a collector that went away is an error of the write, not the end
  *pFatal = false;
  const CGnuTls* pTls = nullptr;
  if (target.bTls) {
    std::string why;
    pTls = CGnuTls::Get(&why);
    if (pTls == nullptr) {
      *pError = "TLS: GnuTLS cannot be loaded (" + why + ")";
      *pFatal = true;
      return nullptr;
    }
  }
  std::unique_ptr<CCollectorConnection> pConnection(new CCollectorConnection(target, pTls));
  if (!pConnection->Open(pError, pFatal)) return nullptr;
  return std::unique_ptr<ICollectorConnection>(std::move(pConnection));
}

}  // namespace logdb_tool
