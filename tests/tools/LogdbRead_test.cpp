// The reading commands on store files made here byte by byte: every entry shown, nothing changed,
// crafted and damaged files reported for what they are, and terminal-safe output.
#include <gtest/gtest.h>
#include <sqlite3.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/SchemaKinds.h"
#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

namespace {

using logdb_test::ReadFile;
using logdb_test::RunTool;
using logdb_test::ToolResult;

// The library's schema of the log table.
const char* const kClientLogSql =
    "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, "
    "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
    "nDevType INT, szDevType varchar(64),szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256));";

struct Entry {
  long long nID;
  long long nTime;
  std::string user;
  int nEvent;
  std::string note;
  int nLogType = 2;
  std::string device = "Lobby NVR";
};

// Columns of a line as a terminal shows them: the East Asian wide characters used here take two.
size_t Columns(const std::string& line) {
  size_t n = 0;
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xE3 && c <= 0xE9 ? 2 : 1;
  }
  return n;
}

std::vector<nlohmann::json> ParseLines(const std::string& out) {
  std::vector<nlohmann::json> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
  }
  return rows;
}

// The terminal column where the n-th cell of a table line starts (cells are split by two or more
// blanks), or npos.
size_t CellColumn(const std::string& line, size_t nCell) {
  size_t i = line.find_first_not_of(' ');
  for (size_t k = 0; k < nCell && i != std::string::npos; ++k) {
    const size_t nGap = line.find("  ", i);
    if (nGap == std::string::npos) return std::string::npos;
    i = line.find_first_not_of(' ', nGap);
  }
  return i == std::string::npos ? i : Columns(line.substr(0, i));
}

class LogdbRead : public ::testing::Test {
 protected:
  LogdbRead() : m_noKey("LOGDB_KEY", nullptr) { logdb_test::MakeDir(m_dir.file("log")); }

  std::string StorePath() const { return m_dir.file("log/LogDB.db"); }

  // Runs SQL on the store file with plain SQLite (no defences: the file is made as an attacker would).
  void Sql(const std::string& sql, const std::string& path = "") {
    sqlite3* pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.empty() ? StorePath().c_str() : path.c_str(), &pDb));
    char* szErr = nullptr;
    const int rc = sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, &szErr);
    EXPECT_EQ(SQLITE_OK, rc) << (szErr ? szErr : "") << "\n" << sql;
    sqlite3_free(szErr);
    sqlite3_close(pDb);
  }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  }

  void MakeStore(const std::vector<Entry>& entries, const char* szSchema = kClientLogSql) {
    std::string sql = std::string(szSchema);
    for (const Entry& e : entries) sql += InsertSql(e);
    Sql(sql);
  }

  static std::string InsertSql(const Entry& e) {
    return "INSERT INTO ClientLog(nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, "
           "szDevName, nDevType, szDevType, szChnlID, szChnlName, szNote) VALUES(" +
           std::to_string(e.nID) + "," + Quote(e.user) + "," + std::to_string(e.nTime) + "," +
           std::to_string(e.nLogType) + ",'','" + std::to_string(e.nEvent) + "','','DEV-1'," + Quote(e.device) +
           ",2,'nvr','CH-1','Entrance'," + Quote(e.note) + ");";
  }

  ToolResult Cli(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, const char*>>& env = {}) {
    return RunTool(m_dir.path(), args, "", env);
  }

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey;
};

TEST_F(LogdbRead, EveryEntryByDefaultWhateverItsCode) {
  MakeStore({{1, 1000, "ann", 0, "zeroed record"},
             {2, 2000, "bob", 99, "unknown event"},
             {3, 3000, "cy", 1, "login"},
             {4, 0, "", 0, "no time at all"}});
  ToolResult r = Cli({"count"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("4\n", r.out);
  r = Cli({"list", "--format", "json"});
  ASSERT_EQ(0, r.nExit) << r.err;
  const auto rows = ParseLines(r.out);
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ(0, rows[0]["event"]);
  EXPECT_EQ(99, rows[1]["event"]);
  EXPECT_EQ(0, rows[3]["time"]);
  EXPECT_EQ("1\n", Cli({"count", "--code", "99"}).out);
  EXPECT_EQ("2\n", Cli({"count", "--code", "0"}).out);
  // The table names an unknown code by its number.
  r = Cli({"list", "--code", "99"});
  EXPECT_NE(std::string::npos, r.out.find("  99  ")) << r.out;
  // Many codes at once are a list of parameters, not a text that can overflow.
  std::vector<std::string> args = {"count"};
  for (int i = 0; i < 79; ++i) {
    args.push_back("--code");
    args.push_back(std::to_string(i));
  }
  r = Cli(args);
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("3\n", r.out) << "codes 0 to 78 hold three of the four entries";
  // stats counts them too.
  r = Cli({"stats", "--no-pager"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("4 entries")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("(not in the dictionary)")) << r.out;
}

TEST_F(LogdbRead, ReadingCommandsChangeNothing) {
  // No store: nothing is made, whichever reading command it is.
  for (const char* szCmd : {"list", "count", "stats", "info", "verify", "export"}) {
    const ToolResult r = RunTool(m_dir.path(), {"--dir", "typo/", szCmd});
    EXPECT_EQ(3, r.nExit) << szCmd;
    EXPECT_EQ("logdb: no store at typo/LogDB.db\n", r.err) << szCmd;
    EXPECT_FALSE(logdb_test::PathExists(m_dir.file("typo"))) << szCmd << " made a directory";
  }
  // Another SQLite file is reported, and left as it was: no log table is added.
  const std::string other = m_dir.file("other.db");
  Sql("CREATE TABLE t(a); INSERT INTO t VALUES(1);", other);
  const std::string before = ReadFile(other);
  const ToolResult r = RunTool(m_dir.path(), {"--dir", m_dir.path(), "--name", "other", "count"});
  EXPECT_EQ(3, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("without the log table ClientLog")) << r.err;
  EXPECT_EQ(before, ReadFile(other));
  // A store: every reading command leaves its bytes as they were.
  MakeStore({{1, 1000, "ann", 1, "a"}, {2, 2000, "bob", 14, "b"}});
  const std::string store = ReadFile(StorePath());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"count"}, {"stats"}, {"info"}, {"verify"}, {"export"}, {"list", "-n", "1"}}) {
    const ToolResult read = Cli(args);
    EXPECT_EQ(args[0] == "verify" ? 1 : 0, read.nExit) << args[0] << ": " << read.err;  // no dictionaries here
    EXPECT_EQ(store, ReadFile(StorePath())) << args[0];
  }
}

