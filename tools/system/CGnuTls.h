// GnuTLS as logdb forward uses it, opened at the first TLS connection: only forward --tls pays for
// loading the library and its dependencies, every other command starts without them.
#ifndef LOGDB_TOOLS_SYSTEM_CGNUTLS_H
#define LOGDB_TOOLS_SYSTEM_CGNUTLS_H

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <string>

#include "tools/system/CSharedLibrary.h"

// The functions forward calls, without their "gnutls_" prefix. gnutls_transport_set_int is a macro
// of gnutls_transport_set_int2; gnutls_free is a variable (CGnuTls::pFree).
// clang-format off
#define LOGDB_GNUTLS_FUNCTIONS(X) \
  X(bye) \
  X(certificate_allocate_credentials) \
  X(certificate_free_credentials) \
  X(certificate_set_x509_key_file) \
  X(certificate_set_x509_system_trust) \
  X(certificate_set_x509_trust_file) \
  X(certificate_verification_status_print) \
  X(credentials_set) \
  X(deinit) \
  X(error_is_fatal) \
  X(handshake) \
  X(handshake_set_timeout) \
  X(init) \
  X(record_get_direction) \
  X(record_recv) \
  X(record_send) \
  X(server_name_set) \
  X(session_get_verify_cert_status) \
  X(session_set_verify_cert) \
  X(set_default_priority) \
  X(strerror) \
  X(transport_set_int2)
// clang-format on

namespace logdb_tool {

// The library's functions, each a member named as the function without its prefix and typed as the
// header declares it. Filled once, then only read: any thread may call through it.
class CGnuTls {
 public:
  // The library, loaded on the first call. nullptr with the reason in *pError when it cannot be
  // loaded or lacks one of the functions. The object lives until the process ends.
  static const CGnuTls* Get(std::string* pError);

#define LOGDB_GNUTLS_MEMBER(name) decltype(&::gnutls_##name) name = nullptr;
  LOGDB_GNUTLS_FUNCTIONS(LOGDB_GNUTLS_MEMBER)
#undef LOGDB_GNUTLS_MEMBER
  gnutls_free_function* pFree = nullptr;  // frees what the library handed out

 private:
  CGnuTls() = default;
  bool Load(std::string* pError);

  CSharedLibrary m_library;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CGNUTLS_H
