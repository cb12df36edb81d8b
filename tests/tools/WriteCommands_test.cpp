// The logdb commands that write a store, run as a user runs them: add, import, prune, demo, the key
// commands and vacuum, through pipes and on a real terminal, with what the file holds checked
// straight in the file afterwards.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/EncryptSqlite.h"
#include "tests/testing/SqlQuery.h"
#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

namespace {

using logdb_test::ToolResult;

// A connection of the test's own to a store file, to see what it holds.
class CProbe {
 public:
  explicit CProbe(const std::string& path, const std::string& key = "", bool bReadOnly = true) {
    m_rc = Movrel::OpenStoreWithKey(path.c_str(), bReadOnly, key.empty() ? nullptr : key.data(),
                                    static_cast<int>(key.size()), &m_pDb);
  }
  ~CProbe() { sqlite3_close_v2(m_pDb); }
  CProbe(const CProbe&) = delete;
  CProbe& operator=(const CProbe&) = delete;
  bool ok() const { return m_rc == SQLITE_OK; }
  // The first column of the first row, or -1 when the statement fails.
  long long Int(const std::string& sql) { return logdb_test::QueryInt(m_pDb, sql); }
  std::string Text(const std::string& sql) { return logdb_test::QueryText(m_pDb, sql); }
  // Every row of ClientLog, in id order, as one text per row.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    sqlite3_stmt* p = nullptr;
    if (sqlite3_prepare_v2(m_pDb,
                           "SELECT nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, "
                           "szDevName, nDevType, szDevType, szChnlID, szChnlName, szNote FROM ClientLog ORDER BY nID",
                           -1, &p, nullptr) == SQLITE_OK) {
      while (sqlite3_step(p) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < 14; ++i) {
          const unsigned char* sz = sqlite3_column_text(p, i);
          row += std::string(i ? "|" : "") + (sz ? reinterpret_cast<const char*>(sz) : "NULL");
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(p);
    return rows;
  }
  bool Exec(const std::string& sql) { return sqlite3_exec(m_pDb, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* db() const { return m_pDb; }

 private:
  sqlite3* m_pDb = nullptr;
  int m_rc;
};

// A file of n JSON Lines entries, one second apart from nStart on.
std::string JsonLines(int n, long long nStart = 1767225600) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "{\"event\": " + std::to_string(1 + i % 18) + ", \"time\": " + std::to_string(nStart + i) +
         ", \"user\": \"op" + std::to_string(i % 7) + "\", \"note\": \"entry " + std::to_string(i) + "\"}\n";
  }
  return s;
}

// A store file made by hand: a plain ClientLog table (with szNoteSpec as the note column's type),
// without the library's auto_vacuum.
void MakeStoreFile(const std::string& path, const std::string& szNoteSpec = "varchar(256)") {
  sqlite3* pDb = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &pDb));
  const std::string sql =
      "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, "
      "nLogType INT, szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), "
      "szDevName varchar(256), nDevType INT, szDevType varchar(64), szChnlID varchar(32), szChnlName varchar(256), "
      "szNote " +
      szNoteSpec + ")";
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(pDb);
  sqlite3_close(pDb);
}

// The same entries as CSV, quicker to read for large inputs.
std::string CsvEntries(int n, long long nStart = 1767225600) {
  std::string s = "event,time,user,note\n";
  for (int i = 0; i < n; ++i) {
    s += std::to_string(1 + i % 18) + "," + std::to_string(nStart + i) + ",op" + std::to_string(i % 7) + ",entry " +
         std::to_string(i) + "\n";
  }
  return s;
}

class WriteCommands : public ::testing::Test {
 protected:
  WriteCommands() : m_noKey("LOGDB_KEY", nullptr), m_noNewKey("LOGDB_NEW_KEY", nullptr) {}

  ToolResult Cli(const std::vector<std::string>& args, const std::string& input = "") {
    return logdb_test::RunTool(m_dir.path(), args, input);
  }
  std::string Store() const { return m_dir.file("log/LogDB.db"); }
  long long Entries(const std::string& key = "") {
    CProbe probe(Store(), key);
    return probe.ok() ? probe.Int("SELECT count(*) FROM ClientLog") : -1;
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(m_dir.file(name), std::ios::binary) << content;
    return m_dir.file(name);
  }
  // A key file as a key file must be: its owner's alone.
  std::string WriteKeyFile(const std::string& name, const std::string& content) {
    const std::string path = WriteFile(name, content);
    chmod(path.c_str(), 0600);
    return path;
  }

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey;
  logdb_test::ScopedEnv m_noNewKey;
};

// Input that must be refused whole: exit 2, a message naming the fault, and nothing written.
TEST_F(WriteCommands, BadInputIsRefusedAndNothingIsWritten) {
  ASSERT_EQ(0, Cli({"add", "--event", "1", "--time", "2026-01-01"}).nExit);
  const std::vector<std::string> before = CProbe(Store()).Rows();
  ASSERT_EQ(1u, before.size());
  struct Case {
    const char* szName;
    std::vector<std::string> args;
    std::string input;
    const char* szMessage;
  };
  const Case cases[] = {
      {"event code no dictionary names", {"add", "--event", "99"}, "", "unknown event code 99"},
      {"event code 0", {"add", "--event", "0"}, "", "unknown event code 0"},
      {"log type code unknown", {"add", "--event", "1", "--log-type", "9"}, "", "unknown log type code 9"},
      {"device type code unknown", {"add", "--event", "1", "--device-type", "8"}, "", "unknown device type code 8"},
      {"event 99 in JSON Lines", {"add", "--from-file", "-"}, "{\"event\":1}\n{\"event\":99}\n", "JSON Lines line 2"},
      {"event 99 in CSV", {"import", "-"}, "event\n1\n99\n", "CSV line 3: unknown event code 99"},
      {"a directory as the file", {"add", "--from-file", "."}, "", "it is a directory"},
      {"a directory to import", {"import", "."}, "", "it is a directory"},
      {"a missing file", {"add", "--from-file", "nothere.csv"}, "", "cannot read nothere.csv"},
      {"a CSV column twice",
       {"add", "--from-file", "-"},
       "event,user,user\n1,a,b\n",
       "CSV line 1: column 'user' appears twice"},
      {"a JSON field twice",
       {"import", "-"},
       "{\"event\":1,\"user\":\"a\",\"user\":\"b\"}\n",
       "field 'user' appears twice"},
      {"JSON array, bad object",
       {"add", "--from-file", "-"},
       "[\n{\"event\":1},\n{\"event\":\"jump\"}\n]\n",
       "JSON array line 3"},
      {"JSON array, no comma", {"import", "-"}, "[{\"event\":1} {\"event\":2}]", "JSON array line 1: expected ','"},
      {"JSON array, not closed", {"import", "-"}, "[{\"event\":1},\n\n", "JSON array line 2: the array is not closed"},
      {"JSON array, text after it", {"import", "-"}, "[{\"event\":1}] {}", "text after the end of the array"},
      {"JSON array read as JSON Lines",
       {"add", "--from-file", "-", "--input-format", "jsonl"},
       "[{\"event\":1}]\n",
       "JSON Lines line 1: a JSON array"},
      {"bad CSV quoting", {"import", "-", "--input-format", "csv"}, "event,note\n1,\"a\"b\n", "CSV line 2"},
      {"bad time_text",
       {"add", "--from-file", "-"},
       "{\"event\":1,\"time_text\":\"yesterday-ish\"}\n",
       "yesterday-ish"},
      {"import without a file", {"import"}, "", "file"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Cli(c.args, c.input);
    EXPECT_EQ(2, r.nExit) << c.szName << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.szMessage)) << c.szName << ": " << r.err;
    EXPECT_EQ(before, CProbe(Store()).Rows()) << c.szName;
  }
}

