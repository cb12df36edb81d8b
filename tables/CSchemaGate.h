// The one gate a store's table passes before the library, the tool or verify uses it: an allowlist
// built from the schema as data (LogSchema.h). It reads the file's schema through pragmas and
// sqlite_master alone; nothing the file defines is compiled or run.
#ifndef LOGDB_CSCHEMAGATE_H
#define LOGDB_CSCHEMAGATE_H

#include <string>
#include <vector>

struct sqlite3;

namespace Movrel {

struct LogTable;

// What the gate decided for one table.
struct SchemaVerdict {
  enum EKind {
    kAbsent,     // nothing of that name: the library creates it
    kAccepted,   // a plain table whose every difference from the schema is one of the allowed variants
    kRefused,    // something in it can drop, alter, hide or reorder an entry
    kUnreadable  // its schema cannot be read (locked, damaged): statements on it fail with the reason
  };
  EKind eKind = kAbsent;
  // kRefused: every reason, each a sentence naming the table ("ClientLog has the unique index ix over
  // szUserName, which leaves out nID: an insert could conflict and be dropped"); the first is the
  // one the library logs. kUnreadable: SQLite's text.
  std::vector<std::string> refusals;
  // kAccepted: the variants found ("WITHOUT ROWID", "the column szExtra added later").
  std::vector<std::string> variants;
  // Schema columns the table lacks, in schema order (kAccepted or kRefused). Such a table is used as
  // the schema says (its inserts fail as SQLite rejects them), but nothing of it is listed or counted.
  std::vector<std::string> missing;
  // Whether the rows can be read by our own statements without running anything of the file: false
  // for a view, a virtual table, an entry of no known form and a table with a generated column.
  bool bRowsReadable = false;

  bool Refused() const { return eKind == kRefused; }
  // The first reason, or "".
  const std::string& Reason() const;
};

class CSchemaGate {
 public:
  // Judges main's table szTable (names compare without regard to ASCII case) against schema: its
  // object kind, the declared types' affinities, constraints, defaults, collations and indexes. Any
  // thread, on a connection no other thread changes the schema of meanwhile.
  static SchemaVerdict Judge(sqlite3* pDB, const char* szTable, const LogTable& schema);

  // What sqlite_master holds under the name, without looking further.
  enum EObject { kNoObject, kPlainTable, kView, kVirtualTable, kOddEntry, kNoSchema };
  static EObject FindObject(sqlite3* pDB, const char* szTable);
  // How a refused object kind is named ("a view, not a table"), or null for a plain table or none.
  static const char* ObjectKindText(EObject eObject);

  // SQLite's affinity of a declared type, by SQLite's rules: "INTEGER", "TEXT", "BLOB", "REAL" or
  // "NUMERIC".
  static const char* Affinity(const char* szDeclaredType);
};

}  // namespace Movrel

#endif  // LOGDB_CSCHEMAGATE_H