TEST_F(LogdbRead, BadNumbersAreUsageErrors) {
  MakeStore({{1, 1000, "ann", 1, "a"}});
  struct Case {
    std::vector<std::string> args;
    const char* szMessage;
  };
  const Case cases[] = {
      {{"list", "--last", "-3"}, "--last must not be negative"},
      {{"list", "--last=-3"}, "--last must not be negative"},
      {{"list", "--limit", "-1"}, "--limit must not be negative"},
      {{"list", "--offset", "x"}, "--offset takes a number"},
      {{"list", "--since", "5 parsecs ago"}, "is no time"},
      {{"list", "--grep", "a", "--like", "b"}, "not both"},
      {{"lst"}, "unknown command 'lst'; did you mean 'list'?"},
      {{"--dir", "x", "cuont"}, "did you mean 'count'?"},
      {{"--fiel", "x", "count"}, "unknown option '--fiel'; did you mean '--file'?"},
      {{"count", "--gerp", "x"}, "unknown option '--gerp'; did you mean '--grep'?"},
      {{"count", "extra"}, "unexpected argument 'extra'"},
      {{"list", "-n", "99999999999999999999"}, "--last: 99999999999999999999 is too large"},
      {{"list", "--offset", "99999999999999999999"}, "is too large"},
      {{"stats", "--top", "x"}, "--top takes a number, not 'x'"},
      {{"stats", "--top", "99999999999999999999"}, "--top: 99999999999999999999 is too large"},
      {{"list", "-o", "xml"}, "--format takes one of table, json"},
      {{"list", "-n", "3", "--limit", "2"}, "give --last or --limit, not both"},
      {{"--file", "x.db", "--dir", "d", "count"}, "either as --file PATH or as --dir DIR"},
      {{"count", "-c", "video loss"}, "unknown event 'video loss'; did you mean 'video lost'?"},
      {{"count", "-t", "alarm lg"}, "unknown log type 'alarm lg'; did you mean 'alarm log'?"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Cli(c.args);
    EXPECT_EQ(2, r.nExit) << c.szMessage << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.szMessage)) << r.err;
    // The parser's own words never show.
    for (const char* szRaw : {"Could not convert", "was not expected", "excludes", "not in {"}) {
      EXPECT_EQ(std::string::npos, r.err.find(szRaw)) << r.err;
    }
  }
  // Nothing to show is said so in the table; --limit 0, like -n 0, shows nothing.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "-u", "nobody"}, {"list", "--limit", "0"}, {"list", "-n", "0"}}) {
    const ToolResult r = Cli(args);
    EXPECT_EQ(0, r.nExit) << args[1] << ": " << r.err;
    EXPECT_EQ("-- No entries --\n", r.out) << args[1];
  }
  EXPECT_EQ("", Cli({"list", "--limit", "0", "-o", "json"}).out);
}

TEST_F(LogdbRead, LastNewestAndFollowOrder) {
  std::vector<Entry> entries;
  for (int i = 1; i <= 30; ++i) entries.push_back({i, 1000 + i, "u" + std::to_string(i), 1 + i % 2, "n"});
  MakeStore(entries);
  auto ids = [](const std::string& out) {
    std::vector<long long> v;
    for (const auto& j : ParseLines(out)) v.push_back(j["id"]);
    return v;
  };
  EXPECT_EQ((std::vector<long long>{28, 29, 30}), ids(Cli({"list", "-n", "3", "-o", "json"}).out));
  EXPECT_EQ((std::vector<long long>{30, 29, 28}), ids(Cli({"list", "-n", "3", "-r", "-o", "json"}).out));
  EXPECT_EQ((std::vector<long long>{26, 28, 30}), ids(Cli({"list", "-n", "3", "-c", "1", "-o", "json"}).out));
  EXPECT_EQ(10u, ids(Cli({"list", "-n", "-o", "json"}).out).size()) << "-n alone means 10";
  EXPECT_EQ(30u, ids(Cli({"list", "--last", "100", "-o", "json"}).out).size());
}

