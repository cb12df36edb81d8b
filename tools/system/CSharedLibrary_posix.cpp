// Opening a shared library through dlopen.
#include <dlfcn.h>

#include "tools/system/CSharedLibrary.h"

namespace logdb_tool {

CSharedLibrary::~CSharedLibrary() {
  if (m_pHandle != nullptr) dlclose(m_pHandle);
}

bool CSharedLibrary::Open(const char* szSoname, std::string* pError) {
  // NODELETE: the mapping outlives the handle, since what the library registered at its start
  // (atexit handlers, thread keys) runs at the process's end.
  m_pHandle = dlopen(szSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_pHandle != nullptr) return true;
  const char* szWhy = dlerror();
  *pError = szWhy != nullptr ? szWhy : std::string(szSoname) + " cannot be loaded";
  return false;
}

void* CSharedLibrary::Symbol(const char* szName, std::string* pError) const {
  dlerror();
  void* p = dlsym(m_pHandle, szName);
  if (p == nullptr) {
    const char* szWhy = dlerror();
    *pError = szWhy != nullptr ? szWhy : std::string(szName) + " is not in the library";
  }
  return p;
}

}  // namespace logdb_tool
