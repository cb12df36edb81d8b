// Where the store's key comes from: the process's settings, never the code.
#ifndef LOGDB_CSTOREKEY_H
#define LOGDB_CSTOREKEY_H

#include <string>

// Name of the environment variable that names a file whose first line is the store's key. Preferred
// over LOGDB_KEY_VARIABLE: a file's permissions keep the key from other users and child processes.
#define LOGDB_KEY_FILE_VARIABLE "LOGDB_KEY_FILE"
// Name of the environment variable that holds the store's key itself. Both unset or empty: a plain
// file.
#define LOGDB_KEY_VARIABLE "LOGDB_KEY"

namespace Movrel {

class CStoreKey {
 public:
  // Longest key line a key file may hold, in bytes.
  static constexpr int kMaxKeyLength = 1024;

  // Reads the configured key into *pKey. Returns true with a non-empty key, true with an empty key
  // when none is configured (a plain store), false when a key is configured but cannot be used
  // (the store must not open).
  //
  // With LOGDB_KEY_FILE set and not empty, the key is the file's first line (paths are UTF-8) (without its "\n" or
  // "\r\n"), and LOGDB_KEY is not looked at. The file is refused (false) when it cannot be read, is
  // not a regular file (a FIFO, a device, a socket or a directory is refused at once, without
  // waiting for a writer or reading from a device), gives an empty first line or one longer than
  // kMaxKeyLength, or, on POSIX, when its group or others may read or write it (chmod 600 or 400).
  // A refusal writes one print-log line (file "StoreKey", level 6) that names the file and the
  // reason, never the key; so does a key that ends in a space or a tab (level 5, see EndsInBlank).
  // Otherwise the key is LOGDB_KEY's value, the bytes the C runtime's environment gives (on Windows
  // in the ANSI code page, as every earlier version keyed its stores). Every buffer that held the
  // key is wiped before it is released. Any thread.
  static bool Load(std::string* pKey);
  // The first line of the key file at szPath into *pKey, under the same rules and with the same
  // refusal line as a LOGDB_KEY_FILE: a new key given in a file is kept as safely as the current one.
  // true with a non-empty key, false when refused (*pKey then empty). Any thread.
  static bool LoadFile(const char* szPath, std::string* pKey);
  // The file LOGDB_KEY_FILE names, in UTF-8 (read as UTF-16 on Windows, so that any folder name
  // reaches the file), or the empty text when it is unset or empty. Any thread.
  static std::string KeyFilePath();
  // Whether the key ends in a space or a tab. A key file's key that does gets one print-log line
  // (file "StoreKey", level 5) naming the file, never the key; the key is used as it stands.
  static bool EndsInBlank(const std::string& key);
  // Overwrites the text's bytes before it is released, so no copy of a key outlives its use.
  static void Wipe(std::string* pKey);

 private:
  static bool LoadFromFile(const char* szPath, std::string* pKey);
  // The system's part (CStoreKey_posix.cpp, CStoreKey_win.cpp): opens the key file at szPath without
  // blocking, makes sure on the open file that it is a regular file (on POSIX also that only its
  // owner may read or write it), and reads at most nSize bytes of its start into buf, stopping after
  // the first "\n". Returns the number of bytes read, or -1 with *pReason set to why the file is
  // refused ("not a regular file (a FIFO)"). Any thread.
  static int ReadKeyFileStart(const char* szPath, char* buf, int nSize, std::string* pReason);
};

}  // namespace Movrel

#endif  // LOGDB_CSTOREKEY_H