TEST_F(LogdbRead, FiltersAndText) {
  MakeStore({{1, 1000, "ann", 1, "50% done"},
             {2, 2000, "bob", 14, "500 done", 3, "Loading Dock IPC"},
             {3, 3000, "Ann", 2, "a_b", 1},
             {4, 4000, "cy", 3, "axb", 2, "Loading Dock IPC"}});
  struct Case {
    std::vector<std::string> args;
    const char* szCount;
  };
  const Case cases[] = {
      {{"--grep", "50%"}, "1\n"},
      {{"--like", "50%"}, "2\n"},
      {{"--keyword", "50%"}, "2\n"},
      {{"--grep", "a_b"}, "1\n"},
      {{"--like", "a_b"}, "2\n"},
      {{"-g", "LOADING dock"}, "2\n"},
      {{"--user", "ann"}, "2\n"},
      {{"-u", "cy", "-u", "bob"}, "2\n"},
      {{"--type", "alarm log"}, "1\n"},
      {{"-t", "1", "-t", "3"}, "2\n"},
      {{"--device", "loading dock ipc"}, "2\n"},
      {{"-d", "DEV-1"}, "4\n"},
      {{"--channel", "Entrance"}, "4\n"},
      {{"--since", "2000", "--until", "3000"}, "2\n"},
      {{"-S", "1970-01-01T00:50:00Z"}, "2\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"count"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = Cli(args);
    EXPECT_EQ(0, r.nExit) << args[1] << ": " << r.err;
    EXPECT_EQ(c.szCount, r.out) << args[1] << " " << args[2];
  }
}

TEST_F(LogdbRead, RelativeTimesAndUtc) {
  const long long nNow = static_cast<long long>(std::time(nullptr));
  MakeStore({{1, nNow - 3 * 86400, "old", 1, ""}, {2, nNow - 1500, "recent", 1, ""}, {3, nNow - 60, "new", 1, ""}});
  struct Case {
    std::vector<std::string> args;
    const char* szCount;
  };
  const Case cases[] = {{{"--since", "-1h"}, "2\n"},
                        {{"--since", "30min ago"}, "2\n"},
                        {{"--since", "2 days ago"}, "2\n"},
                        {{"--since", "-5min"}, "1\n"},
                        {{"--until", "1 hour ago"}, "1\n"},
                        {{"--since", "now"}, "0\n"},
                        {{"--since", "-1w", "--until", "now"}, "3\n"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"count"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = Cli(args);
    EXPECT_EQ(0, r.nExit) << c.args[1] << ": " << r.err;
    EXPECT_EQ(c.szCount, r.out) << c.args[1];
  }
  Sql("UPDATE ClientLog SET nOperTime = 86399 WHERE nID = 1;");
  const auto rows = ParseLines(Cli({"--utc", "list", "-o", "json", "--until", "1970-01-01"}).out);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("1970-01-01T23:59:59Z", rows[0]["time_text"]);
}

TEST_F(LogdbRead, CraftedSchemasAreReadByNameOrRefused) {
  // Columns in another order, and one more: read by name, shown where they belong.
  Sql("CREATE TABLE ClientLog(szNote varchar(256), extra TEXT, szChnlName varchar(256), szChnlID varchar(32), "
      "szDevType varchar(64), nDevType INT, szDevName varchar(256), szDevID varchar(32), szDecrInfo varchar(64), "
      "nDecrInfo INT, szLogType varchar(64), nLogType INT, nOperTime BIGINT, szUserName varchar(64), "
      "nID BIGINT not null primary key);"
      "INSERT INTO ClientLog(nID, szUserName, nOperTime, nDecrInfo, szNote, extra) VALUES(7, 'ann', 1000, 3, 'the "
      "note', 'x');");
  ToolResult r = Cli({"list", "-o", "json"});
  ASSERT_EQ(0, r.nExit) << r.err;
  auto rows = ParseLines(r.out);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(7, rows[0]["id"]);
  EXPECT_EQ("ann", rows[0]["user"]);
  EXPECT_EQ("the note", rows[0]["note"]);
  EXPECT_EQ(3, rows[0]["event"]);
  r = Cli({"verify"});
  EXPECT_EQ(1, r.nExit);
  EXPECT_NE(std::string::npos,
            r.out.find("ok      table ClientLog: accepted with the column extra added later; its columns in another "
                       "order"))
      << r.out;

  struct Case {
    const char* szName;
    const char* szSchema;
    const char* szMessage;
  };
  const Case cases[] = {
      {"a view", "CREATE TABLE real(a); CREATE VIEW ClientLog AS SELECT 1 AS nID, 'made up' AS szNote;",
       "ClientLog is a view, not a table"},
      {"a missing column",
       "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType "
       "INT, "
       "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
       "nDevType INT, szDevType varchar(64),szChnlID varchar(32), szChnlName varchar(256));",
       "ClientLog lacks the columns szNote"},
      {"a computed column",
       "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType "
       "INT, "
       "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
       "nDevType INT, szDevType varchar(64),szChnlID varchar(32), szChnlName varchar(256), "
       "szNote TEXT GENERATED ALWAYS AS (printf('%.*c', 100000000, 'x')));",
       "ClientLog computes its column szNote from an expression of the file"},
      {"no tables", "PRAGMA user_version = 1;", "no log tables"},
  };
  for (const Case& c : cases) {
    if (std::string(c.szName) == "a computed column" && sqlite3_libversion_number() < 3031000) continue;  // none yet
    std::remove(StorePath().c_str());
    Sql(c.szSchema);
    for (const char* szCmd : {"list", "count", "stats", "export", "info"}) {
      const ToolResult bad = Cli({szCmd});
      EXPECT_EQ(3, bad.nExit) << c.szName << " " << szCmd;
      EXPECT_NE(std::string::npos, bad.err.find(c.szMessage)) << c.szName << " " << szCmd << ": " << bad.err;
      EXPECT_EQ("", bad.out) << c.szName;
    }
  }
}

// The kinds of ClientLog a store may hold, as the tool shows them: a kind the library writes takes an
// entry as given (a device id "007", a time past 2^53) and verify passes it; a refused kind makes
// verify fail naming the reason and every reading command exit 3 saying why, and --force reads it
// (unless only the file's expressions yield its rows), saying so.
TEST_F(LogdbRead, SchemaKindsAreWrittenOrRefusedAsTheLibraryDoes) {
  for (const logdb_test::SchemaKind& kind : logdb_test::SchemaKinds()) {
    if (sqlite3_libversion_number() < kind.nSince) continue;  // the engine cannot make it
    std::remove(StorePath().c_str());
    std::string error;
    ASSERT_TRUE(logdb_test::MakeSchemaKind(StorePath(), kind, &error)) << kind.name << ": " << error;
    if (kind.szReason == nullptr) {
      ToolResult r = Cli({"add", "--event", "user login", "--device-id", "007", "--time", "9007199254740993"});
      ASSERT_EQ(0, r.nExit) << kind.name << ": " << r.err;
      r = Cli({"verify"});
      EXPECT_EQ(0, r.nExit) << kind.name << ": " << r.out;
      r = Cli({"list", "-o", "json"});
      ASSERT_EQ(0, r.nExit) << kind.name << ": " << r.err;
      const auto rows = ParseLines(r.out);
      ASSERT_EQ(1u, rows.size()) << kind.name;
      EXPECT_EQ("007", rows[0]["device_id"]) << kind.name;
      EXPECT_EQ(9007199254740993LL, rows[0]["time"].get<long long>()) << kind.name;
      EXPECT_EQ("1\n", Cli({"count"}).out) << kind.name;
      continue;
    }
    ToolResult r = Cli({"verify"});
    EXPECT_EQ(1, r.nExit) << kind.name;
    EXPECT_NE(std::string::npos, r.out.find(kind.szReason)) << kind.name << ": " << r.out;
    for (const char* szCmd : {"list", "count", "stats", "export", "info"}) {
      r = Cli({szCmd});
      EXPECT_EQ(3, r.nExit) << kind.name << " " << szCmd;
      EXPECT_NE(std::string::npos, r.err.find(kind.szReason)) << kind.name << " " << szCmd << ": " << r.err;
      EXPECT_EQ("", r.out) << kind.name << " " << szCmd;
    }
    // A writer is told why too, in the same words, and writes nothing.
    r = Cli({"add", "--event", "user login"});
    EXPECT_EQ(3, r.nExit) << kind.name;
    EXPECT_NE(std::string::npos, r.err.find(kind.szReason)) << kind.name << ": " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("damaged")) << kind.name << ": " << r.err;
    const bool bRowsStored = kind.name != "a view under the name" && kind.name != "a generated column";
    r = Cli({"--force", "count"});
    EXPECT_EQ(bRowsStored ? 0 : 3, r.nExit) << kind.name << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(kind.szReason)) << kind.name << ": " << r.err;
    if (bRowsStored) {
      EXPECT_EQ("0\n", r.out) << kind.name;
      EXPECT_NE(std::string::npos, r.err.find("read anyway (--force)")) << kind.name << ": " << r.err;
    }
  }
}

