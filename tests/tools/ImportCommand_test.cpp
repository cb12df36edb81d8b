// import when the store refuses an entry: the message names the entry's line and SQLite's reason,
// the transaction it fell in is left out, and the count reported is what the file holds. import of
// input that is bad before any store is touched: an over-long line, JSON the parser cannot read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/EncryptSqlite.h"
#include "tests/testing/SqlQuery.h"
#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

namespace {

// What a store file holds: count, smallest and largest id, and the notes at both ends, read through
// the store's own opener.
std::string Contents(const std::string& path) {
  sqlite3* pDb = nullptr;
  std::string s = "<cannot open>";
  if (Movrel::OpenStoreWithKey(path.c_str(), true, nullptr, 0, &pDb) == SQLITE_OK) {
    s = logdb_test::QueryText(pDb,
                              "SELECT count(*) || ' rows, ids ' || ifnull(min(nID), '-') || '..' || ifnull(max(nID), "
                              "'-') || ', notes ' || ifnull((SELECT szNote FROM ClientLog WHERE szNote <> 'seed' "
                              "ORDER BY nID LIMIT 1), '-') || '..' || ifnull((SELECT szNote FROM ClientLog WHERE "
                              "szNote <> 'seed' ORDER BY nID DESC LIMIT 1), '-') FROM ClientLog WHERE szNote <> 'seed'",
                              "<cannot open>");
  }
  sqlite3_close_v2(pDb);
  return s;
}

// How many line numbers a message names ("line 3", "line 1, column 5").
int LineNumbers(const std::string& message) {
  int n = 0;
  for (size_t i = message.find("line "); i != std::string::npos; i = message.find("line ", i + 1)) {
    if (i + 5 < message.size() && message[i + 5] >= '0' && message[i + 5] <= '9') ++n;
  }
  return n;
}

class ImportCommand : public ::testing::Test {
 protected:
  ImportCommand() : m_noKey("LOGDB_KEY", nullptr), m_noKeyFile("LOGDB_KEY_FILE", nullptr) {}

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey;
  logdb_test::ScopedEnv m_noKeyFile;
};

// A ClientLog whose ids run out at one entry of the input: a row of another writer's sits that many
// ids below the last one the record holds.
TEST_F(ImportCommand, ARefusedEntryEndsTheImportAtTheLastCommittedTransaction) {
  struct Case {
    const char* szName;
    int nRefusedLine;        // 1-based line of the input
    const char* szContents;  // what the file holds afterwards
    const char* szCount;     // in the message
  };
  const Case kCases[] = {
      {"the first entry", 1, "0 rows, ids -..-, notes -..-", "0 of 12000 entries"},
      {"the first entry of the second transaction", 5001,
       "5000 rows, ids 2147478648..2147483647, notes entry 1..entry 5000", "5000 of 12000 entries"},
      {"inside the second transaction", 7003, "5000 rows, ids 2147476646..2147481645, notes entry 1..entry 5000",
       "5000 of 12000 entries"},
  };
  for (const Case& c : kCases) {
    const std::string name = "check" + std::to_string(c.nRefusedLine);
    const std::string path = m_dir.file(name + ".db");
    sqlite3* pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &pDb));
    const std::string sql =
        "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType "
        "INT, szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName "
        "varchar(256), nDevType INT, szDevType varchar(64), szChnlID varchar(32), szChnlName varchar(256), szNote "
        "varchar(256)); INSERT INTO ClientLog(nID, szNote) VALUES (" +
        std::to_string(2147483647LL - (c.nRefusedLine - 1)) + ", 'seed')";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(pDb);

    std::string input;
    for (int i = 1; i <= 12000; ++i) {
      input += "{\"event\": 1, \"time\": " + std::to_string(1767225600 + i) + ", \"note\": \"" + "entry " +
               std::to_string(i) + "\"}\n";
    }
    const logdb_test::ToolResult r =
        logdb_test::RunTool(m_dir.path(), {"--dir", m_dir.path(), "--name", name, "import", "-"}, input);
    EXPECT_EQ(1, r.nExit) << c.szName << ": " << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("logdb: the store refused the entry of JSON Lines line " + std::to_string(c.nRefusedLine) +
                         ": ClientLog's largest nID is 2147483647, which leaves no room"))
        << c.szName << ": " << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find(std::string("; ") + c.szCount + " were imported into " + logdb_test::NativePath(path)))
        << c.szName << ": " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("[error]")) << c.szName << ": no raw print-log line: " << r.err;
    EXPECT_EQ(c.szContents, Contents(path)) << c.szName;
  }
}