// Every input form gives the same rows, through add and through import alike.
TEST_F(WriteCommands, InputFormsAddAndImportAgree) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* szName;
    std::string input;
    std::vector<std::string> extra;
  };
  const std::string csv = "event,time,user,note\nuser login,2026-03-01T08:00:00,ann,\"a, b\"\n2,1772400000,bob,\n";
  const std::string jsonl =
      "{\"event\":\"user login\",\"time\":\"2026-03-01T08:00:00\",\"user\":\"ann\",\"note\":\"a, b\"}\n"
      "{\"event\":2,\"time\":1772400000,\"user\":\"bob\"}\n";
  const std::string array =
      "[\n  {\"event\": \"user login\", \"time\": \"2026-03-01T08:00:00\", \"user\": \"ann\",\n"
      "   \"note\": \"a, b\"},\n  {\"event\": 2, \"time\": 1772400000, \"user\": \"bob\"}\n]\n";
  const std::string timeText =
      "{\"event\":\"user login\",\"time_text\":\"2026-03-01 08:00:00\",\"user\":\"ann\",\"note\":\"a, b\"}\n"
      "{\"event\":2,\"time\":1772400000,\"time_text\":\"2001-01-01 00:00:00\",\"user\":\"bob\"}\n";
  const Case cases[] = {
      {"CSV", csv, {}},
      {"CSV with a byte-order mark", bom + csv, {}},
      {"JSON Lines", jsonl, {}},
      {"JSON Lines with a byte-order mark", bom + jsonl, {}},
      {"JSON array", array, {}},
      {"JSON array with a byte-order mark", bom + array, {}},
      {"JSON array named", array, {"--input-format", "json"}},
      {"time_text when time is missing", timeText, {}},
  };
  std::vector<std::string> expected;
  int nStore = 0;
  for (const Case& c : cases) {
    for (const char* szCommand : {"add", "import"}) {
      const std::string name = "s" + std::to_string(nStore++);
      std::vector<std::string> args = {"--name", name, szCommand, "--from-file", "-"};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const ToolResult r = Cli(args, c.input);
      ASSERT_EQ(0, r.nExit) << c.szName << " " << szCommand << ": " << r.err;
      EXPECT_NE(std::string::npos,
                r.out.find(std::string(szCommand) == "add" ? "Added 2 entries" : "Imported 2 entries"))
          << c.szName << " " << szCommand << ": " << r.out;
      const std::vector<std::string> rows = CProbe(m_dir.file("log/" + name + ".db")).Rows();
      ASSERT_EQ(2u, rows.size()) << c.szName << " " << szCommand;
      if (expected.empty()) {
        expected = rows;
        EXPECT_NE(std::string::npos, rows[0].find("|ann|")) << rows[0];
        EXPECT_NE(std::string::npos, rows[0].find("|a, b")) << rows[0];
        EXPECT_EQ(0u, rows[1].find("2|bob|1772400000|2|operate log|2|user logout|")) << rows[1];
      }
      EXPECT_EQ(expected, rows) << c.szName << " " << szCommand;
    }
  }
}

// CSV as a Windows program saves it: a byte-order mark, CRLF line ends, and a quoted note that holds
// a line break of its own, which stays in the note.
TEST_F(WriteCommands, CsvWithCrlfAndQuotedLineBreaks) {
  const std::string csv =
      "\xEF\xBB\xBF"
      "event,user,note\r\nuser login,ann,\"first line\r\nsecond, \"\"quoted\"\"\"\r\n2,bob,\r\n";
  for (const char* szCommand : {"add", "import"}) {
    const std::string name = std::string("crlf-") + szCommand;
    const ToolResult r = Cli({"--name", name, szCommand, "--from-file", "-"}, csv);
    ASSERT_EQ(0, r.nExit) << szCommand << ": " << r.err;
    CProbe probe(m_dir.file("log/" + name + ".db"));
    EXPECT_EQ(2, probe.Int("SELECT count(*) FROM ClientLog")) << szCommand;
    EXPECT_EQ("first line\r\nsecond, \"quoted\"", probe.Text("SELECT szNote FROM ClientLog WHERE nID = 1"))
        << szCommand;
    EXPECT_EQ("bob", probe.Text("SELECT szUserName FROM ClientLog WHERE nID = 2")) << szCommand;
  }
  const ToolResult bad = Cli({"import", "-"}, "event,note\r\n1,ok\r\n2,\"never closed\r\n3,x\r\n");
  EXPECT_EQ(2, bad.nExit);
  EXPECT_NE(std::string::npos, bad.err.find("CSV line 3: a quoted field is not closed")) << bad.err;
}

// import writes in transactions what add writes one by one: the same rows, ids included.
TEST_F(WriteCommands, ImportWritesWhatAddWrites) {
  const std::string input = JsonLines(3000);
  const std::string file = WriteFile("in.jsonl", input);
  ToolResult r = Cli({"--name", "added", "add", "--from-file", file});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Added 3000 entries")) << r.out;
  r = Cli({"--name", "imported", "import", file});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("Imported 3000 entries into " + logdb_test::NativePath(m_dir.file("log/imported.db"))))
      << r.out;
  const std::vector<std::string> added = CProbe(m_dir.file("log/added.db")).Rows();
  ASSERT_EQ(3000u, added.size());
  EXPECT_EQ(added, CProbe(m_dir.file("log/imported.db")).Rows());
  // Into a store that holds entries already: ids go on from the largest.
  r = Cli({"--name", "imported", "import", "-"}, JsonLines(2));
  ASSERT_EQ(0, r.nExit) << r.err;
  CProbe probe(m_dir.file("log/imported.db"));
  EXPECT_EQ(3002, probe.Int("SELECT max(nID) FROM ClientLog"));
  EXPECT_EQ(3002, probe.Int("SELECT count(*) FROM ClientLog"));
}

// A file's own schema must not decide what is written: its triggers do not run, and an entry that
// its constraints drop is not reported as added.
TEST_F(WriteCommands, TheFileDoesNotSwallowEntries) {
  ASSERT_EQ(0, Cli({"add", "--event", "1"}).nExit);
  {
    CProbe probe(Store(), "", false);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe.Exec("CREATE TRIGGER swallow BEFORE INSERT ON ClientLog BEGIN SELECT RAISE(IGNORE); END;"));
  }
  const std::string file = WriteFile("in.jsonl", JsonLines(1000));
  for (const char* szCommand : {"add", "import"}) {
    const ToolResult r = Cli({szCommand, "--from-file", file});
    ASSERT_EQ(0, r.nExit) << szCommand << ": " << r.err;
    EXPECT_NE(std::string::npos, r.out.find(" 1000 entries")) << szCommand << ": " << r.out;
  }
  EXPECT_EQ(2001, Entries());

  // A ClientLog whose notes must be unique, dropping repeats without an error. The table layer may
  // refuse such a table outright (exit 3, nothing written); if it takes it, the numbers reported
  // are what the file holds, not what was handed over.
  const std::string crafted = m_dir.file("log/crafted.db");
  MakeStoreFile(crafted, "varchar(256) UNIQUE ON CONFLICT IGNORE");
  const std::string same =
      "{\"event\":1,\"note\":\"same\"}\n{\"event\":2,\"note\":\"same\"}\n{\"event\":3,\"note\":\"same\"}\n";
  struct Case {
    const char* szCommand;
    const char* szTruth;  // the message when the table is taken
  };
  const Case cases[] = {{"add", "holds only 1 of them"}, {"import", "3 of 3 entries were not stored"}};
  for (const Case& c : cases) {
    const long long nBefore = CProbe(crafted).Int("SELECT count(*) FROM ClientLog");
    const ToolResult r = Cli({"--name", "crafted", c.szCommand, "--from-file", "-"}, same);
    const long long nAfter = CProbe(crafted).Int("SELECT count(*) FROM ClientLog");
    EXPECT_EQ(std::string::npos, r.out.find("ed 3 entries")) << c.szCommand << ": " << r.out;
    if (r.nExit == 3) {
      EXPECT_EQ(nBefore, nAfter) << c.szCommand << ": refused, nothing written";
    } else {
      EXPECT_EQ(1, r.nExit) << c.szCommand << ": " << r.out << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.szTruth)) << c.szCommand << ": " << r.err;
      EXPECT_LE(nAfter, 1);
    }
  }
}

