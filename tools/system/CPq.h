// libpq as logdb --central uses it, opened when a command first reads the site's table: every other
// run starts without the library and its dependencies (Kerberos, LDAP, OpenSSL).
#ifndef LOGDB_TOOLS_SYSTEM_CPQ_H
#define LOGDB_TOOLS_SYSTEM_CPQ_H

#include <libpq-fe.h>

#include <string>

#include "tools/system/CSharedLibrary.h"

// The functions the site's reader calls, without their "PQ" prefix.
// clang-format off
#define LOGDB_PQ_FUNCTIONS(X) \
  X(clear) \
  X(conninfoFree) \
  X(conninfoParse) \
  X(connectdbParams) \
  X(consumeInput) \
  X(errorMessage) \
  X(exec) \
  X(execParams) \
  X(finish) \
  X(getCancel) \
  X(freeCancel) \
  X(cancel) \
  X(getResult) \
  X(getisnull) \
  X(getlength) \
  X(getvalue) \
  X(nfields) \
  X(ntuples) \
  X(resultErrorMessage) \
  X(resultStatus) \
  X(sendQueryParams) \
  X(setSingleRowMode) \
  X(status)
// clang-format on

namespace logdb_tool {

// The library's functions, each a member named as the function without its prefix and typed as the
// header declares it. Filled once, then only read: any thread may call through it.
class CPq {
 public:
  // The library, loaded on the first call. nullptr with the reason in *pError when it cannot be
  // loaded or lacks one of the functions. The object lives until the process ends.
  static const CPq* Get(std::string* pError);

#define LOGDB_PQ_MEMBER(name) decltype(&::PQ##name) name = nullptr;
  LOGDB_PQ_FUNCTIONS(LOGDB_PQ_MEMBER)
#undef LOGDB_PQ_MEMBER

 private:
  CPq() = default;
  bool Load(std::string* pError);

  CSharedLibrary m_library;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CPQ_H
