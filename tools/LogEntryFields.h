// The fields of a log entry as the tool names them on the command line, in CSV and in JSON, and
// the dictionary look-ups for the codes.
#ifndef LOGDB_TOOLS_LOGENTRYFIELDS_H
#define LOGDB_TOOLS_LOGENTRYFIELDS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LogDB.h"

namespace logdb_tool {

// Output columns, in order: id, time, time_text, user, log_type, log_type_text, event, event_text,
// device_id, device_name, device_type, device_type_text, channel_id, channel_name, note.
// Input takes the same names (id and time_text are ignored).
const std::vector<std::string>& FieldNames();

enum class Dict { kLogType, kEvent, kDeviceType };

// A number, or a dictionary text (ASCII case ignored). Throws a usage error listing the texts.
int ParseCode(Dict dict, const std::string& value);
// The dictionary text of a code, or "" when the dictionary has none.
std::string CodeText(Dict dict, int nCode);
// Every event code of the dictionary, as a listing selects them by default.
Movrel::LogCodeMap EveryEvent();

// Builds one entry from named values (strings as typed, or JSON values). Unknown names, bad numbers,
// unknown codes and texts longer than their field are errors (a usage error with the reason).
// Missing: time is now; log type follows the event (alarms 13 to 18: "alarm log", else "operate
// log"); code texts come from the dictionaries. event is required.
class EntryBuilder {
 public:
  void Set(const std::string& name, const std::string& value);
  void Set(const std::string& name, const nlohmann::json& value);
  Movrel::ClientLogInfo Build() const;

 private:
  std::map<std::string, std::string> m_values;
};

// The entry's values under FieldNames(), as texts.
std::vector<std::string> EntryValues(const Movrel::ClientLogInfo& info);
// One JSON object with FieldNames() as keys; numbers stay numbers.
nlohmann::ordered_json EntryJson(const Movrel::ClientLogInfo& info);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_LOGENTRYFIELDS_H
