// A store opened for reading only, straight through the store's own opener: nothing is created or
// changed, and the log table is checked before anything is read from it.
#ifndef LOGDB_TOOLS_STORE_CSTOREREADER_H
#define LOGDB_TOOLS_STORE_CSTOREREADER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/store/ILogReader.h"

struct sqlite3;

namespace Movrel {
struct LogTable;
class CSqliteStmt;
}  // namespace Movrel

namespace logdb_tool {

struct StoreFileMark;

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

// One connection, used from one thread. Errors leave as ToolError with kExitStore. The reader's
// questions (ILogReader) are the only SQL the reading commands run on ClientLog; a question asked
// again reuses the statement prepared for it the first time.
class CStoreReader : public ILogReader {
 public:
  explicit CStoreReader(std::string path);
  ~CStoreReader() override;
  CStoreReader(const CStoreReader&) = delete;
  CStoreReader& operator=(const CStoreReader&) = delete;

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

  // Whether another file now stands at the path than the one mark names while this connection reads
  // the old one (a change in place: vacuum, a key command).
  bool Replaced(const StoreFileMark& mark) const;

  std::unique_ptr<IRowCursor> Rows(const ReadFilter& filter, RowOrder eOrder, const RowIds& ids,
                                   const RowPaging& paging) const override;
  std::vector<LogRow> EntriesById(const std::vector<int64_t>& ids, const std::string& what) const override;
  long long CountEntries(const ReadFilter& filter) const override;
  void Tally(const ReadFilter& filter, TallyFields eFields, IEntrySink& sink, const char* szPass) const override;
  int64_t NewestId() const override;
  void IdRange(int64_t* pOldest, int64_t* pNewest) const override;
  bool OldestOfNewest(const ReadFilter& filter, const RowIds& ids, long long nCount, int64_t* pId) const override;
  void BeginSnapshot() const override;
  void EndSnapshot() const override;

  // Throws the store error for an SQLite result met while reading: what it means, and where.
  [[noreturn]] void Fail(int rc, const std::string& what) const;
  // The text for an SQLite result code: damaged, locked, not a database, ...
  static std::string Reason(int rc);

 private:
  class CRows;
  using StatementPtr = std::unique_ptr<Movrel::CSqliteStmt>;

  void CheckLogTable();
  // The statement for sql: the one prepared for it before when it is free, else a new one ("the
  // query failed" when it cannot be prepared). Give it back with Recycle once done.
  StatementPtr Statement(const std::string& sql) const;
  void Recycle(const std::string& sql, StatementPtr pStmt) const;

  // Prepared statements not in use, by their text; finalised before the connection closes.
  mutable std::map<std::string, StatementPtr> m_statements;

  std::string m_path;
  sqlite3* m_pDb = nullptr;
  bool m_bKeyed = false;
  static bool s_bForce;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CSTOREREADER_H