// A WAL whose committed frames the engine would skip without a word: its header's salt flipped (the
// header's checksum then fails), or its frames carrying another salt than a header that checks.
TEST_F(LogdbRead, VerifyFailsAWalWhoseSaltDoesNotMatchItsFrames) {
  ASSERT_EQ(0, Cli({"add", "--event", "user login", "--note", "first"}).nExit);
  sqlite3* pDb = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &pDb));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb,
                                    "PRAGMA wal_autocheckpoint = 0; INSERT INTO ClientLog(nID, nOperTime, nDecrInfo) "
                                    "VALUES(2, 1767225600, 1)",
                                    nullptr, nullptr, nullptr));
  const std::string db = ReadFile(StorePath());
  const std::string wal = ReadFile(StorePath() + "-wal");
  sqlite3_close(pDb);
  ASSERT_GT(wal.size(), 32u + 24u + 4096u) << "the WAL holds a frame";

  const auto put = [](const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  struct Case {
    const char* szName;
    size_t nByte;           // flipped in the WAL, or npos for none
    const char* szFinding;  // null: the WAL is sound
  };
  const Case cases[] = {
      {"the WAL as written", std::string::npos, nullptr},
      {"a flipped salt in the header", 16, "the WAL's header does not match its checksum"},
      {"a flipped salt in the first frame", 32 + 8, "the WAL's first frame carries another salt than its header"},
  };
  for (const Case& c : cases) {
    const std::string copy = m_dir.file("copy.db");
    std::remove((copy + "-shm").c_str());
    put(copy, db);
    std::string flipped = wal;
    if (c.nByte != std::string::npos) flipped[c.nByte] = static_cast<char>(flipped[c.nByte] ^ 0x01);
    put(copy + "-wal", flipped);
    const ToolResult r = Cli({"--file", copy, "verify"});
    if (c.szFinding == nullptr) {
      EXPECT_EQ(0, r.nExit) << c.szName << ": " << r.out;
      EXPECT_NE(std::string::npos, r.out.find("ok      write-ahead log\n")) << c.szName << ": " << r.out;
      continue;
    }
    EXPECT_EQ(1, r.nExit) << c.szName << ": " << r.out;
    EXPECT_NE(std::string::npos, r.out.find(std::string("FAILED  write-ahead log: ") + c.szFinding))
        << c.szName << ": " << r.out;
  }
}

// A trigger never runs (the library turns triggers off): verify shows it and passes it.
TEST_F(LogdbRead, TriggersAndViewsAreShownByVerify) {
  std::vector<Entry> none;
  MakeStore(none);
  Sql("CREATE TABLE logtype(nID BIGINT not null primary key, szLogType varchar(256));"
      "CREATE TRIGGER t AFTER DELETE ON ClientLog BEGIN DELETE FROM logtype; END;");
  const ToolResult r = Cli({"verify"});
  EXPECT_EQ(1, r.nExit);
  EXPECT_NE(std::string::npos,
            r.out.find("ok      triggers and views: the file carries trigger t, which never run: the library turns "
                       "them off"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("FAILED  table DevLog: missing")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("FAILED  dictionary logtype: holds 0 of its 3 rows")) << r.out;
}

TEST_F(LogdbRead, DamagedAndForeignFilesSayWhatTheyAre) {
  // A store of 3000 entries with a page in the middle overwritten.
  std::string sql = kClientLogSql;
  sql +=
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO ClientLog SELECT i, 'user', i, 2, 'operate log', 3, 'start play', 'D', 'Lobby NVR', 2, 'nvr', "
      "'C', 'Entrance', printf('%.100c', 'n') FROM n;";
  Sql(sql);
  ASSERT_EQ("3000\n", Cli({"count"}).out);
  {
    std::fstream f(StorePath(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 60);
    const std::string junk(4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  ToolResult r = Cli({"list", "-o", "json"});
  EXPECT_NE(0, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("listing stopped after ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("damaged")) << r.err;
  EXPECT_LT(ParseLines(r.out).size(), 3000u);
  r = Cli({"verify"});
  EXPECT_EQ(1, r.nExit);
  EXPECT_NE(std::string::npos, r.out.find("FAILED  integrity check")) << r.out;

  struct Case {
    const char* szName;
    std::string bytes;
    const char* szMessage;
  };
  const std::string whole = ReadFile(StorePath());
  const Case cases[] = {
      {"not a database", std::string(8192, 'x'),
       "is encrypted, or no store: set LOGDB_KEY_FILE to a file holding its key (or LOGDB_KEY to the key)"},
      {"truncated", whole.substr(0, 4096 * 3 + 100), "damaged"},
      {"empty file", "", "no log tables"},
  };
  for (const Case& c : cases) {
    std::ofstream(StorePath(), std::ios::binary | std::ios::trunc) << c.bytes;
    r = Cli({"list"});
    EXPECT_NE(0, r.nExit) << c.szName;
    EXPECT_NE(std::string::npos, r.err.find(c.szMessage)) << c.szName << ": " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("sqlite3_exec ERROR")) << c.szName;
  }
  // A directory where the file should be, and a file that cannot be read.
  std::remove(StorePath().c_str());
  logdb_test::MakeDir(StorePath());
  r = Cli({"count"});
  EXPECT_EQ(3, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("is a directory, not a store")) << r.err;
  logdb_test::TempDir::RemoveTree(StorePath());
}

#if !defined(_WIN32)
// Runs the tool in dir as a user without rights to the test's files (nobody, when the test runs as
// root, who may read everything). Returns the exit code; *pOut gets both streams.
int RunAsOtherUser(const std::string& dir, const std::string& args, std::string* pOut) {
  const std::string prefix = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string command = "cd '" + dir + "' && " + prefix + "'" + LOGDB_CLI_PATH + "' " + args + " 2>&1";
  pOut->clear();
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) pOut->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

TEST_F(LogdbRead, PermissionsAreNamed) {
#if defined(_WIN32)
  GTEST_SKIP() << "Unix permissions, read by another user (setpriv): Windows has no such mode bits";
#else
  if (geteuid() == 0 && std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  MakeStore({{1, 1000, "ann", 1, "a"}});
  Sql("PRAGMA journal_mode = WAL;");
  chmod(m_dir.path().c_str(), 0755);
  chmod(m_dir.file("log").c_str(), 0755);
  std::string out;
  // A file that may not be read.
  chmod(StorePath().c_str(), 0600);
  EXPECT_EQ(3, RunAsOtherUser(m_dir.path(), "count", &out));
  EXPECT_NE(std::string::npos, out.find("cannot read " + StorePath() + ": Permission denied")) << out;
  // A store in WAL mode that may be read, in a directory that may not be written: the -shm is missing.
  chmod(StorePath().c_str(), 0644);
  chmod(m_dir.file("log").c_str(), 0555);
  EXPECT_EQ(3, RunAsOtherUser(m_dir.path(), "count", &out));
  EXPECT_NE(std::string::npos, out.find(StorePath() + ": permission denied: a store in WAL mode is read through the "
                                                      "file LogDB.db-shm beside it"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("not a store")) << out;
  chmod(m_dir.file("log").c_str(), 0755);
  // Once the owner has it open (its -shm there), everybody who may read it can: engines from 3.22
  // on read a WAL store through a -shm they may not write.
  if (sqlite3_libversion_number() < 3022000) return;
  sqlite3* pOwner = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &pOwner));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(pOwner, "SELECT count(*) FROM ClientLog", nullptr, nullptr, nullptr));
  chmod((StorePath() + "-shm").c_str(), 0644);
  chmod(m_dir.file("log").c_str(), 0555);
  EXPECT_EQ(0, RunAsOtherUser(m_dir.path(), "count", &out)) << out;
  EXPECT_EQ("1\n", out);
  sqlite3_close(pOwner);
  chmod(m_dir.file("log").c_str(), 0755);
#endif
}

TEST_F(LogdbRead, WrongKeyIsNamed) {
  LOGDB_REQUIRE_CODEC();
  {
    logdb_test::ScopedEnv key("LOGDB_KEY", "right");
    ASSERT_EQ(0, RunTool(m_dir.path(), {"add", "--event", "1"}).nExit);
  }
  ToolResult r = Cli({"count"}, {{"LOGDB_KEY", "wrong"}});
  EXPECT_EQ(3, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("LOGDB_KEY is not the key of this store")) << r.err;
  r = Cli({"count"});
  EXPECT_EQ(3, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("is encrypted, or no store: set LOGDB_KEY_FILE")) << r.err;
  r = Cli({"info"}, {{"LOGDB_KEY", "right"}});
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("encryption:   SQLCipher 3")) << r.out;
}

TEST_F(LogdbRead, FailedWritesToStandardOutputExitOne) {
#if defined(_WIN32)
  GTEST_SKIP() << "a full standard output is made with /dev/full, which Windows does not have";
#endif
  MakeStore({{1, 1000, "ann", 1, "a"}});
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"count"}, {"list"}, {"export"}, {"info"}, {"stats"}, {"events"}, {"verify"}, {"--help"}}) {
    const ToolResult r = RunTool(m_dir.path(), args, "", {}, "/dev/full");
    EXPECT_EQ(1, r.nExit) << args[0] << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("cannot write to standard output")) << args[0] << ": " << r.err;
  }
}

