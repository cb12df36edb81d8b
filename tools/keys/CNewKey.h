// The new key of encrypt and rekey, taken where no other user can read it: a key file, an
// environment variable, or a prompt on the terminal that does not echo. Never the command line.
#ifndef LOGDB_TOOLS_KEYS_CNEWKEY_H
#define LOGDB_TOOLS_KEYS_CNEWKEY_H

#include <string>

// The environment variable that may hold the new key.
#define LOGDB_NEW_KEY_VARIABLE "LOGDB_NEW_KEY"

namespace logdb_tool {

// Holds the key and overwrites it when it goes. One thread.
class CNewKey {
 public:
  // From keyFile (its first line; "-" reads standard input) when given, else LOGDB_NEW_KEY when
  // set, else asked twice on the terminal. A key that cannot be had, an empty one, or two answers
  // that differ throw a usage error.
  explicit CNewKey(const std::string& keyFile);
  ~CNewKey();
  CNewKey(const CNewKey&) = delete;
  CNewKey& operator=(const CNewKey&) = delete;

  const std::string& Key() const { return m_key; }

 private:
  static std::string Ask(const char* szPrompt);

  std::string m_key;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_KEYS_CNEWKEY_H
