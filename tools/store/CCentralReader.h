// The site's table in PostgreSQL (contrib/postgresql/logdb-site.sql), read as a store is read: every
// workstation's entries, selected by the same filters and by workstation and store.
#ifndef LOGDB_TOOLS_STORE_CCENTRALREADER_H
#define LOGDB_TOOLS_STORE_CCENTRALREADER_H

#include <memory>
#include <string>
#include <vector>

#include "tools/store/ILogReader.h"

struct pg_conn;

namespace logdb_tool {

class CPq;

// One connection, used from one thread. Every question runs in a read-only transaction, its values
// as parameters; rows stream one at a time (libpq's single-row mode), so a pass holds one row in
// memory however many it reads. The positions of the reader's id questions (RowIds, NewestId,
// OldestOfNewest, EntriesById, LogRow::nPosition) are the table's order of arrival (its seq);
// LogRow::nID stays the entry's id in its store. Errors leave as ToolError kExitStore naming the
// site's table and what failed.
class CCentralReader : public ILogReader {
 public:
  // conninfo: libpq's connection string or URI, as --central or LOGDB_CENTRAL gives it.
  explicit CCentralReader(std::string conninfo);
  ~CCentralReader() override;
  CCentralReader(const CCentralReader&) = delete;
  CCentralReader& operator=(const CCentralReader&) = delete;

  // Throws a usage error for a connection that carries a password (password= or user:password@ in
  // a URI) or when PGPASSWORD is set: the password comes from libpq's password file or a service
  // file only, never from a command line another user may read. Then loads libpq, connects and
  // checks that logdb.entry is a table (a view or anything else in its place is refused). Throws
  // kExitStore when the library, the server or the table is not there.
  void Open();

  // What the page of a report says of the source: the server and the database, without secrets.
  std::string Describe() const;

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

  // A question and its parameters (defined where the questions are built).
  struct Query;

  // Throws the error for what, with the server's words.
  [[noreturn]] void Fail(const std::string& what, const std::string& detail) const;

 private:
  class CRows;

  // Runs a question that yields one row and returns its columns as texts ("" for NULL).
  std::vector<std::string> OneRow(const Query& query, const std::string& what) const;
  void Command(const char* szSql, const std::string& what) const;

  std::string m_conninfo;
  const CPq* m_pPq = nullptr;
  pg_conn* m_pConn = nullptr;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CCENTRALREADER_H
