// A store opened for reading only, straight through the store's own opener: nothing is created or
// changed, and the log table is checked before anything is read from it.
#ifndef LOGDB_TOOLS_STORE_CREADSTORE_H
#define LOGDB_TOOLS_STORE_CREADSTORE_H

#include <string>
#include <vector>

struct sqlite3;

namespace Movrel {
struct LogTable;
}

namespace logdb_tool {

// A column of one of the library's tables, with the type PRAGMA table_info shows for it.
struct LogColumn {
  const char* szName;
  std::string type;
};
// The columns of a table of the library's schema, in their order; ClientLog's fourteen.
std::vector<LogColumn> SchemaColumns(const Movrel::LogTable& table);
const std::vector<LogColumn>& ClientLogColumns();

// A column of a table as the file declares it.
struct LogColumnInfo {
  std::string name;
  std::string type;
  bool bPrimaryKey = false;
  bool bGenerated = false;  // computed, not stored
};
// The columns of main.szTable in their order (szTable: one of the store's fixed names). *pRc is
// SQLITE_DONE when they were read, else the error.
std::vector<LogColumnInfo> TableColumns(sqlite3* pDb, const char* szTable, int* pRc);

// One connection, used from one thread. Errors leave as ToolError with kExitStore.
class CReadStore {
 public:
  explicit CReadStore(std::string path);
  ~CReadStore();
  CReadStore(const CReadStore&) = delete;
  CReadStore& operator=(const CReadStore&) = delete;

  // Opens the file read-only with the configured key (LOGDB_KEY_FILE's or LOGDB_KEY, see
  // LoadConfiguredKey). Throws a store error that says what is wrong: "no store at PATH", a
  // directory, permission, a damaged file, a key file that cannot be used, a file that is not a
  // database or not encrypted with that key. bCheckLog also requires ClientLog to be a table with
  // the fourteen columns, each read by name, that the schema gate (CSchemaGate.h) accepts, as the
  // library does before it uses it; otherwise the error names what is missing or why the table is
  // refused. After SetForce(true) a refused table whose rows are stored is read anyway, with a
  // warning on standard error.
  void Open(bool bCheckLog = true);
  // Whether reading commands read a table the gate refuses (--force). Set once, before any Open.
  static void SetForce(bool bForce);

  sqlite3* Db() const { return m_pDb; }
  const std::string& Path() const { return m_path; }
  // Whether the store was opened with a key.
  bool Keyed() const { return m_bKeyed; }

  // Throws the store error for an SQLite result met while reading: what it means, and where.
  [[noreturn]] void Fail(int rc, const std::string& what) const;
  // The text for an SQLite result code: damaged, locked, not a database, ...
  static std::string Reason(int rc);

 private:
  void CheckLogTable();

  std::string m_path;
  sqlite3* m_pDb = nullptr;
  bool m_bKeyed = false;
  static bool s_bForce;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CREADSTORE_H
