// The store's key from a key file (LOGDB_KEY_FILE) for the reading and writing commands: used
// alone, preferred over LOGDB_KEY, and named in every message about the key.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/EncryptSqlite.h"
#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

namespace {

using logdb_test::ToolResult;

// The number of entries of the store opened with key (empty: as a plain file), or -1 when it does
// not open with it.
long long Entries(const std::string& path, const std::string& key) {
  sqlite3* pDb = nullptr;
  long long n = -1;
  if (Movrel::OpenStoreWithKey(path.c_str(), true, key.empty() ? nullptr : key.data(), static_cast<int>(key.size()),
                               &pDb) == SQLITE_OK) {
    sqlite3_stmt* p = nullptr;
    if (sqlite3_prepare_v2(pDb, "SELECT count(*) FROM ClientLog", -1, &p, nullptr) == SQLITE_OK &&
        sqlite3_step(p) == SQLITE_ROW) {
      n = sqlite3_column_int64(p, 0);
    }
    sqlite3_finalize(p);
  }
  sqlite3_close_v2(pDb);
  return n;
}

class KeyFile : public ::testing::Test {
 protected:
  KeyFile() : m_noKey("LOGDB_KEY", nullptr), m_noKeyFile("LOGDB_KEY_FILE", nullptr) {
    m_right = WriteKey("right.key", "the right key\n", 0600);
    m_wrong = WriteKey("wrong.key", "another key\n", 0600);
    m_open = WriteKey("open.key", "the right key\n", 0644);
  }

  std::string WriteKey(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = m_dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
#if defined(_WIN32)
    (void)mode;  // no group or other bits to set
#else
    chmod(path.c_str(), mode);
#endif
    return path;
  }
  // The tool with LOGDB_KEY_FILE set to keyFile and LOGDB_KEY to szKey (null: unset).
  ToolResult Cli(const std::vector<std::string>& args, const std::string& keyFile, const char* szKey = nullptr,
                 const std::string& input = "") {
    return logdb_test::RunTool(m_dir.path(), args, input, {{"LOGDB_KEY_FILE", keyFile.c_str()}, {"LOGDB_KEY", szKey}});
  }
  std::string Store() const { return m_dir.file("log/LogDB.db"); }

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey;
  logdb_test::ScopedEnv m_noKeyFile;
  std::string m_right, m_wrong, m_open;
};

TEST_F(KeyFile, CountAndAddWorkWithTheKeyFileAlone) {
  LOGDB_REQUIRE_CODEC();
  ToolResult r = Cli({"add", "--event", "user login", "--user", "admin"}, m_right);
  ASSERT_EQ(0, r.nExit) << r.err;
  r = Cli({"add", "--from-file", "-"}, m_right, nullptr, "{\"event\": 2}\n{\"event\": 3}\n");
  ASSERT_EQ(0, r.nExit) << r.err;
  r = Cli({"count"}, m_right);
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("3\n", r.out);
  r = Cli({"import", "-"}, m_right, nullptr, "{\"event\": 4}\n");
  ASSERT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("4\n", Cli({"count"}, m_right).out);
  // The file is encrypted with the key file's first line, and only with it.
  EXPECT_EQ(4, Entries(Store(), "the right key"));
  EXPECT_EQ(-1, Entries(Store(), ""));
  EXPECT_EQ(-1, Entries(Store(), "the right key\n"));
}

// cmd's "echo the right key > file" writes "the right key \r\n": the space is part of the key (a store
// may have been keyed with it), and every command says so in one line that never shows the key.
TEST_F(KeyFile, AKeyEndingInASpaceIsSaidInOneLineAndKept) {
  LOGDB_REQUIRE_CODEC();
  const std::string spaced = WriteKey("spaced.key", "the right key \r\n", 0600);
  const std::vector<std::vector<std::string>> commands = {{"add", "--event", "1"}, {"count"}, {"list"}};
  for (const auto& args : commands) {
    const ToolResult r = Cli(args, spaced);
    ASSERT_EQ(0, r.nExit) << args[0] << ": " << r.err;
    const size_t nAt = r.err.find("ends in a space or a tab");
    ASSERT_NE(std::string::npos, nAt) << args[0] << ": " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("ends in a space", nAt + 1)) << args[0] << ": one line: " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("spaced.key")) << args[0] << ": names the file: " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("right key")) << args[0] << ": the key is never shown: " << r.err;
  }
  EXPECT_EQ(1, Entries(Store(), "the right key "));
  EXPECT_EQ(-1, Entries(Store(), "the right key")) << "never stripped";
}

TEST_F(KeyFile, TheKeyFileIsPreferredOverLogdbKey) {
  LOGDB_REQUIRE_CODEC();
  ASSERT_EQ(0, Cli({"add", "--event", "1"}, m_right, "another key").nExit);
  const ToolResult r = Cli({"count"}, m_right, "another key");
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ("1\n", r.out);
  EXPECT_EQ(1, Entries(Store(), "the right key"));
}

