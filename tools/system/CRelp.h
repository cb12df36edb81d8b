// librelp as logdb forward --relp uses it, opened when the first RELP transport is made: every other
// command starts without it (and without the GnuTLS it brings along).
#ifndef LOGDB_TOOLS_SYSTEM_CRELP_H
#define LOGDB_TOOLS_SYSTEM_CRELP_H

#include <string>

// librelp's header declares C functions without saying so.
extern "C" {
#include <librelp.h>
}

#include "tools/system/CSharedLibrary.h"

// The functions forward calls, without their "relp" prefix.
// clang-format off
#define LOGDB_RELP_FUNCTIONS(X) \
  X(CltAddPermittedPeer) \
  X(CltConnect) \
  X(CltEnableTLS) \
  X(CltSendSyslog) \
  X(CltSetAuthMode) \
  X(CltSetCACert) \
  X(CltSetConnTimeout) \
  X(CltSetOwnCert) \
  X(CltSetPrivKey) \
  X(CltSetTimeout) \
  X(CltSetUsrPtr) \
  X(CltSetWindowSize) \
  X(EngineCltConstruct) \
  X(EngineCltDestruct) \
  X(EngineConstruct) \
  X(EngineDestruct) \
  X(EngineSetDbgprint) \
  X(EngineSetDnsLookupMode) \
  X(EngineSetEnableCmd) \
  X(EngineSetOnAuthErr) \
  X(EngineSetOnErr)
// clang-format on

namespace logdb_tool {

// The library's functions, each a member named as the function without its prefix and typed as the
// header declares it. Filled once, then only read: any thread may call through it.
class CRelp {
 public:
  // The library, loaded on the first call. nullptr with the reason in *pError when it cannot be
  // loaded or lacks one of the functions. The object lives until the process ends.
  static const CRelp* Get(std::string* pError);

#define LOGDB_RELP_MEMBER(name) decltype(&::relp##name) name = nullptr;
  LOGDB_RELP_FUNCTIONS(LOGDB_RELP_MEMBER)
#undef LOGDB_RELP_MEMBER

 private:
  CRelp() = default;
  bool Load(std::string* pError);

  CSharedLibrary m_library;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CRELP_H