// A line (JSON Lines), record (CSV) or object (JSON array) past the bound is bad input like any
// other: refused with exit 2 naming its one line, and nothing of the input is written, neither the
// entries before it nor those after. The reader stops at the bound instead of holding the rest.
TEST_F(ImportCommand, AnOverlongLineIsRefusedNamingItsLineAndNothingIsWritten) {
  const std::string path = m_dir.file("LogDB.db");
  ASSERT_EQ(0,
            logdb_test::RunTool(m_dir.path(), {"--dir", m_dir.path() + "/", "add", "--event", "1", "--note", "before"})
                .nExit);
  const std::string before = Contents(path);
  const std::string longText(1 << 20, 'x');  // with its field's name and quotes, past the bound
  struct Case {
    const char* szName;
    std::string input;
    const char* szMessage;
  };
  const Case kCases[] = {
      {"JSON Lines", "{\"event\":1}\n{\"event\":2}\n{\"event\":1,\"note\":\"" + longText + "\"}\n{\"event\":3}\n",
       "JSON Lines line 3: the line is longer than 1 MiB (1048576 bytes)"},
      {"JSON Lines, only blanks", "{\"event\":1}\n" + std::string((1 << 20) + 1, ' ') + "\n{\"event\":3}\n",
       "JSON Lines line 2: the line is longer than 1 MiB"},
      {"CSV", "event,note\n1,a\n1,\"" + longText + "\"\n2,b\n", "CSV line 3: the record is longer than 1048576 bytes"},
      {"CSV, a quoted field over many lines", "event,note\n1,\"" + std::string(300000, '\n') + longText + "\"\n",
       "CSV line 2: the record is longer than 1048576 bytes"},
      {"JSON array", "[{\"event\":1},\n{\"event\":1,\"note\":\"" + longText + "\"},\n{\"event\":2}]\n",
       "JSON array line 2: the object is longer than 1 MiB (1048576 bytes)"},
  };
  for (const Case& c : kCases) {
    const logdb_test::ToolResult r =
        logdb_test::RunTool(m_dir.path(), {"--dir", m_dir.path() + "/", "import", "-"}, c.input);
    EXPECT_EQ(2, r.nExit) << c.szName << ": " << r.err;
    EXPECT_EQ(0u, r.err.find(std::string("logdb: ") + c.szMessage)) << c.szName << ": " << r.err;
    EXPECT_EQ(1, LineNumbers(r.err)) << c.szName << ": " << r.err;
    EXPECT_EQ(before, Contents(path)) << c.szName;
  }
}

// The bound is on one entry, not on the input's lines: a JSON array written on one line, longer than
// the bound, is read whole in flat memory.
TEST_F(ImportCommand, AJsonArrayOnOneLineLongerThanTheBoundIsImported) {
  std::string input = "[";
  const int kEntries = 40000;  // about 1.4 MB
  for (int i = 1; i <= kEntries; ++i) {
    input += (i > 1 ? "," : "") + std::string("{\"event\":1,\"note\":\"entry ") + std::to_string(i) + "\"}";
  }
  input += "]";
  ASSERT_GT(input.size(), static_cast<size_t>(1 << 20));
  const logdb_test::ToolResult r =
      logdb_test::RunTool(m_dir.path(), {"--dir", m_dir.path() + "/", "import", "-"}, input);
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("40000 rows, ids 1..40000, notes entry 1..entry 40000", Contents(m_dir.file("LogDB.db")));
}

// A JSON error names one line of the input, the object's own line where it spans several, and the
// column on it; never the parser's count of lines inside the object.
TEST_F(ImportCommand, AJsonErrorNamesOneLineAndItsColumn) {
  struct Case {
    const char* szName;
    std::string input;
    const char* szMessage;
  };
  const Case kCases[] = {
      {"JSON Lines", "{\"event\":1}\n{\"event\":1,\"note\":}\n",
       "JSON Lines line 2: not JSON at column 19: syntax error"},
      {"JSON Lines, cut short", "{\"event\":1}\n{\"event\":", "JSON Lines line 2: not JSON at column 9: syntax error"},
      {"JSON array, an object over three lines", "[{\"event\":1},\n{\"event\":1,\n  \"note\": }]\n",
       "JSON array line 3: not JSON at column 11: syntax error"},
  };
  for (const Case& c : kCases) {
    const logdb_test::ToolResult r =
        logdb_test::RunTool(m_dir.path(), {"--dir", m_dir.path() + "/", "import", "-"}, c.input);
    EXPECT_EQ(2, r.nExit) << c.szName << ": " << r.err;
    EXPECT_EQ(0u, r.err.find(std::string("logdb: ") + c.szMessage)) << c.szName << ": " << r.err;
    EXPECT_EQ(1, LineNumbers(r.err)) << c.szName << ": " << r.err;
    EXPECT_FALSE(logdb_test::PathExists(m_dir.file("LogDB.db"))) << c.szName << ": nothing is made";
  }
}

}  // namespace
