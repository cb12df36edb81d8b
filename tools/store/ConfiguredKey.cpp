#include "tools/store/ConfiguredKey.h"

#include <string>

#include "VPrintLog.h"
#include "platform/CStoreKey.h"
#include "tools/common/ToolError.h"
#include "tools/store/CPrintLogCapture.h"
#include "tools/store/KeyMessages.h"
#include "tools/system/CToolPlatform.h"
#include "tools/system/CToolSafety.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// Says once in a run that the key file's key ends in a space or a tab (cmd's "echo key > file"
// writes "key \r\n"): it is used as it stands, since a store may have been keyed with it.
void WarnOfBlankEnd(const std::string& key) {
  static bool s_bWarned = false;
  if (s_bWarned || !Movrel::CStoreKey::EndsInBlank(key)) return;
  s_bWarned = true;
  CToolPlatform::WriteMessage(std::string("logdb: warning: ") + LOGDB_KEY_FILE_VARIABLE + ": the key in '" +
                              Printable(Movrel::CStoreKey::KeyFilePath()) +
                              "' ends in a space or a tab, which is part of the key (used as it stands)\n");
}

}  // namespace

const char* ConfiguredKeyVariable() {
  // The same rule as CStoreKey::Load: a key file named at all is the key's only source. Only the
  // name is looked at here, never the key.
  return Movrel::CStoreKey::KeyFilePath().empty() ? LOGDB_KEY_VARIABLE : LOGDB_KEY_FILE_VARIABLE;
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
    if (ConfiguredKeyVariable() == std::string(LOGDB_KEY_FILE_VARIABLE)) WarnOfBlankEnd(*pKey);
    // A key in memory stays out of core dumps and out of other users' reach.
    if (!pKey->empty()) CToolSafety::MakeUndumpable();
    return;
  }
  Movrel::CStoreKey::Wipe(pKey);
  throw ToolError(kExitStore, KeyFileMessage(ConfiguredKeyVariable(), reason));
}

}  // namespace logdb_tool
