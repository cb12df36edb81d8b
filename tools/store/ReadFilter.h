// Which entries a reading command selects: the filter options as typed, and the SQL they become.
#ifndef LOGDB_TOOLS_STORE_READFILTER_H
#define LOGDB_TOOLS_STORE_READFILTER_H

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace logdb_tool {

// The filter options of list, count, stats, export and follow, as given on the command line.
struct ReadFilterOptions {
  std::string from, to;               // times as ParseTime reads them; empty: no bound
  std::vector<std::string> codes;     // event codes or names; empty: every event
  std::vector<std::string> types;     // log type codes or names
  std::vector<std::string> users;     // user names, exactly (ASCII case ignored)
  std::vector<std::string> devices;   // device ids or names, exactly (ASCII case ignored)
  std::vector<std::string> channels;  // channel ids or names, exactly (ASCII case ignored)
  std::vector<std::string> hosts;     // --central: workstations, exactly
  std::vector<std::string> stores;    // --central: store identities, exactly
  std::string grep;                   // text the entry contains, literally
  std::string like;                   // LIKE pattern the entry's text contains (% and _ wildcards)
  bool bGrep = false;
  bool bLike = false;
};

// A checked filter. Each set of values selects entries carrying one of them; the sets are joined by
// AND. The text condition matches when user, event text, device id or name, channel id or name, or
// note holds the text (ASCII case ignored).
struct ReadFilter {
  bool bFrom = false, bTo = false;
  int64_t nFrom = 0, nTo = 0;
  std::vector<int64_t> codes, types;
  std::vector<std::string> users, devices, channels;
  std::vector<std::string> hosts, stores;  // only a site's table knows them (CCentralReader)
  bool bText = false;
  std::string pattern;    // the whole LIKE pattern, with its % at both ends
  bool bEscaped = false;  // pattern escapes % _ and \ with a backslash
};

// Checks the options (times, codes, names) and builds the filter. Throws a usage error naming the
// bad option or value.
ReadFilter MakeReadFilter(const ReadFilterOptions& options);

// " WHERE ..." for the filter, or "" when it selects everything. Columns are named, values are
// parameters numbered from nFirstParam on.
std::string WhereSql(const ReadFilter& filter, const std::string& extraCondition = "");

// Binds the filter's values from nFirstParam on; returns the next free parameter number, or -1
// when SQLite refused a value.
int BindFilter(sqlite3_stmt* pStmt, const ReadFilter& filter, int nFirstParam = 1);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_READFILTER_H
