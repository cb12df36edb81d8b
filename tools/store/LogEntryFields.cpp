#include "tools/store/LogEntryFields.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tables/dict/LogDictionaries.h"
#include "tools/common/ToolError.h"
#include "tools/text/ToolText.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

namespace {

struct DictView {
  const Movrel::LogDictEntry* pRows;
  int nRows;
  const char* szWhat;
};

DictView View(Dict dict) {
  switch (dict) {
    case Dict::kLogType:
      return {Movrel::kLogTypeDict, Movrel::DictSize(Movrel::kLogTypeDict), "log type"};
    case Dict::kEvent:
      return {Movrel::kDecrInfoDict, Movrel::DictSize(Movrel::kDecrInfoDict), "event"};
    default:
      return {Movrel::kDevTypeDict, Movrel::DictSize(Movrel::kDevTypeDict), "device type"};
  }
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool ParseInt(const std::string& text, long long nMin, long long nMax, long long* pValue) {
  if (text.empty()) return false;
  size_t nUsed = 0;
  try {
    const long long n = std::stoll(text, &nUsed, 10);
    if (nUsed != text.size() || n < nMin || n > nMax) return false;
    *pValue = n;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A text field of the record: its name and where it lives.
struct TextField {
  const char* szName;
  char* (*pfnField)(Movrel::ClientLogInfo&);
  size_t nWidth;
};

#define LOGDB_TEXT_FIELD(name, member)                                                             \
  {                                                                                                \
    name, [](Movrel::ClientLogInfo& r) { return r.member; }, sizeof(Movrel::ClientLogInfo::member) \
  }

const TextField kTextFields[] = {
    LOGDB_TEXT_FIELD("user", szUserName),       LOGDB_TEXT_FIELD("log_type_text", szLogType),
    LOGDB_TEXT_FIELD("event_text", szDecrInfo), LOGDB_TEXT_FIELD("device_id", szDevID),
    LOGDB_TEXT_FIELD("device_name", szDevName), LOGDB_TEXT_FIELD("device_type_text", szDevType),
    LOGDB_TEXT_FIELD("channel_id", szChnlID),   LOGDB_TEXT_FIELD("channel_name", szChnlName),
    LOGDB_TEXT_FIELD("note", szNote),
};

}  // namespace

const std::vector<std::string>& FieldNames() {
  static const std::vector<std::string> names = {"id",         "time",          "time_text",   "user",
                                                 "log_type",   "log_type_text", "event",       "event_text",
                                                 "device_id",  "device_name",   "device_type", "device_type_text",
                                                 "channel_id", "channel_name",  "note"};
  return names;
}

int ParseCode(Dict dict, const std::string& value) {
  long long n = 0;
  if (ParseInt(value, INT32_MIN, INT32_MAX, &n)) return static_cast<int>(n);
  const DictView view = View(dict);
  const std::string wanted = Lower(value);
  std::string known, nearest;
  size_t nNearest = std::max<size_t>(3, wanted.size() / 4 + 1);  // closer than this: a likely slip
  for (int i = 0; i < view.nRows; ++i) {
    if (view.pRows[i].szText[0] == '\0') continue;
    if (wanted == view.pRows[i].szText) return view.pRows[i].nID;
    known += (known.empty() ? "" : ", ") + std::string(view.pRows[i].szText);
    const size_t nDistance = EditDistance(wanted, view.pRows[i].szText);
    if (nDistance < nNearest) {
      nNearest = nDistance;
      nearest = view.pRows[i].szText;
    }
  }
  throw UsageError("unknown " + std::string(view.szWhat) + " '" + value + "'" +
                   (nearest.empty() ? "" : "; did you mean '" + nearest + "'?") + " (a number or one of: " + known +
                   ")");
}

int ParseKnownCode(Dict dict, const std::string& value) {
  const int nCode = ParseCode(dict, value);
  const DictView view = View(dict);
  for (int i = 0; i < view.nRows; ++i) {
    if (view.pRows[i].nID == nCode) return nCode;
  }
  // The list of known codes is composed only for the message: this runs for every imported entry.
  std::string known;
  for (int i = 0; i < view.nRows; ++i) known += (known.empty() ? "" : ", ") + std::to_string(view.pRows[i].nID);
  throw UsageError("unknown " + std::string(view.szWhat) + " code " + value + " (one of " + known + ")");
}

std::string CodeText(Dict dict, int nCode) {
  const DictView view = View(dict);
  for (int i = 0; i < view.nRows; ++i) {
    if (view.pRows[i].nID == nCode) return view.pRows[i].szText;
  }
  return "";
}

int FieldIndex(const std::string& name) {
  const auto& names = FieldNames();
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

void EntryBuilder::Set(const std::string& name, const std::string& value) {
  const int nField = FieldIndex(name);
  if (nField < 0) throw UsageError("unknown field '" + name + "'");
  Set(nField, value);
}

void EntryBuilder::Set(int nField, const std::string& value) {
  m_values[static_cast<size_t>(nField)] = value;
  m_nGiven |= 1u << nField;
}

void EntryBuilder::Set(const std::string& name, const nlohmann::json& value) {
  if (value.is_null()) return;
  if (value.is_string()) {
    Set(name, value.get_ref<const std::string&>());
  } else if (value.is_number_integer()) {
    Set(name, value.dump());
  } else {
    throw UsageError("field '" + name + "' must be a text or a whole number");
  }
}

const std::string* EntryBuilder::Find(int nField) const {
  return (m_nGiven & (1u << nField)) ? &m_values[static_cast<size_t>(nField)] : nullptr;
}

Movrel::ClientLogInfo EntryBuilder::Build() const {
  Movrel::ClientLogInfo info;
  Build(&info);
  return info;
}

void EntryBuilder::Build(Movrel::ClientLogInfo* pInfo) const {
  enum { kTime = 1, kTimeText = 2, kLogType = 4, kEvent = 6, kDevType = 10 };
  Movrel::ClientLogInfo& info = *pInfo;
  info.nID = 0;
  const std::string* pEvent = Find(kEvent);
  if (pEvent == nullptr || pEvent->empty()) throw UsageError("missing event (a number or a name such as 'user login')");
  info.nDecrInfo = ParseKnownCode(Dict::kEvent, *pEvent);

  const std::string* pTime = Find(kTime);
  const std::string* pTimeText = Find(kTimeText);
  if (pTime && !pTime->empty()) {
    info.nOperTime = ParseTime(*pTime, DateOnly::kStartOfDay);
  } else if (pTimeText && !pTimeText->empty()) {
    info.nOperTime = ParseTime(*pTimeText, DateOnly::kStartOfDay);
  } else {
    info.nOperTime = Now();
  }
  if (info.nOperTime <= 0) throw UsageError("time must be after 1970-01-01 00:00:00 UTC");

  const std::string* pLogType = Find(kLogType);
  info.nLogType = pLogType && !pLogType->empty() ? ParseKnownCode(Dict::kLogType, *pLogType)
                                                 : (info.nDecrInfo >= 13 && info.nDecrInfo <= 18 ? 3 : 2);
  const std::string* pDevType = Find(kDevType);
  info.nDevType = pDevType && !pDevType->empty() ? ParseKnownCode(Dict::kDeviceType, *pDevType) : 0;

  // Texts as given, or from the dictionaries.
  static const std::vector<int> indices = [] {
    std::vector<int> v;
    for (const auto& field : kTextFields) v.push_back(FieldIndex(field.szName));
    return v;
  }();
  for (size_t i = 0; i < sizeof(kTextFields) / sizeof(kTextFields[0]); ++i) {
    const TextField& field = kTextFields[i];
    const std::string* pText = Find(indices[i]);
    std::string fromDict;
    if (pText == nullptr) {
      if (std::strcmp(field.szName, "log_type_text") == 0)
        fromDict = CodeText(Dict::kLogType, info.nLogType);
      else if (std::strcmp(field.szName, "event_text") == 0)
        fromDict = CodeText(Dict::kEvent, info.nDecrInfo);
      else if (std::strcmp(field.szName, "device_type_text") == 0)
        fromDict = CodeText(Dict::kDeviceType, info.nDevType);
      pText = &fromDict;
    }
    const std::string& text = *pText;
    if (text.size() >= field.nWidth) {
      throw UsageError(std::string(field.szName) + " is " + std::to_string(text.size()) + " bytes long; at most " +
                       std::to_string(field.nWidth - 1) + " fit");
    }
    if (text.find('\0') != std::string::npos) throw UsageError(std::string(field.szName) + " holds a NUL byte");
    char* pField = field.pfnField(info);
    std::memcpy(pField, text.c_str(), text.size() + 1);
  }
}

}  // namespace logdb_tool
