// The store's key from the process's settings.
#include "CStoreKey.h"

#include <cstdlib>

namespace Movrel {

bool CStoreKey::Load(std::string* pKey) {
  pKey->clear();
  const char* szKey = std::getenv(LOGDB_KEY_VARIABLE);
  if (szKey != nullptr) pKey->assign(szKey);
  return true;
}

void CStoreKey::Wipe(std::string* pKey) {
  volatile char* p = &(*pKey)[0];
  for (size_t i = 0; i < pKey->size(); ++i) p[i] = '\0';
  pKey->clear();
}

}  // namespace Movrel
