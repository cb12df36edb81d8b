// The schema gate: an allowlist of what an existing table may differ in from the library's schema.
#include "tables/CSchemaGate.h"

#include <sqlite3.h>

#include <cstring>

#include "tables/CSqliteStmt.h"
#include "tables/LogSchema.h"
#include "tables/SqlDeclaration.h"

namespace Movrel {

namespace {

// A name or text of the file, fit for a message: control bytes become '?', and it is cut.
std::string Printable(const std::string& text) {
  std::string s = text.size() > 64 ? text.substr(0, 64) + "..." : text;
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return s;
}

bool EqualsNoCase(const std::string& a, const char* b) { return sqlite3_stricmp(a.c_str(), b) == 0; }

std::string ColumnText(sqlite3_stmt* p, int n) {
  const unsigned char* sz = sqlite3_column_text(p, n);
  return sz != nullptr ? reinterpret_cast<const char*>(sz) : "";
}

// The collations every engine has built in; any other is code the file's author registered.
bool IsBuiltInCollation(const std::string& name) {
  return EqualsNoCase(name, "BINARY") || EqualsNoCase(name, "NOCASE") || EqualsNoCase(name, "RTRIM");
}

// "PRAGMA main.<pragma>("<name>")": a pragma statement rather than a table-valued pragma, which
// engines before 3.16 lack; the name goes in as a quoted identifier.
std::string Pragma(const char* szPragma, const std::string& name) {
  char* sz = sqlite3_mprintf("PRAGMA main.%s(\"%w\")", szPragma, name.c_str());
  std::string sql = sz != nullptr ? sz : "";
  sqlite3_free(sz);
  return sql;
}

// Runs a statement of ours (?1 bound to szBind when it has a parameter); each row goes to onRow.
// false when it failed, with SQLite's text in *pError.
template <typename OnRow>
bool ForEachRow(sqlite3* pDB, const std::string& sql, const char* szBind, std::string* pError, OnRow onRow) {
  CSqliteStmt stmt;
  int rc = stmt.Prepare(pDB, sql.c_str());
  if (rc == SQLITE_OK && sqlite3_bind_parameter_count(stmt.get()) > 0) {
    rc = sqlite3_bind_text(stmt.get(), 1, szBind, -1, SQLITE_STATIC);
  }
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) onRow(stmt.get());
  }
  if (rc == SQLITE_DONE) return true;
  *pError = sqlite3_errmsg(pDB);
  return false;
}

struct TableColumn {
  std::string name, type, dflt;
  bool bDefault = false, bNotNull = false, bGenerated = false;
  int nPrimaryKey = 0;
};

// The columns as PRAGMA table_xinfo tells them (hidden 2 and 3: generated), or table_info on an
// engine older than it, which has no generated columns.
bool ReadColumns(sqlite3* pDB, const std::string& table, std::vector<TableColumn>* pColumns, std::string* pError) {
  std::string sql = Pragma("table_xinfo", table);
  {
    CSqliteStmt probe;
    if (probe.Prepare(pDB, sql.c_str()) != SQLITE_OK || sqlite3_column_count(probe.get()) < 7) {
      sql = Pragma("table_info", table);
    }
  }
  return ForEachRow(pDB, sql, nullptr, pError, [&](sqlite3_stmt* p) {
    TableColumn c;
    c.name = ColumnText(p, 1);
    c.type = ColumnText(p, 2);
    c.bNotNull = sqlite3_column_int(p, 3) != 0;
    c.bDefault = sqlite3_column_type(p, 4) != SQLITE_NULL;
    c.dflt = ColumnText(p, 4);
    c.nPrimaryKey = sqlite3_column_int(p, 5);
    const int nHidden = sqlite3_column_count(p) > 6 ? sqlite3_column_int(p, 6) : 0;
    c.bGenerated = nHidden == 2 || nHidden == 3;
    pColumns->push_back(c);
  });
}

// The schema's type as PRAGMA table_info reports it: its first word ("BIGINT not null primary key").
std::string SchemaType(const LogColumn& c) {
  const char* szEnd = std::strchr(c.szSqlType, ' ');
  return szEnd == nullptr ? std::string(c.szSqlType) : std::string(c.szSqlType, szEnd);
}

