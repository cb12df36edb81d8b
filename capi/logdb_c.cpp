// The C interface (logdb_c.h): each function checks its arguments, finds the handler the holder
// keeps and carries the call to it, copying between logdb_entry and ClientLogInfo. No exception
// leaves a function: a C caller could not catch it.
#include "logdb_c.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "CLogHandlerInstance.h"
#include "ClientLogInfo.h"
#include "VStr.h"
#include "handler/CLogDBHandler.h"
#include "handler/HeldLogDBHandler.h"
#include "tables/CTbClientLog.h"

using Movrel::ClientLogInfo;
using Movrel::ClientLogResultMap;
using Movrel::LogCodeMap;
using vorn::VStr;

namespace {

// The calling thread's message of its last call: "" after a success.
thread_local char t_szLastError[256];

int Succeed() {
  t_szLastError[0] = '\0';
  return 0;
}

int Fail(const char* szMessage) {
  VStr::strcpy_x(t_szLastError, sizeof(t_szLastError), szMessage);
  return -1;
}

int FailNoStore() { return Fail("no store is open: call logdb_open first"); }

int FailOutOfMemory() { return Fail("out of memory"); }

// Only a host's own callback can throw anything but std::bad_alloc.
int FailException() { return Fail("the row callback threw an exception; the listing stopped"); }

// The bytes of the UTF-8 character that starts at p (nLeft bytes up to the terminator), or 0 when
// none starts there: a stray or missing continuation byte, an overlong form, a surrogate or a code
// point above U+10FFFF.
size_t Utf8CharLength(const unsigned char* p, size_t nLeft) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t nLen = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    nLen = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    nLen = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    nLen = 4;
  } else {
    return 0;
  }
  if (nLeft < nLen) return 0;
  for (size_t i = 1; i < nLen; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) ||
      (c == 0xF4 && p[1] > 0x8F)) {
    return 0;
  }
  return nLen;
}

// True for null (the empty text) and for zero-terminated UTF-8.
bool IsUtf8(const char* szText) {
  if (szText == nullptr) return true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(szText);
  size_t nLeft = std::strlen(szText);
  while (nLeft > 0) {
    const size_t nChar = Utf8CharLength(p, nLeft);
    if (nChar == 0) return false;
    p += nChar;
    nLeft -= nChar;
  }
  return true;
}

// Copies UTF-8 text (null: the empty text) into a record's field of nSize bytes: as many whole
// characters as fit before the terminator, so a cut never splits one.
void CopyText(char* szField, size_t nSize, const char* szText) {
  size_t nUsed = 0;
  if (szText != nullptr) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(szText);
    size_t nLeft = std::strlen(szText);
    while (nLeft > 0) {
      const size_t nChar = Utf8CharLength(p + nUsed, nLeft);
      if (nChar == 0 || nUsed + nChar > nSize - 1) break;
      nUsed += nChar;
      nLeft -= nChar;
    }
    std::memcpy(szField, szText, nUsed);
  }
  szField[nUsed] = '\0';
}

// The name of the first text of the entry that is not UTF-8, or null when every one is.
const char* NonUtf8Field(const logdb_entry& e) {
  const struct {
    const char* szName;
    const char* szText;
  } aTexts[] = {
      {"log_type_text", e.log_type_text}, {"event_text", e.event_text},     {"user", e.user},
      {"device_id", e.device_id},         {"device_name", e.device_name},   {"device_type_text", e.device_type_text},
      {"channel_id", e.channel_id},       {"channel_name", e.channel_name}, {"note", e.note}};
  for (const auto& t : aTexts) {
    if (!IsUtf8(t.szText)) return t.szName;
  }
  return nullptr;
}

void ToRecord(const logdb_entry& e, ClientLogInfo* pInfo) {
  pInfo->nID = e.id;
  pInfo->nOperTime = e.time;
  pInfo->nLogType = e.log_type;
  CopyText(pInfo->szLogType, sizeof(pInfo->szLogType), e.log_type_text);
  pInfo->nDecrInfo = e.event;
  CopyText(pInfo->szDecrInfo, sizeof(pInfo->szDecrInfo), e.event_text);
  CopyText(pInfo->szUserName, sizeof(pInfo->szUserName), e.user);
  CopyText(pInfo->szDevID, sizeof(pInfo->szDevID), e.device_id);
  CopyText(pInfo->szDevName, sizeof(pInfo->szDevName), e.device_name);
  pInfo->nDevType = e.device_type;
  CopyText(pInfo->szDevType, sizeof(pInfo->szDevType), e.device_type_text);
  CopyText(pInfo->szChnlID, sizeof(pInfo->szChnlID), e.channel_id);
  CopyText(pInfo->szChnlName, sizeof(pInfo->szChnlName), e.channel_name);
  CopyText(pInfo->szNote, sizeof(pInfo->szNote), e.note);
}