// prune counts every entry, whatever its event code, and makes no store to prune nothing.
TEST_F(WriteCommands, PruneReportsTheTrueNumbers) {
  ASSERT_EQ(0, Cli({"import", "-"}, JsonLines(10, 1767225600)).nExit);  // 2026-01-01 on
  {
    // Entries no dictionary names, as another writer or a zeroed record leaves them.
    CProbe probe(Store(), "", false);
    ASSERT_TRUE(
        probe.Exec("INSERT INTO ClientLog(nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, "
                   "szDecrInfo, szDevID, szDevName, nDevType, szDevType, szChnlID, szChnlName, szNote) VALUES "
                   "(11, '', 1000, 0, '', 0, '', '', '', 0, '', '', '', ''),"
                   "(12, '', 2000, 2, '', 99, '', '', '', 0, '', '', '', ''),"
                   "(13, '', 1893456000, 2, '', 77, '', '', '', 0, '', '', '', '')"));
  }
  ToolResult r = Cli({"prune", "--before", "2026-01-01T00:00:05Z"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Removed 7 entries older than")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("; 6 left in " + logdb_test::NativePath(Store()))) << r.out;
  EXPECT_EQ(6, Entries());

  const std::string missing = logdb_test::NativePath(m_dir.file("nothere"));
  r = Cli({"--dir", missing, "prune", "--before", "2026-01-01"});
  EXPECT_EQ(3, r.nExit);
  EXPECT_NE(std::string::npos, r.err.find("no store at " + logdb_test::NativePath(missing + "/LogDB.db"))) << r.err;
  EXPECT_FALSE(logdb_test::PathExists(missing)) << "no directory is made";
}

// While add writes, another process prunes everything it can: add still ends, and says what the
// file holds rather than what it handed over.
TEST_F(WriteCommands, AddEndsWhileAnotherProcessPrunes) {
  ASSERT_EQ(0, Cli({"add", "--event", "1", "--time", "2026-01-01"}).nExit);
  const std::string file = WriteFile("in.jsonl", JsonLines(12000, 1000000));
  logdb_test::ToolPid pid =
      logdb_test::StartTool(m_dir.path(), {"add", "--from-file", file}, "", m_dir.file("out"), m_dir.file("err"));
  bool bPrunedMidway = false;
  int nExit = -1;
  {
    CProbe probe(Store(), "", false);
    ASSERT_TRUE(probe.ok());
    // The writer leaves the lock free only between two inserts: ask again at once, not after
    // SQLite's growing sleeps, or this side never gets in.
    sqlite3_busy_handler(
        probe.db(),
        [](void*, int nTries) {
          std::this_thread::yield();
          return nTries < 10000000 ? 1 : 0;
        },
        nullptr);
    // Once the tool has written part of its entries, remove them while it is still writing (the
    // count and the delete in one transaction), then go on pruning until it has ended. A hang ends
    // the wait at its deadline and fails.
    ASSERT_TRUE(logdb_test::WaitFor(
        [&] {
          if (!bPrunedMidway) {
            if (probe.Exec("BEGIN IMMEDIATE")) {
              const long long n = probe.Int("SELECT count(*) FROM ClientLog WHERE nOperTime < 2000000");
              if (n >= 500 && n < 12000) bPrunedMidway = probe.Exec("DELETE FROM ClientLog WHERE nOperTime < 2000000");
              probe.Exec("COMMIT");
            }
          } else {
            probe.Exec("DELETE FROM ClientLog WHERE nOperTime < 2000000");
          }
          return logdb_test::ToolEnded(pid, &nExit);
        },
        240))
        << "add did not end while another process pruned";
  }
  const std::string out = logdb_test::ReadFile(m_dir.file("out"));
  const std::string err = logdb_test::ReadFile(m_dir.file("err"));
  ASSERT_TRUE(bPrunedMidway);
  EXPECT_EQ(std::string::npos, out.find("Added 12000")) << out;
  EXPECT_EQ(1, nExit) << out << err;
  EXPECT_NE(std::string::npos, err.find("removed by another process")) << err;
}

// SIGTERM through a pipe (on Windows Ctrl-C in the tool's console), and Ctrl-C on a terminal: the
// command stops at a clean point, says how many entries are in the store, and exits 130; the
// number is what the file holds.
TEST_F(WriteCommands, InterruptedWritesSayWhatWasWritten) {
  const std::string big = WriteFile("big.csv", CsvEntries(200000));
  for (const char* szCommand : {"add", "import"}) {
    const std::string name = std::string("term-") + szCommand;
    const std::string path = m_dir.file("log/" + name + ".db");
    const logdb_test::ToolPid pid = logdb_test::StartTool(m_dir.path(), {"--name", name, szCommand, "--from-file", big},
                                                          "", m_dir.file("out"), m_dir.file("err"));
    ASSERT_TRUE(logdb_test::WaitFor([&] {
      CProbe probe(path);
      return probe.ok() && probe.Int("SELECT count(*) FROM ClientLog") > 0;
    })) << szCommand
        << " wrote nothing";
    ASSERT_TRUE(logdb_test::StopTool(pid, SIGTERM)) << szCommand;
    EXPECT_EQ(130, logdb_test::WaitExit(pid)) << szCommand;
    const std::string err = logdb_test::ReadFile(m_dir.file("err"));
    const long long nInFile = CProbe(path).Int("SELECT count(*) FROM ClientLog");
    EXPECT_GT(nInFile, 0);
    EXPECT_LT(nInFile, 200000) << szCommand;
    EXPECT_NE(std::string::npos, err.find("interrupted: " + std::to_string(nInFile) + " of 200000 entries written"))
        << szCommand << ": " << err;
  }

#if defined(_WIN32)
  GTEST_SKIP() << "Ctrl-C on a terminal needs a Unix terminal (tmux); the console event above is Windows' Ctrl-C";
#endif
  if (!logdb_test::CTmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const char* szCommand : {"add", "import"}) {
    const std::string name = std::string("tty-") + szCommand;
    const std::string path = m_dir.file("log/" + name + ".db");
    logdb_test::CTmuxTerminal terminal(m_dir.path());
    ASSERT_TRUE(terminal.Start(
        m_dir.path(), std::string(LOGDB_CLI_PATH) + " --name " + name + " " + szCommand + " --from-file " + big));
    ASSERT_TRUE(logdb_test::WaitFor([&] {
      CProbe probe(path);
      return probe.ok() && probe.Int("SELECT count(*) FROM ClientLog") > 0;
    })) << szCommand
        << " wrote nothing";
    terminal.SendKeys("C-c");
    ASSERT_TRUE(logdb_test::WaitFor([&] { return terminal.ExitStatus() >= 0; }))
        << terminal.Screen() << terminal.Describe();
    EXPECT_EQ(130, terminal.ExitStatus()) << terminal.Screen();
    const long long nInFile = CProbe(path).Int("SELECT count(*) FROM ClientLog");
    const std::string screen = terminal.Screen();
    EXPECT_NE(std::string::npos, screen.find("interrupted: " + std::to_string(nInFile) + " of 200000 entries written"))
        << szCommand << ": " << screen;
  }
}

// Control bytes of the input come back escaped in error texts, never raw.
TEST_F(WriteCommands, ErrorTextsShowControlBytesEscaped) {
  const std::string osc = "\x1b]52;c;ZXZpbA==\x07";
  ToolResult r =
      Cli({"add", "--from-file", "-"}, "{\"event\":\"" + std::string("\\u001b]52;c;ZXZpbA==\\u0007") + "\"}\n");
  EXPECT_EQ(2, r.nExit);
  EXPECT_EQ(std::string::npos, r.err.find('\x1b')) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("\\x1B]52")) << r.err;
  r = Cli({"add", "--from-file", "-"}, "event,note" + osc + "\n1,x\n");
  EXPECT_EQ(2, r.nExit);
  EXPECT_EQ(std::string::npos, r.err.find('\x1b')) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find('\x07')) << r.err;
}