// One pass of the allowlist over a plain table; refusals and variants go into *pVerdict.
class CTableJudge {
 public:
  CTableJudge(sqlite3* pDB, const char* szTable, const LogTable& schema, SchemaVerdict* pVerdict)
      : m_pDB(pDB), m_table(szTable), m_name(Printable(szTable)), m_schema(schema), m_v(*pVerdict) {}

  // false when a pragma failed: the verdict is then kUnreadable.
  bool Run() { return JudgeColumns() && JudgeForeignKeys() && JudgeIndexes() && JudgeDeclaration(); }
  const std::string& Error() const { return m_error; }

 private:
  void Refuse(const std::string& reason) { m_v.refusals.push_back(m_name + reason); }

  bool JudgeColumns() {
    std::vector<TableColumn> columns;
    if (!ReadColumns(m_pDB, m_table, &columns, &m_error)) return false;
    std::string keyColumns;
    bool bKeyHasId = false;
    int nLastSchemaIndex = -1;
    bool bReordered = false;
    for (const TableColumn& c : columns) {
      const int i = LogSchema::FindColumn(m_schema, c.name.c_str());
      if (c.nPrimaryKey > 0) {
        keyColumns += (keyColumns.empty() ? "" : ", ") + Printable(c.name);
        bKeyHasId = bKeyHasId || EqualsNoCase(c.name, "nID");
      }
      if (c.bGenerated) {
        Refuse(" computes its column " + Printable(c.name) + " from an expression of the file on every write");
        m_v.bRowsReadable = false;
        continue;
      }
      if (i < 0) {
        JudgeAddedColumn(c);
        continue;
      }
      if (i < nLastSchemaIndex) bReordered = true;
      nLastSchemaIndex = i;
      // Every insert names the schema's columns: their defaults and NOT NULL never come into play
      // (no value bound is NULL). Their affinity decides how a value is stored and compared.
      const LogColumn& s = m_schema.pColumns[i];
      const std::string want = SchemaType(s);
      const char* szHave = CSchemaGate::Affinity(c.type.c_str());
      const char* szWant = CSchemaGate::Affinity(want.c_str());
      // A column of no affinity (BLOB: untyped) keeps every value as it is bound and compares it as
      // stored, so what the library writes, lists and counts is the same as under the schema's.
      const bool bUntyped = std::strcmp(szHave, "BLOB") == 0;
      if (std::strcmp(szHave, szWant) != 0 && !bUntyped) {
        Refuse(" declares its column " + Printable(c.name) + " as " +
               (c.type.empty() ? std::string("untyped") : "'" + Printable(c.type) + "'") + " (" + szHave +
               " affinity) where the library's schema has " + want + " (" + szWant +
               " affinity): values would be stored or compared otherwise than written");
      } else if (bUntyped) {
        m_v.variants.push_back("the column " + Printable(c.name) + " of no affinity (" +
                               (c.type.empty() ? std::string("untyped") : "'" + Printable(c.type) + "'") +
                               "), which keeps values as written");
      } else if (!EqualsNoCase(c.type, want.c_str())) {
        m_v.variants.push_back("the column " + Printable(c.name) + " declared as '" + Printable(c.type) + "'");
      }
    }
    if (!keyColumns.empty() && !bKeyHasId) {
      Refuse(" is a table with a UNIQUE or PRIMARY KEY constraint that leaves out nID (its PRIMARY KEY over " +
             keyColumns + "): an insert could conflict with an older entry, and be dropped or replace it");
    }
    if (bReordered) m_v.variants.push_back("its columns in another order");
    for (int i = 0; i < m_schema.nColumns; ++i) {
      bool bFound = false;
      for (const TableColumn& c : columns) bFound = bFound || EqualsNoCase(c.name, m_schema.pColumns[i].szName);
      if (!bFound) m_v.missing.push_back(m_schema.pColumns[i].szName);
    }
    return true;
  }

  // A column the insert does not name takes its default; NOT NULL then holds only with a value.
  void JudgeAddedColumn(const TableColumn& c) {
    const std::string name = Printable(c.name);
    if (c.bDefault && !IsSqlLiteral(c.dflt)) {
      Refuse(" gives its column " + name + " the default " + Printable(c.dflt) +
             ", an expression of the file every insert would run");
    } else if (c.bNotNull && (!c.bDefault || IsSqlNull(c.dflt))) {
      Refuse(" has the column " + name +
             " NOT NULL without a default: every insert, which does not name it, would fail or be dropped by "
             "its conflict clause");
    } else {
      m_v.variants.push_back("the column " + name + " added later");
    }
  }