// A listed record as the host sees it: its texts point into the record.
logdb_entry FromRecord(const ClientLogInfo& r) {
  logdb_entry e;
  e.id = r.nID;
  e.time = r.nOperTime;
  e.log_type = r.nLogType;
  e.log_type_text = r.szLogType;
  e.event = r.nDecrInfo;
  e.event_text = r.szDecrInfo;
  e.user = r.szUserName;
  e.device_id = r.szDevID;
  e.device_name = r.szDevName;
  e.device_type = r.nDevType;
  e.device_type_text = r.szDevType;
  e.channel_id = r.szChnlID;
  e.channel_name = r.szChnlName;
  e.note = r.szNote;
  return e;
}

// The longest folder and name the handler's open takes whole.
const size_t kMaxDirBytes = 511;
const size_t kMaxNameBytes = 63;

// The most the table's code list "(1,2,18)" holds.
const size_t kMaxCodeListChars = 199;

// The filter of a listing or a count, as the handler takes it.
class CFilter {
 public:
  // Checks the arguments that logdb_count and logdb_list share; 0, or -1 with the message set.
  int Set(int64_t nFrom, int64_t nTo, const int32_t* pEvents, int nEvents, const char* szKeyword) {
    if (!IsUtf8(szKeyword)) return Fail("keyword is not UTF-8");
    if (nFrom <= 0) return Fail("from must be above 0");
    if (nTo < nFrom) return Fail("to is before from");
    if (nEvents < 0) return Fail("n_events is below 0");
    if (pEvents == nullptr || nEvents == 0) {
      m_pCodes = Movrel::CTbClientLog::EveryCode();
      return 0;
    }
    // Each code once: a repeated one selects nothing more and only lengthens the list.
    const std::set<int32_t> codes(pEvents, pEvents + nEvents);
    size_t nChars = 1;  // "(", then each code with its "," or ")"
    int nKey = 0;
    for (int32_t nCode : codes) {
      char szCode[16] = {0};
      nChars += static_cast<size_t>(VStr::sprintf_x(szCode, sizeof(szCode), "%d", static_cast<int>(nCode))) + 1;
      m_codes[nKey++] = nCode;
    }
    if (nChars > kMaxCodeListChars) {
      return Fail("too many event codes: their list, as \"(1,2,18)\", may hold 199 characters at most");
    }
    m_pCodes = &m_codes;
    return 0;
  }
  const LogCodeMap* Codes() const { return m_pCodes; }

 private:
  LogCodeMap m_codes;
  const LogCodeMap* m_pCodes = nullptr;
};

int Count(int64_t nFrom, int64_t nTo, const int32_t* pEvents, int nEvents, const char* szKeyword, int32_t* pCount) {
  if (pCount == nullptr) return Fail("count is NULL");
  CFilter filter;
  if (filter.Set(nFrom, nTo, pEvents, nEvents, szKeyword) != 0) return -1;
  Movrel::ILogDBHandler* pHandler = Movrel::HeldLogDBHandler();
  if (pHandler == nullptr) return FailNoStore();
  // The count stays -1 when the store could not be read: the handler leaves it as it was.
  int nCount = -1;
  if (pHandler->GetClientLogCount(nFrom, nTo, szKeyword, filter.Codes(), &nCount) != 0) return FailNoStore();
  if (nCount < 0) return Fail("the store cannot be read (its tables are not ready, or it was changed)");
  *pCount = nCount;
  return Succeed();
}

// Owns the records of one listing, each deleted as soon as the host has seen it.
struct SListed {
  ClientLogResultMap map;
  ~SListed() {
    for (auto& entry : map) delete entry.second;
  }
};

