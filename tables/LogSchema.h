// The log tables said once, as data: per table its name and, per column, its name, SQL type, the
// record field it holds and that field's width; and the statement texts composed from them. Every
// store was created, checked, written and read with exactly these texts, so they stay byte for
// byte: two columns follow their neighbour after a bare "," in the stored create and check texts,
// and the flags below keep that.
#ifndef LOGDB_LOGSCHEMA_H
#define LOGDB_LOGSCHEMA_H

#include <iterator>
#include <string>

#include "ClientLogInfo.h"
#include "tables/dict/LogDictionaries.h"

namespace Movrel {

// How a column's value travels between a record and SQLite.
enum class ELogValue { kInt, kInt64, kText };

enum : unsigned {
  kColumnVerified = 1u,       // named by the statement that checks an existing table
  kColumnTightInCreate = 2u,  // joined to the column before it by "," alone in the create statement
  kColumnTightInVerify = 4u,  // the same in the check statement
};

struct LogColumn {
  const char* szName;     // the column's name, which is also the record field's name
  const char* szSqlType;  // as the create statement declares it
  ELogValue eValue;
  int nWidth;  // a text field's bytes, terminator included; 0 for numbers
  unsigned nFlags;
  // The record field the column holds (int32_t, int64_t or char[nWidth], after eValue); null for
  // the tables no record maps to.
  void* (*pfnField)(ClientLogInfo&);
};

struct LogTable {
  const char* szName;  // the base name; the log tables may carry a suffix after it
  const LogColumn* pColumns;
  int nColumns;
  const LogDictEntry* pRows;  // a dictionary's rows, seeded when it is created; null for log tables
  int nRows;
  int nSeedSize;  // bytes of the buffer the seeding statement is composed in
};

// clang-format off
#define LOGDB_RECORD_COLUMN(field, type, value, flags)                                                  \
  {#field, type, value, value == ELogValue::kText ? static_cast<int>(sizeof(ClientLogInfo::field)) : 0, \
   flags, [](ClientLogInfo& r) -> void* { return &r.field; }}
// clang-format on

// ClientLog: one column per field of ClientLogInfo, in the record's order.
inline constexpr LogColumn kClientLogColumns[] = {
    LOGDB_RECORD_COLUMN(nID, "BIGINT not null primary key", ELogValue::kInt, kColumnVerified),
    LOGDB_RECORD_COLUMN(szUserName, "varchar(64)", ELogValue::kText, kColumnVerified),
    LOGDB_RECORD_COLUMN(nOperTime, "BIGINT", ELogValue::kInt64, kColumnVerified),
    LOGDB_RECORD_COLUMN(nLogType, "INT", ELogValue::kInt, kColumnVerified),
    LOGDB_RECORD_COLUMN(szLogType, "varchar(64)", ELogValue::kText, 0),
    LOGDB_RECORD_COLUMN(nDecrInfo, "INT", ELogValue::kInt, kColumnVerified),
    LOGDB_RECORD_COLUMN(szDecrInfo, "varchar(64)", ELogValue::kText, 0),
    LOGDB_RECORD_COLUMN(szDevID, "varchar(32)", ELogValue::kText, kColumnVerified),
    LOGDB_RECORD_COLUMN(szDevName, "varchar(256)", ELogValue::kText, kColumnVerified),
    LOGDB_RECORD_COLUMN(nDevType, "INT", ELogValue::kInt, kColumnVerified | kColumnTightInVerify),
    LOGDB_RECORD_COLUMN(szDevType, "varchar(64)", ELogValue::kText, 0),
    LOGDB_RECORD_COLUMN(szChnlID, "varchar(32)", ELogValue::kText, kColumnVerified | kColumnTightInCreate),
    LOGDB_RECORD_COLUMN(szChnlName, "varchar(256)", ELogValue::kText, kColumnVerified),
    LOGDB_RECORD_COLUMN(szNote, "varchar(256)", ELogValue::kText, kColumnVerified),
};

#undef LOGDB_RECORD_COLUMN

// DevLog: created beside ClientLog, never written or read. Its szDecrInfo is wider than the record's.
inline constexpr LogColumn kDevLogColumns[] = {
    {"nID", "BIGINT not null primary key", ELogValue::kInt64, 0, kColumnVerified, nullptr},
    {"szUserName", "varchar(64)", ELogValue::kText, 64, kColumnVerified, nullptr},
    {"nOperTime", "BIGINT", ELogValue::kInt64, 0, kColumnVerified, nullptr},
    {"nLogType", "INT", ELogValue::kInt, 0, kColumnVerified, nullptr},
    {"szDecrInfo", "varchar(256)", ELogValue::kText, 256, kColumnVerified, nullptr},
    {"szDevID", "varchar(32)", ELogValue::kText, 32, kColumnVerified, nullptr},
    {"szDevName", "varchar(256)", ELogValue::kText, 256, kColumnVerified, nullptr},
    {"nDevType", "INT", ELogValue::kInt, 0, kColumnVerified | kColumnTightInVerify, nullptr},
    {"szChnlID", "varchar(32)", ELogValue::kText, 32, kColumnVerified, nullptr},
    {"szChnlName", "varchar(256)", ELogValue::kText, 256, kColumnVerified, nullptr},
    {"szNote", "varchar(256)", ELogValue::kText, 256, kColumnVerified, nullptr},
};

// The dictionaries: a code and its text.
inline constexpr LogColumn kLogTypeColumns[] = {
    {"nID", "BIGINT not null primary key", ELogValue::kInt64, 0, kColumnVerified, nullptr},
    {"szLogType", "varchar(256)", ELogValue::kText, 256, kColumnVerified, nullptr},
};
inline constexpr LogColumn kDecrInfoColumns[] = {
    {"nID", "BIGINT not null primary key", ELogValue::kInt64, 0, kColumnVerified, nullptr},
    {"szDecrInfo", "varchar(256)", ELogValue::kText, 256, kColumnVerified, nullptr},
};
inline constexpr LogColumn kDevTypeColumns[] = {
    {"nID", "BIGINT not null primary key", ELogValue::kInt64, 0, kColumnVerified, nullptr},
    {"szDevType", "varchar(256)", ELogValue::kText, 256, kColumnVerified, nullptr},
};

inline constexpr LogTable kClientLogTable = {
    "ClientLog", kClientLogColumns, static_cast<int>(std::size(kClientLogColumns)), nullptr, 0, 0};
inline constexpr LogTable kDevLogTable = {
    "DevLog", kDevLogColumns, static_cast<int>(std::size(kDevLogColumns)), nullptr, 0, 0};
inline constexpr LogTable kLogTypeTable = {
    "logtype",    kLogTypeColumns,        static_cast<int>(std::size(kLogTypeColumns)),
    kLogTypeDict, DictSize(kLogTypeDict), 128};
inline constexpr LogTable kDecrInfoTable = {
    "decrinfo",    kDecrInfoColumns,        static_cast<int>(std::size(kDecrInfoColumns)),
    kDecrInfoDict, DictSize(kDecrInfoDict), 1024};
inline constexpr LogTable kDevTypeTable = {
    "devtype",    kDevTypeColumns,        static_cast<int>(std::size(kDevTypeColumns)),
    kDevTypeDict, DictSize(kDevTypeDict), 1024};
// In the order they are made ready.
inline constexpr const LogTable* kDictTables[] = {&kLogTypeTable, &kDecrInfoTable, &kDevTypeTable};

// The client table's statements that name no column list of their own. One %s is the table name;
// the listing and count take the code list and then the conditions that follow it (or ""), the
// page the offset and the page size after them.
constexpr char kClientLogDeleteFormat[] = "DELETE FROM %s WHERE nOperTime <= %lld";
constexpr char kClientLogListFormat[] =
    "SELECT * FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s";
constexpr char kClientLogPageFormat[] =
    "SELECT * FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s limit %d,%d";
constexpr char kClientLogCountFormat[] =
    "SELECT count(*) FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s";
// Both ends of the ids, through nID's index: a listing or count of a table whose ids all lie in
// the record's 32-bit nID runs the texts above as they stand.
constexpr char kClientLogIdRangeFormat[] = "SELECT (SELECT min(nID) FROM %s), (SELECT max(nID) FROM %s)";
// Otherwise the first condition after the code list: only the rows whose nID lies in that range (a
// text or a blob never does), so that another writer's row can neither come back under another
// entry's id nor hide the others, and listing and count skip the same rows. The "+" keeps nID's
// index out of the plan, so the rows are scanned as before. (A fractional id in range, which only
// another writer can leave, is listed with its integer part; verify names it.)
constexpr char kClientLogIdRoomCondition[] = " AND +nID BETWEEN -2147483648 AND 2147483647";
// The keyword is the statement's one parameter; the pattern is built around it in SQL.
constexpr char kClientLogKeywordFormat[] =
    " AND nID IN (SELECT nID FROM %s WHERE (szUserName || ',' || szDecrInfo || ',' || szDevName || ',' || "
    "szChnlName || ',' || szNote) LIKE '%%' || ? || '%%')";
// Compiles only against a table of that name, and selects no row.
constexpr char kTableProbeFormat[] = "SELECT 1 FROM %s WHERE 1 = 2 ";

namespace LogSchema {

// The table's columns in order, ", " between them: "nID, szUserName, nOperTime, ...". Readers
// select these by name.
inline std::string ColumnList(const LogTable& t) {
  std::string s;
  for (int i = 0; i < t.nColumns; ++i) s += (i ? ", " : "") + std::string(t.pColumns[i].szName);
  return s;
}

// "CREATE TABLE %s(<column> <type>, ...); " with the table name for %s.
inline std::string CreateFormat(const LogTable& t) {
  std::string s = "CREATE TABLE %s(";
  for (int i = 0; i < t.nColumns; ++i) {
    const LogColumn& c = t.pColumns[i];
    if (i) s += (c.nFlags & kColumnTightInCreate) ? "," : ", ";
    s += std::string(c.szName) + " " + c.szSqlType;
  }
  return s + "); ";
}

// "SELECT <verified columns> FROM %s WHERE 1 = 2;": compiles only against a table that has them,
// and selects no row.
inline std::string VerifyFormat(const LogTable& t) {
  std::string s = "SELECT ";
  bool bFirst = true;
  for (int i = 0; i < t.nColumns; ++i) {
    const LogColumn& c = t.pColumns[i];
    if (!(c.nFlags & kColumnVerified)) continue;
    if (!bFirst) s += (c.nFlags & kColumnTightInVerify) ? "," : ", ";
    s += c.szName;
    bFirst = false;
  }
  return s + " FROM %s WHERE 1 = 2;";
}

// The client table's insert: every column, nID computed inside the statement from the largest one
// (both %s the table name), every other value a parameter in column order. The largest id is read
// by the insert itself, through nID's index (the LIMIT keeps the look-up of the largest id from
// being turned into a scan). When the next id would leave the record's 32-bit nID, or the largest
// is no integer, the id's expression fails the statement (abs() of the smallest integer overflows;
// it depends on m so that the engine cannot compute it ahead of the CASE), so nothing is written
// whatever the table's constraints. Composed once, into storage that is never destroyed, so that
// entries written while the process exits still find it.
inline const char* ClientLogInsertFormat() {
  struct Text {
    char sz[640];
  };
  static const Text text = [] {
    std::string sql = "INSERT INTO %s(" + ColumnList(kClientLogTable) +
                      ") VALUES((SELECT CASE WHEN typeof(IFNULL(m, 0)) = 'integer' AND IFNULL(m, 0) BETWEEN "
                      "-2147483649 AND 2147483646 THEN IFNULL(m, 0) + 1 ELSE abs((m IS NULL) * 0 - "
                      "9223372036854775807 - 1) END FROM (SELECT MAX(nID) AS m FROM %s LIMIT 1))";
    for (int i = 1; i < kClientLogTable.nColumns; ++i) sql += ", ?";
    sql += ")";
    Text t{};
    sql.copy(t.sz, sizeof(t.sz) - 1);
    return t;
  }();
  return text.sz;
}

// The record field a ClientLog column holds; see LogColumn::pfnField.
inline void* Field(const LogColumn& c, ClientLogInfo& r) { return c.pfnField(r); }
inline const void* Field(const LogColumn& c, const ClientLogInfo& r) {
  return c.pfnField(const_cast<ClientLogInfo&>(r));  // the accessor only forms the address
}

// The column of t named szName (ASCII case ignored, as SQLite compares names), or -1.
inline int FindColumn(const LogTable& t, const char* szName) {
  for (int i = 0; i < t.nColumns; ++i) {
    const char* a = t.pColumns[i].szName;
    const char* b = szName;
    while (*a != '\0' && *b != '\0') {
      const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
      const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
      if (ca != cb) break;
      ++a;
      ++b;
    }
    if (*a == '\0' && *b == '\0') return i;
  }
  return -1;
}

}  // namespace LogSchema

}  // namespace Movrel

#endif  // LOGDB_LOGSCHEMA_H
