// Loading GnuTLS by its soname (found at configure time from the library the build was made against).
#include "tools/system/CGnuTls.h"

namespace logdb_tool {

const CGnuTls* CGnuTls::Get(std::string* pError) {
  static CGnuTls s_tls;
  static std::string s_why;
  static const bool s_bLoaded = s_tls.Load(&s_why);
  if (s_bLoaded) return &s_tls;
  *pError = s_why;
  return nullptr;
}

bool CGnuTls::Load(std::string* pError) {
  if (!m_library.Open(LOGDB_GNUTLS_SONAME, pError)) return false;
  void* p = nullptr;
#define LOGDB_GNUTLS_RESOLVE(name)                                              \
  if ((p = m_library.Symbol("gnutls_" #name, pError)) == nullptr) return false; \
  name = reinterpret_cast<decltype(name)>(p);
  LOGDB_GNUTLS_FUNCTIONS(LOGDB_GNUTLS_RESOLVE)
#undef LOGDB_GNUTLS_RESOLVE
  if ((p = m_library.Symbol("gnutls_free", pError)) == nullptr) return false;
  pFree = static_cast<gnutls_free_function*>(p);
  return true;
}

}  // namespace logdb_tool
