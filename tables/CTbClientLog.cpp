// Statements of the client log table, and the check of an existing one before it is used.
#include "CTbClientLog.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CSqliteStmt.h"
#include "ClientLogPrintLog.h"
#include "LogSchema.h"
#include "VPrintLog.h"
#include "VStr.h"

using vorn::VPrintLog;
using vorn::VStr;

namespace Movrel {

namespace {

const int kRecordColumns = kClientLogTable.nColumns;
const char kColumnsFormat[] = "SELECT * FROM %s WHERE 1 = 2";
const char kIdsFormat[] = "SELECT (SELECT max(nID) FROM %s), (SELECT min(nID) FROM %s)";
const char kLargestIdFormat[] = "SELECT max(nID) FROM %s";
// Set by a listing; the table stays refused until the next CreateDBTable.
const char kIdOutOfRange[] = "ClientLog came to hold an nID that the record's 32-bit nID cannot hold";

void LogSqlError(int nLine, const char* szFunction, const char* szError) {
  VPrintLog::instance()->Log(kClientLogPrintFile, nLine, szFunction, "", kClientLogPrintLevel, kClientLogPrintFormat,
                             szError);
}

// Binds the bytes of a fixed-width field up to its terminator, never more than width - 1.
int BindField(sqlite3_stmt* pStmt, int nIndex, const char* szField, size_t nWidth) {
  const void* pEnd = std::memchr(szField, '\0', nWidth - 1);
  const size_t nLen = pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - szField) : nWidth - 1;
  return sqlite3_bind_text(pStmt, nIndex, szField, static_cast<int>(nLen), SQLITE_STATIC);
}

// The result column of each record column in pStmt, found by name; false when one is missing.
bool FindRecordColumns(sqlite3_stmt* pStmt, int* anIndex) {
  for (int i = 0; i < kRecordColumns; ++i) anIndex[i] = -1;
  const int nCount = sqlite3_column_count(pStmt);
  for (int n = 0; n < nCount; ++n) {
    const char* szName = sqlite3_column_name(pStmt, n);
    if (szName == nullptr) return false;  // no memory for the name
    const int i = LogSchema::FindColumn(kClientLogTable, szName);
    if (i >= 0 && anIndex[i] < 0) anIndex[i] = n;
  }
  for (int i = 0; i < kRecordColumns; ++i) {
    if (anIndex[i] < 0) return false;
  }
  return true;
}

// Reads the current row into *pInfo. false when its nID lies outside the record's 32-bit nID:
// read as 32 bits it would turn into another entry's id.
bool ReadRecord(sqlite3_stmt* p, const int* anIndex, ClientLogInfo* pInfo) {
  for (int i = 0; i < kRecordColumns; ++i) {
    const LogColumn& c = kClientLogColumns[i];
    const int n = anIndex[i];
    void* pField = LogSchema::Field(c, *pInfo);
    switch (c.eValue) {
      case ELogValue::kInt:
        if (i == 0) {
          const sqlite3_int64 nId = sqlite3_column_int64(p, n);
          if (nId < INT32_MIN || nId > INT32_MAX) return false;
          *static_cast<int32_t*>(pField) = static_cast<int32_t>(nId);
        } else {
          *static_cast<int32_t*>(pField) = sqlite3_column_int(p, n);
        }
        break;
      case ELogValue::kInt64:
        *static_cast<int64_t*>(pField) = sqlite3_column_int64(p, n);
        break;
      case ELogValue::kText:
        VStr::strcpy_x(static_cast<char*>(pField), c.nWidth, reinterpret_cast<const char*>(sqlite3_column_text(p, n)));
        break;
    }
  }
  return true;
}

// A name or text of the file, fit for a log line: control bytes become '?', and it is cut.
std::string Printable(const char* szText) {
  std::string s = szText != nullptr ? szText : "";
  if (s.size() > 64) s = s.substr(0, 64) + "...";
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return s;
}

bool EqualsNoCase(const std::string& a, const char* b) { return sqlite3_stricmp(a.c_str(), b) == 0; }

// --- Reading a CREATE TABLE text --------------------------------------------------------------

struct SqlToken {
  enum EKind { kWord, kQuoted, kString, kPunct } eKind;
  std::string text;  // a quoted name without its quotes
};

// SQLite's tokens, as far as telling keywords from names and strings goes. Comments are dropped.
std::vector<SqlToken> Tokenize(const std::string& sql) {
  std::vector<SqlToken> tokens;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t nEnd = sql.find("*/", i + 2);
      i = nEnd == std::string::npos ? n : nEnd + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char cClose = c == '[' ? ']' : static_cast<char>(c);
      std::string text;
      ++i;
      while (i < n) {
        if (sql[i] == cClose) {
          if (cClose != ']' && i + 1 < n && sql[i + 1] == cClose) {
            text += cClose;  // a doubled quote stands for itself
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += sql[i++];
      }
      tokens.push_back({c == '\'' ? SqlToken::kString : SqlToken::kQuoted, text});
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c >= 0x80) {
      const size_t nStart = i;
      while (i < n) {
        const unsigned char d = static_cast<unsigned char>(sql[i]);
        if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z') || (d >= '0' && d <= '9') || d == '_' || d == '$' ||
              d >= 0x80)) {
          break;
        }
        ++i;
      }
      tokens.push_back({SqlToken::kWord, sql.substr(nStart, i - nStart)});
    } else {
      tokens.push_back({SqlToken::kPunct, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return tokens;
}

bool IsWord(const SqlToken& t, const char* szWord) {
  return t.eKind == SqlToken::kWord && EqualsNoCase(t.text, szWord);
}

// What a CREATE TABLE text declares that the column lists of the pragmas do not tell.
struct TableDeclaration {
  bool bCheck = false;                       // a CHECK constraint, of a column or of the table
  std::vector<std::string> conflictColumns;  // columns other than nID with an ON CONFLICT clause
};

TableDeclaration ReadDeclaration(const std::string& sql) {
  TableDeclaration decl;
  const std::vector<SqlToken> tokens = Tokenize(sql);
  size_t i = 0;
  while (i < tokens.size() && !(tokens[i].eKind == SqlToken::kPunct && tokens[i].text == "(")) ++i;
  int nDepth = 0;
  size_t nItem = i + 1;  // first token of the current column or table constraint
  for (; i < tokens.size(); ++i) {
    const SqlToken& t = tokens[i];
    if (IsWord(t, "CHECK")) decl.bCheck = true;
    const bool bOpen = t.eKind == SqlToken::kPunct && t.text == "(";
    const bool bClose = t.eKind == SqlToken::kPunct && t.text == ")";
    if (bOpen) ++nDepth;
    const bool bItemEnd = (t.eKind == SqlToken::kPunct && t.text == "," && nDepth == 1) || (bClose && nDepth == 1);
    if (bClose) --nDepth;
    if (!bItemEnd) continue;
    // tokens[nItem, i) are one item: a table constraint, or a column named by its first token.
    if (nItem < i) {
      const SqlToken& first = tokens[nItem];
      const bool bConstraint = IsWord(first, "CONSTRAINT") || IsWord(first, "PRIMARY") || IsWord(first, "UNIQUE") ||
                               IsWord(first, "CHECK") || IsWord(first, "FOREIGN");
      if (!bConstraint && !EqualsNoCase(first.text, "nID")) {
        for (size_t k = nItem + 1; k + 1 < i; ++k) {
          if (IsWord(tokens[k], "ON") && IsWord(tokens[k + 1], "CONFLICT")) {
            decl.conflictColumns.push_back(first.text);
            break;
          }
        }
      }
    }
    nItem = i + 1;
    if (nDepth == 0) break;
  }
  return decl;
}

// True for a DEFAULT that is a literal value: a number, a string, a blob, NULL, TRUE, FALSE or
// CURRENT_TIME, CURRENT_DATE, CURRENT_TIMESTAMP. Anything else is an expression run on every insert.
bool IsLiteralDefault(const std::string& text) {
  const std::vector<SqlToken> tokens = Tokenize(text);
  if (tokens.size() == 1 && tokens[0].eKind == SqlToken::kString) return true;
  if (tokens.size() == 2 && IsWord(tokens[0], "X") && tokens[1].eKind == SqlToken::kString) return true;
  if (tokens.size() == 1 && tokens[0].eKind == SqlToken::kWord) {
    for (const char* szWord : {"NULL", "TRUE", "FALSE", "CURRENT_TIME", "CURRENT_DATE", "CURRENT_TIMESTAMP"}) {
      if (IsWord(tokens[0], szWord)) return true;
    }
    const char* sz = text.c_str();
    while (*sz == ' ') ++sz;
    if (*sz == 'x' || *sz == 'X') return false;  // a blob without its quotes, or a name
  }
  // A number, signed or not: 12, -5, +1.5e3, .5, 0x1F.
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  const size_t nEnd = text.find_last_not_of(' ') + 1;
  if (i >= nEnd) return false;
  if (nEnd - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    return text.find_first_not_of("0123456789abcdefABCDEF", i + 2) >= nEnd;
  }
  bool bDigits = false;
  while (i < nEnd && text[i] >= '0' && text[i] <= '9') bDigits = true, ++i;
  if (i < nEnd && text[i] == '.') {
    ++i;
    while (i < nEnd && text[i] >= '0' && text[i] <= '9') bDigits = true, ++i;
  }
  if (!bDigits) return false;
  if (i < nEnd && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < nEnd && (text[i] == '+' || text[i] == '-')) ++i;
    bool bExponent = false;
    while (i < nEnd && text[i] >= '0' && text[i] <= '9') bExponent = true, ++i;
    if (!bExponent) return false;
  }
  return i == nEnd;
}

// --- The check of an existing ClientLog ---------------------------------------------------------

struct ClientLogCheck {
  std::vector<std::string> refusals;  // each a reason to leave the table unused
  std::string missing;                // record columns the table lacks, ", " between them
  long long nIdRoom = 0;              // ids the record can take above the largest one
};

std::string ErrorOf(sqlite3* pDB) { return sqlite3_errmsg(pDB); }

// Runs a statement of ours with the table name bound as ?1; each row goes to onRow. false when it
// failed, with the reason added to the check's refusals.
template <typename OnRow>
bool ForEachRow(sqlite3* pDB, const char* szSql, const char* szTable, ClientLogCheck* pCheck, OnRow onRow) {
  CSqliteStmt stmt;
  int rc = stmt.Prepare(pDB, szSql);
  if (rc == SQLITE_OK && sqlite3_bind_parameter_count(stmt.get()) > 0) {
    rc = sqlite3_bind_text(stmt.get(), 1, szTable, -1, SQLITE_STATIC);
  }
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) onRow(stmt.get());
  }
  if (rc == SQLITE_DONE) return true;
  pCheck->refusals.push_back(Printable(szTable) + " could not be checked: " + ErrorOf(pDB));
  return false;
}

