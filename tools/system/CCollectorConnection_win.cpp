// logdb forward's byte stream to a collector on Windows: a non-blocking Winsock TCP socket, and TLS
// over it through Schannel. Schannel only carries the bytes: the collector's certificate is checked
// here, against the CA file the target names (or the system's roots) and for the target's name, and
// this workstation's certificate, read from PEM files, is offered when the collector asks for one.
#define SECURITY_WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/system/CSyslogTransport.h"
#include "tools/system/ICollectorConnection.h"
#include "tools/system/WideText_win.h"

namespace logdb_tool {

namespace {

// The system's text of an error (Winsock, Schannel or CryptoAPI), on one line.
std::string ErrorText(DWORD nError) {
  wchar_t* pText = nullptr;
  const DWORD nLen =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, nError, 0, reinterpret_cast<wchar_t*>(&pText), 0, nullptr);
  std::string text = nLen > 0 ? Utf8(pText, static_cast<int>(nLen)) : std::string();
  if (pText != nullptr) LocalFree(pText);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string WinsockText(int nError) {
  const std::string text = ErrorText(static_cast<DWORD>(nError));
  return text.empty() ? "Winsock error " + std::to_string(nError) : text;
}

// Schannel's and CryptoAPI's codes are HRESULTs: the text where the system has one, and the code.
std::string StatusText(long nStatus) {
  char szCode[16];
  std::snprintf(szCode, sizeof(szCode), "0x%08lx", static_cast<unsigned long>(nStatus));
  const std::string text = ErrorText(static_cast<DWORD>(nStatus));
  return text.empty() ? std::string("error ") + szCode : text + " (" + szCode + ")";
}

std::string LastErrorText() { return StatusText(static_cast<long>(HRESULT_FROM_WIN32(GetLastError()))); }

std::string Seconds(int nMs) {
  char sz[32];
  std::snprintf(sz, sizeof(sz), nMs % 1000 == 0 ? "%.0f" : "%.1f", nMs / 1000.0);
  return sz;
}

// Waits until the socket can be written (bWrite) or read, at most nTimeoutMs. Returns 1 when
// ready, 0 on the timeout, -1 on an error (WSAGetLastError).
int WaitSocket(SOCKET s, bool bWrite, long long nTimeoutMs) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  if (nTimeoutMs < 0) nTimeoutMs = 0;
  timeval timeout = {static_cast<long>(nTimeoutMs / 1000), static_cast<long>((nTimeoutMs % 1000) * 1000)};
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
  if (s_nStarted != 0) *pError = "Winsock cannot start: " + WinsockText(s_nStarted);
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
    *pError = "cannot resolve " + t.host + ": " + WinsockText(rc);
    return INVALID_SOCKET;
  }
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* p = pList; p != nullptr && s == INVALID_SOCKET; p = p->ai_next) {
    s = WSASocketW(p->ai_family, p->ai_socktype, p->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      *pError = WinsockText(WSAGetLastError());
      continue;
    }
    u_long nNonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nNonBlocking);
    int nError = 0;
    if (connect(s, p->ai_addr, static_cast<int>(p->ai_addrlen)) == SOCKET_ERROR) {
      nError = WSAGetLastError();
      if (nError == WSAEWOULDBLOCK) {
        const int nReady = WaitSocket(s, true, t.nTimeoutS * 1000LL);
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
      *pError = WinsockText(nError);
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

// The connected socket, closed with its owner. Raw bytes with a deadline; the connections below
// are built on it.
class CSocket {
 public:
  explicit CSocket(SOCKET s) : m_socket(s) {}
  ~CSocket() { Close(); }
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  bool Open() const { return m_socket != INVALID_SOCKET; }

  // Every byte written before the steady clock reaches nEndMs. False with the reason in *pError.
  bool WriteAll(const char* p, size_t n, long long nEndMs, int nTimeoutMs, std::string* pError) {
    while (n > 0) {
      if (!Open()) {
        *pError = "the connection is closed";
        return false;
      }
      const int nChunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
      const int nSent = send(m_socket, p, nChunk, 0);
      if (nSent != SOCKET_ERROR) {
        p += nSent;
        n -= static_cast<size_t>(nSent);
        continue;
      }
      const int nError = WSAGetLastError();
      if (nError == WSAEINTR) continue;
      if (nError != WSAEWOULDBLOCK) {
        *pError = WinsockText(nError);
        return false;
      }
      const int nReady = WaitSocket(m_socket, true, nEndMs - SteadyMs());
      if (nReady <= 0) {
        *pError = nReady == 0 ? "the collector took nothing for " + Seconds(nTimeoutMs) + " s"
                              : WinsockText(WSAGetLastError());
        return false;
      }
    }
    return true;
  }

  // What has arrived, waiting until the steady clock reaches nEndMs. >0: bytes read; 0: nothing by
  // then; -1: closed by the peer or broken (*pError).
  long Read(char* p, size_t n, long long nEndMs, std::string* pError) {
    const int nMax = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    for (;;) {
      if (!Open()) {
        *pError = "the connection is closed";
        return -1;
      }
      const int nGot = recv(m_socket, p, nMax, 0);
      if (nGot > 0) return nGot;
      if (nGot == 0) {
        *pError = "the collector closed the connection";
        return -1;
      }
      const int nError = WSAGetLastError();
      if (nError == WSAEINTR) continue;
      if (nError != WSAEWOULDBLOCK) {
        *pError = WinsockText(nError);
        return -1;
      }
      const long long nLeftMs = nEndMs - SteadyMs();
      if (nLeftMs <= 0) return 0;
      const int nReady = WaitSocket(m_socket, false, nLeftMs);
      if (nReady < 0) {
        *pError = WinsockText(WSAGetLastError());
        return -1;
      }
      if (nReady == 0) return 0;
    }
  }

  void Close() {
    if (m_socket != INVALID_SOCKET) {
      shutdown(m_socket, SD_SEND);
      closesocket(m_socket);
    }
    m_socket = INVALID_SOCKET;
  }

 private:
  SOCKET m_socket;
};

// Plain TCP.
class CTcpConnection : public ICollectorConnection {
 public:
  explicit CTcpConnection(SOCKET s) : m_socket(s) {}

  bool WriteAll(const char* pData, size_t nSize, int nTimeoutMs, std::string* pError) override {
    return m_socket.WriteAll(pData, nSize, SteadyMs() + nTimeoutMs, nTimeoutMs, pError);
  }
  long Read(char* pBuffer, size_t nSize, int nTimeoutMs, std::string* pError) override {
    return m_socket.Read(pBuffer, nSize, SteadyMs() + nTimeoutMs, pError);
  }
  void Close() override { m_socket.Close(); }

 private:
  CSocket m_socket;
};

// ---- Certificates and keys from PEM files ----

struct CStoreCloser {
  void operator()(void* p) const { CertCloseStore(p, 0); }
};
using CertStorePtr = std::unique_ptr<void, CStoreCloser>;
struct CCertFreer {
  void operator()(const CERT_CONTEXT* p) const { CertFreeCertificateContext(p); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CCertFreer>;
struct CChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* p) const { CertFreeCertificateChain(p); }
};
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, CChainFreer>;
struct CLocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

CertStorePtr MemoryStore() {
  return CertStorePtr(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
}

// The bytes of a file; false with the reason in *pError.
bool ReadWholeFile(const std::string& path, std::string* pText, std::string* pError) {
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *pError = path + ": " + ErrorText(GetLastError());
    return false;
  }
  pText->clear();
  char buf[16384];
  DWORD nRead = 0;
  bool bOk = true;
  while ((bOk = ReadFile(h, buf, sizeof(buf), &nRead, nullptr) != 0) && nRead > 0 && pText->size() < (16u << 20)) {
    pText->append(buf, nRead);
  }
  if (!bOk) *pError = path + ": " + ErrorText(GetLastError());
  CloseHandle(h);
  return bOk;
}

struct PemBlock {
  std::string label;   // "CERTIFICATE", "PRIVATE KEY", ...
  std::string binary;  // the DER bytes
};

// The blocks of a PEM text, in order ("-----BEGIN LABEL-----" base64 "-----END LABEL-----"). A
// block whose base64 does not decode is left out.
std::vector<PemBlock> PemBlocks(const std::string& text) {
  static const std::string kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
  std::vector<PemBlock> blocks;
  size_t nAt = 0;
  while ((nAt = text.find(kBegin, nAt)) != std::string::npos) {
    const size_t nLabel = nAt + kBegin.size();
    const size_t nLabelEnd = text.find(kDashes, nLabel);
    if (nLabelEnd == std::string::npos) break;
    PemBlock block;
    block.label = text.substr(nLabel, nLabelEnd - nLabel);
    const size_t nBody = nLabelEnd + kDashes.size();
    const size_t nBodyEnd = text.find(kEnd + block.label + kDashes, nBody);
    if (nBodyEnd == std::string::npos) break;
    nAt = nBodyEnd + kEnd.size();
    const std::string body = text.substr(nBody, nBodyEnd - nBody);
    DWORD nSize = 0;
    if (!CryptStringToBinaryA(body.data(), static_cast<DWORD>(body.size()), CRYPT_STRING_BASE64, nullptr, &nSize,
                              nullptr, nullptr)) {
      continue;
    }
    block.binary.resize(nSize);
    if (nSize == 0 || !CryptStringToBinaryA(body.data(), static_cast<DWORD>(body.size()), CRYPT_STRING_BASE64,
                                            reinterpret_cast<BYTE*>(&block.binary[0]), &nSize, nullptr, nullptr)) {
      continue;
    }
    block.binary.resize(nSize);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Adds the certificates of a PEM file to store; *pFirst (when given) gets the first of them.
// Returns how many were added, or -1 with the reason in *pError.
int AddPemCertificates(const std::string& path, HCERTSTORE store, CertPtr* pFirst, std::string* pError) {
  std::string text;
  if (!ReadWholeFile(path, &text, pError)) return -1;
  int nAdded = 0;
  for (const PemBlock& block : PemBlocks(text)) {
    if (block.label != "CERTIFICATE" && block.label != "X509 CERTIFICATE" && block.label != "TRUSTED CERTIFICATE")
      continue;
    PCCERT_CONTEXT pAdded = nullptr;
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(block.binary.data()),
                                          static_cast<DWORD>(block.binary.size()), CERT_STORE_ADD_USE_EXISTING,
                                          pFirst != nullptr && nAdded == 0 ? &pAdded : nullptr)) {
      *pError = path + ": a certificate that cannot be read: " + LastErrorText();
      return -1;
    }
    if (pAdded != nullptr) pFirst->reset(pAdded);
    ++nAdded;
  }
  return nAdded;
}

// The DER element at the start of der (one byte of tag, then the length): its contents in *pBody and the bytes
// after it in *pRest. False when it is not a whole element of that tag.
bool DerElement(const std::string& der, unsigned char nTag, std::string* pBody, std::string* pRest) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != nTag) return false;
  size_t nLen = static_cast<unsigned char>(der[1]);
  size_t nHead = 2;
  if (nLen & 0x80) {
    const size_t nBytes = nLen & 0x7f;
    if (nBytes == 0 || nBytes > 4 || der.size() < 2 + nBytes) return false;
    nLen = 0;
    for (size_t i = 0; i < nBytes; ++i) nLen = (nLen << 8) | static_cast<unsigned char>(der[2 + i]);
    nHead += nBytes;
  }
  if (der.size() - nHead < nLen) return false;
  *pBody = der.substr(nHead, nLen);
  *pRest = der.substr(nHead + nLen);
  return true;
}

