// Loading librelp by its soname (found at configure time from the library the build was made against).
#include "tools/system/CRelp.h"

namespace logdb_tool {

const CRelp* CRelp::Get(std::string* pError) {
  static CRelp s_relp;
  static std::string s_why;
  static const bool s_bLoaded = s_relp.Load(&s_why);
  if (s_bLoaded) return &s_relp;
  *pError = s_why;
  return nullptr;
}

bool CRelp::Load(std::string* pError) {
  if (!m_library.Open(LOGDB_RELP_SONAME, pError)) return false;
  void* p = nullptr;
#define LOGDB_RELP_RESOLVE(name)                                             \
  if ((p = m_library.Symbol("relp" #name, pError)) == nullptr) return false; \
  name = reinterpret_cast<decltype(name)>(p);
  LOGDB_RELP_FUNCTIONS(LOGDB_RELP_RESOLVE)
#undef LOGDB_RELP_RESOLVE
  return true;
}

}  // namespace logdb_tool
