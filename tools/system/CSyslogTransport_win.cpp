// logdb forward's connection to a collector on Windows: a non-blocking Winsock TCP socket that
// carries what COctetCountingTransport frames. This build has neither TLS nor RELP: asking for either
// is a usage error before anything is read or sent.
#include "tools/system/COctetCountingTransport.h"
#include "tools/system/CSyslogTransport.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <string>

#include "tools/common/ToolError.h"

namespace logdb_tool {

namespace {

// The system's text of a Winsock error, on one line.
std::string ErrorText(int nError) {
  wchar_t* pText = nullptr;
  const DWORD nLen =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(nError), 0, reinterpret_cast<wchar_t*>(&pText), 0, nullptr);
  std::string text;
  if (nLen > 0 && pText != nullptr) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, pText, static_cast<int>(nLen), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, pText, static_cast<int>(nLen), &text[0], n, nullptr, nullptr);
  }
  if (pText != nullptr) LocalFree(pText);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "Winsock error " + std::to_string(nError) : text;
}

// Waits until the socket can be written (bWrite) or read, at most nTimeoutMs. Returns 1 when
// ready, 0 on the timeout, -1 on an error (WSAGetLastError).
int WaitSocket(SOCKET s, bool bWrite, int nTimeoutMs) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval timeout = {nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
  // A connection refused shows in the error set, not the write set.
  const int rc = select(0, bWrite ? nullptr : &ready, bWrite ? &ready : nullptr, &failed, &timeout);
  if (rc == SOCKET_ERROR) return -1;
  return rc > 0 ? 1 : 0;
}

// Winsock is started once for the process and stays up until it ends.
bool StartWinsock(std::string* pError) {
  static const int s_nStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (s_nStarted != 0) *pError = "Winsock cannot start: " + ErrorText(s_nStarted);
  return s_nStarted == 0;
}

// A socket connected to host:port, non-blocking; INVALID_SOCKET with the reason in *pError.
SOCKET ConnectSocket(const SyslogTarget& t, std::string* pError) {
  if (!StartWinsock(pError)) return INVALID_SOCKET;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* pList = nullptr;
  const int rc = getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &pList);
  if (rc != 0) {
    *pError = "cannot resolve " + t.host + ": " + ErrorText(rc);
    return INVALID_SOCKET;
  }
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* p = pList; p != nullptr && s == INVALID_SOCKET; p = p->ai_next) {
    s = WSASocketW(p->ai_family, p->ai_socktype, p->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      *pError = ErrorText(WSAGetLastError());
      continue;
    }
    u_long nNonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nNonBlocking);
    int nError = 0;
    if (connect(s, p->ai_addr, static_cast<int>(p->ai_addrlen)) == SOCKET_ERROR) {
      nError = WSAGetLastError();
      if (nError == WSAEWOULDBLOCK) {
        const int nReady = WaitSocket(s, true, t.nTimeoutS * 1000);
        int nLen = sizeof(nError);
        if (nReady == 0) {
          nError = WSAETIMEDOUT;
        } else if (nReady < 0) {
          nError = WSAGetLastError();
        } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nError), &nLen) != 0) {
          nError = WSAGetLastError();
        }
      }
    }
    if (nError != 0) {
      *pError = ErrorText(nError);
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(pList);
  if (s != INVALID_SOCKET) {
    const BOOL bOn = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof(bOn));
  }
  return s;
}

// RFC 6587 octet counting over TCP.
class CStreamTransport : public COctetCountingTransport {
 public:
  explicit CStreamTransport(SyslogTarget target) : m_target(std::move(target)) {}
  ~CStreamTransport() override { Close(); }

  bool Connect(std::string* pError, bool* pFatal) override {
    Close();
    *pFatal = false;
    m_socket = ConnectSocket(m_target, pError);
    return m_socket != INVALID_SOCKET;
  }

  bool Alive() override {
    if (m_socket == INVALID_SOCKET) return false;
    // A collector sends nothing on this stream: what there is to read is its close.
    char buf[4096];
    for (;;) {
      const int n = recv(m_socket, buf, sizeof(buf), 0);
      if (n > 0) continue;
      if (n == 0) return false;
      const int nError = WSAGetLastError();
      return nError == WSAEWOULDBLOCK || nError == WSAEINTR;
    }
  }

  void Close() override {
    if (m_socket != INVALID_SOCKET) {
      shutdown(m_socket, SD_SEND);
      closesocket(m_socket);
    }
    m_socket = INVALID_SOCKET;
    DropBuffered();
  }

 protected:
  long long WriteSome(const char* p, size_t n, std::string* pError) override {
    const int nChunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    const int nSent = send(m_socket, p, nChunk, 0);
    if (nSent != SOCKET_ERROR) return nSent;
    const int nError = WSAGetLastError();
    if (nError == WSAEINTR) return 0;
    if (nError != WSAEWOULDBLOCK) {
      *pError = ErrorText(nError);
      return -1;
    }
    const int nReady = WaitSocket(m_socket, true, m_target.nTimeoutS * 1000);
    if (nReady <= 0) {
      *pError = nReady == 0 ? "the collector took nothing for " + std::to_string(m_target.nTimeoutS) + " s"
                            : ErrorText(WSAGetLastError());
      return -1;
    }
    return 0;
  }

 private:
  SyslogTarget m_target;
  SOCKET m_socket = INVALID_SOCKET;
};

}  // namespace

std::unique_ptr<ISyslogTransport> MakeSyslogTransport(const SyslogTarget& target) {
  if (target.bRelp) return MakeRelpTransport(target);
  if (target.bTls) throw UsageError("--tls: this build of logdb for Windows has no TLS; use TCP");
  return std::unique_ptr<ISyslogTransport>(new CStreamTransport(target));
}

std::unique_ptr<ISyslogTransport> MakeRelpTransport(const SyslogTarget&) {
  throw UsageError("--relp: this build of logdb for Windows has no RELP (there is no librelp for it); use TCP");
}

}  // namespace logdb_tool