std::string ColumnText(sqlite3_stmt* p, int n) {
  const unsigned char* sz = sqlite3_column_text(p, n);
  return sz != nullptr ? reinterpret_cast<const char*>(sz) : "";
}

// Checks the plain table szTable (looked up before) as CreateDBTable uses it. Everything it runs
// reads the schema through pragmas, or reads nID through its index; nothing of the file runs
// except a generated nID, which is refused before the ids are read.
void CheckClientLog(sqlite3* pDB, const char* szTable, ClientLogCheck* pCheck) {
  const std::string table = Printable(szTable);
  std::vector<std::string>& refusals = pCheck->refusals;

  // Pragma statements rather than table-valued pragmas, which engines before 3.16 lack; names go in
  // as quoted identifiers.
  const auto pragma = [](const char* szPragma, const char* szName) {
    char* sz = sqlite3_mprintf("PRAGMA main.%s(\"%w\")", szPragma, szName);
    std::string sql = sz != nullptr ? sz : "";
    sqlite3_free(sz);
    return sql;
  };

  // Columns: table_xinfo also tells generated columns (hidden 2 and 3); an engine older than it has
  // none and knows only table_info. Both give the name at 1 and the default at 4.
  std::vector<std::string> names;
  bool bGeneratedId = false;
  bool bPrimaryKey = false, bIdInPrimaryKey = false;
  const auto onColumn = [&](sqlite3_stmt* p) {
    const std::string name = ColumnText(p, 1);
    names.push_back(name);
    if (sqlite3_column_int(p, 5) > 0) {
      bPrimaryKey = true;
      bIdInPrimaryKey = bIdInPrimaryKey || EqualsNoCase(name, "nID");
    }
    const int nHidden = sqlite3_column_count(p) > 6 ? sqlite3_column_int(p, 6) : 0;
    if (nHidden == 2 || nHidden == 3) {
      refusals.push_back(table + " computes its column " + Printable(name.c_str()) +
                         " from an expression of the file on every write");
      if (EqualsNoCase(name, "nID")) bGeneratedId = true;
    } else if (sqlite3_column_type(p, 4) != SQLITE_NULL && !IsLiteralDefault(ColumnText(p, 4))) {
      refusals.push_back(table + " gives its column " + Printable(name.c_str()) + " the default " +
                         Printable(ColumnText(p, 4).c_str()) + ", an expression of the file every insert would run");
    }
  };
  {
    std::string sql = pragma("table_xinfo", szTable);
    CSqliteStmt probe;
    if (probe.Prepare(pDB, sql.c_str()) != SQLITE_OK || sqlite3_column_count(probe.get()) < 7) {
      sql = pragma("table_info", szTable);
    }
    if (!ForEachRow(pDB, sql.c_str(), szTable, pCheck, onColumn)) return;
  }
  for (int i = 0; i < kRecordColumns; ++i) {
    bool bFound = false;
    for (const std::string& name : names) bFound = bFound || EqualsNoCase(name, kClientLogColumns[i].szName);
    if (!bFound) pCheck->missing += (pCheck->missing.empty() ? "" : ", ") + std::string(kClientLogColumns[i].szName);
  }

  // Foreign keys tie each insert and delete to another table of the file.
  bool bForeignKey = false;
  if (!ForEachRow(pDB, pragma("foreign_key_list", szTable).c_str(), szTable, pCheck,
                  [&](sqlite3_stmt*) { bForeignKey = true; })) {
    return;
  }
  if (bForeignKey) refusals.push_back(table + " has a foreign key to another table");

  // Indexes that compute an expression of the file on every insert: partial ones (index_list's
  // fifth column) and those over an expression (a key column numbered -2 in index_xinfo).
  // A key the table declares (index_list's origin "u" or "pk", or a rowid primary key, which has no
  // index) must take in nID: only such a key can conflict with an insert, whose nID is always new.
  struct Index {
    std::string name;
    bool bDeclaredKey;
  };
  std::vector<Index> indexes;
  bool bKeyWithoutId = bPrimaryKey && !bIdInPrimaryKey;
  if (!ForEachRow(pDB, pragma("index_list", szTable).c_str(), szTable, pCheck, [&](sqlite3_stmt* p) {
        const std::string index = ColumnText(p, 1);
        if (sqlite3_column_count(p) > 4 && sqlite3_column_int(p, 4) != 0) {
          refusals.push_back(table + " has the partial index " + Printable(index.c_str()) +
                             ", whose condition every insert would run");
        } else {
          const bool bUnique = sqlite3_column_int(p, 2) != 0;
          const bool bMadeByCreateIndex = sqlite3_column_count(p) > 3 && ColumnText(p, 3) == "c";
          indexes.push_back({index, bUnique && !bMadeByCreateIndex});
        }
      })) {
    return;
  }
  for (const Index& index : indexes) {
    bool bExpression = false, bHasId = false;
    if (!ForEachRow(pDB, pragma("index_xinfo", index.name.c_str()).c_str(), szTable, pCheck, [&](sqlite3_stmt* p) {
          if (sqlite3_column_int(p, sqlite3_column_count(p) - 1) == 0) return;  // not a key column
          if (sqlite3_column_int(p, 1) == -2) bExpression = true;
          if (EqualsNoCase(ColumnText(p, 2), "nID")) bHasId = true;
        })) {
      return;
    }
    if (bExpression) {
      refusals.push_back(table + " has the index " + Printable(index.name.c_str()) +
                         " over an expression of the file, which every insert would run");
    }
    if (index.bDeclaredKey && !bHasId) bKeyWithoutId = true;
  }
  if (bKeyWithoutId) {
    refusals.push_back(table + " is a table with a UNIQUE or PRIMARY KEY constraint that leaves out nID in this file");
  }

  // What only the declaration tells: CHECK constraints, and conflict clauses of other columns.
  std::string sql;
  if (!ForEachRow(pDB, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE", szTable,
                  pCheck, [&](sqlite3_stmt* p) { sql = ColumnText(p, 0); })) {
    return;
  }
  const TableDeclaration decl = ReadDeclaration(sql);
  if (decl.bCheck)
    refusals.push_back(table + " has a CHECK constraint, an expression of the file every insert would run");
  for (const std::string& column : decl.conflictColumns) {
    refusals.push_back(table + " gives its column " + Printable(column.c_str()) +
                       " a conflict clause that leaves out nID, which could drop or replace entries while their "
                       "insert reports success");
  }

  // The ids: the next one is the largest plus one, and the record holds 32 bits. Both ends are
  // read through nID's index (the primary key's, in every store the library makes).
  bool bHasId = false;
  for (const std::string& name : names) bHasId = bHasId || EqualsNoCase(name, "nID");
  if (!bHasId || bGeneratedId) return;
  char szIds[600] = {0};
  VStr::sprintf_x(szIds, sizeof(szIds), kIdsFormat, szTable, szTable);
  ForEachRow(pDB, szIds, szTable, pCheck, [&](sqlite3_stmt* p) {
    const int nMaxType = sqlite3_column_type(p, 0);
    if (nMaxType == SQLITE_NULL) {
      pCheck->nIdRoom = INT32_MAX;
    } else if (nMaxType != SQLITE_INTEGER) {
      refusals.push_back(table + "'s largest nID is " +
                         (nMaxType == SQLITE_FLOAT  ? "a real number"
                          : nMaxType == SQLITE_TEXT ? "a text"
                                                    : "a blob") +
                         ", not an integer: no next id follows from it");
    } else if (sqlite3_column_int64(p, 0) >= INT32_MAX) {
      refusals.push_back(table + "'s largest nID is " + std::to_string(sqlite3_column_int64(p, 0)) +
                         ", which leaves no room for the next id in the record's 32-bit nID");
    } else {
      pCheck->nIdRoom = INT32_MAX - sqlite3_column_int64(p, 0);
    }
    if (sqlite3_column_type(p, 1) != SQLITE_NULL && sqlite3_column_double(p, 1) < INT32_MIN) {
      refusals.push_back(table + " holds an nID below the range of the record's 32-bit nID");
    }
  });
}

}  // namespace