// A key file whose key is not the store's: each command says so, naming the key file, and the file
// is left as it was.
TEST_F(KeyFile, AWrongKeyFileIsNamedInTheMessage) {
  LOGDB_REQUIRE_CODEC();
  ASSERT_EQ(0, Cli({"add", "--event", "1"}, m_right).nExit);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* szMessage;
  };
  const Case kCases[] = {
      {{"count"}, "", "LOGDB_KEY_FILE's key is not the key of this store"},
      {{"list"}, "", "LOGDB_KEY_FILE's key is not the key of this store"},
      {{"add", "--event", "1"}, "", "LOGDB_KEY_FILE's key is not the key of this store"},
      {{"import", "-"}, "{\"event\": 1}\n", "LOGDB_KEY_FILE's key is not the key of this store"},
      {{"prune", "--before", "2030-01-01"}, "", "LOGDB_KEY_FILE's key is not the key of this store"},
      {{"vacuum"}, "", "LOGDB_KEY_FILE's key is not the key of this store"},
      {{"decrypt", "--output", "copy.db"}, "", "LOGDB_KEY_FILE's key is not the key of this store"},
  };
  for (const Case& c : kCases) {
    const ToolResult r = Cli(c.args, m_wrong, nullptr, c.input);
    EXPECT_EQ(3, r.nExit) << c.args[0] << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.szMessage)) << c.args[0] << ": " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("[error]")) << c.args[0] << ": no raw print-log line: " << r.err;
  }
  EXPECT_EQ(1, Entries(Store(), "the right key"));
}

// A key file that others may read is refused before any store is opened or made: the message names
// the variable, the file and the reason, never the key.
TEST_F(KeyFile, AKeyFileOthersMayReadIsRefusedByName) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows files have no group or other mode bits to refuse a key file by";
#endif
  ASSERT_EQ(0, logdb_test::RunTool(m_dir.path(), {"add", "--event", "1"}).nExit) << "a plain store";
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case kCases[] = {
      {{"count"}, ""},
      {{"info"}, ""},
      {{"add", "--event", "1"}, ""},
      {{"import", "-"}, "{\"event\": 1}\n"},
      {{"--name", "fresh", "add", "--event", "1"}, ""},
      {{"decrypt", "--output", "plain.db"}, ""},
  };
  for (const Case& c : kCases) {
    const ToolResult r = Cli(c.args, m_open, nullptr, c.input);
    EXPECT_EQ(3, r.nExit) << c.args[0] << ": " << r.err;
    EXPECT_EQ("logdb: LOGDB_KEY_FILE: key file '" + m_open +
                  "' refused: its group or others may read or write it (chmod 600)\n",
              r.err)
        << c.args[0];
    EXPECT_EQ(std::string::npos, r.err.find("the right key")) << c.args[0];
  }
  EXPECT_EQ(1, Entries(Store(), ""));
  EXPECT_FALSE(logdb_test::PathExists(m_dir.file("log/fresh.db"))) << "no store is made";
}

// A key file that is a FIFO, a device, a socket or a directory, as LOGDB_KEY_FILE or as the new key's
// file: every command answers at once, naming the variable (or option), the file and what it is, and
// the store stays as it was. Each run has a deadline, so that a command that waits on the FIFO fails
// here instead of hanging the suite.
TEST_F(KeyFile, AKeyFileThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(0, logdb_test::RunTool(m_dir.path(), {"add", "--event", "1"}).nExit) << "a plain store";
  const std::string input = m_dir.file("entries.jsonl");
  std::ofstream(input, std::ios::binary) << "{\"event\": 1}\n";
  struct Case {
    std::vector<std::string> args;
    bool bNewKey;  // the file is the new key's (--new-key-file), LOGDB_KEY_FILE unset
  };
  const Case kCases[] = {
      {{"count"}, false},
      {{"list"}, false},
      {{"info"}, false},
      {{"verify"}, false},
      {{"stats"}, false},
      {{"export"}, false},
      {{"follow"}, false},
      {{"report", "--output", "report.html"}, false},
      {{"add", "--event", "1"}, false},
      {{"import", "-"}, false},
      {{"prune", "--before", "2030-01-01"}, false},
      {{"vacuum"}, false},
      {{"decrypt", "--output", "plain.db"}, false},
      {{"encrypt", "--new-key-file", m_right, "--output", "copy.db"}, false},
      {{"encrypt", "--new-key-file", "KEYFILE", "--output", "copy.db"}, true},
  };
  logdb_test::TempDir other;
  logdb_test::NotRegularFiles kinds(other, static_cast<int>(sizeof(kCases) / sizeof(kCases[0])));
  for (const logdb_test::NotRegularFiles::Case& kind : kinds.cases()) {
    for (const Case& c : kCases) {
      std::vector<std::string> args = c.args;
      for (std::string& a : args) a = a == "KEYFILE" ? kind.path : a;
      const std::string name = std::string(kind.szName) + ", " + args[0] + (c.bNewKey ? " (new key)" : "");
      logdb_test::ScopedEnv keyFile("LOGDB_KEY_FILE", c.bNewKey ? nullptr : kind.path.c_str());
      std::string err;
      const int nExit = logdb_test::RunToolWithDeadline(m_dir.path(), args, args[0] == "import" ? input : "", &err);
      ASSERT_NE(-1, nExit) << name << ": the command waited on the key file until it was ended";
      const std::string why = "key file '" + kind.path + "' refused: not a regular file (" + kind.szKind + ")";
      if (c.bNewKey) {
        EXPECT_EQ(2, nExit) << name << ": " << err;
        EXPECT_EQ("logdb: --new-key-file: " + why + "\n", err) << name;
      } else {
        EXPECT_EQ(3, nExit) << name << ": " << err;
        EXPECT_EQ("logdb: LOGDB_KEY_FILE: " + why + "\n", err) << name;
      }
    }
  }
  EXPECT_EQ(1, Entries(Store(), ""));
  for (const char* szMade : {"plain.db", "copy.db", "report.html"}) {
    EXPECT_FALSE(logdb_test::PathExists(m_dir.file(szMade))) << szMade << " is not made";
  }
}

}  // namespace
