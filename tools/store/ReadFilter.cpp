#include "tools/store/ReadFilter.h"

#include <sqlite3.h>

#include <algorithm>

#include "tools/common/ToolError.h"
#include "tools/store/LogEntryFields.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

namespace {

// The fields --grep and --like look in: every text field the listing shows (user, event, device id
// and name, channel id and name, note), so an id quoted from a ticket finds its entries. Each field is
// matched on its own (a match never spans two fields, and a NULL field does not hide the others):
// that is also about twice as fast as matching the fields joined.
const char* const kTextFields[] = {"szUserName", "szDecrInfo", "szDevID", "szDevName", "szChnlID", "szChnlName",
                                   "szNote"};

// Builds the list for an IN term: 3 gives "(?,?,?)". Callers skip empty sets, so nCount is at
// least 1.
std::string Params(size_t nCount) {
  std::string s = "(";
  for (size_t i = 0; i < nCount; ++i) s += i ? ",?" : "?";
  return s + ")";
}

std::vector<int64_t> Codes(Dict dict, const std::vector<std::string>& values) {
  std::vector<int64_t> codes;
  for (const auto& v : values) codes.push_back(ParseCode(dict, v));
  // Sorting brings equal codes together for unique, so an event given twice, say by code and by
  // name, takes one parameter.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// Refuses an empty value with the option's name in the message, where it would otherwise select
// entries whose field is empty.
std::vector<std::string> NonEmpty(const std::vector<std::string>& values, const char* szOption) {
  for (const auto& v : values) {
    if (v.empty()) throw UsageError(std::string(szOption) + " needs a value");
  }
  return values;
}

}  // namespace

ReadFilter MakeReadFilter(const ReadFilterOptions& o) {
  ReadFilter f;
  if (!o.from.empty()) {
    f.bFrom = true;
    f.nFrom = ParseTime(o.from, DateOnly::kStartOfDay);
  }
  if (!o.to.empty()) {
    f.bTo = true;
    f.nTo = ParseTime(o.to, DateOnly::kEndOfDay);
  }
  if ((f.bFrom && f.nFrom < 0) || (f.bTo && f.nTo < 0)) throw UsageError("times must not be negative");
  if (f.bFrom && f.bTo && f.nTo < f.nFrom) {
    throw UsageError("--to/--until (" + o.to + ") is before --from/--since (" + o.from + ")");
  }
  f.codes = Codes(Dict::kEvent, o.codes);
  f.types = Codes(Dict::kLogType, o.types);
  f.users = NonEmpty(o.users, "--user");
  f.devices = NonEmpty(o.devices, "--device");
  f.channels = NonEmpty(o.channels, "--channel");
  f.hosts = NonEmpty(o.hosts, "--host");
  f.stores = NonEmpty(o.stores, "--store");
  if (o.bGrep && o.bLike) throw UsageError("give either --grep or --keyword/--like, not both");
  if (o.bGrep) {
    f.bText = true;
    f.bEscaped = true;
    f.pattern = "%";
    for (char c : o.grep) {
      if (c == '%' || c == '_' || c == '\\') f.pattern += '\\';
      f.pattern += c;
    }
    f.pattern += '%';
  } else if (o.bLike) {
    f.bText = true;
    f.pattern = "%" + o.like + "%";
  }
  return f;
}

std::string WhereSql(const ReadFilter& f, const std::string& extraCondition) {
  std::vector<std::string> terms;
  if (f.bFrom) terms.push_back("nOperTime >= ?");
  if (f.bTo) terms.push_back("nOperTime <= ?");
  if (!f.codes.empty()) terms.push_back("nDecrInfo IN " + Params(f.codes.size()));
  if (!f.types.empty()) terms.push_back("nLogType IN " + Params(f.types.size()));
  if (!f.users.empty()) terms.push_back("szUserName COLLATE NOCASE IN " + Params(f.users.size()));
  // Writes two parameters for each value, one for the id and one for the name; BindFilter
  // therefore binds each device and channel twice.
  auto eitherColumn = [](const char* szId, const char* szName, size_t nCount) {
    std::string s = "(";
    for (size_t i = 0; i < nCount; ++i) {
      if (i) s += " OR ";
      s += std::string(szId) + " = ? COLLATE NOCASE OR " + szName + " = ? COLLATE NOCASE";
    }
    return s + ")";
  };
  if (!f.devices.empty()) terms.push_back(eitherColumn("szDevID", "szDevName", f.devices.size()));
  if (!f.channels.empty()) terms.push_back(eitherColumn("szChnlID", "szChnlName", f.channels.size()));
  if (f.bText) {
    std::string any = "(";
    for (const char* szField : kTextFields) {
      // A size above 1 means that a field already follows the opening parenthesis.
      if (any.size() > 1) any += " OR ";
      any += std::string(szField) + (f.bEscaped ? " LIKE ? ESCAPE '\\'" : " LIKE ?");
    }
    terms.push_back(any + ")");
  }
  // Comes last, so parameters of its own follow the filter's, from the number BindFilter returns.
  // It is joined by AND as it stands, so a condition with an OR at its top level needs its own
  // parentheses.
  if (!extraCondition.empty()) terms.push_back(extraCondition);
  std::string sql;
  for (size_t i = 0; i < terms.size(); ++i) sql += (i ? " AND " : " WHERE ") + terms[i];
  return sql;
}

int BindFilter(sqlite3_stmt* pStmt, const ReadFilter& f, int n) {
  bool bOk = true;
  // After a failed bind the && skips the later ones and n stops moving; the function then returns
  // -1.
  auto bindInt = [&](int64_t v) { bOk = bOk && sqlite3_bind_int64(pStmt, n++, v) == SQLITE_OK; };
  auto bindText = [&](const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the filter need not outlive the statement's
    // use.
    bOk = bOk && sqlite3_bind_text(pStmt, n++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  };
  if (f.bFrom) bindInt(f.nFrom);
  if (f.bTo) bindInt(f.nTo);
  for (int64_t c : f.codes) bindInt(c);
  for (int64_t c : f.types) bindInt(c);
  for (const auto& u : f.users) bindText(u);
  for (const auto& d : f.devices) {
    bindText(d);
    bindText(d);
  }
  for (const auto& c : f.channels) {
    bindText(c);
    bindText(c);
  }
  if (f.bText) {
    for (size_t i = 0; i < sizeof(kTextFields) / sizeof(kTextFields[0]); ++i) bindText(f.pattern);
  }
  return bOk ? n : -1;
}

}  // namespace logdb_tool