// The PKCS#1 RSAPrivateKey inside a PKCS#8 PrivateKeyInfo, or a reason why there is none.
bool RsaKeyOfPkcs8(const std::string& der, std::string* pRsa, std::string* pWhy) {
  // SEQUENCE { INTEGER version, SEQUENCE { OID algorithm, parameters }, OCTET STRING key, ... }
  static const char kRsaOid[] = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";
  static const char kEcOid[] = "\x06\x07\x2a\x86\x48\xce\x3d\x02\x01";
  std::string info, rest, version, algorithm, key;
  if (!DerElement(der, 0x30, &info, &rest) || !DerElement(info, 0x02, &version, &rest) ||
      !DerElement(rest, 0x30, &algorithm, &rest) || !DerElement(rest, 0x04, &key, &rest)) {
    *pWhy = "not a PKCS#8 key";
    return false;
  }
  if (algorithm.compare(0, sizeof(kRsaOid) - 1, kRsaOid) != 0) {
    *pWhy = algorithm.compare(0, sizeof(kEcOid) - 1, kEcOid) == 0
                ? "an EC key; logdb on Windows takes an RSA key for the workstation's certificate"
                : "not an RSA key";
    return false;
  }
  *pRsa = key;
  return true;
}

// The RSA key of a PEM key file (PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY") as PKCS#1 DER.
bool ReadRsaKey(const std::string& path, std::string* pRsa, std::string* pError) {
  std::string text;
  if (!ReadWholeFile(path, &text, pError)) return false;
  for (const PemBlock& block : PemBlocks(text)) {
    if (block.label == "RSA PRIVATE KEY") {
      *pRsa = block.binary;
      return true;
    }
    if (block.label == "PRIVATE KEY") {
      std::string why;
      if (RsaKeyOfPkcs8(block.binary, pRsa, &why)) return true;
      *pError = why;
      return false;
    }
    if (block.label == "ENCRYPTED PRIVATE KEY") {
      *pError = "the key is encrypted; give it unencrypted (openssl pkey -in KEY -out KEY.plain)";
      return false;
    }
    if (block.label == "EC PRIVATE KEY") {
      *pError = "an EC key; logdb on Windows takes an RSA key for the workstation's certificate";
      return false;
    }
  }
  *pError = "no private key (PEM \"PRIVATE KEY\" or \"RSA PRIVATE KEY\") in the file";
  return false;
}