CTbClientLog::CTbClientLog() : m_pRefusal(nullptr), m_nIdRoom(0) { std::memset(m_szRefusal, 0, sizeof(m_szRefusal)); }
CTbClientLog::~CTbClientLog() = default;

void CTbClientLog::Refuse(const char* szReason) {
  const char* pNone = nullptr;
  m_pRefusal.compare_exchange_strong(pNone, szReason, std::memory_order_acq_rel);
}

bool CTbClientLog::CreateDBTable(sqlite3* pDB, const char* szSuffix) {
  if (pDB == nullptr) return false;
  // Nothing else runs on the table object while it is made ready.
  m_pRefusal.store(nullptr, std::memory_order_release);
  m_nIdRoom.store(0);
  char* szErrMsg = nullptr;
  bool bResult = MakeTableReady(pDB, szSuffix, kClientLogTable, &szErrMsg);
  if (const char* szKind = RefusedKind(m_eLastFound)) {
    VStr::sprintf_x(m_szRefusal, sizeof(m_szRefusal), "%s is %s in this file", m_szTableName, szKind);
    Refuse(m_szRefusal);
  } else if (bResult && m_eLastFound == kSchemaAbsent) {
    m_nIdRoom.store(INT32_MAX);  // created just now: empty, and as the library makes it
  } else if (bResult) {
    ClientLogCheck check;
    CheckClientLog(m_pDB, m_szTableName, &check);
    if (!check.refusals.empty()) {
      VStr::strcpy_x(m_szRefusal, sizeof(m_szRefusal), check.refusals[0].c_str());
      Refuse(m_szRefusal);
      sqlite3_free(szErrMsg);
      szErrMsg = sqlite3_mprintf("%s; left unused", m_szRefusal);
      bResult = false;
    } else {
      m_nIdRoom.store(check.nIdRoom);
    }
  }
  if (szErrMsg != nullptr) {
    LogSqlError(kClientLogLineCreate, "Movrel::CTbClientLog::CreateDBTable", szErrMsg);
    sqlite3_free(szErrMsg);
    szErrMsg = nullptr;
  }
  CreateDictTables(m_pDB);
  return bResult;
}