  // A foreign key with an action deletes or changes entries when another table changes.
  bool JudgeForeignKeys() {
    return ForEachRow(m_pDB, Pragma("foreign_key_list", m_table), nullptr, &m_error, [&](sqlite3_stmt* p) {
      const std::string onUpdate = ColumnText(p, 5), onDelete = ColumnText(p, 6);
      if (!EqualsNoCase(onUpdate, "NO ACTION") || !EqualsNoCase(onDelete, "NO ACTION")) {
        Refuse(" has a foreign key to " + Printable(ColumnText(p, 2)) + " with the action ON UPDATE " +
               Printable(onUpdate) + " ON DELETE " + Printable(onDelete) +
               ": a change of that table could delete or alter entries");
      }
    });
  }

  // Indexes: only a uniqueness that takes in nID can never conflict, since the insert's nID is new;
  // an expression or a condition would run the file's code on every insert; a collation the engine
  // does not know fails every insert.
  bool JudgeIndexes() {
    struct Index {
      std::string name;
      bool bUnique;
    };
    std::vector<Index> indexes;
    if (!ForEachRow(m_pDB, Pragma("index_list", m_table), nullptr, &m_error, [&](sqlite3_stmt* p) {
          const std::string index = ColumnText(p, 1);
          if (sqlite3_column_count(p) > 4 && sqlite3_column_int(p, 4) != 0) {
            Refuse(" has the partial index " + Printable(index) + ", whose condition every insert would run");
          } else {
            indexes.push_back({index, sqlite3_column_int(p, 2) != 0});
          }
        })) {
      return false;
    }
    for (const Index& index : indexes) {
      bool bHasId = false;
      std::string keyColumns;
      const bool bRead = ForEachRow(m_pDB, Pragma("index_xinfo", index.name), nullptr, &m_error, [&](sqlite3_stmt* p) {
        if (sqlite3_column_int(p, sqlite3_column_count(p) - 1) == 0) return;  // not a key column
        const std::string column = ColumnText(p, 2);
        if (sqlite3_column_int(p, 1) == -2) {
          Refuse(" has the index " + Printable(index.name) +
                 " over an expression of the file, which every insert would run");
        }
        const std::string collation = ColumnText(p, 4);
        if (!collation.empty() && !IsBuiltInCollation(collation)) {
          Refuse(" has the index " + Printable(index.name) + " with the collation " + Printable(collation) +
                 ", which is none of the engine's own: every insert could fail");
        }
        keyColumns += (keyColumns.empty() ? "" : ", ") + Printable(column);
        bHasId = bHasId || EqualsNoCase(column, "nID");
      });
      if (!bRead) return false;
      if (index.bUnique && !bHasId) {
        Refuse(" is a table with a UNIQUE or PRIMARY KEY constraint that leaves out nID (the unique index " +
               Printable(index.name) + " over " + keyColumns +
               "): an insert could conflict with an older entry, and be dropped or replace it");
      }
    }
    return true;
  }

  // What only the declaration tells: CHECK constraints, the columns' collations, WITHOUT ROWID.
  bool JudgeDeclaration() {
    std::string sql;
    if (!ForEachRow(m_pDB, "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                    m_table.c_str(), &m_error, [&](sqlite3_stmt* p) { sql = ColumnText(p, 0); })) {
      return false;
    }
    const SqlDeclaration decl = ReadSqlDeclaration(sql);
    if (decl.bCheck) Refuse(" has a CHECK constraint, an expression of the file every insert would run");
    for (const std::string& collation : decl.collations) {
      if (!IsBuiltInCollation(collation)) {
        Refuse(" declares the collation " + Printable(collation) +
               ", which is none of the engine's own: every insert could fail");
      } else if (!EqualsNoCase(collation, "BINARY")) {
        m_v.variants.push_back("COLLATE " + Printable(collation));
      }
    }
    if (decl.bWithoutRowid) m_v.variants.push_back("WITHOUT ROWID");
    return true;
  }

  sqlite3* m_pDB;
  std::string m_table;
  std::string m_name;
  const LogTable& m_schema;
  SchemaVerdict& m_v;
  std::string m_error;
};

}  // namespace

