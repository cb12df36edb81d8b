// SQLite's tokens and the parts of a CREATE TABLE text that the schema gate reads.
#include "tables/SqlDeclaration.h"

#include <sqlite3.h>

namespace Movrel {

namespace {

bool IsNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

}  // namespace

std::vector<SqlToken> TokenizeSql(const std::string& sql) {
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
    } else if (IsNameByte(c)) {
      const size_t nStart = i;
      while (i < n && IsNameByte(static_cast<unsigned char>(sql[i]))) ++i;
      tokens.push_back({SqlToken::kWord, sql.substr(nStart, i - nStart)});
    } else {
      tokens.push_back({SqlToken::kPunct, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return tokens;
}

bool IsSqlWord(const SqlToken& t, const char* szWord) {
  return t.eKind == SqlToken::kWord && sqlite3_stricmp(t.text.c_str(), szWord) == 0;
}

SqlDeclaration ReadSqlDeclaration(const std::string& sql) {
  SqlDeclaration decl;
  const std::vector<SqlToken> tokens = TokenizeSql(sql);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (IsSqlWord(tokens[i], "CHECK")) decl.bCheck = true;
    // A collation is a name, bare or quoted ("COLLATE "nocase"" names NOCASE too).
    if (IsSqlWord(tokens[i], "COLLATE") && i + 1 < tokens.size() && tokens[i + 1].eKind != SqlToken::kPunct) {
      decl.collations.push_back(tokens[i + 1].text);
    }
  }
  // The table's options follow its closing parenthesis: "...) WITHOUT ROWID".
  for (size_t i = tokens.size(); i-- > 0;) {
    if (tokens[i].eKind == SqlToken::kPunct && tokens[i].text == ")") break;
    if (IsSqlWord(tokens[i], "ROWID") && i > 0 && IsSqlWord(tokens[i - 1], "WITHOUT")) decl.bWithoutRowid = true;
  }
  return decl;
}

bool IsSqlNull(const std::string& text) {
  const std::vector<SqlToken> tokens = TokenizeSql(text);
  return tokens.size() == 1 && IsSqlWord(tokens[0], "NULL");
}

bool IsSqlLiteral(const std::string& text) {
  const std::vector<SqlToken> tokens = TokenizeSql(text);
  if (tokens.size() == 1 && tokens[0].eKind == SqlToken::kString) return true;
  if (tokens.size() == 2 && IsSqlWord(tokens[0], "X") && tokens[1].eKind == SqlToken::kString) return true;
  if (tokens.size() == 1 && tokens[0].eKind == SqlToken::kWord) {
    for (const char* szWord : {"NULL", "TRUE", "FALSE", "CURRENT_TIME", "CURRENT_DATE", "CURRENT_TIMESTAMP"}) {
      if (IsSqlWord(tokens[0], szWord)) return true;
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

}  // namespace Movrel
