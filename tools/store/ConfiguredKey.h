// The store's key as the process's settings give it (LOGDB_KEY_FILE, else LOGDB_KEY).
#ifndef LOGDB_TOOLS_STORE_CONFIGUREDKEY_H
#define LOGDB_TOOLS_STORE_CONFIGUREDKEY_H

#include <string>

namespace logdb_tool {

// The configured key (LoadConfiguredKey), wiped on every way out. One thread.
class CConfiguredKey {
 public:
  CConfiguredKey();
  ~CConfiguredKey();
  CConfiguredKey(const CConfiguredKey&) = delete;
  CConfiguredKey& operator=(const CConfiguredKey&) = delete;
  const std::string& key() const { return m_key; }

 private:
  std::string m_key;
};

// The store's key as the process's settings give it, read through Movrel::CStoreKey (the file that
// LOGDB_KEY_FILE names, preferred, or LOGDB_KEY) into *pKey: empty when none is configured. A key
// that is configured but cannot be used throws ToolError kExitStore naming the variable, the file
// and the reason, e.g. "LOGDB_KEY_FILE: key file 'K' refused: its group or others may read or write
// it (chmod 600)". With a key loaded, the process is made undumpable. The caller wipes the key with CStoreKey::Wipe.
// Call it while no print-log sink of the tool's is installed: it installs its own for the read. One thread.
void LoadConfiguredKey(std::string* pKey);
// The variable the configured key comes from, for messages: "LOGDB_KEY_FILE" when it is set (the
// key's only source then), else "LOGDB_KEY".
const char* ConfiguredKeyVariable();
// How messages name the configured key: "LOGDB_KEY_FILE's key", or "LOGDB_KEY".
std::string ConfiguredKeyName();

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CONFIGUREDKEY_H