const std::string& SchemaVerdict::Reason() const {
  static const std::string kNone;
  return refusals.empty() ? kNone : refusals.front();
}

const char* CSchemaGate::Affinity(const char* szDeclaredType) {
  // SQLite's rules, in their order: INT, then CHAR/CLOB/TEXT, then BLOB or no type, then
  // REAL/FLOA/DOUB, else NUMERIC.
  std::string type = szDeclaredType != nullptr ? szDeclaredType : "";
  for (char& c : type) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const auto has = [&](const char* sz) { return type.find(sz) != std::string::npos; };
  if (has("INT")) return "INTEGER";
  if (has("CHAR") || has("CLOB") || has("TEXT")) return "TEXT";
  if (has("BLOB") || type.empty()) return "BLOB";
  if (has("REAL") || has("FLOA") || has("DOUB")) return "REAL";
  return "NUMERIC";
}

CSchemaGate::EObject CSchemaGate::FindObject(sqlite3* pDB, const char* szTable) {
  CSqliteStmt stmt;
  if (stmt.Prepare(pDB,
                   "SELECT type, sql FROM main.sqlite_master WHERE type IN ('table', 'view') AND "
                   "name = ?1 COLLATE NOCASE") != SQLITE_OK) {
    return kNoSchema;
  }
  sqlite3_stmt* p = stmt.get();
  if (sqlite3_bind_text(p, 1, szTable, -1, SQLITE_STATIC) != SQLITE_OK) return kNoSchema;
  EObject eFound = kNoObject;
  int rc;
  while ((rc = sqlite3_step(p)) == SQLITE_ROW) {
    const char* szType = reinterpret_cast<const char*>(sqlite3_column_text(p, 0));
    const char* szSql = reinterpret_cast<const char*>(sqlite3_column_text(p, 1));
    EObject eRow = kOddEntry;
    if (szType != nullptr && std::strcmp(szType, "view") == 0) {
      eRow = kView;
    } else if (szSql != nullptr && sqlite3_strnicmp(szSql, "CREATE TABLE ", 13) == 0) {
      eRow = kPlainTable;
    } else if (szSql != nullptr && sqlite3_strnicmp(szSql, "CREATE VIRTUAL TABLE ", 21) == 0) {
      eRow = kVirtualTable;
    }
    // Anything but a plain table decides, whatever else carries the name.
    if (eFound == kNoObject || eFound == kPlainTable) eFound = eRow;
  }
  return rc == SQLITE_DONE ? eFound : kNoSchema;
}

const char* CSchemaGate::ObjectKindText(EObject eObject) {
  switch (eObject) {
    case kView:
      return "a view, not a table";
    case kVirtualTable:
      return "a virtual table, not a plain table";
    case kOddEntry:
      return "a schema entry of no known form";
    default:
      return nullptr;
  }
}

SchemaVerdict CSchemaGate::Judge(sqlite3* pDB, const char* szTable, const LogTable& schema) {
  SchemaVerdict v;
  const EObject eObject = FindObject(pDB, szTable);
  if (eObject == kNoSchema) {
    v.eKind = SchemaVerdict::kUnreadable;
    v.refusals.push_back(std::string("the schema of the store cannot be read: ") + sqlite3_errmsg(pDB));
    return v;
  }
  if (eObject == kNoObject) return v;
  if (const char* szKind = ObjectKindText(eObject)) {
    v.eKind = SchemaVerdict::kRefused;
    v.refusals.push_back(Printable(szTable) + " is " + szKind + " in this file");
    return v;
  }
  v.bRowsReadable = true;
  CTableJudge judge(pDB, szTable, schema, &v);
  if (!judge.Run()) {
    v.eKind = SchemaVerdict::kUnreadable;
    v.bRowsReadable = false;
    v.refusals.insert(v.refusals.begin(), Printable(szTable) + " could not be checked: " + judge.Error());
    return v;
  }
  v.eKind = v.refusals.empty() ? SchemaVerdict::kAccepted : SchemaVerdict::kRefused;
  return v;
}

}  // namespace Movrel
