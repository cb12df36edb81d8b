// Loading libpq by its soname (found at configure time from the library the build was made against).
#include "tools/system/CPq.h"

namespace logdb_tool {

const CPq* CPq::Get(std::string* pError) {
  static CPq s_pq;
  static std::string s_why;
  static const bool s_bLoaded = s_pq.Load(&s_why);
  if (s_bLoaded) return &s_pq;
  *pError = s_why;
  return nullptr;
}

bool CPq::Load(std::string* pError) {
  if (!m_library.Open(LOGDB_PQ_SONAME, pError)) return false;
  void* p = nullptr;
#define LOGDB_PQ_RESOLVE(name)                                             \
  if ((p = m_library.Symbol("PQ" #name, pError)) == nullptr) return false; \
  name = reinterpret_cast<decltype(name)>(p);
  LOGDB_PQ_FUNCTIONS(LOGDB_PQ_RESOLVE)
#undef LOGDB_PQ_RESOLVE
  return true;
}

}  // namespace logdb_tool