// What a store holds reaches the terminal escaped too: the demo's look at the store.
TEST_F(WriteCommands, StoreTextsAreShownEscaped) {
  ASSERT_EQ(0, Cli({"add", "--event", "1"}).nExit);
  {
    CProbe probe(Store(), "", false);
    ASSERT_TRUE(
        probe.Exec("UPDATE ClientLog SET szUserName = char(27) || '[31mred', "
                   "szNote = char(27) || ']52;c;ZXZpbA==' || char(7)"));
  }
  const ToolResult r = Cli({"demo", "--entries", "4", "--threads", "2"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find('\x07')) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\\x1B]52;c;ZXZpbA==\\x07")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\\x1B[31mred")) << r.out;
}

// The key commands: a plain store encrypted in place, rekeyed into a new file, decrypted again; each
// result holds the same rows and opens with its new key only; the key never shows.
TEST_F(WriteCommands, KeysAreSetChangedAndRemoved) {
  LOGDB_REQUIRE_CODEC();
#if !defined(LOGDB_SQLITE3MC)
  GTEST_SKIP() << "adding or removing a key needs the bundled engine";
#endif
  ASSERT_EQ(0, Cli({"import", "-"}, JsonLines(300)).nExit);
  const std::vector<std::string> rows = CProbe(Store()).Rows();
  ASSERT_EQ(300u, rows.size());
  auto opensWith = [](const std::string& path, const std::string& key) {
    CProbe probe(path, key);
    return probe.ok() ? probe.Rows() : std::vector<std::string>();
  };

  const std::string keyFile = WriteKeyFile("key1", "first key\n");
  ToolResult r = Cli({"encrypt", "--new-key-file", keyFile, "--backup", Store() + ".bak"});
  ASSERT_EQ(0, r.nExit) << r.err;
  // The backup is named as it was given.
  EXPECT_NE(std::string::npos, r.out.find("encrypted in place, 300 entries; the original is kept as " + Store() +
                                          ".bak (plaintext: not encrypted)"))
      << r.out;
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("first key"));
  EXPECT_NE(0, logdb_test::ReadFile(Store()).compare(0, 15, "SQLite format 3")) << "the file is encrypted";
  EXPECT_EQ(rows, opensWith(Store(), "first key"));
  EXPECT_TRUE(opensWith(Store(), "").empty());
  EXPECT_EQ(rows, opensWith(Store() + ".bak", "")) << "the original, as it was";

  {
    logdb_test::ScopedEnv current("LOGDB_KEY", "first key");
    logdb_test::ScopedEnv next("LOGDB_NEW_KEY", "second key");
    r = Cli({"rekey", "--output", "rekeyed.db"});
    ASSERT_EQ(0, r.nExit) << r.err;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("second key"));
    EXPECT_EQ(rows, opensWith(m_dir.file("rekeyed.db"), "second key"));
    EXPECT_TRUE(opensWith(m_dir.file("rekeyed.db"), "first key").empty());
    EXPECT_EQ(rows, opensWith(Store(), "first key")) << "--output leaves the store as it is";

    std::remove((Store() + ".bak").c_str());
    r = Cli({"decrypt", "--backup", Store() + ".bak"});
    ASSERT_EQ(0, r.nExit) << r.err;
  }
  EXPECT_EQ(rows, opensWith(Store(), ""));
  EXPECT_EQ(rows, opensWith(Store() + ".bak", "first key"));
  EXPECT_EQ(0, logdb_test::ReadFile(Store()).compare(0, 15, "SQLite format 3"));
  EXPECT_EQ("wal", CProbe(Store()).Text("PRAGMA journal_mode")) << "left in the library's journal mode";
}

// rekey on every engine with a codec: an encrypted store gets a new key in place and in a copy.
TEST_F(WriteCommands, RekeyChangesTheKey) {
  LOGDB_REQUIRE_CODEC();
  logdb_test::ScopedEnv current("LOGDB_KEY", "old key");
  ASSERT_EQ(0, Cli({"import", "-"}, JsonLines(120)).nExit);
  const std::vector<std::string> rows = CProbe(Store(), "old key").Rows();
  ASSERT_EQ(120u, rows.size());
  {
    logdb_test::ScopedEnv next("LOGDB_NEW_KEY", "new key");
    const ToolResult r = Cli({"rekey", "--backup", Store() + ".bak"});
    ASSERT_EQ(0, r.nExit) << r.err;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("new key")) << "no key is printed";
  }
  EXPECT_EQ(rows, CProbe(Store(), "new key").Rows());
  EXPECT_FALSE(CProbe(Store(), "old key").ok());
  EXPECT_EQ(rows, CProbe(Store() + ".bak", "old key").Rows());
  {
    logdb_test::ScopedEnv now("LOGDB_KEY", "new key");
    const std::string keyFile = WriteKeyFile("third", "third key\r\n");
    const ToolResult r = Cli({"rekey", "--output", "third.db", "--new-key-file", keyFile});
    ASSERT_EQ(0, r.nExit) << r.err;
  }
  EXPECT_EQ(rows, CProbe(m_dir.file("third.db"), "third key").Rows())
      << "the key file's line end is not part of the key";
  EXPECT_EQ(rows, CProbe(Store(), "new key").Rows());
}