bool CTbClientLog::CheckStore(sqlite3* pDB, const char* szSuffix, std::vector<std::string>* pFindings) {
  std::vector<std::string> found;
  const char kUnused[] = ": the library leaves it unused, and writes, lists and counts no entry";
  char szTable[256] = {0};
  VStr::sprintf_x(szTable, sizeof(szTable), "%s%s", kClientLogTable.szName, szSuffix != nullptr ? szSuffix : "");
  if (pDB == nullptr) {
    found.push_back("no store is open");
  } else {
    const ESchemaObject eFound = LookUpSchemaObject(pDB, szTable);
    if (eFound == kSchemaUnreadable) {
      found.push_back(std::string("the schema of the store cannot be read: ") + sqlite3_errmsg(pDB));
    } else if (eFound == kSchemaAbsent) {
      found.push_back(Printable(szTable) + " is missing: the next open of the store creates it empty");
    } else {
      if (const char* szKind = RefusedKind(eFound)) {
        found.push_back(Printable(szTable) + " is " + szKind + " in this file" + kUnused);
      }
      if (eFound == kSchemaTable || eFound == kSchemaKeyWithoutId) {
        ClientLogCheck check;
        CheckClientLog(pDB, szTable, &check);
        for (const std::string& refusal : check.refusals) {
          const std::string finding = refusal + kUnused;
          if (std::find(found.begin(), found.end(), finding) == found.end()) found.push_back(finding);
        }
        if (!check.missing.empty()) {
          found.push_back(Printable(szTable) + " lacks the record's column(s) " + check.missing +
                          ": its entries can be neither listed nor counted, and no entry can be written");
        }
      }
    }
    for (const LogTable* pDict : kDictTables) {
      const std::string what = std::string("dictionary ") + pDict->szName;
      const ESchemaObject eDict = LookUpSchemaObject(pDB, pDict->szName);
      if (eDict == kSchemaUnreadable) {
        found.push_back(what + " cannot be read: " + sqlite3_errmsg(pDB));
        continue;
      }
      if (eDict == kSchemaAbsent) {
        found.push_back(what + " is missing: the next open of the store creates and seeds it");
        continue;
      }
      if (const char* szKind = RefusedKind(eDict)) {
        found.push_back(what + " is " + szKind + " in this file");
        if (eDict != kSchemaKeyWithoutId) continue;
      }
      char szSql[256] = {0};
      VStr::sprintf_x(szSql, sizeof(szSql), LogSchema::VerifyFormat(*pDict).c_str(), pDict->szName);
      CSqliteStmt verify;
      if (verify.Prepare(pDB, szSql) != SQLITE_OK) {
        found.push_back(what + " lacks its columns " + LogSchema::ColumnList(*pDict) + ": " + sqlite3_errmsg(pDB));
        continue;
      }
      VStr::sprintf_x(szSql, sizeof(szSql), "SELECT EXISTS (SELECT 1 FROM %s)", pDict->szName);
      CSqliteStmt rows;
      if (rows.Prepare(pDB, szSql) != SQLITE_OK || sqlite3_step(rows.get()) != SQLITE_ROW) {
        found.push_back(what + " cannot be read: " + sqlite3_errmsg(pDB));
      } else if (sqlite3_column_int(rows.get(), 0) == 0) {
        found.push_back(what +
                        " is empty: its codes have no texts, and the library never seeds a dictionary "
                        "that exists");
      }
    }
  }
  if (pFindings != nullptr) pFindings->insert(pFindings->end(), found.begin(), found.end());
  return found.empty();
}