// A key container of this process's own in the user's RSA provider, holding the workstation's key
// for as long as the connection's credentials need it, and deleted with them. Schannel takes a
// client certificate's key only through such a container (CERT_KEY_PROV_INFO_PROP_ID names it).
class CKeyContainer {
 public:
  CKeyContainer() = default;
  ~CKeyContainer() {
    if (m_hKey != 0) CryptDestroyKey(m_hKey);
    if (m_hProv != 0) {
      CryptReleaseContext(m_hProv, 0);
      HCRYPTPROV hGone = 0;
      CryptAcquireContextW(&hGone, m_name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    }
  }
  CKeyContainer(const CKeyContainer&) = delete;
  CKeyContainer& operator=(const CKeyContainer&) = delete;

  // Imports the PKCS#1 key into a new container and checks that it is the certificate's. False with
  // the reason in *pError.
  bool Import(const std::string& rsaDer, const CERT_CONTEXT* pCert, std::string* pError) {
    static LONG s_nNext = 0;
    m_name = L"logdb-forward-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(InterlockedIncrement(&s_nNext));
    // One left by a process of the same id that ended before it could delete it.
    HCRYPTPROV hOld = 0;
    CryptAcquireContextW(&hOld, m_name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    if (!CryptAcquireContextW(&m_hProv, m_name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET | CRYPT_SILENT)) {
      m_hProv = 0;
      *pError = "no key container for the key: " + LastErrorText();
      return false;
    }
    BYTE* pBlob = nullptr;
    DWORD nBlob = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, reinterpret_cast<const BYTE*>(rsaDer.data()),
                             static_cast<DWORD>(rsaDer.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &pBlob, &nBlob)) {
      *pError = "not an RSA key that can be read: " + LastErrorText();
      return false;
    }
    std::unique_ptr<void, CLocalFreer> blob(pBlob);
    // Exportable: Wine's Schannel hands the key to GnuTLS by exporting it from the container.
    if (!CryptImportKey(m_hProv, pBlob, nBlob, 0, CRYPT_EXPORTABLE, &m_hKey)) {
      m_hKey = 0;
      *pError = "the key cannot be imported: " + LastErrorText();
      return false;
    }
    if (!MatchesCertificate(pCert)) {
      *pError = "the key is not the certificate's";
      return false;
    }
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = &m_name[0];
    info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    info.dwProvType = PROV_RSA_AES;
    info.dwKeySpec = AT_KEYEXCHANGE;
    if (!CertSetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
      *pError = "the key cannot be joined to the certificate: " + LastErrorText();
      return false;
    }
    return true;
  }

 private:
  // Whether the imported key's public half is the certificate's public key.
  bool MatchesCertificate(const CERT_CONTEXT* pCert) {
    HCRYPTKEY hPublic = 0;
    if (!CryptImportPublicKeyInfo(m_hProv, X509_ASN_ENCODING, &pCert->pCertInfo->SubjectPublicKeyInfo, &hPublic)) {
      return false;
    }
    const std::vector<BYTE> ours = PublicBlob(m_hKey), theirs = PublicBlob(hPublic);
    CryptDestroyKey(hPublic);
    return !ours.empty() && ours == theirs;
  }
  static std::vector<BYTE> PublicBlob(HCRYPTKEY hKey) {
    DWORD nSize = 0;
    if (!CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, nullptr, &nSize)) return {};
    std::vector<BYTE> blob(nSize);
    if (!CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, blob.data(), &nSize)) return {};
    blob.resize(nSize);
    return blob;
  }

  std::wstring m_name;
  HCRYPTPROV m_hProv = 0;
  HCRYPTKEY m_hKey = 0;
};

