#include "tools/keys/CNewKey.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/CStoreKey.h"
#include "tools/common/ToolError.h"
#include "tools/store/CPrintLogCapture.h"
#include "tools/system/CToolPlatform.h"
#include "tools/system/CToolSafety.h"
#include "tools/terminal/CInterruptGuard.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

void StripLineEnd(std::string* pText) {
  while (!pText->empty() && (pText->back() == '\n' || pText->back() == '\r')) pText->pop_back();
}

}  // namespace

CNewKey::CNewKey(const std::string& keyFile) {
  if (!keyFile.empty()) {
    if (keyFile == "-") {
      int c;
      while ((c = std::fgetc(stdin)) != EOF && c != '\n') m_key += static_cast<char>(c);
    } else {
      // The same rules as the current key's file: a new key others may read is no secret.
      bool bLoaded;
      std::string reason;
      {
        CPrintLogCapture refusal;
        bLoaded = Movrel::CStoreKey::LoadFile(keyFile.c_str(), &m_key);
        reason = refusal.last();
      }
      if (!bLoaded) {
        const std::string prefix = "key file " + keyFile + " refused: ";
        if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
        std::string error;
        if (CToolSafety::KindOf(keyFile, &error) == CToolSafety::kMissing) {
          throw UsageError("--new-key-file: cannot read the key file '" + Printable(keyFile) +
                           "': " + Printable(reason));
        }
        throw UsageError("--new-key-file: key file '" + Printable(keyFile) + "' refused: " + Printable(reason));
      }
    }
    StripLineEnd(&m_key);
  } else if (const char* szKey = std::getenv(LOGDB_NEW_KEY_VARIABLE)) {
    m_key = szKey;
  } else {
    m_key = Ask("New key: ");
    std::string again = Ask("The new key again: ");
    const bool bSame = again == m_key;
    Movrel::CStoreKey::Wipe(&again);
    if (!bSame) {
      Movrel::CStoreKey::Wipe(&m_key);
      throw UsageError("the two keys differ; nothing was changed");
    }
  }
  if (!m_key.empty()) CToolSafety::MakeUndumpable();
  if (m_key.empty()) {
    throw UsageError("the new key is empty; give it in a file (--new-key-file), in " LOGDB_NEW_KEY_VARIABLE
                     " or on the terminal");
  }
}

CNewKey::~CNewKey() { Movrel::CStoreKey::Wipe(&m_key); }

std::string CNewKey::Ask(const char* szPrompt) {
  CInterruptGuard interrupt;  // Ctrl-C at the prompt must not leave the terminal without echo
  std::string answer;
  if (!CToolPlatform::AskWithoutEcho(szPrompt, &answer)) {
    throw UsageError(
        "no terminal to ask the new key on: give it in a file (--new-key-file FILE) or in " LOGDB_NEW_KEY_VARIABLE);
  }
  if (CInterruptGuard::Interrupted()) {
    Movrel::CStoreKey::Wipe(&answer);
    throw ToolError(static_cast<ExitCode>(CInterruptGuard::ExitCode()), "interrupted: nothing changed");
  }
  StripLineEnd(&answer);
  return answer;
}

}  // namespace logdb_tool