// What the key commands and vacuum refuse: exit codes, messages, and the store left as it was.
TEST_F(WriteCommands, KeyCommandsAndVacuumRefuse) {
  LOGDB_REQUIRE_CODEC();
  ASSERT_EQ(0, Cli({"import", "-"}, JsonLines(50)).nExit);
  const std::vector<std::string> rows = CProbe(Store()).Rows();
  WriteFile("taken.db", "x");
  WriteFile("log/LogDB.db.bak", "x");
  const std::string emptyKey = WriteKeyFile("empty-key", "\n");
  const std::string missing = m_dir.file("nothere");
  struct Case {
    const char* szName;
    std::vector<std::string> args;
    const char* szKey;
    const char* szNewKey;
    int nExit;
    const char* szMessage;
  };
  const Case cases[] = {
      {"rekey of a missing store", {"--dir", missing, "rekey"}, "k", "n", 3, "no store at"},
      {"encrypt of a missing store", {"--dir", missing, "encrypt"}, nullptr, "n", 3, "no store at"},
      {"decrypt of a missing store", {"--dir", missing, "decrypt"}, "k", nullptr, 3, "no store at"},
      {"vacuum of a missing store", {"--dir", missing, "vacuum"}, nullptr, nullptr, 3, "no store at"},
      {"encrypt with LOGDB_KEY set", {"encrypt"}, "k", "n", 2, "use rekey"},
      {"rekey without the current key", {"rekey"}, nullptr, "n", 2, "set LOGDB_KEY"},
      {"an output that exists", {"encrypt", "--output", "taken.db"}, nullptr, "n", 2, "exists already"},
      {"a backup that exists", {"encrypt", "--backup", "log/LogDB.db.bak"}, nullptr, "n", 2,
       "LogDB.db.bak exists already"},
      {"an empty new key", {"encrypt", "--output", "new.db", "--new-key-file", emptyKey}, nullptr, nullptr, 2, "empty"},
      {"no new key and no terminal", {"encrypt", "--output", "new.db"}, nullptr, nullptr, 2, "no terminal"},
      {"a key for a plain store", {"decrypt", "--output", "new.db"}, "wrong", nullptr, 3,
       "is not encrypted, but LOGDB_KEY gives a key"},
  };
  for (const Case& c : cases) {
    logdb_test::ScopedEnv key("LOGDB_KEY", c.szKey);
    logdb_test::ScopedEnv newKey("LOGDB_NEW_KEY", c.szNewKey);
    const ToolResult r = Cli(c.args);
    EXPECT_EQ(c.nExit, r.nExit) << c.szName << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.szMessage)) << c.szName << ": " << r.err;
    EXPECT_EQ(rows, CProbe(Store()).Rows()) << c.szName;
    EXPECT_FALSE(logdb_test::PathExists(missing)) << c.szName << ": no directory is made";
    EXPECT_FALSE(logdb_test::PathExists(m_dir.file("new.db"))) << c.szName << ": no output is left";
  }

  // While another process has the store open (as a host keeps it), nothing changes in place.
  std::remove(m_dir.file("log/LogDB.db.bak").c_str());
  {
    CProbe host(Store(), "", false);
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(50, host.Int("SELECT count(*) FROM ClientLog"));
    logdb_test::ScopedEnv newKey("LOGDB_NEW_KEY", "n");
    for (const char* szCommand : {"encrypt", "vacuum"}) {
      const ToolResult r = Cli({szCommand});
      EXPECT_EQ(1, r.nExit) << szCommand << ": " << r.err;
      EXPECT_NE(std::string::npos, r.err.find("is in use by another process")) << szCommand << ": " << r.err;
    }
    EXPECT_EQ(rows, host.Rows());
  }
  EXPECT_FALSE(logdb_test::PathExists(m_dir.file("log/LogDB.db.bak")));
}