// What a TLS connection needs before it connects: the CA store, and the workstation's certificate
// joined to its key. Read from the target's files at each connection, so a file replaced between
// tries is read anew.
struct TlsFiles {
  CertStorePtr caStore;  // empty: the system's roots
  CertStorePtr ownStore;
  CertPtr pOwnCert;
  std::unique_ptr<CKeyContainer> pKey;
};

bool LoadTlsFiles(const SyslogTarget& t, TlsFiles* pFiles, std::string* pError) {
  std::string why;
  if (!t.caFile.empty()) {
    pFiles->caStore = MemoryStore();
    const int n = AddPemCertificates(t.caFile, pFiles->caStore.get(), nullptr, &why);
    if (n <= 0) {
      *pError = "--ca " + t.caFile + ": " + (n < 0 ? why : "no CA certificate read");
      return false;
    }
  }
  if (!t.certFile.empty()) {
    const std::string what = "--cert " + t.certFile + " / --key " + t.keyFile + ": ";
    pFiles->ownStore = MemoryStore();
    const int n = AddPemCertificates(t.certFile, pFiles->ownStore.get(), &pFiles->pOwnCert, &why);
    if (n <= 0) {
      *pError = what + (n < 0 ? why : "no certificate read from " + t.certFile);
      return false;
    }
    std::string rsa;
    pFiles->pKey.reset(new CKeyContainer());
    if (!ReadRsaKey(t.keyFile, &rsa, &why) || !pFiles->pKey->Import(rsa, pFiles->pOwnCert.get(), &why)) {
      *pError = what + why;
      return false;
    }
  }
  return true;
}

bool IsAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The SSL policy's SECURITY_FLAG_IGNORE_UNKNOWN_CA and SECURITY_FLAG_IGNORE_REVOCATION, which
// wininet.h declares (a header this file needs nothing else of).
const DWORD kIgnoreRevocation = 0x00000080;
const DWORD kIgnoreUnknownCa = 0x00000100;

