// Reading a CREATE TABLE text of a store as data: SQLite's tokens, and what the declaration states
// that the pragmas do not tell. Nothing here compiles or runs the text.
#ifndef LOGDB_SQLDECLARATION_H
#define LOGDB_SQLDECLARATION_H

#include <string>
#include <vector>

namespace Movrel {

struct SqlToken {
  enum EKind { kWord, kQuoted, kString, kPunct } eKind;
  std::string text;  // a quoted name or a string without its quotes
};

// SQLite's tokens, as far as telling keywords from names and strings goes. Comments are dropped.
std::vector<SqlToken> TokenizeSql(const std::string& sql);

// True when t is the keyword szWord (ASCII case ignored); a quoted name never is.
bool IsSqlWord(const SqlToken& t, const char* szWord);

// What a CREATE TABLE text declares beyond its columns' names, types and defaults.
struct SqlDeclaration {
  bool bCheck = false;                  // a CHECK constraint, of a column or of the table
  bool bWithoutRowid = false;           // ends in WITHOUT ROWID
  std::vector<std::string> collations;  // every name after a COLLATE, in order
};
SqlDeclaration ReadSqlDeclaration(const std::string& sql);

// True for a default that is a literal value: a number, a string, a blob, NULL, TRUE, FALSE or
// CURRENT_TIME, CURRENT_DATE, CURRENT_TIMESTAMP (as PRAGMA table_info shows it). Anything else is an
// expression that every insert not naming the column would run.
bool IsSqlLiteral(const std::string& text);
// True for the literal NULL.
bool IsSqlNull(const std::string& text);

}  // namespace Movrel

#endif  // LOGDB_SQLDECLARATION_H
