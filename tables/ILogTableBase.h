// Base of the table objects: the table name, the borrowed connection, and making tables ready.
#ifndef LOGDB_ILOGTABLEBASE_H
#define LOGDB_ILOGTABLEBASE_H

#include "tables/CSchemaGate.h"

struct sqlite3;

namespace Movrel {

struct LogTable;

// A table object works on a connection it borrows from the handler and never closes. Tables are
// made ready on the thread that opens the store, before anything else uses them.
class ILogTableBase {
 public:
  ILogTableBase();
  virtual ~ILogTableBase();
  ILogTableBase(const ILogTableBase&) = delete;
  ILogTableBase& operator=(const ILogTableBase&) = delete;

  // Makes the object's table ready on pDB (null: false, nothing runs) under its base name followed
  // by szSuffix (may be null). true when the table exists with the columns the object checks, or
  // was just created.
  virtual bool CreateDBTable(sqlite3* pDB, const char* szSuffix) = 0;

  // Verify, probe, create and seed one table; see the source for the order. The statements are
  // already composed. The caller's *pszErrMsg is null on entry and holds SQLite's text (to be
  // released with sqlite3_free) only when the create statement or a dictionary's seeding failed,
  // or a text of ours when the name belongs to a view, a virtual table or a schema entry of no
  // known form: such an object is never used or replaced, and the result is false without any of
  // the three statements run. A dictionary is created and seeded in one transaction, so a
  // failure of either leaves no table behind and the next call creates and seeds it.
  bool CheckAndCreateTable(const char* szSqlCreateTb, const char* szSqlVerifyTb, const char* szTableName,
                           char** pszErrMsg);
  // Makes logtype, decrinfo and devtype ready on pDB. false for a null connection, else true.
  bool CreateDictTables(sqlite3* pDB);
  void InitLogTypeTable(const char* szTableName);
  void InitDecrInfoTable(const char* szTableName);
  void InitDevTypeTable(const char* szTableName);

  const char* GetTableName() const { return m_szTableName; }
  sqlite3* GetDB() const { return m_pDB; }

 protected:
  // The part of CreateDBTable both tables share: stores the connection, sets the table name to
  // the table's base name + szSuffix, composes its verify and create statements and makes the table
  // ready. A statement cut by its buffer is not run: false, with the reason in *pszErrMsg. pDB must
  // not be null.
  bool MakeTableReady(sqlite3* pDB, const char* szSuffix, const LogTable& table, char** pszErrMsg);
  // A statement text that did not fit its buffer (nNeeded >= nSize) is never run: the buffer is
  // cleared so that nothing runs it by mistake, and false comes back.
  static bool Fits(int nNeeded, char* szBuf, int nSize);
  // Leaves in *pszErrMsg (when it is empty) the text for a statement cut by its nSize-byte buffer,
  // allocated like SQLite's own texts.
  static void SetCutError(char** pszErrMsg, int nSize);
  // Runs one statement without a row callback; a failure's text goes to *pszErrMsg.
  bool Exec(const char* szSql, char** pszErrMsg);
  // Inserts the dictionary's rows into the named table with one statement composed in a buffer of
  // the dictionary's seeding size. false when it did not fit or failed, with the reason in
  // *pszErrMsg when that is empty.
  bool SeedDictionary(const LogTable& dict, const char* szTableName, char** pszErrMsg);

  char m_szTableName[256];
  sqlite3* m_pDB;
  char m_szDictTableName[3][256];
  // What the last CheckAndCreateTable found under its name, before it created anything.
  CSchemaGate::EObject m_eLastFound;
};

}  // namespace Movrel

#endif  // LOGDB_ILOGTABLEBASE_H