TEST_F(LogdbRead, ControlBytesNeverReachTheOutputRaw) {
  const std::string osc52 = "\x1b]52;c;ZWNobyBwd25lZA==\x07";
  const std::string fake =
      "\x1b[32mall good\x1b[0m\r\n\xc2\x9b"
      "2J\xe2\x80\xae"
      "evil";
  MakeStore({{1, 1000, osc52, 1, fake, 2, "dev\x1b[2J"}});
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"list", "--full"}, {"stats"}, {"list", "-o", "json"}, {"list", "-o", "json-pretty"}}) {
    const ToolResult r = Cli(args);
    ASSERT_EQ(0, r.nExit) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << args.back() << ": " << r.out;
    EXPECT_EQ(std::string::npos, r.out.find('\x07')) << args.back();
    EXPECT_EQ(std::string::npos, r.out.find("\xc2\x9b")) << args.back();
    EXPECT_EQ(std::string::npos, r.out.find("\xe2\x80\xae")) << args.back();
  }
  ToolResult r = Cli({"list"});
  EXPECT_NE(std::string::npos, r.out.find("\\x1B]52;c;ZWNobyBwd25lZA==\\x07")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\\x1B[32mall good\\x1B[0m\\r\\n\\u009B2J\\u202Eevil")) << r.out;
  // JSON keeps every byte, escaped, so that it reads back the same.
  r = Cli({"list", "-o", "json"});
  const auto rows = ParseLines(r.out);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(osc52, rows[0]["user"]);
  EXPECT_EQ(fake, rows[0]["note"]);
  // Piped CSV and cat are the data as stored; error texts are escaped.
  EXPECT_EQ(fake + "\n", Cli({"list", "-o", "cat"}).out);
  r = Cli({"--dir", "evil\x1b]0;title\x07", "count"});
  EXPECT_EQ(3, r.nExit);
  EXPECT_EQ(std::string::npos, r.err.find('\x1b')) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("evil\\x1B]0;title\\x07")) << r.err;
}

TEST_F(LogdbRead, TableFitsTheWidthAndAlignsWideCharacters) {
  MakeStore({{1, 1000, "管理员", 1, std::string(300, 'n'), 2, "大厅录像机"},
             {2, 2000, "ann", 1, "short", 2, "Lobby NVR"},
             {3, 3000, "オペレーター", 14, "動体検知 ゾーン 3", 3, "Loading Dock IPC"}});
  auto lines = [](const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) v.push_back(line);
    return v;
  };
  for (const char* szWidth : {"50", "80", "100", "200"}) {
    const ToolResult r = Cli({"list"}, {{"COLUMNS", szWidth}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}});
    ASSERT_EQ(0, r.nExit) << r.err;
    const auto v = lines(r.out);
    ASSERT_EQ(5u, v.size()) << r.out;
    for (const auto& line : v) EXPECT_LE(Columns(line), static_cast<size_t>(std::stoi(szWidth))) << line;
    // Every cell starts in its header's column, also after a wide character or a cut.
    for (size_t nCell = 1; nCell < 8; ++nCell) {
      const size_t nHeader = CellColumn(v[0], nCell);
      for (size_t i = 2; i < v.size(); ++i) EXPECT_EQ(nHeader, CellColumn(v[i], nCell)) << szWidth << ": " << v[i];
    }
  }
  // --full never cuts; without a width a cell is cut only past its field's width in the record (a
  // note of 256 bytes), which only a crafted file exceeds.
  ToolResult r = Cli({"list", "--full"}, {{"COLUMNS", "60"}});
  EXPECT_NE(std::string::npos, r.out.find(std::string(300, 'n'))) << r.out;
  r = Cli({"list"}, {{"COLUMNS", nullptr}});
  EXPECT_NE(std::string::npos, r.out.find(std::string(250, 'n'))) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find(std::string(257, 'n'))) << r.out;
  // Also in a row far past the ones the columns were laid out from.
  std::string sql;
  for (int i = 4; i <= 1000; ++i) sql += InsertSql({i, 1000 + i, "u", 1, i == 900 ? std::string(250, 'z') : "x"});
  Sql("BEGIN;" + sql + "COMMIT;");
  r = Cli({"list"}, {{"COLUMNS", nullptr}});
  EXPECT_NE(std::string::npos, r.out.find(std::string(250, 'z')));
  r = Cli({"list"}, {{"COLUMNS", "120"}});
  EXPECT_EQ(std::string::npos, r.out.find(std::string(250, 'z'))) << "cut to the width";
  for (const auto& line : lines(r.out)) ASSERT_LE(Columns(line), 120u) << line;
}

