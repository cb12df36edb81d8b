// The kinds of ClientLog a site or an attacker may leave in a store, as a table the library's and
// the tool's tests share: each made on an empty file with plain SQLite, and either written exactly as
// given or refused for the reason named.
#ifndef LOGDB_TESTS_SCHEMAKINDS_H
#define LOGDB_TESTS_SCHEMAKINDS_H

#include <sqlite3.h>

#include <string>
#include <vector>

namespace logdb_test {

struct SchemaKind {
  std::string name;
  std::string sql;       // makes ClientLog (and whatever else) on an empty file
  const char* szReason;  // null: written as given; else in the refusal
  bool bCollation;       // needs the collation "reverse" registered while it is made
  int nSince;            // the engine version the schema needs, 0 for any
};

// The library's own create statement with one column's declaration replaced (szColumn null: none),
// szTail before the closing parenthesis, szOptions after it, then the statements szAfter.
inline std::string ClientLogWith(const char* szColumn, const char* szDeclaration, const char* szTail = "",
                                 const char* szAfter = "", const char* szOptions = "") {
  static const char* const kColumns[][2] = {
      {"nID", "BIGINT not null primary key"},
      {"szUserName", "varchar(64)"},
      {"nOperTime", "BIGINT"},
      {"nLogType", "INT"},
      {"szLogType", "varchar(64)"},
      {"nDecrInfo", "INT"},
      {"szDecrInfo", "varchar(64)"},
      {"szDevID", "varchar(32)"},
      {"szDevName", "varchar(256)"},
      {"nDevType", "INT"},
      {"szDevType", "varchar(64)"},
      {"szChnlID", "varchar(32)"},
      {"szChnlName", "varchar(256)"},
      {"szNote", "varchar(256)"},
  };
  std::string sql = "CREATE TABLE ClientLog(";
  bool bFirst = true;
  for (const auto& c : kColumns) {
    sql += std::string(bFirst ? "" : ", ") + c[0] + " " +
           (szColumn != nullptr && std::string(szColumn) == c[0] ? szDeclaration : c[1]);
    bFirst = false;
  }
  return sql + szTail + ")" + szOptions + ";" + szAfter;
}

inline std::vector<SchemaKind> SchemaKinds() {
  const char* const kNone = nullptr;
  return {
      {"the library's own store", ClientLogWith(kNone, ""), nullptr, false, 0},
      {"a column added later",
       ClientLogWith(kNone, "", "", "ALTER TABLE ClientLog ADD COLUMN szSite TEXT DEFAULT 'x';"), nullptr, false, 0},
      {"a plain index", ClientLogWith(kNone, "", "", "CREATE INDEX ixTime ON ClientLog(nOperTime, szUserName);"),
       nullptr, false, 0},
      {"a trigger that would delete every entry",
       ClientLogWith(kNone, "", "", "CREATE TRIGGER t AFTER INSERT ON ClientLog BEGIN DELETE FROM ClientLog; END;"),
       nullptr, false, 0},
      {"a view beside the table", ClientLogWith(kNone, "", "", "CREATE VIEW v AS SELECT nID FROM ClientLog;"), nullptr,
       false, 0},
      {"WITHOUT ROWID", ClientLogWith(kNone, "", "", "", " WITHOUT ROWID"), nullptr, false, 0},
      {"COLLATE NOCASE", ClientLogWith("szUserName", "varchar(64) COLLATE NOCASE"), nullptr, false, 0},
      {"nID as INTEGER PRIMARY KEY", ClientLogWith("nID", "INTEGER PRIMARY KEY"), nullptr, false, 0},
      {"a default on a column the insert names", ClientLogWith("szNote", "varchar(256) DEFAULT (lower('X'))"), nullptr,
       false, 0},
      {"a conflict clause that can never fire", ClientLogWith("nID", "BIGINT not null primary key ON CONFLICT REPLACE"),
       nullptr, false, 0},
      {"a unique index on the user",
       ClientLogWith(kNone, "", "", "CREATE UNIQUE INDEX ixUser ON ClientLog(szUserName);"), "leaves out nID", false,
       0},
      {"UNIQUE time ON CONFLICT REPLACE", ClientLogWith(kNone, "", ", UNIQUE (nOperTime) ON CONFLICT REPLACE"),
       "leaves out nID", false, 0},
      {"nOperTime as varchar", ClientLogWith("nOperTime", "varchar(20)"), "nOperTime as 'varchar(20)' (TEXT affinity)",
       false, 0},
      {"nOperTime as REAL", ClientLogWith("nOperTime", "REAL"), "nOperTime as 'REAL' (REAL affinity)", false, 0},
      {"szDevID as INT", ClientLogWith("szDevID", "INT"), "szDevID as 'INT' (INTEGER affinity)", false, 0},
      {"an index with a collation the engine does not know",
       ClientLogWith(kNone, "", "", "CREATE INDEX ixUser ON ClientLog(szUserName COLLATE reverse);"),
       "with the collation reverse", true, 0},
      {"a cascading foreign key",
       ClientLogWith(kNone, "", ", FOREIGN KEY (nDecrInfo) REFERENCES decrinfo(nID) ON DELETE CASCADE"),
       "foreign key to decrinfo", false, 0},
      {"a CHECK", ClientLogWith(kNone, "", ", CHECK (length(szNote) < 10)"), "has a CHECK constraint", false, 0},
      {"a generated column", ClientLogWith(kNone, "", ", szUpper AS (upper(szNote))"), "computes its column szUpper",
       false, 3031000},
      {"a view under the name", "CREATE TABLE t(a); CREATE VIEW ClientLog AS SELECT a AS nID FROM t;",
       "ClientLog is a view", false, 0},
  };
}

// Makes the kind on the plain file at path; false (with SQLite's text in *pError) when it cannot.
inline bool MakeSchemaKind(const std::string& path, const SchemaKind& kind, std::string* pError) {
  sqlite3* pDb = nullptr;
  bool bOk = sqlite3_open(path.c_str(), &pDb) == SQLITE_OK;
  if (bOk && kind.bCollation) {
    bOk = sqlite3_create_collation(pDb, "reverse", SQLITE_UTF8, nullptr,
                                   [](void*, int n1, const void* p1, int n2, const void* p2) {
                                     const std::string a(static_cast<const char*>(p1), static_cast<size_t>(n1));
                                     const std::string b(static_cast<const char*>(p2), static_cast<size_t>(n2));
                                     return b.compare(a);
                                   }) == SQLITE_OK;
  }
  char* szError = nullptr;
  if (bOk && sqlite3_exec(pDb, kind.sql.c_str(), nullptr, nullptr, &szError) != SQLITE_OK) bOk = false;
  if (!bOk) *pError = szError != nullptr ? szError : sqlite3_errmsg(pDb);
  sqlite3_free(szError);
  sqlite3_close(pDb);
  return bOk;
}

}  // namespace logdb_test

#endif  // LOGDB_TESTS_SCHEMAKINDS_H
