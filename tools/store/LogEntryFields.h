// The fields of a log entry as the tool names them on the command line, in CSV and in JSON, and
// the dictionary look-ups for the codes.
#ifndef LOGDB_TOOLS_STORE_LOGENTRYFIELDS_H
#define LOGDB_TOOLS_STORE_LOGENTRYFIELDS_H

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LogDB.h"

namespace logdb_tool {

// Output columns, in order: id, time, time_text, user, log_type, log_type_text, event, event_text,
// device_id, device_name, device_type, device_type_text, channel_id, channel_name, note.
// Input takes the same names; id is ignored, and time_text only counts when time is missing.
const std::vector<std::string>& FieldNames();
// The index of name in FieldNames(), or -1.
int FieldIndex(const std::string& name);

enum class Dict { kLogType, kEvent, kDeviceType };

// A number, or a dictionary text (ASCII case ignored). Throws a usage error listing the texts.
int ParseCode(Dict dict, const std::string& value);
// As ParseCode, for a value to store: a number must be a code of the dictionary too, since an entry
// with a code no dictionary names has no text and no filter by name finds it.
int ParseKnownCode(Dict dict, const std::string& value);
// The dictionary text of a code, or "" when the dictionary has none.
std::string CodeText(Dict dict, int nCode);

// Builds one entry from named values (strings as typed, or JSON values). Unknown names, bad numbers,
// unknown codes and texts longer than their field are errors (a usage error with the reason).
// Missing: time is time_text when that is given (the form list prints), else now; log type follows the event (alarms 13
// to 18: "alarm log", else "operate log"); code texts come from the dictionaries. event is required.
class EntryBuilder {
 public:
  void Set(const std::string& name, const std::string& value);
  void Set(const std::string& name, const nlohmann::json& value);
  // nField: an index into FieldNames() (see FieldIndex).
  void Set(int nField, const std::string& value);
  Movrel::ClientLogInfo Build() const;
  // The same into *pInfo, every field of it written.
  void Build(Movrel::ClientLogInfo* pInfo) const;

 private:
  const std::string* Find(int nField) const;

  std::array<std::string, 15> m_values;
  unsigned m_nGiven = 0;  // bit i: FieldNames()[i] was given
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_LOGENTRYFIELDS_H