// Why the collector's certificate is not one to send to: empty when it chains to a CA of caStore
// (or to a root the system trusts, when there is no caStore), is valid now for a server, and names
// peerName.
std::string CertificateRefusal(const CERT_CONTEXT* pPeer, HCERTSTORE caStore, const std::string& peerName) {
  // The chain is built from the collector's own intermediates, the CA file's certificates and the
  // system's stores; which anchor it may end at is decided below, not by the system.
  CertStorePtr extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!extra) return "no certificate store: " + LastErrorText();
  if (pPeer->hCertStore != nullptr) CertAddStoreToCollection(extra.get(), pPeer->hCertStore, 0, 0);
  if (caStore != nullptr) CertAddStoreToCollection(extra.get(), caStore, 0, 0);
  char szServerAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* rgUsage[] = {szServerAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = rgUsage;
  PCCERT_CHAIN_CONTEXT pRawChain = nullptr;
  if (!CertGetCertificateChain(nullptr, pPeer, nullptr, extra.get(), &para, 0, nullptr, &pRawChain)) {
    return "no chain can be built: " + LastErrorText();
  }
  ChainPtr pChain(pRawChain);
  if (pChain->cChain == 0 || pChain->rgpChain[0]->cElement == 0) return "no chain can be built";
  if (pChain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "not a server's certificate";

  // The chain must lead to an anchor and be sound up to it: a certificate of the CA file, or (without
  // one) a root the system trusts. Above a CA file's certificate the system's opinion (a root it
  // does not trust, or none) does not count. The system's SSL policy is not relied on for this:
  // not every implementation of it refuses a partial chain.
  const CERT_SIMPLE_CHAIN* pSimple = pChain->rgpChain[0];
  DWORD nAllowed = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  DWORD nAnchor = pSimple->cElement - 1;
  if (caStore != nullptr) {
    nAllowed |= CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    nAnchor = pSimple->cElement;
    for (DWORD i = 0; i < pSimple->cElement && nAnchor == pSimple->cElement; ++i) {
      PCCERT_CONTEXT pFound = CertFindCertificateInStore(caStore, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                         pSimple->rgpElement[i]->pCertContext, nullptr);
      if (pFound != nullptr) {
        CertFreeCertificateContext(pFound);
        nAnchor = i;
      }
    }
    if (nAnchor == pSimple->cElement) return "it is not signed by a CA of the --ca file";
  } else if (pSimple->TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return "no root the system trusts signed it (give the site's CA with --ca)";
  }
  for (DWORD i = 0; i <= nAnchor; ++i) {
    const DWORD nErrors = pSimple->rgpElement[i]->TrustStatus.dwErrorStatus & ~nAllowed;
    if (nErrors & CERT_TRUST_IS_NOT_TIME_VALID) {
      return i == 0 ? "it has expired or is not valid yet" : "a CA of its chain has expired or is not valid yet";
    }
    if (nErrors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "a signature of its chain is not valid";
    if (nErrors & CERT_TRUST_IS_REVOKED) return "it or a CA of its chain is revoked";
    if (nErrors != 0) {
      char sz[64];
      std::snprintf(sz, sizeof(sz), "its chain is not valid (trust status 0x%08lx)",
                    static_cast<unsigned long>(nErrors));
      return sz;
    }
  }
  if (caStore == nullptr && (pSimple->TrustStatus.dwErrorStatus & ~nAllowed) != 0) {
    char sz[64];
    std::snprintf(sz, sizeof(sz), "its chain is not valid (trust status 0x%08lx)",
                  static_cast<unsigned long>(pSimple->TrustStatus.dwErrorStatus & ~nAllowed));
    return sz;
  }

  // The name; the chain's trust is settled above.
  std::wstring name = Wide(peerName);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = kIgnoreUnknownCa | kIgnoreRevocation;
  ssl.pwszServerName = &name[0];
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, pChain.get(), &policy, &status)) {
    return "the check cannot run: " + LastErrorText();
  }
  const long nError = static_cast<long>(status.dwError);
  if (nError == 0) return std::string();
  if (nError == CERT_E_CN_NO_MATCH) return "it does not carry that name";
  if (nError == CERT_E_UNTRUSTEDROOT || nError == CERT_E_CHAINING) return std::string();  // settled above
  if (nError == CERT_E_EXPIRED) return "it has expired or is not valid yet";
  return StatusText(nError);
}