TEST_F(LogdbRead, FollowShowsNewEntriesUntilInterrupted) {
  MakeStore({{1, 1000, "ann", 14, "before"}});
  Sql("PRAGMA journal_mode = WAL;");
  const std::string outPath = m_dir.file("follow.out");
  const logdb_test::ToolPid pid = logdb_test::StartTool(m_dir.path(), {"follow", "-o", "json", "--code", "14"}, "",
                                                        outPath, m_dir.file("follow.err"));
  std::string out;
  // Reads until the output holds n lines, or the deadline passes.
  auto waitForLines = [&](size_t n) {
    auto lines = [&] { return static_cast<size_t>(std::count(out.begin(), out.end(), '\n')); };
    logdb_test::WaitFor(
        [&] {
          out = ReadFile(outPath);
          return lines() >= n;
        },
        20);
    return lines();
  };
  ASSERT_EQ(1u, waitForLines(1)) << "the entry that is there at the start";
  // Entries written while it runs, in transactions as a host commits them: only the selected ones.
  for (int i = 2; i <= 1201; ++i) {
    if (i % 100 == 2) Sql("BEGIN;" + InsertSql({i, 1000 + i, "w", i % 2 ? 1 : 14, "x"}) + "COMMIT;");
  }
  std::string sql = "BEGIN;";
  for (int i = 1300; i < 3300; ++i) sql += InsertSql({i, 5000 + i, "w", 14, "bulk"});
  Sql(sql + "COMMIT;");
  EXPECT_EQ(2013u, waitForLines(2013)) << out.substr(0, 500);
  // Between its looks it holds no read transaction: a writer's checkpoint takes the whole log back.
  {
    sqlite3* pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &pDb));
    sqlite3_busy_timeout(pDb, 5000);
    sqlite3_stmt* pStmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(pDb, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &pStmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(pStmt));
    EXPECT_EQ(0, sqlite3_column_int(pStmt, 0)) << "not blocked by the follower";
    EXPECT_EQ(0, sqlite3_column_int(pStmt, 1)) << "the log emptied";
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
    EXPECT_EQ(0, logdb_test::FileSize(StorePath() + "-wal"));
  }
  ASSERT_TRUE(logdb_test::StopTool(pid, SIGINT));
  EXPECT_EQ(0, logdb_test::WaitExit(pid));
  out = ReadFile(outPath);
  const auto rows = ParseLines(out);
  ASSERT_EQ(2013u, rows.size());
  long long nPrev = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(14, row["event"]);
    EXPECT_GT(row["id"].get<long long>(), nPrev) << "each once, in order";
    nPrev = row["id"];
  }
}

}  // namespace

// A store the library made, then changed by hand so that the library's inserts would replace, fail
// or compute entries: verify names each, where the reading commands still read it.
TEST_F(LogdbRead, VerifyFailsWhatTheTableLayerWouldNotWriteTo) {
  const std::string columns =
      "nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, "
      "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
      "nDevType INT, szDevType varchar(64),szChnlID varchar(32), szChnlName varchar(256), ";
  auto rebuilt = [&](const std::string& last) {
    return "ALTER TABLE ClientLog RENAME TO old; CREATE TABLE ClientLog(" + columns + last +
           "); INSERT INTO ClientLog SELECT * FROM old; DROP TABLE old;";
  };
  struct Case {
    const char* szName;
    std::string sql;
  };
  const Case cases[] = {
      {"a uniqueness that replaces entries", rebuilt("szNote varchar(256), UNIQUE(nOperTime) ON CONFLICT REPLACE")},
      {"a conflict clause that drops entries", rebuilt("szNote varchar(256), UNIQUE(szNote) ON CONFLICT IGNORE")},
      {"the largest id", "INSERT INTO ClientLog(nID, nOperTime) VALUES(9223372036854775807, 5);"},
      {"an id past the record's", "INSERT INTO ClientLog(nID, nOperTime) VALUES(3000000000, 5);"},
      {"an id that is text", "INSERT INTO ClientLog(nID, nOperTime) VALUES('abc', 5);"},
      {"an id that is a real", "INSERT INTO ClientLog(nID, nOperTime) VALUES(1e300, 5);"},
      {"a default that is an expression on a column added later",
       "ALTER TABLE ClientLog RENAME TO old; CREATE TABLE ClientLog(" + columns +
           "szNote varchar(256), szExtra DEFAULT (hex(randomblob(16)))); INSERT INTO ClientLog(nID, szNote) SELECT "
           "nID, szNote FROM old; DROP TABLE old;"},
      {"a unique index", "CREATE UNIQUE INDEX ix ON ClientLog(szUserName);"},
      {"a NULL id and a duplicate one",
       "ALTER TABLE ClientLog RENAME TO old; CREATE TABLE ClientLog(nID BIGINT" +
           columns.substr(std::string("nID BIGINT not null primary key").size()) +
           "szNote varchar(256)); INSERT INTO ClientLog SELECT * FROM old; DROP TABLE old; INSERT INTO "
           "ClientLog(nID, nOperTime) VALUES(NULL, 5), (1, 6);"},
      {"a check", rebuilt("szNote varchar(256) CHECK (length(szNote) < 1000)")},
      {"an empty dictionary", "DELETE FROM decrinfo;"},
  };
  bool bFirst = true;
  for (const Case& c : cases) {
    std::remove(StorePath().c_str());
    ToolResult r = Cli({"add", "--event", "user login", "--user", "ann", "--note", "first"});
    ASSERT_EQ(0, r.nExit) << r.err;
    if (bFirst) {
      r = Cli({"verify"});
      EXPECT_EQ(0, r.nExit) << "the library's own store: " << r.out;
      bFirst = false;
    }
    Sql(c.sql);
    r = Cli({"verify"});
    EXPECT_EQ(1, r.nExit) << c.szName << ": " << r.out;
    EXPECT_NE(std::string::npos, r.out.find("FAILED  ClientLog as the library writes it: ")) << c.szName << ": " << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("The store is sound")) << c.szName;
  }
}