int CTbClientLog::AddClientLogInfo(const ClientLogInfo* pInfo) {
  const int nResult = TryAddClientLogInfo(pInfo, true, nullptr, 0);
  return nResult == INSERT_BUSY ? -2 : nResult;
}

bool CTbClientLog::IsBusyResult(int nSqliteResult) {
  const int nPrimary = nSqliteResult & 0xff;
  return nPrimary == SQLITE_BUSY || nPrimary == SQLITE_LOCKED;
}

void CTbClientLog::LogInsertFailure(const char* szText) {
  LogSqlError(kClientLogLineInsert, "Movrel::CTbClientLog::AddClientLogInfo", szText);
}

int CTbClientLog::InsertRefused(const char* szText, bool bLogFailure, char* szError, int nErrorSize) {
  if (bLogFailure) LogInsertFailure(szText);
  if (szError != nullptr) VStr::strcpy_x(szError, nErrorSize, szText);
  return -2;
}

int CTbClientLog::CheckInsertAllowed(bool bLogFailure, char* szError, int nErrorSize) {
  char szText[640] = {0};
  if (const char* szRefusal = GetRefusal()) {
    VStr::sprintf_x(szText, sizeof(szText), "%s; entry not written", szRefusal);
    return InsertRefused(szText, bLogFailure, szError, nErrorSize);
  }
  if (m_nIdRoom.load() > 0) return 0;

  // The room counted at the open is used up (or was never counted): look the largest id up again,
  // through nID's index.
  char szSql[320] = {0};
  if (!Fits(VStr::sprintf_x(szSql, sizeof(szSql), kLargestIdFormat, m_szTableName), szSql, sizeof(szSql))) {
    return -2;  // the insert itself would not fit either: ComposeInsert reports it
  }
  CSqliteStmt stmt;
  int rc = stmt.Prepare(m_pDB, szSql);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return InsertFailed(rc, bLogFailure, szError, nErrorSize);
  const int nType = sqlite3_column_type(stmt.get(), 0);
  const sqlite3_int64 nLargest = sqlite3_column_int64(stmt.get(), 0);
  if (nType == SQLITE_NULL || (nType == SQLITE_INTEGER && nLargest < INT32_MAX)) {
    m_nIdRoom.store(nType == SQLITE_NULL ? INT32_MAX : INT32_MAX - nLargest);
    return 0;
  }
  if (nType == SQLITE_INTEGER) {
    VStr::sprintf_x(szText, sizeof(szText),
                    "%s's largest nID is %lld, which leaves no room for the next id in the record's 32-bit nID; "
                    "entry not written",
                    m_szTableName, static_cast<long long>(nLargest));
  } else {
    VStr::sprintf_x(szText, sizeof(szText),
                    "%s's largest nID is not an integer: no next id follows from it; "
                    "entry not written",
                    m_szTableName);
  }
  return InsertRefused(szText, bLogFailure, szError, nErrorSize);
}