// Schannel's functions, from secur32.dll loaded at the first TLS connection, so that a command
// that never connects with TLS does not load it (under Wine its start loads the system's Kerberos
// and NTLM packages). nullptr with the reason in *pError when it cannot be loaded.
const SecurityFunctionTableW* Schannel(std::string* pError) {
  static std::string s_why;
  static const SecurityFunctionTableW* const s_pTable = []() -> const SecurityFunctionTableW* {
    const HMODULE hModule = LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (hModule == nullptr) {
      s_why = "secur32.dll cannot be loaded: " + LastErrorText();
      return nullptr;
    }
    // Through a function type without arguments: the exported function is not of FARPROC's type.
    const auto pInit = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
        reinterpret_cast<void (*)()>(GetProcAddress(hModule, "InitSecurityInterfaceW")));
    const SecurityFunctionTableW* pTable = pInit != nullptr ? pInit() : nullptr;
    if (pTable == nullptr) s_why = "secur32.dll has no InitSecurityInterfaceW";
    return pTable;
  }();
  if (s_pTable == nullptr) *pError = "TLS: " + s_why;
  return s_pTable;
}

// TLS through Schannel over the socket. The handshake runs in Connect; Schannel's records are
// gathered in m_in until one is whole, and what they decrypt to waits in m_plain for Read.
class CSchannelConnection : public ICollectorConnection {
 public:
  CSchannelConnection(SOCKET s, const SyslogTarget& t, TlsFiles files, const SecurityFunctionTableW* pSspi)
      : m_pSspi(pSspi), m_socket(s), m_target(t), m_files(std::move(files)) {
    if (m_target.peerName.empty()) m_target.peerName = m_target.host;
  }
  ~CSchannelConnection() override {
    Close();
    if (m_bHaveCred) m_pSspi->FreeCredentialsHandle(&m_cred);
  }

  // The handshake and the check of the collector's certificate. False with the reason in *pError,
  // and *pFatal set when the certificate is refused.
  bool Handshake(std::string* pError, bool* pFatal) {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    PCCERT_CONTEXT rgOwn[1] = {m_files.pOwnCert.get()};
    if (m_files.pOwnCert) {
      cred.cCreds = 1;
      cred.paCred = rgOwn;
    }
    // The collector's certificate is checked here, after the handshake and before a byte is sent;
    // no certificate of the user's store is offered in place of the one given.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    // TLS 1.2, which every Windows since 7 speaks with credentials of this form; the older versions
    // Schannel may still allow are not offered (TLS 1.3 would need SCH_CREDENTIALS, Windows 11's).
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    TimeStamp expiry;
    const SECURITY_STATUS nCred =
        m_pSspi->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                           &cred, nullptr, nullptr, &m_cred, &expiry);
    if (nCred != SEC_E_OK) {
      *pError = "TLS: no credentials: " + StatusText(nCred);
      *pFatal = m_files.pOwnCert != nullptr;  // the workstation's certificate or key is not usable
      return false;
    }
    m_bHaveCred = true;
    m_serverName = IsAddress(m_target.peerName) ? std::wstring() : Wide(m_target.peerName);
    const long long nEndMs = SteadyMs() + m_target.nTimeoutS * 1000LL;
    if (!RunHandshake(nEndMs, pError)) return false;
    m_bOpen = true;