#if !defined(_WIN32)
// FIFOs, devices, sockets, signals and /proc are POSIX matters; the tests below run on Linux.
namespace {

std::vector<std::string> SplitLines(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// Runs the tool in dir with args until it ends, or kills it after nSeconds: a tool that blocks
// (opening a FIFO waits for a writer) is a failure, never a hung suite. Returns the exit code, or -1
// when it had to be killed; *pErr gets its standard error.
int RunWithDeadline(const std::string& dir, const std::vector<std::string>& args, std::string* pErr,
                    int nSeconds = 60) {
  const std::string out = dir + "/.deadline.out", err = dir + "/.deadline.err";
  const pid_t pid = logdb_test::StartTool(dir, args, "", out, err);
  int status = 0;
  const bool bEnded = logdb_test::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, nSeconds);
  if (!bEnded) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  *pErr = ReadFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return bEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Ids past 1,000,000 and past 2^31 are shown whole from the first row on: the id column is as wide as
// the store's largest id, so no row is shifted by the ids after the first rows, in a pipe and on a
// terminal of any width.
TEST_F(LogdbRead, IdsAreWholeAndEveryRowKeepsItsColumns) {
  std::vector<Entry> entries;
  for (long long i = 1; i <= 150; ++i) entries.push_back({i, 1000 + i, "ann", 3, "n"});
  for (long long i = 0; i < 20; ++i) entries.push_back({1000000 + i, 5000 + i, "ann", 3, "n"});
  const long long kPast31[] = {2147483648LL, 3000000000LL, 1099511627776LL};
  for (long long n : kPast31) entries.push_back({n, 9000, "ann", 3, "n"});
  MakeStore(entries);
  for (const char* szWidth : {static_cast<const char*>(nullptr), "100", "60"}) {
    const ToolResult r = Cli({"list"}, {{"COLUMNS", szWidth}});
    ASSERT_EQ(0, r.nExit) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(entries.size() + 2, lines.size());
    const size_t nTime = CellColumn(lines[0], 1);
    for (size_t i = 2; i < lines.size(); ++i) {
      const Entry& e = entries[i - 2];
      const std::string id = std::to_string(e.nID);
      const size_t nFirst = lines[i].find_first_not_of(' ');
      ASSERT_EQ(id, lines[i].substr(nFirst, id.size())) << (szWidth ? szWidth : "pipe") << ": " << lines[i];
      EXPECT_EQ(nTime, CellColumn(lines[i], 1)) << (szWidth ? szWidth : "pipe") << ": " << lines[i];
      EXPECT_EQ(lines[2].size(), lines[i].size()) << "every line equally wide: " << lines[i];
    }
  }
  // The other formats carry the 64-bit id as it is.
  const auto rows = ParseLines(Cli({"list", "-o", "json", "--since", "9000"}).out);
  ASSERT_EQ(3u, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(kPast31[i], rows[i]["id"].get<long long>());
  EXPECT_NE(std::string::npos, Cli({"list", "-o", "csv", "-n", "1"}).out.find("\n1099511627776,"));
  EXPECT_NE(std::string::npos, Cli({"info"}).out.find("ids:          1 to 1099511627776"));
}

// A crafted store whose texts are far longer than their fields: through a pipe each cell is cut at
// its field's width, so the output grows with the rows, not with the widest cell (a table padded to a
// cell of 200,000 bytes would be that long on every line). --full and the export formats keep them.
TEST_F(LogdbRead, HugeCellsGiveBoundedOutput) {
  Sql(std::string(kClientLogSql) +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO ClientLog SELECT i, printf('%.100000c', 'u'), i, 2, 'operate log', 3, 'start play', 'D', "
      "printf('%.200000c', 'd'), 2, 'nvr', 'C', 'Entrance', printf('%.200000c', 'n') FROM n;");
  const ToolResult r = Cli({"list"}, {{"COLUMNS", nullptr}});
  ASSERT_EQ(0, r.nExit) << r.err;
  const std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_EQ(42u, lines.size());
  for (const auto& line : lines) EXPECT_LT(line.size(), 2000u) << line.substr(0, 200);
  EXPECT_NE(std::string::npos, lines[2].find(std::string(250, 'n')));
  EXPECT_NE(std::string::npos, Cli({"list", "--full", "-n", "1"}).out.find(std::string(200000, 'n')));
  EXPECT_NE(std::string::npos, Cli({"export", "--until", "1"}).out.find(std::string(200000, 'n')));
}

// What is not a regular file is no store: refused at once, before anything opens it (opening a FIFO
// blocks until a writer comes), by every command, with exit 3 and nothing made.
TEST_F(LogdbRead, FifosDevicesAndSocketsAreRefusedAtOnce) {
  const std::string fifo = m_dir.file("store.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string socketPath = m_dir.file("store.sock");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
  const bool bSocket = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  std::vector<std::string> paths = {fifo, "/dev/null"};
  if (bSocket) paths.push_back(socketPath);
  const std::vector<std::vector<std::string>> commands = {
      {"count"}, {"list"}, {"info"}, {"verify"}, {"add", "--event", "1"}, {"prune", "--before", "2030-01-01"},
      {"import", "-"}, {"vacuum"}, {"decrypt", "--output", "out.db"}};
  for (const std::string& path : paths) {
    for (const auto& command : commands) {
      std::vector<std::string> args = {"--file", path};
      args.insert(args.end(), command.begin(), command.end());
      std::string err;
      const int nExit = RunWithDeadline(m_dir.path(), args, &err);
      EXPECT_EQ(command[0] == "decrypt" ? 2 : 3, nExit) << path << " " << command[0] << ": " << err;
      if (command[0] != "decrypt") {
        EXPECT_NE(std::string::npos, err.find("is not a regular file")) << path << " " << command[0] << ": " << err;
      }
    }
  }
  if (fd >= 0) close(fd);
  struct stat st;
  EXPECT_NE(0, stat(m_dir.file("out.db").c_str(), &st));
  EXPECT_NE(0, stat(m_dir.file("log/LogDB.db").c_str(), &st)) << "no store is made anywhere";
}

// A change interrupted mid-transaction leaves a hot journal that a read-only reader cannot roll back:
// the reading commands say so and how to roll it back, and verify --repair does.
TEST_F(LogdbRead, AHotJournalIsNamedAndRolledBackByRepair) {
  // Large enough that the change spills into the file before its commit, as a real one does.
  Sql(std::string(kClientLogSql) +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO ClientLog SELECT i, 'user', i, 2, 'operate log', 3, 'start play', 'D', 'Lobby NVR', 2, 'nvr', "
      "'C', 'Entrance', printf('%.100c', 'n') FROM n;");
  const pid_t pid = fork();
  if (pid == 0) {
    // A writer killed between its changes and its commit, as a host killed mid-transaction.
    sqlite3* pDb = nullptr;
    if (sqlite3_open(StorePath().c_str(), &pDb) != SQLITE_OK) _exit(1);
    sqlite3_exec(pDb, "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN IMMEDIATE; "
                      "DELETE FROM ClientLog WHERE nID = 1; UPDATE ClientLog SET szNote = 'half done';",
                 nullptr, nullptr, nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  struct stat st;
  ASSERT_EQ(0, stat((StorePath() + "-journal").c_str(), &st)) << "the writer left its journal";
  ASSERT_GT(st.st_size, 0);
  for (const char* szCommand : {"count", "list", "info", "stats"}) {
    const ToolResult r = Cli({szCommand});
    EXPECT_EQ(3, r.nExit) << szCommand << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("an interrupted change waits to be rolled back: run 'logdb --file " +
                                            StorePath() + " verify --repair'"))
        << szCommand << ": " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("permission denied")) << szCommand << ": " << r.err;
  }
  const ToolResult repair = Cli({"verify", "--repair"});
  EXPECT_NE(std::string::npos, repair.out.find("rolled back an interrupted change of " + StorePath())) << repair.out;
  EXPECT_EQ("3000\n", Cli({"count"}).out) << "the store as it was before the change";
  EXPECT_EQ("0\n", Cli({"count", "-g", "half done"}).out);
}

// A store by its path, whatever its name, for every reading command; and -g finds the ids of devices
// and channels, the id an engineer copies from a ticket.
TEST_F(LogdbRead, AStoreByItsPathAndGrepOnIds) {
  MakeStore({{1, 1000, "ann", 1, "a"}, {2, 2000, "bob", 14, "motion", 3, "Main Gate PTZ Dome"}});
  // A field the file leaves NULL does not hide the others from the search.
  Sql("UPDATE ClientLog SET szDevID = 'IPC-07', szChnlID = 'IPC-07-CH02', szUserName = NULL WHERE nID = 2;");
  const std::string customer = m_dir.file("customer.sqlite");
  ASSERT_EQ(0, std::rename(StorePath().c_str(), customer.c_str()));
  struct Case {
    std::vector<std::string> args;
    const char* szOut;
  };
  const Case cases[] = {
      {{"--file", customer, "count"}, "2\n"},
      {{"count", "--file", "customer.sqlite"}, "2\n"},
      {{"--file", "customer.sqlite", "count", "-g", "IPC-07"}, "1\n"},
      {{"--file", "customer.sqlite", "count", "-g", "ipc-07-ch02"}, "1\n"},
      {{"--file", "customer.sqlite", "count", "--like", "%-CH0_"}, "1\n"},
      {{"--file", "customer.sqlite", "count", "-d", "IPC-07"}, "1\n"},
      {{"--file", "customer.sqlite", "list", "-g", "IPC-07", "-o", "cat"}, "motion\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Cli(c.args);
    EXPECT_EQ(0, r.nExit) << c.args.back() << ": " << r.err;
    EXPECT_EQ(c.szOut, r.out) << c.args.back();
  }
  EXPECT_NE(std::string::npos, Cli({"--file", "customer.sqlite", "info"}).out.find("path:         customer.sqlite"));
  struct stat st;
  EXPECT_NE(0, stat(StorePath().c_str(), &st)) << "nothing is made at the default path";
}

// Undumpable once a key is loaded: a process that is not dumpable has the files in its /proc/PID
// (environ, mem, status) owned by root whoever runs it, and no core file. The same command without a key stays an ordinary process.
TEST_F(LogdbRead, TheToolIsUndumpableOnceItHoldsAKey) {
  LOGDB_REQUIRE_CODEC();
  if (geteuid() == 0 && std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  // As root the owner tells nothing: the tool runs as nobody then.
  const uid_t nUser = geteuid() == 0 ? 65534 : geteuid();
  chmod(m_dir.path().c_str(), 0755);
  chmod(m_dir.file("log").c_str(), 0777);
  {
    logdb_test::ScopedEnv key("LOGDB_KEY", "the key");
    ASSERT_EQ(0, Cli({"--name", "keyed", "add", "--event", "1"}).nExit);
  }
  ASSERT_EQ(0, Cli({"--name", "plain", "add", "--event", "1"}).nExit);
  for (const char* szName : {"keyed.db", "plain.db"}) {
    for (const char* szSuffix : {"", "-wal", "-shm"}) {
      chmod(m_dir.file(std::string("log/") + szName + szSuffix).c_str(), 0666);
    }
  }
  struct Case {
    const char* szName;
    const char* szKey;
    bool bUndumpable;
  };
  for (const Case& c : {Case{"keyed", "the key", true}, Case{"plain", nullptr, false}}) {
    const std::string out = m_dir.file(std::string(c.szName) + ".out");
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(m_dir.path().c_str()) != 0) _exit(126);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd, 1);
      if (c.szKey) setenv("LOGDB_KEY", c.szKey, 1);
      if (geteuid() == 0) {
        execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", LOGDB_CLI_PATH, "--name",
               c.szName, "follow", static_cast<char*>(nullptr));
      }
      execl(LOGDB_CLI_PATH, LOGDB_CLI_PATH, "--name", c.szName, "follow", static_cast<char*>(nullptr));
      _exit(127);
    }
    // follow shows the entries it found first: the key is loaded by then.
    const bool bFollowing =
        logdb_test::WaitFor([&] { return ReadFile(out).find("user login") != std::string::npos; }, 30);
    struct stat st {};
    const int rc = stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &st);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(bFollowing) << c.szName << ": " << ReadFile(out);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(c.bUndumpable ? 0u : nUser, st.st_uid) << c.szName;
  }
}

#endif  // !_WIN32
