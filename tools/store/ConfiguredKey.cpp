#include "tools/store/ConfiguredKey.h"

#include <cstdlib>
#include <string>

#include "VPrintLog.h"
#include "platform/CStoreKey.h"
#include "tools/common/ToolError.h"
#include "tools/store/CPrintLogCapture.h"
#include "tools/store/KeyMessages.h"
#include "tools/system/CToolSafety.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

const char* ConfiguredKeyVariable() {
  // The same rule as CStoreKey::Load: a key file named at all is the key's only source. Only the
  // name is looked at here, never the key.
  const char* szKeyFile = std::getenv(LOGDB_KEY_FILE_VARIABLE);
  return szKeyFile != nullptr && szKeyFile[0] != '\0' ? LOGDB_KEY_FILE_VARIABLE : LOGDB_KEY_VARIABLE;
}

std::string ConfiguredKeyName() {
  const std::string variable = ConfiguredKeyVariable();
  return variable == LOGDB_KEY_FILE_VARIABLE ? variable + "'s key" : variable;
}

CConfiguredKey::CConfiguredKey() { LoadConfiguredKey(&m_key); }

CConfiguredKey::~CConfiguredKey() { Movrel::CStoreKey::Wipe(&m_key); }

void LoadConfiguredKey(std::string* pKey) {
  bool bUsable;
  std::string reason;
  {
    CPrintLogCapture refusal;
    bUsable = Movrel::CStoreKey::Load(pKey);
    reason = refusal.last();
  }
  if (bUsable) {
    // A key in memory stays out of core dumps and out of other users' reach.
    if (!pKey->empty()) CToolSafety::MakeUndumpable();
    return;
  }
  Movrel::CStoreKey::Wipe(pKey);
  throw ToolError(kExitStore, KeyFileMessage(ConfiguredKeyVariable(), reason));
}

}  // namespace logdb_tool
