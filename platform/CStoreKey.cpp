// The store's key from the process's settings: a key file, or the environment.
#include "platform/CStoreKey.h"

#include <cstdlib>
#include <cstring>

#include "VPrintLog.h"

namespace Movrel {

namespace {

// Fetches a secret into a caller's string and overwrites the places it passed through. Load and
// LoadFile first wipe the string and reserve its room; for a file, ReadStart then fills a stack
// buffer with a bounded start of it, and LoadFromFile cuts out the first line, checks its length
// and copies it over. The wiping writes go through a volatile pointer, because a compiler may drop
// plain writes to memory about to be released. A refusal ends in LogRefused, which gets the path
// and a reason but not the bytes read.
void WipeBytes(char* p, size_t n) {
  volatile char* pv = p;
  for (size_t i = 0; i < n; ++i) pv[i] = '\0';
}

void LogRefused(const char* szPath, const char* szReason) {
  vorn::VPrintLog::instance()->Log("StoreKey", __LINE__, "Movrel::CStoreKey::Load", "", vorn::VPrintLog::LEVEL_ERROR,
                                   "key file %s refused: %s", szPath, szReason);
}

// A key whose end is a space or a tab: often one the shell or an editor added ("echo key > file" in
// cmd writes "key \r\n"). It stays part of the key, since a store may have been keyed with it.
void LogBlankEnd(const char* szPath) {
  vorn::VPrintLog::instance()->Log("StoreKey", __LINE__, "Movrel::CStoreKey::Load", "", vorn::VPrintLog::LEVEL_WARNING,
                                   "key file %s: its key ends in a space or a tab, which is part of the key", szPath);
}

}  // namespace

bool CStoreKey::EndsInBlank(const std::string& key) {
  return !key.empty() && (key.back() == ' ' || key.back() == '\t');
}

bool CStoreKey::LoadFromFile(const char* szPath, std::string* pKey) {
  char buf[CStoreKey::kMaxKeyLength + 2];  // the longest line, its "\r\n"
  std::string reason;
  const int nRead = ReadKeyFileStart(szPath, buf, static_cast<int>(sizeof(buf)), &reason);
  const char* szReason = reason.c_str();
  bool bOk = false;
  if (nRead >= 0) {
    const char* pNewline = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(nRead)));
    size_t nLen = pNewline ? static_cast<size_t>(pNewline - buf) : static_cast<size_t>(nRead);
    if (nLen > 0 && buf[nLen - 1] == '\r') --nLen;
    if (pNewline == nullptr && nRead == static_cast<int>(sizeof(buf))) {
      szReason = "its first line is longer than 1024 bytes";
    } else if (nLen > static_cast<size_t>(CStoreKey::kMaxKeyLength)) {
      szReason = "its first line is longer than 1024 bytes";
    } else if (nLen == 0) {
      szReason = "its first line is empty";
    } else {
      pKey->assign(buf, nLen);  // capacity reserved by the caller: no reallocation leaves a copy
      bOk = true;
    }
  }
  WipeBytes(buf, sizeof(buf));
  if (!bOk) LogRefused(szPath, szReason);
  if (bOk && EndsInBlank(*pKey)) LogBlankEnd(szPath);
  return bOk;
}

bool CStoreKey::Load(std::string* pKey) {
  Wipe(pKey);
  pKey->reserve(kMaxKeyLength + 1);
  const std::string keyFile = KeyFilePath();
  if (!keyFile.empty()) return LoadFromFile(keyFile.c_str(), pKey);
  const char* szKey = std::getenv(LOGDB_KEY_VARIABLE);
  if (szKey != nullptr) pKey->assign(szKey);
  return true;
}

bool CStoreKey::LoadFile(const char* szPath, std::string* pKey) {
  Wipe(pKey);
  pKey->reserve(kMaxKeyLength + 1);
  return LoadFromFile(szPath, pKey);
}

void CStoreKey::Wipe(std::string* pKey) {
  // clear() only resets the length, so the bytes are overwritten first.
  if (!pKey->empty()) WipeBytes(&(*pKey)[0], pKey->size());
  pKey->clear();
}

}  // namespace Movrel