// vacuum gives the pages of pruned entries back and keeps every entry.
TEST_F(WriteCommands, VacuumShrinksTheFile) {
  // Stores the library makes give pages back as they go (auto_vacuum); older ones do not.
  ASSERT_TRUE(logdb_test::MakeDir(m_dir.file("log")));
  MakeStoreFile(Store());
  ASSERT_EQ(0, Cli({"import", "-"}, JsonLines(4000, 1000000)).nExit);
  ASSERT_EQ(0, Cli({"add", "--event", "1", "--time", "2026-01-01"}).nExit);
  ASSERT_EQ(0, Cli({"prune", "--before", "2025-01-01"}).nExit);
  const std::vector<std::string> rows = CProbe(Store()).Rows();
  ASSERT_EQ(1u, rows.size());
  const long long nBefore = logdb_test::FileSize(Store());
  ASSERT_GT(nBefore, 0);
  const ToolResult r = Cli({"vacuum"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Vacuumed " + logdb_test::NativePath(Store()) + ": 1 entry")) << r.out;
  EXPECT_LT(logdb_test::FileSize(Store()), nBefore);
  EXPECT_EQ(rows, CProbe(Store()).Rows());
  EXPECT_EQ("wal", CProbe(Store()).Text("PRAGMA journal_mode")) << "left in the library's journal mode";
}

// A new key asked on the terminal: twice, without echo.
TEST_F(WriteCommands, NewKeyAskedOnTheTerminal) {
  LOGDB_REQUIRE_CODEC();
#if !defined(LOGDB_SQLITE3MC)
  GTEST_SKIP() << "adding a key needs the bundled engine";
#endif
#if defined(_WIN32)
  GTEST_SKIP() << "the prompt without echo is driven on a Unix terminal (tmux)";
#endif
  if (!logdb_test::CTmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  ASSERT_EQ(0, Cli({"import", "-"}, JsonLines(20)).nExit);
  logdb_test::CTmuxTerminal terminal(m_dir.path());
  ASSERT_TRUE(
      terminal.Start(m_dir.path(), std::string("env -u LOGDB_KEY -u LOGDB_NEW_KEY ") + LOGDB_CLI_PATH + " encrypt"));
  ASSERT_TRUE(logdb_test::WaitFor([&] { return terminal.Screen().find("New key:") != std::string::npos; }))
      << terminal.Screen();
  terminal.SendKeys("'tty secret' Enter");
  ASSERT_TRUE(logdb_test::WaitFor([&] { return terminal.Screen().find("The new key again:") != std::string::npos; }))
      << terminal.Screen();
  terminal.SendKeys("'tty secret' Enter");
  ASSERT_TRUE(logdb_test::WaitFor([&] { return terminal.ExitStatus() >= 0; })) << terminal.Screen();
  const std::string screen = terminal.Screen();
  EXPECT_EQ(0, terminal.ExitStatus()) << screen;
  EXPECT_EQ(std::string::npos, screen.find("tty secret")) << screen;
  EXPECT_NE(std::string::npos, screen.find("encrypted in place, 20 entries")) << screen;
  EXPECT_EQ(20, Entries("tty secret"));
}

// Every writing command explains itself, and none takes a key on its command line.
TEST_F(WriteCommands, HelpOfTheWritingCommands) {
  for (const char* szCommand : {"add", "import", "prune", "demo", "rekey", "encrypt", "decrypt", "vacuum"}) {
    const ToolResult r = Cli({szCommand, "--help"});
    EXPECT_EQ(0, r.nExit) << szCommand;
    EXPECT_NE(std::string::npos, r.out.find("--dir")) << szCommand << ": " << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("--key ")) << szCommand << ": " << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("--new-key ")) << szCommand << ": " << r.out;
  }
  EXPECT_NE(std::string::npos, Cli({"import", "--help"}).out.find("json (an array of objects)"));
  EXPECT_NE(std::string::npos, Cli({"rekey", "--help"}).out.find("--new-key-file"));
}

// The names in a directory, without . and ..
std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* p = opendir(dir.c_str())) {
    while (dirent* e = readdir(p)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(p);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The writing commands on a store named by its path: any name for a store that exists, through the
// table layer when the library cannot form the name; nothing made for a file that is no store.
TEST_F(WriteCommands, WritingCommandsTakeAStoreByItsPath) {
  ASSERT_EQ(0, Cli({"import", "-"}, JsonLines(30)).nExit);
  const std::string customer = m_dir.file("customer.sqlite");
  ASSERT_EQ(0, std::rename(Store().c_str(), customer.c_str()));
  for (const char* szSuffix : {"-wal", "-shm"}) std::remove((Store() + szSuffix).c_str());
  struct Case {
    const char* szName;
    std::vector<std::string> args;
    std::string input;
    long long nEntries;  // afterwards
  };
  const Case cases[] = {
      {"add", {"--file", "customer.sqlite", "add", "--event", "1", "--user", "support"}, "", 31},
      {"add from a file", {"add", "--file", customer, "--from-file", "-"}, JsonLines(4), 35},
      {"import", {"--file", "customer.sqlite", "import", "-"}, JsonLines(5), 40},
      {"prune", {"--file", "customer.sqlite", "prune", "--before", "1767225602"}, "", 34},
      {"vacuum", {"--file", "customer.sqlite", "vacuum"}, "", 34},
  };
  for (const Case& c : cases) {
    const ToolResult r = Cli(c.args, c.input);
    EXPECT_EQ(0, r.nExit) << c.szName << ": " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("created a new store")) << c.szName << ": " << r.err;
    CProbe probe(customer);
    EXPECT_EQ(c.nEntries, probe.Int("SELECT count(*) FROM ClientLog")) << c.szName;
  }
  EXPECT_EQ(1, CProbe(customer).Int("SELECT count(*) FROM ClientLog WHERE szUserName = 'support'"));
  EXPECT_EQ("ok", CProbe(customer).Text("PRAGMA integrity_check"));
  struct stat st;
  EXPECT_NE(0, stat(Store().c_str(), &st)) << "nothing at the default path";

  // A .db name goes through the library as a host's would.
  ASSERT_EQ(0, (std::filesystem::create_directory(std::filesystem::u8path(m_dir.file("site"))) ? 0 : -1));
  ASSERT_EQ(0, std::rename(customer.c_str(), m_dir.file("site/site7.db").c_str()));
  ToolResult r = Cli({"--file", "site/site7.db", "add", "--event", "2"});
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(35, CProbe(m_dir.file("site/site7.db")).Int("SELECT count(*) FROM ClientLog"));

  // What is no store is refused, and nothing is made.
  WriteFile("notes.txt", "not a store\n");
  ASSERT_EQ(0, (std::filesystem::create_directory(std::filesystem::u8path(m_dir.file("folder"))) ? 0 : -1));
  const Case refused[] = {
      {"a missing file", {"--file", "missing.sqlite", "add", "--event", "1"}, "", 0},
      {"a missing file, import", {"--file", "missing.sqlite", "import", "-"}, JsonLines(2), 0},
      {"a missing file, demo", {"--file", "missing.sqlite", "demo"}, "", 0},
      {"a text file", {"--file", "notes.txt", "add", "--event", "1"}, "", 0},
      {"a text file, prune", {"--file", "notes.txt", "prune", "--before", "2030-01-01"}, "", 0},
      {"a directory", {"--file", "folder", "add", "--event", "1"}, "", 0},
  };
  for (const Case& c : refused) {
    r = Cli(c.args, c.input);
    EXPECT_EQ(3, r.nExit) << c.szName << ": " << r.err;
    EXPECT_EQ(0u, r.err.find("logdb: ")) << c.szName << ": " << r.err;
  }
  EXPECT_NE(0, stat(m_dir.file("missing.sqlite").c_str(), &st));
  EXPECT_EQ("not a store\n", logdb_test::ReadFile(m_dir.file("notes.txt")));
  EXPECT_EQ(std::vector<std::string>{}, DirectoryNames(m_dir.file("folder")));
}

// add and import say when they make a new store: a mistyped --dir shows at once.
TEST_F(WriteCommands, ANewStoreIsAnnounced) {
  ToolResult r = Cli({"--dir", "lgo", "add", "--event", "1"});
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("logdb: created a new store at " + logdb_test::NativePath("lgo/LogDB.db") + "\n", r.err);
  r = Cli({"--dir", "lgo", "add", "--event", "1"});
  EXPECT_EQ("", r.err) << "the second time the store is there";
  r = Cli({"--name", "other", "import", "-"}, JsonLines(3));
  EXPECT_NE(std::string::npos, r.err.find("created a new store at " + logdb_test::NativePath(m_dir.file("log/other.db"))))
      << r.err;
}

// encrypt, rekey, decrypt and vacuum in place, each killed with SIGKILL at random points of 50 runs:
// after every kill the store holds every entry under exactly one of its two keys (vacuum: under its
// one key), a reading command reads it (the reading commands in turn, one per kill), and what the
// kill left beside the store is its owner's alone and is gone after that command; the next run
// says which key it found and finishes, leaving the store alone in its folder (with its claim
// file) under the new key. The kill points are spread over one whole run's time; where they land
// changes what is tested, never whether it passes.
// Each command is a test of its own, so the four run side by side: rekey here, encrypt, decrypt and
// vacuum as the instances of WriteCommandsKilled, each with kill points of its own seed.
#if !defined(_WIN32)  // killed with SIGKILL at random points
struct KillCase {
  const char* szCommand;
  const char* szOldKey;  // "" for a plain store
  const char* szNewKey;
  unsigned nSeed;  // of the kill points
};

const KillCase kRekeyKills = {"rekey", "old key", "new key", 20261224u};
const KillCase kOtherKills[] = {{"encrypt", "", "new key", 20261225u},
                                {"decrypt", "old key", "", 20261226u},
                                {"vacuum", "old key", "old key", 20261227u}};

void PrintTo(const KillCase& c, std::ostream* pOut) { *pOut << c.szCommand; }

class WriteCommandsKilled : public WriteCommands, public ::testing::WithParamInterface<KillCase> {};

void KillAtRandom(const logdb_test::TempDir& dir, const KillCase& c);

TEST_F(WriteCommands, KeyCommandsKilledAtRandomLeaveTheStoreWhole) {
  LOGDB_REQUIRE_CODEC();
  KillAtRandom(m_dir, kRekeyKills);
}

TEST_P(WriteCommandsKilled, KeyCommandsKilledAtRandomLeaveTheStoreWhole) {
  LOGDB_REQUIRE_CODEC();
#if !defined(LOGDB_SQLITE3MC)
  if (std::string(GetParam().szCommand) != "vacuum") {
    GTEST_SKIP() << "Debian's SQLCipher changes a key but adds or removes none";
  }
#endif
  KillAtRandom(m_dir, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Command, WriteCommandsKilled, ::testing::ValuesIn(kOtherKills),
                         [](const ::testing::TestParamInfo<KillCase>& command) {
                           return std::string(command.param.szCommand);
                         });

// One command's kills: the store it starts from, one whole run timed, then each kill and what must
// hold after it, a step each.
class CKillRounds {
 public:
  CKillRounds(const logdb_test::TempDir& dir, const KillCase& c)
      : m_dir(dir), m_c(c), m_rng(c.nSeed), m_log(dir.file("log")), m_bKeyChange(std::string(c.szOldKey) != c.szNewKey) {}

  static constexpr int kKills = 50;
  static constexpr long long kEntries = 200;

  // The store as it is before the command, kept to start each run from.
  void MakeOriginal() {
    RemoveAll();
    {
      logdb_test::ScopedEnv key("LOGDB_KEY", OldKey());
      ASSERT_EQ(0, Cli({"import", "-"}, JsonLines(static_cast<int>(kEntries))).nExit);
    }
    for (const char* szSuffix : {"-wal", "-shm", "-claim"}) std::remove((Store() + szSuffix).c_str());
    ASSERT_EQ(std::vector<std::string>{"LogDB.db"}, DirectoryNames(m_log));
    m_original = logdb_test::ReadFile(Store());
  }

  // One whole run, for how long the kills may wait: every other kill lands in the run's last part,
  // where the copy takes the store's place.
  void TimeOneRun() {
    Restore();
    logdb_test::ScopedEnv key("LOGDB_KEY", OldKey());
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_EQ(0, logdb_test::WaitExit(logdb_test::StartTool(m_dir.path(), Args(), "", Out(), Err())))
        << logdb_test::ReadFile(Err());
    const long long nRunUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();
    m_anywhere = std::uniform_int_distribution<long long>(0, nRunUs + nRunUs / 10);
    m_nearTheEnd = std::uniform_int_distribution<long long>(nRunUs * 7 / 10, nRunUs + nRunUs / 10);
  }

  // Kill i: the run killed, then the store checked, read and finished.
  void KillOnce(int i) {
    Restore();
    KillARun(i);
    bool bNew = false;
    CheckExactlyOneKeyHoldsEverything(i, &bNew);
    if (::testing::Test::HasFatalFailure()) return;
    CheckNothingBesideIsPlaintext(i);
    const bool bLeftover = logdb_test::PathExists(Copy());
    m_nUnfinished += bLeftover ? 1 : 0;
    if (bLeftover) CheckTheCopyIsTheOwners(i);
    if (::testing::Test::HasFatalFailure()) return;
    ReadWhatTheKillLeft(i, bNew, bLeftover);
    FinishTheChange(i, bNew);
  }

  void PrintTally() const {
    std::printf("%s: %d kills left the old key, %d the new one; %d left an unfinished copy\n", m_c.szCommand, m_nOld,
                m_nNew, m_nUnfinished);
  }

 private:
  ToolResult Cli(const std::vector<std::string>& args, const std::string& input = "") const {
    return logdb_test::RunTool(m_dir.path(), args, input);
  }
  std::string Store() const { return m_dir.file("log/LogDB.db"); }
  std::string Copy() const { return Store() + ".logdb-new"; }
  std::string Out() const { return m_dir.file("run.out"); }
  std::string Err() const { return m_dir.file("run.err"); }
  std::vector<std::string> Args() const { return {m_c.szCommand}; }
  const char* OldKey() const { return m_c.szOldKey[0] ? m_c.szOldKey : nullptr; }
  const char* NewKey() const { return m_c.szNewKey[0] ? m_c.szNewKey : nullptr; }
  long long Entries(const std::string& key) const {
    CProbe probe(Store(), key);
    return probe.ok() ? probe.Int("SELECT count(*) FROM ClientLog") : -1;
  }
  void RemoveAll() const {
    for (const auto& name : DirectoryNames(m_log)) std::remove((m_log + "/" + name).c_str());
  }
  void Restore() const {
    RemoveAll();
    std::ofstream(Store(), std::ios::binary) << m_original;
  }

  void KillARun(int i) {
    logdb_test::ScopedEnv key("LOGDB_KEY", OldKey());
    const pid_t pid = logdb_test::StartTool(m_dir.path(), Args(), "", Out(), Err());
    std::this_thread::sleep_for(std::chrono::microseconds(i % 2 ? m_nearTheEnd(m_rng) : m_anywhere(m_rng)));
    kill(pid, SIGKILL);
    logdb_test::WaitExit(pid);
  }

  // The store holds every entry under exactly one of its two keys (vacuum: under its one key).
  void CheckExactlyOneKeyHoldsEverything(int i, bool* pbNew) {
    const long long nUnderOld = Entries(m_c.szOldKey);
    const long long nUnderNew = m_bKeyChange ? Entries(m_c.szNewKey) : -1;
    ASSERT_TRUE((nUnderOld == kEntries) != (nUnderNew == kEntries))
        << m_c.szCommand << " kill " << i << ": " << nUnderOld << " entries under the old key, " << nUnderNew
        << " under the new one";
    *pbNew = nUnderNew == kEntries;
    (*pbNew ? m_nNew : m_nOld)++;
  }

  // Both keys encrypt: nothing beside the store may be plaintext, whatever was left.
  void CheckNothingBesideIsPlaintext(int i) const {
    if (!m_c.szOldKey[0] || !m_c.szNewKey[0]) return;
    for (const auto& name : DirectoryNames(m_log)) {
      EXPECT_NE(0, logdb_test::ReadFile(m_log + "/" + name).compare(0, 15, "SQLite format 3"))
          << m_c.szCommand << " kill " << i << ": " << name << " is plaintext";
    }
  }

  // A copy left behind is its owner's alone; it takes the store's own permissions only once it is
  // whole and checked, just before the rename.
  void CheckTheCopyIsTheOwners(int i) const {
    struct stat st, storeSt;
    ASSERT_EQ(0, stat(Copy().c_str(), &st));
    ASSERT_EQ(0, stat(Store().c_str(), &storeSt));
    EXPECT_TRUE((st.st_mode & 0777u) == 0600u || (st.st_mode & 0777u) == (storeSt.st_mode & 0777u))
        << m_c.szCommand << " kill " << i << ": the copy's mode is " << std::oct << (st.st_mode & 0777u);
  }

  // A reading command (the reading commands in turn) reads the store as the kill left it, with the
  // key it has, and clears what the kill left beside it.
  void ReadWhatTheKillLeft(int i, bool bNew, bool bLeftover) const {
    static const std::vector<std::vector<std::string>> kReaders = {{"list"},   {"count"}, {"stats"}, {"events"},
                                                                   {"export"}, {"info"},  {"verify"}};
    logdb_test::ScopedEnv key("LOGDB_KEY", bNew ? NewKey() : OldKey());
    const std::vector<std::string>& reader = kReaders[static_cast<size_t>(i) % kReaders.size()];
    const ToolResult r = Cli(reader);
    EXPECT_EQ(0, r.nExit) << m_c.szCommand << " kill " << i << ": " << reader[0] << ": " << r.err;
    EXPECT_FALSE(logdb_test::PathExists(Copy())) << m_c.szCommand << " kill " << i << ": left after " << reader[0];
    if (bLeftover) {
      EXPECT_NE(std::string::npos, r.err.find("removed " + logdb_test::NativePath(Copy())))
          << m_c.szCommand << " kill " << i << ": " << r.err;
    }
  }

  // The next run says what it found and finishes the change, leaving the store alone in its folder
  // (with its claim file) under the new key.
  void FinishTheChange(int i, bool bNew) const {
    logdb_test::ScopedEnv key("LOGDB_KEY", OldKey());
    const ToolResult r = Cli(Args());
    ASSERT_EQ(0, r.nExit) << m_c.szCommand << " kill " << i << ": " << r.err;
    if (!m_bKeyChange) {
      EXPECT_NE(std::string::npos, r.out.find("Vacuumed ")) << m_c.szCommand << " kill " << i << ": " << r.out;
    } else if (bNew) {
      EXPECT_NE(std::string::npos, r.out.find("already: an earlier " + std::string(m_c.szCommand) + " finished"))
          << m_c.szCommand << " kill " << i << ": " << r.out;
    } else {
      EXPECT_NE(std::string::npos, r.out.find(" in place, 200 entries"))
          << m_c.szCommand << " kill " << i << ": " << r.out;
    }
    EXPECT_EQ(kEntries, Entries(m_c.szNewKey)) << m_c.szCommand << " kill " << i;
    for (const auto& name : DirectoryNames(m_log)) {
      EXPECT_TRUE(name == "LogDB.db" || name == "LogDB.db-wal" || name == "LogDB.db-shm" || name == "LogDB.db-claim")
          << m_c.szCommand << " kill " << i << ": " << name << " is left beside the store";
    }
  }

  const logdb_test::TempDir& m_dir;
  const KillCase& m_c;
  std::mt19937 m_rng;
  const std::string m_log;
  const bool m_bKeyChange;
  std::string m_original;
  std::uniform_int_distribution<long long> m_anywhere, m_nearTheEnd;
  int m_nOld = 0, m_nNew = 0, m_nUnfinished = 0;
};

void KillAtRandom(const logdb_test::TempDir& dir, const KillCase& c) {
  CKillRounds rounds(dir, c);
  ASSERT_NO_FATAL_FAILURE(rounds.MakeOriginal());
  logdb_test::ScopedEnv newKey("LOGDB_NEW_KEY", c.szNewKey[0] ? c.szNewKey : nullptr);
  ASSERT_NO_FATAL_FAILURE(rounds.TimeOneRun());
  for (int i = 0; i < CKillRounds::kKills; ++i) ASSERT_NO_FATAL_FAILURE(rounds.KillOnce(i)) << c.szCommand << " kill " << i;
  rounds.PrintTally();
}

// A host that opens the store while rekey or vacuum changes it in place: the host's open waits for
// the change (the store's claim) or the change finds the host and refuses; either way every entry
// the host's AddClientLog took is in the store or has its line, and the store opens with exactly
// one of the two keys. A few rounds on a small store here; scripts/race.sh runs the full
// measurement through the same test (LOGDB_RACE_ROUNDS, LOGDB_RACE_ENTRIES, LOGDB_RACE_DELAY_US:
// the host's start, at most this long after the change's).
long long EnvNumber(const char* szName, long long nDefault) {
  const char* sz = std::getenv(szName);
  return sz != nullptr && sz[0] != '\0' ? std::atoll(sz) : nDefault;
}

// claim_host in dir with its output into outPath; its pid.
pid_t StartHost(const std::string& dir, const std::string& storeDir, int nEntries, const char* szOtherKey,
                const std::string& outPath) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(out, 1);
    std::string exe = LOGDB_CLAIM_HOST, arg1 = storeDir, arg2 = std::to_string(nEntries), arg3 = szOtherKey;
    char* argv[] = {&exe[0], &arg1[0], &arg2[0], &arg3[0], nullptr};
    execv(exe.c_str(), argv);
    _exit(127);
  }
  return pid;
}

