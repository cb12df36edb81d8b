// A value, or a column of values, read from a store with one SQL statement: what the tests check a
// file holds with. Each call prepares, steps and finalises its own statement on the connection it is
// given; the connection stays the caller's.
#ifndef LOGDB_TESTS_TESTING_SQLQUERY_H
#define LOGDB_TESTS_TESTING_SQLQUERY_H

#include <string>
#include <vector>

struct sqlite3;

namespace logdb_test {

// The first column of the first row as an integer; nNone when the statement fails or gives no row.
long long QueryInt(sqlite3* pDb, const std::string& sql, long long nNone = -1);

// The first column of the first row as text ("" for NULL); szNone when the statement fails or gives
// no row.
std::string QueryText(sqlite3* pDb, const std::string& sql, const char* szNone = "<none>");

// The first column of every row as text, embedded NUL bytes included; "<NULL>" for NULL. The rows
// read before a failing step.
std::vector<std::string> QueryTexts(sqlite3* pDb, const std::string& sql);

}  // namespace logdb_test

#endif  // LOGDB_TESTS_TESTING_SQLQUERY_H