bool CTbClientLog::ComposeInsert(char* szSql, int nSize, bool bLogFailure, char* szError, int nErrorSize) const {
  const int nNeeded = VStr::sprintf_x(szSql, nSize, LogSchema::ClientLogInsertFormat(), m_szTableName, m_szTableName);
  if (Fits(nNeeded, szSql, nSize)) return true;
  char* szCut = sqlite3_mprintf("statement longer than its %d-byte buffer, not run", nSize);
  if (szCut != nullptr) {
    if (bLogFailure) LogInsertFailure(szCut);
    if (szError != nullptr) VStr::strcpy_x(szError, nErrorSize, szCut);
  }
  sqlite3_free(szCut);
  return false;
}

int CTbClientLog::BindAndStep(sqlite3_stmt* p, const ClientLogInfo& r) {
  // Parameter i is column i: nID is computed inside the statement.
  int rc = SQLITE_OK;
  for (int i = 1; i < kRecordColumns && rc == SQLITE_OK; ++i) {
    const LogColumn& c = kClientLogColumns[i];
    const void* pField = LogSchema::Field(c, r);
    switch (c.eValue) {
      case ELogValue::kInt:
        rc = sqlite3_bind_int(p, i, *static_cast<const int32_t*>(pField));
        break;
      case ELogValue::kInt64:
        rc = sqlite3_bind_int64(p, i, *static_cast<const int64_t*>(pField));
        break;
      case ELogValue::kText:
        rc = BindField(p, i, static_cast<const char*>(pField), static_cast<size_t>(c.nWidth));
        break;
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(p);
  return rc;
}

int CTbClientLog::InsertFailed(int rc, bool bLogFailure, char* szError, int nErrorSize) const {
  // SQLite has no text for a failure to allocate one; then nothing is logged.
  if (rc != SQLITE_NOMEM) {
    const char* szText = sqlite3_errmsg(m_pDB);
    if (bLogFailure) LogInsertFailure(szText);
    if (szError != nullptr) VStr::strcpy_x(szError, nErrorSize, szText);
  }
  return IsBusyResult(rc) ? static_cast<int>(INSERT_BUSY) : -2;
}

int CTbClientLog::TryAddClientLogInfo(const ClientLogInfo* pInfo, bool bLogFailure, char* szError, int nErrorSize) {
  if (szError != nullptr && nErrorSize > 0) szError[0] = '\0';
  if (pInfo == nullptr) return -1;

  char szSqlAddClientLog[1024] = {0};
  if (!ComposeInsert(szSqlAddClientLog, sizeof(szSqlAddClientLog), bLogFailure, szError, nErrorSize)) return -2;

  // The connection's mutex spans the statement so that the error text read below is this
  // statement's, not one left by another thread's call.
  CSqliteDbLock lock(m_pDB);
  const int nAllowed = CheckInsertAllowed(bLogFailure, szError, nErrorSize);
  if (nAllowed != 0) return nAllowed;
  CSqliteStmt stmt;
  int rc = stmt.Prepare(m_pDB, szSqlAddClientLog);
  if (rc == SQLITE_OK && (rc = BindAndStep(stmt.get(), *pInfo)) == SQLITE_DONE) {
    --m_nIdRoom;
    return 0;
  }
  return InsertFailed(rc, bLogFailure, szError, nErrorSize);
}

CTbClientLog::CPreparedInsert::~CPreparedInsert() { sqlite3_finalize(m_pStmt); }

int CTbClientLog::CPreparedInsert::Add(const ClientLogInfo* pInfo) {
  if (pInfo == nullptr) return -1;
  sqlite3* pDB = m_pTable->m_pDB;
  CSqliteDbLock lock(pDB);
  const int nAllowed = m_pTable->CheckInsertAllowed(true, nullptr, 0);
  if (nAllowed != 0) return nAllowed == INSERT_BUSY ? -2 : nAllowed;
  int rc = SQLITE_OK;
  if (m_pStmt == nullptr) {
    char szSqlAddClientLog[1024] = {0};
    if (!m_pTable->ComposeInsert(szSqlAddClientLog, sizeof(szSqlAddClientLog), true, nullptr, 0)) return -2;
    rc = sqlite3_prepare_v2(pDB, szSqlAddClientLog, -1, &m_pStmt, nullptr);  // null again on failure
  }
  if (rc == SQLITE_OK) rc = BindAndStep(m_pStmt, *pInfo);
  // The text of a failure is read before the reset, which would leave a text of its own.
  const int nResult = rc == SQLITE_DONE ? 0 : m_pTable->InsertFailed(rc, true, nullptr, 0);
  if (nResult == 0) --m_pTable->m_nIdRoom;
  if (m_pStmt != nullptr) sqlite3_reset(m_pStmt);
  return nResult == INSERT_BUSY ? -2 : nResult;
}

int CTbClientLog::DeleteClientLogInfo(int64_t nTime) {
  if (nTime <= 0) return -1;

  char szSqlExcute[256] = {0};
  char* szErrMsg = nullptr;
  int nResult = 0;
  if (const char* szRefusal = GetRefusal()) {
    szErrMsg = sqlite3_mprintf("%s; nothing deleted", szRefusal);
    nResult = -2;
  } else if (!Fits(VStr::sprintf_x(szSqlExcute, sizeof(szSqlExcute), kClientLogDeleteFormat, m_szTableName,
                                   static_cast<long long>(nTime)),
                   szSqlExcute, sizeof(szSqlExcute))) {
    // A cut delete could lose its condition and remove rows it must keep: it never runs.
    SetCutError(&szErrMsg, sizeof(szSqlExcute));
    nResult = -2;
  } else if (sqlite3_exec(m_pDB, szSqlExcute, nullptr, nullptr, &szErrMsg) != SQLITE_OK) {
    nResult = -2;
  }
  if (szErrMsg != nullptr) {
    LogSqlError(kClientLogLineDelete, "Movrel::CTbClientLog::DeleteClientLogInfo", szErrMsg);
    sqlite3_free(szErrMsg);
    szErrMsg = nullptr;
  }
  return nResult;
}

bool CTbClientLog::BuildSelect(bool bCount, int64_t nStart, int64_t nEnd, const char* szKeyword,
                               const LogCodeMap* pCodes, int nOffset, int nPageSize, char* szSqlQuery,
                               int nQuerySize) const {
  // An empty code map selects nothing: "IN ()" is no statement.
  if (pCodes == nullptr || pCodes->empty()) return false;

  char szSqlType[200] = {0};
  bool bFirst = true;
  for (const auto& code : *pCodes) {
    const int nNeeded = bFirst ? VStr::sprintf_x(szSqlType, sizeof(szSqlType), "(%d", code.second)
                               : VStr::sprintf_x(szSqlType, sizeof(szSqlType), "%s,%d", szSqlType, code.second);
    if (!Fits(nNeeded, szSqlType, sizeof(szSqlType))) return false;
    bFirst = false;
  }
  if (!Fits(VStr::sprintf_x(szSqlType, sizeof(szSqlType), "%s)", szSqlType), szSqlType, sizeof(szSqlType))) {
    return false;
  }

  char szSqlKeyword[1000] = {0};
  if (szKeyword != nullptr) {
    if (!Fits(VStr::sprintf_x(szSqlKeyword, sizeof(szSqlKeyword), kClientLogKeywordFormat, m_szTableName), szSqlKeyword,
              sizeof(szSqlKeyword))) {
      return false;
    }
  }

  const long long nFrom = static_cast<long long>(nStart);
  const long long nTo = static_cast<long long>(nEnd);
  int nNeeded;
  if (bCount) {
    nNeeded = VStr::sprintf_x(szSqlQuery, nQuerySize, kClientLogCountFormat, m_szTableName, nFrom, nTo, szSqlType,
                              szSqlKeyword);
  } else if (nPageSize == 0) {
    nNeeded = VStr::sprintf_x(szSqlQuery, nQuerySize, kClientLogListFormat, m_szTableName, nFrom, nTo, szSqlType,
                              szSqlKeyword);
  } else {
    nNeeded = VStr::sprintf_x(szSqlQuery, nQuerySize, kClientLogPageFormat, m_szTableName, nFrom, nTo, szSqlType,
                              szSqlKeyword, nOffset, nPageSize);
  }
  return Fits(nNeeded, szSqlQuery, nQuerySize);
}

bool CTbClientLog::HasRecordColumns() const {
  char szSql[320] = {0};
  if (!Fits(VStr::sprintf_x(szSql, sizeof(szSql), kColumnsFormat, m_szTableName), szSql, sizeof(szSql))) {
    return false;
  }
  CSqliteStmt stmt;
  int anIndex[kRecordColumns];
  return stmt.Prepare(m_pDB, szSql) == SQLITE_OK && FindRecordColumns(stmt.get(), anIndex);
}

int CTbClientLog::QueryClientLogInfo(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                     int nOffset, int nPageSize, ClientLogResultMap* pResults) {
  if (pResults == nullptr || GetRefusal() != nullptr) return 0;
  char szSqlQuery[1500] = {0};
  if (!BuildSelect(false, nStart, nEnd, szKeyword, pCodes, nOffset, nPageSize, szSqlQuery, sizeof(szSqlQuery))) {
    return 0;
  }

  CSqliteStmt stmt;
  if (stmt.Prepare(m_pDB, szSqlQuery) != SQLITE_OK) return 0;
  sqlite3_stmt* p = stmt.get();
  // Each field comes from the column of its name; a table lacking one lists nothing, as its count
  // counts nothing.
  int anIndex[kRecordColumns];
  if (!FindRecordColumns(p, anIndex)) return 0;
  if (szKeyword != nullptr && sqlite3_bind_text(p, 1, szKeyword, -1, SQLITE_STATIC) != SQLITE_OK) return 0;

  // New rows never take a key the map holds already: they start past both its size and its last key.
  long long nKey = static_cast<long long>(pResults->size());
  if (!pResults->empty() && static_cast<long long>(pResults->rbegin()->first) + 1 > nKey) {
    nKey = static_cast<long long>(pResults->rbegin()->first) + 1;
  }
  const long long nFirstKey = nKey;

  while (nKey <= INT_MAX && sqlite3_step(p) == SQLITE_ROW) {
    std::unique_ptr<ClientLogInfo> pInfo(new ClientLogInfo);
    if (!ReadRecord(p, anIndex, pInfo.get())) {
      // Another writer gave a row an id the record cannot hold: the table is left unused from now
      // on, and this call hands out none of its rows.
      Refuse(kIdOutOfRange);
      for (auto it = pResults->lower_bound(static_cast<int>(nFirstKey)); it != pResults->end();) {
        delete it->second;
        it = pResults->erase(it);
      }
      return 0;
    }
    pResults->emplace_hint(pResults->end(), static_cast<int>(nKey), pInfo.get());
    pInfo.release();  // the map holds it now; the caller owns it
    ++nKey;
  }
  return 0;
}

int CTbClientLog::GetClientLogInfoCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                        int* pCount) {
  if (pCount == nullptr || GetRefusal() != nullptr) return 0;
  if (pCodes != nullptr && pCodes->empty()) {
    *pCount = 0;  // no code selects no row
    return 0;
  }
  char szSqlQuery[1500] = {0};
  if (!BuildSelect(true, nStart, nEnd, szKeyword, pCodes, 0, 0, szSqlQuery, sizeof(szSqlQuery))) return 0;
  // Counts only what the listing can list.
  if (!HasRecordColumns()) return 0;

  CSqliteStmt stmt;
  if (stmt.Prepare(m_pDB, szSqlQuery) != SQLITE_OK) return 0;
  sqlite3_stmt* p = stmt.get();
  if (szKeyword != nullptr && sqlite3_bind_text(p, 1, szKeyword, -1, SQLITE_STATIC) != SQLITE_OK) return 0;
  if (sqlite3_step(p) == SQLITE_ROW) {
    *pCount = sqlite3_column_int(p, 0);
  }
  return 0;
}

}  // namespace Movrel