TEST_F(WriteCommands, AHostThatOpensDuringAChangeInPlaceLosesNothing) {
  LOGDB_REQUIRE_CODEC();
  const int kRounds = static_cast<int>(EnvNumber("LOGDB_RACE_ROUNDS", 3));
  const int kEntries = static_cast<int>(EnvNumber("LOGDB_RACE_ENTRIES", 3000));
  const int kHostEntries = 20;
  const std::string log = m_dir.file("log");
  {
    logdb_test::ScopedEnv key("LOGDB_KEY", "old key");
    ASSERT_EQ(0, Cli({"import", "-"}, CsvEntries(kEntries)).nExit);
  }
  for (const char* szSuffix : {"-wal", "-shm", "-claim"}) std::remove((Store() + szSuffix).c_str());
  const std::string original = logdb_test::ReadFile(Store());
  auto restore = [&] {
    for (const auto& name : DirectoryNames(log)) std::remove((log + "/" + name).c_str());
    std::ofstream(Store(), std::ios::binary) << original;
  };
  logdb_test::ScopedEnv key("LOGDB_KEY", "old key");
  logdb_test::ScopedEnv newKey("LOGDB_NEW_KEY", "new key");
  const std::string out = m_dir.file("run.out"), err = m_dir.file("run.err"), hostOut = m_dir.file("host.out");
  std::mt19937 rng(20270101u);
  for (const char* szCommand : {"rekey", "vacuum"}) {
    const bool bRekey = std::string(szCommand) == "rekey";
    // One whole run, for how far apart the two may start.
    restore();
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_EQ(0, logdb_test::WaitExit(logdb_test::StartTool(m_dir.path(), {szCommand}, "", out, err)))
        << logdb_test::ReadFile(err);
    const long long nRunUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();
    std::uniform_int_distribution<long long> delay(0, EnvNumber("LOGDB_RACE_DELAY_US", nRunUs + nRunUs / 10));

    int nChanged = 0, nRefused = 0, nOpened = 0;
    long long nAccepted = 0, nStored = 0, nReported = 0, nLost = 0, nSlowestOpenMs = 0;
    for (int i = 0; i < kRounds; ++i) {
      restore();
      const pid_t tool = logdb_test::StartTool(m_dir.path(), {szCommand}, "", out, err);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      // The host has the old key, and the new one for when the old one no longer opens the store.
      const pid_t host = StartHost(m_dir.path(), log + "/", kHostEntries, "new key", hostOut);
      const int nToolExit = logdb_test::WaitExit(tool);
      ASSERT_EQ(0, logdb_test::WaitExit(host)) << szCommand << " round " << i;
      EXPECT_TRUE(nToolExit == 0 || nToolExit == 1) << szCommand << " round " << i << ": " << logdb_test::ReadFile(err);
      if (nToolExit == 1) {
        EXPECT_NE(std::string::npos, logdb_test::ReadFile(err).find("is in use by another process"))
            << szCommand << " round " << i << ": " << logdb_test::ReadFile(err);
      }
      (nToolExit == 0 ? nChanged : nRefused)++;
      int nOpen = -9, nHostAccepted = -1, nHostReported = -1;
      long long nFirstOpenMs = 0;
      ASSERT_EQ(4, std::sscanf(logdb_test::ReadFile(hostOut).c_str(), "open %d accepted %d reported %d first %lld",
                               &nOpen, &nHostAccepted, &nHostReported, &nFirstOpenMs))
          << szCommand << " round " << i << ": " << logdb_test::ReadFile(hostOut);
      nOpened += nOpen == 0 ? 1 : 0;
      nSlowestOpenMs = std::max(nSlowestOpenMs, nFirstOpenMs);

      const long long nUnderOld = Entries("old key");
      const long long nUnderNew = bRekey ? Entries("new key") : -1;
      ASSERT_TRUE((nUnderOld >= 0) != (nUnderNew >= 0))
          << szCommand << " round " << i << ": " << nUnderOld << " entries under the old key, " << nUnderNew
          << " under the new one";
      const long long nRoundStored = std::max(nUnderOld, nUnderNew) - kEntries;
      EXPECT_GE(nRoundStored, 0) << szCommand << " round " << i << ": the store's entries are kept";
      EXPECT_LE(nRoundStored, nHostAccepted) << szCommand << " round " << i;
      const long long nRoundLost = std::max(0LL, nHostAccepted - nRoundStored - nHostReported);
      EXPECT_EQ(0, nRoundLost) << szCommand << " round " << i << ": " << nHostAccepted << " accepted, " << nRoundStored
                               << " stored, " << nHostReported << " reported";
      nAccepted += nHostAccepted;
      nStored += nRoundStored;
      nReported += nHostReported;
      nLost += nRoundLost;
    }
    std::printf(
        "%s: %d rounds on %d entries: the change ran %d times, refused %d; the host opened %d times "
        "(its first open took %lld ms at most); %lld entries accepted, %lld stored, %lld reported, %lld "
        "neither\n",
        szCommand, kRounds, kEntries, nChanged, nRefused, nOpened, nSlowestOpenMs, nAccepted, nStored, nReported,
        nLost);
  }
}
#endif

}  // namespace