int List(int64_t nFrom, int64_t nTo, const int32_t* pEvents, int nEvents, const char* szKeyword, int32_t nPage,
         int32_t nPageSize, logdb_row_fn fn, void* pContext) {
  if (fn == nullptr) return Fail("fn is NULL");
  if (nPage < 0) return Fail("page is below 0");
  if (nPageSize < 0) return Fail("page_size is below 0");
  CFilter filter;
  if (filter.Set(nFrom, nTo, pEvents, nEvents, szKeyword) != 0) return -1;
  Movrel::ILogDBHandler* pHandler = Movrel::HeldLogDBHandler();
  if (pHandler == nullptr) return FailNoStore();
  // A page past the last entry the store can hold: no entry.
  const long long nOffset = static_cast<long long>(nPage) * nPageSize;
  const int nOffsetInt = nOffset > INT_MAX ? INT_MAX : static_cast<int>(nOffset);
  SListed listed;
  if (pHandler->QueryClientLog(nFrom, nTo, szKeyword, filter.Codes(), nOffsetInt, nPageSize, &listed.map) != 0) {
    return FailNoStore();
  }
  for (auto& entry : listed.map) {
    std::unique_ptr<ClientLogInfo> pRecord(entry.second);
    entry.second = nullptr;
    const logdb_entry row = FromRecord(*pRecord);
    if (fn(&row, pContext) != 0) break;
  }
  // After the rows: a callback may have called into the library and left a message of its own.
  return Succeed();
}

}  // namespace

extern "C" {

int logdb_open(const char* dir, const char* name) {
  try {
    if (!IsUtf8(dir)) return Fail("dir is not UTF-8");
    if (!IsUtf8(name)) return Fail("name is not UTF-8");
    // The handler would cut them, and open another file than the one named.
    if (dir != nullptr && std::strlen(dir) > kMaxDirBytes) return Fail("dir is longer than 511 bytes");
    if (name != nullptr && std::strlen(name) > kMaxNameBytes) return Fail("name is longer than 63 bytes");
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    if (pHandler == nullptr) return Fail("the worker thread cannot be started (a process or thread limit)");
    // The holder makes nothing but this library's handler.
    Movrel::CLogDBHandler* pOwn = dynamic_cast<Movrel::CLogDBHandler*>(pHandler);
    if (pOwn == nullptr || pOwn->OpenLogDBUtf8(dir, name) != 0) {
      return Fail(
          "the store cannot be opened: a folder cannot be created, or the file does not open "
          "(a wrong key, a refused key file, not a store)");
    }
    return Succeed();
  } catch (const std::bad_alloc&) {
    return FailOutOfMemory();
  } catch (...) {
    return FailException();
  }
}

int logdb_add(const logdb_entry* entry) {
  try {
    if (entry == nullptr) return Fail("entry is NULL");
    if (const char* szField = NonUtf8Field(*entry)) {
      char szMessage[64] = {0};
      VStr::sprintf_x(szMessage, sizeof(szMessage), "%s is not UTF-8", szField);
      return Fail(szMessage);
    }
    Movrel::ILogDBHandler* pHandler = Movrel::HeldLogDBHandler();
    if (pHandler == nullptr) return FailNoStore();
    ClientLogInfo info;
    ToRecord(*entry, &info);
    if (pHandler->AddClientLog(&info) != 0) return FailNoStore();
    return Succeed();
  } catch (const std::bad_alloc&) {
    return FailOutOfMemory();
  } catch (...) {
    return FailException();
  }
}

int logdb_count(int64_t from, int64_t to, const int32_t* events, int n_events, const char* keyword, int32_t* count) {
  try {
    return Count(from, to, events, n_events, keyword, count);
  } catch (const std::bad_alloc&) {
    return FailOutOfMemory();
  } catch (...) {
    return FailException();
  }
}

int logdb_list(int64_t from, int64_t to, const int32_t* events, int n_events, const char* keyword, int32_t page,
               int32_t page_size, logdb_row_fn fn, void* context) {
  try {
    return List(from, to, events, n_events, keyword, page, page_size, fn, context);
  } catch (const std::bad_alloc&) {
    return FailOutOfMemory();
  } catch (...) {
    return FailException();
  }
}

int logdb_prune(int64_t before) {
  try {
    if (before <= 0) return Fail("before must be above 0");
    Movrel::ILogDBHandler* pHandler = Movrel::HeldLogDBHandler();
    if (pHandler == nullptr) return FailNoStore();
    const int nResult = pHandler->DeleteClientLog(before);
    if (nResult == -1) return FailNoStore();
    if (nResult != 0) return Fail("the store refused the delete (locked, read-only or damaged; see the print log)");
    return Succeed();
  } catch (const std::bad_alloc&) {
    return FailOutOfMemory();
  } catch (...) {
    return FailException();
  }
}

void logdb_close(void) {
  Succeed();
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
}

const char* logdb_last_error(void) { return t_szLastError; }

}  // extern "C"