    PCCERT_CONTEXT pPeerRaw = nullptr;
    SECURITY_STATUS nStatus = m_pSspi->QueryContextAttributesW(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &pPeerRaw);
    if (nStatus != SEC_E_OK || pPeerRaw == nullptr) {
      *pError = "the collector's certificate is refused for the name " + m_target.peerName + ": it sent none";
      *pFatal = true;
      return false;
    }
    CertPtr pPeer(pPeerRaw);
    const std::string why = CertificateRefusal(pPeer.get(), m_files.caStore.get(), m_target.peerName);
    if (!why.empty()) {
      *pError = "the collector's certificate is refused for the name " + m_target.peerName + ": " + why;
      *pFatal = true;
      return false;
    }
    nStatus = m_pSspi->QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
    if (nStatus != SEC_E_OK) {
      *pError = "TLS: " + StatusText(nStatus);
      return false;
    }
    return true;
  }

  bool WriteAll(const char* pData, size_t nSize, int nTimeoutMs, std::string* pError) override {
    if (!m_bOpen) {
      *pError = "the connection is closed";
      return false;
    }
    const long long nEndMs = SteadyMs() + nTimeoutMs;
    while (nSize > 0) {
      const size_t nChunk = std::min<size_t>(nSize, m_sizes.cbMaximumMessage);
      m_record.resize(m_sizes.cbHeader + nChunk + m_sizes.cbTrailer);
      std::memcpy(&m_record[m_sizes.cbHeader], pData, nChunk);
      SecBuffer buffers[4];
      buffers[0] = {m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, &m_record[0]};
      buffers[1] = {static_cast<unsigned long>(nChunk), SECBUFFER_DATA, &m_record[m_sizes.cbHeader]};
      buffers[2] = {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &m_record[m_sizes.cbHeader + nChunk]};
      buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS nStatus = m_pSspi->EncryptMessage(&m_context, 0, &desc, 0);
      if (nStatus != SEC_E_OK) {
        *pError = "TLS: " + StatusText(nStatus);
        return false;
      }
      const size_t nRecord = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
      if (!m_socket.WriteAll(m_record.data(), nRecord, nEndMs, nTimeoutMs, pError)) return false;
      pData += nChunk;
      nSize -= nChunk;
    }
    return true;
  }

  long Read(char* pBuffer, size_t nSize, int nTimeoutMs, std::string* pError) override {
    const long long nEndMs = SteadyMs() + nTimeoutMs;
    for (;;) {
      if (!m_plain.empty()) {
        const size_t n = std::min(nSize, m_plain.size());
        std::memcpy(pBuffer, m_plain.data(), n);
        m_plain.erase(0, n);
        return static_cast<long>(n);
      }
      if (!m_bOpen) {
        *pError = m_closedWhy.empty() ? "the connection is closed" : m_closedWhy;
        return -1;
      }
      const int nDecrypted = DecryptSome(nEndMs, pError);
      if (nDecrypted < 0) return -1;
      if (nDecrypted > 0) continue;
      // No whole record: more bytes from the socket.
      const long nGot = ReceiveMore(nEndMs, pError);
      if (nGot <= 0) return nGot;
    }
  }

  void Close() override {
    if (m_bOpen) {
      m_bOpen = false;
      // close_notify: Schannel makes it once told the context ends.
      DWORD nType = SCHANNEL_SHUTDOWN;
      SecBuffer token = {sizeof(nType), SECBUFFER_TOKEN, &nType};
      SecBufferDesc tokenDesc = {SECBUFFER_VERSION, 1, &token};
      if (m_pSspi->ApplyControlToken(&m_context, &tokenDesc) == SEC_E_OK) {
        SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
        DWORD nFlags = 0;
        m_pSspi->InitializeSecurityContextW(&m_cred, &m_context, ServerName(), kRequest, 0, 0, nullptr, 0, &m_context,
                                            &outDesc, &nFlags, nullptr);
        if (out.pvBuffer != nullptr) {
          std::string ignored;
          m_socket.WriteAll(static_cast<const char*>(out.pvBuffer), out.cbBuffer, SteadyMs() + kCloseMs, kCloseMs,
                            &ignored);
          m_pSspi->FreeContextBuffer(out.pvBuffer);
        }
      }
    }
    if (m_bHaveContext) m_pSspi->DeleteSecurityContext(&m_context);
    m_bHaveContext = false;
    m_socket.Close();
    m_in.clear();
    m_plain.clear();
  }

 private:
  static constexpr unsigned long kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                                            ISC_REQ_USE_SUPPLIED_CREDS;
  static constexpr int kCloseMs = 1000;  // how long close_notify may wait for the socket

  wchar_t* ServerName() { return m_serverName.empty() ? nullptr : &m_serverName[0]; }

  // Reads more of the peer's bytes into m_in: >0 read, 0 nothing by nEndMs, -1 closed or broken.
  long ReceiveMore(long long nEndMs, std::string* pError) {
    char buf[16384];
    const long nGot = m_socket.Read(buf, sizeof(buf), nEndMs, pError);
    if (nGot > 0) m_in.append(buf, static_cast<size_t>(nGot));
    if (nGot < 0) m_bOpen = false;
    return nGot;
  }

  // The handshake from its start (no context yet) or a renegotiation the peer asked for (the
  // bytes it sent are in m_in), until Schannel says it is done or nEndMs passes.
  bool RunHandshake(long long nEndMs, std::string* pError) {
    bool bNeedInput = false;
    for (;;) {
      if (bNeedInput || (m_bHaveContext && m_in.empty())) {
        const long nGot = ReceiveMore(nEndMs, pError);
        if (nGot == 0) *pError = "TLS handshake: no answer in " + std::to_string(m_target.nTimeoutS) + " s";
        if (nGot < 0) *pError = "TLS handshake: " + *pError;
        if (nGot <= 0) return false;
      }
      SecBuffer in[2] = {{static_cast<unsigned long>(m_in.size()), SECBUFFER_TOKEN, m_in.empty() ? nullptr : &m_in[0]},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
      SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
      SecBufferDesc outDesc = {SECBUFFER_VERSION, 2, out};
      DWORD nFlags = 0;
      const SECURITY_STATUS nStatus = m_pSspi->InitializeSecurityContextW(
          &m_cred, m_bHaveContext ? &m_context : nullptr, ServerName(), kRequest, 0, 0,
          m_bHaveContext ? &inDesc : nullptr, 0, m_bHaveContext ? nullptr : &m_context, &outDesc, &nFlags, nullptr);
      m_bHaveContext = true;
      // What Schannel has to say goes out whatever the status: its part of the handshake, or the
      // alert that ends it.
      bool bSent = true;
      std::string sendError;
      for (SecBuffer& b : out) {
        if (b.pvBuffer == nullptr) continue;
        if (b.BufferType == SECBUFFER_TOKEN && b.cbBuffer > 0 && bSent) {
          bSent = m_socket.WriteAll(static_cast<const char*>(b.pvBuffer), b.cbBuffer, nEndMs, m_target.nTimeoutS * 1000,
                                    &sendError);
        }
        m_pSspi->FreeContextBuffer(b.pvBuffer);
      }
      if (nStatus == SEC_E_INCOMPLETE_MESSAGE) {
        bNeedInput = true;
        continue;
      }
      // The bytes Schannel did not take belong to what comes next.
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= m_in.size()) {
        m_in.erase(0, m_in.size() - in[1].cbBuffer);
      } else if (nStatus != SEC_I_INCOMPLETE_CREDENTIALS) {
        m_in.clear();
      }
      if (!bSent) {
        *pError = "TLS handshake: " + sendError;
        return false;
      }
      if (nStatus == SEC_E_OK) return true;
      if (nStatus == SEC_I_CONTINUE_NEEDED) {
        bNeedInput = m_in.empty();
        continue;
      }
      // The collector asks for a certificate and none was given: go on without one, and let the
      // collector decide.
      if (nStatus == SEC_I_INCOMPLETE_CREDENTIALS) {
        bNeedInput = false;
        continue;
      }
      *pError = "TLS handshake: " + StatusText(nStatus);
      return false;
    }
  }

  // Decrypts the records that are whole in m_in into m_plain. Returns the bytes added (0: no whole
  // record), or -1 when the collector ended TLS or the connection broke (*pError).
  int DecryptSome(long long nEndMs, std::string* pError) {
    if (m_in.empty()) return 0;
    SecBuffer buffers[4] = {{static_cast<unsigned long>(m_in.size()), SECBUFFER_DATA, &m_in[0]},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS nStatus = m_pSspi->DecryptMessage(&m_context, &desc, 0, nullptr);
    if (nStatus == SEC_E_INCOMPLETE_MESSAGE) return 0;
    if (nStatus != SEC_E_OK && nStatus != SEC_I_RENEGOTIATE && nStatus != SEC_I_CONTEXT_EXPIRED) {
      m_bOpen = false;
      m_closedWhy = *pError = "TLS: " + StatusText(nStatus);
      return -1;
    }
    size_t nAdded = 0;
    std::string extra;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.pvBuffer != nullptr) {
        m_plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        nAdded += b.cbBuffer;
      } else if (b.BufferType == SECBUFFER_EXTRA && b.pvBuffer != nullptr) {
        extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      }
    }
    m_in.swap(extra);
    if (nStatus == SEC_I_CONTEXT_EXPIRED) {
      // close_notify: what came before it is still read.
      m_bOpen = false;
      m_closedWhy = *pError = "the collector closed the connection";
      return nAdded > 0 ? static_cast<int>(nAdded) : -1;
    }
    if (nStatus == SEC_I_RENEGOTIATE && !RunHandshake(nEndMs, pError)) {
      m_bOpen = false;
      m_closedWhy = *pError;
      return nAdded > 0 ? static_cast<int>(nAdded) : -1;
    }
    // A record that carried no data (a TLS 1.3 ticket, say) still counts as progress.
    return nAdded > 0 ? static_cast<int>(nAdded) : (m_in.empty() ? 0 : DecryptSome(nEndMs, pError));
  }

  const SecurityFunctionTableW* const m_pSspi;
  CSocket m_socket;
  SyslogTarget m_target;
  TlsFiles m_files;  // outlives the credentials, which name its key container
  CredHandle m_cred{};
  bool m_bHaveCred = false;
  CtxtHandle m_context{};
  bool m_bHaveContext = false;
  bool m_bOpen = false;
  std::wstring m_serverName;
  SecPkgContext_StreamSizes m_sizes{};
  std::string m_in;     // bytes of the peer's not yet decrypted
  std::string m_plain;  // decrypted and not yet read
  std::string m_record;
  std::string m_closedWhy;
};

}  // namespace

std::unique_ptr<ICollectorConnection> ConnectToCollector(const SyslogTarget& target, std::string* pError,
                                                         bool* pFatal) {
  *pFatal = false;
  TlsFiles files;
  const SecurityFunctionTableW* pSspi = nullptr;
  if (target.bTls && ((pSspi = Schannel(pError)) == nullptr || !LoadTlsFiles(target, &files, pError))) {
    *pFatal = true;
    return nullptr;
  }
  const SOCKET s = ConnectSocket(target, pError);
  if (s == INVALID_SOCKET) return nullptr;
  if (!target.bTls) return std::unique_ptr<ICollectorConnection>(new CTcpConnection(s));
  std::unique_ptr<CSchannelConnection> pTls(new CSchannelConnection(s, target, std::move(files), pSspi));
  if (!pTls->Handshake(pError, pFatal)) return nullptr;
  return std::unique_ptr<ICollectorConnection>(pTls.release());
}

}  // namespace logdb_tool
