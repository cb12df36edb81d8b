// The tool's writing commands under power cuts: import, vacuum, and encrypt, rekey and decrypt into
// a new file (--output), run in this process through the tool's own command table, so their
// connections are the engine's and go through the test VFS. The power goes at a random write or
// sync of the command; then the store, and the output where one exists, open with exactly one of
// their keys (the tool's count agrees), pass the integrity check and hold every entry committed
// before the cut: an import that finished, every whole transaction of the one cut and nothing else.
// A key command's output exists only whole; after a cut the same command run again writes it. A
// key change in place leaves the store with the old key or the new one.
// Each cut takes the next combination of mode (drop, torn, garbage) and directory rule.
//   LOGDB_TOOL_CUTS   cuts per command (default 4)
//   LOGDB_POWER_SEED  seed of the cut points and the kept sectors (default fixed)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "LogDB.h"
#include "platform/EncryptSqlite.h"
#include "tests/reliability/CTestVfs.h"
#include "tests/testing/StoreCheck.h"
#include "tests/testing/TestSupport.h"
#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"

namespace {

using logdb_test::CTestVfs;
using logdb_test::StoredRow;

const char kOldKey[] = "tool cuts key";
const char kNewKey[] = "tool cuts new key";
const int kStoreEntries = 40;          // the store every cut starts from: times 1001..1040
const int kEntriesPerTransaction = 5000;  // import's

// The tool's command line run in this process as its main() runs it; standard output goes nowhere.
// Returns the exit code.
int RunTool(const std::vector<std::string>& args) {
  CLI::App app{"logdb"};
  app.require_subcommand(1);
  app.fallthrough();
  logdb_tool::StoreOptions store;
  app.add_option("--dir", store.dir);
  app.add_option("--name", store.name);
  std::vector<std::pair<CLI::App*, logdb_tool::CommandRunner>> runners;
  for (const logdb_tool::Command& c : logdb_tool::Commands()) {
    logdb_tool::CommandRunner run = c.pfnAdd(app, store, true);
    runners.emplace_back(app.get_subcommand(c.szName), std::move(run));
  }
  std::fflush(stdout);
  const int nSaved = dup(STDOUT_FILENO);
  const int nNull = open("/dev/null", O_WRONLY);
  dup2(nNull, STDOUT_FILENO);
  close(nNull);
  int nExit = logdb_tool::kExitUsage;
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    app.parse(reversed);
    for (const auto& r : runners) {
      if (r.first->parsed()) {
        nExit = r.second();
        break;
      }
    }
  } catch (const CLI::ParseError&) {
    nExit = logdb_tool::kExitUsage;
  } catch (const logdb_tool::ToolError& e) {
    nExit = e.code();
  } catch (const std::exception&) {
    nExit = logdb_tool::kExitFailed;
  }
  std::fflush(stdout);
  dup2(nSaved, STDOUT_FILENO);
  close(nSaved);
  return nExit;
}

struct ToolCase {
  const char* szName;
  const char* szStoreKey;   // the store's key before (empty: plain)
  const char* szOutputKey;  // the output's key (null: the command writes no new file)
  int nImports;             // import: entries per run (0: not an import); runs of kImportSizes
  const char* szInPlaceKey; // a key change in place: the store's key after (null: none)
};

// An import run of 2000 entries is one transaction, of 12000 three.
const int kImportSizes[] = {2000, 12000, 2000};

const ToolCase kCases[] = {
    {"import", kOldKey, nullptr, 1, nullptr},
    {"vacuum", kOldKey, nullptr, 0, nullptr},
    {"encrypt", "", kNewKey, 0, nullptr},
    {"rekey", kOldKey, kNewKey, 0, nullptr},
    {"decrypt", kOldKey, "", 0, nullptr},
    {"rekey", kOldKey, nullptr, 0, kNewKey},
};

struct Figures {
  long long nCuts = 0;
  long long nUncut = 0;
  long long nCommitted = 0;     // entries committed before a cut (the store's own and imported)
  long long nLost = 0;
  long long nOutputs = 0;       // cuts after which the output exists
  long long nOutputOldKey = 0;  // of those, opening with the store's key (else the command was run again)
  long long nNewKey = 0;        // a change in place: cuts after which the store has the new key
  long long nBroken = 0;
};

std::string KeyName(const std::string& key) {
  return key == kOldKey ? "the store's key" : key == kNewKey ? "the new key" : "no key";
}

// Whether a read-only connection with key reads path's ClientLog.
bool OpensWith(const std::string& path, const std::string& key) {
  sqlite3* pDb = nullptr;
  if (Movrel::OpenStoreWithKey(path.c_str(), true, key.empty() ? nullptr : key.data(), static_cast<int>(key.size()),
                               &pDb) != SQLITE_OK) {
    return false;
  }
  sqlite3_stmt* pStmt = nullptr;
  const bool bReads = sqlite3_prepare_v2(pDb, "SELECT count(*) FROM ClientLog", -1, &pStmt, nullptr) == SQLITE_OK &&
                      sqlite3_step(pStmt) == SQLITE_ROW;
  sqlite3_finalize(pStmt);
  sqlite3_close(pDb);
  return bReads;
}

// Which of the keys open path as a log store once a user's read-write open with one of candidates
// (keyed ones first: a plain connection would roll a keyed store's hot journal back as plain pages)
// has recovered it. Tried directly and with the tool's count, which must agree.
std::vector<std::string> OpeningKeys(const std::string& dir, const std::string& name, const std::string& path,
                                     std::vector<std::string> candidates, std::vector<std::string>* pProblems) {
  std::sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) { return a > b; });
  for (const std::string& key : candidates) {
    logdb_test::CheckConnection db(path, key);
    std::vector<StoredRow> rows;
    if (db.ok() && db.Rows(&rows)) break;
  }
  std::vector<std::string> keys;
  for (const std::string& key : {std::string(), std::string(kOldKey), std::string(kNewKey)}) {
    const bool bOpens = OpensWith(path, key);
    logdb_test::ScopedEnv env("LOGDB_KEY", key.empty() ? nullptr : key.c_str());
    const bool bToolOpens = RunTool({"--dir", dir, "--name", name, "count"}) == logdb_tool::kExitOk;
    if (bOpens != bToolOpens) {
      pProblems->push_back("with " + KeyName(key) + " the tool's count " + (bToolOpens ? "opens" : "does not open") +
                           " " + path + ", a connection " + (bOpens ? "does" : "does not"));
    }
    if (bOpens) keys.push_back(key);
  }
  return keys;
}

class ToolCutSeries {
 public:
  ToolCutSeries(CTestVfs* pVfs, const ToolCase& c, std::mt19937* pRng, Figures* pFigures)
      : m_pVfs(pVfs), m_c(c), m_rng(*pRng), m_fig(*pFigures) {}

  void Run(long long nCuts) {
    MakeStore();
    // The command's size in writes and syncs, measured without a cut.
    long long nSpan = 0;
    {
      logdb_test::TempDir dir;
      Copy(dir.path());
      m_pVfs->ArmPowerCut(0);
      int nDone = 0;
      ASSERT_TRUE(RunCommands(dir.path(), &nDone)) << m_c.szName << " fails without a cut";
      nSpan = m_pVfs->WriteSyncEvents();
    }
    ASSERT_GT(nSpan, 0) << m_c.szName;
    for (long long i = 0; i < nCuts; ++i) {
      const logdb_test::ECutMode eMode = static_cast<logdb_test::ECutMode>(i % 3);
      const bool bDirectoryRule = (i / 3) % 2 == 1;
      const long long nCutAt = std::uniform_int_distribution<long long>(1, nSpan)(m_rng);
      logdb_test::TempDir dir;
      Copy(dir.path());
      m_pVfs->SetDirectoryRule(bDirectoryRule);
      m_pVfs->ArmPowerCut(nCutAt);
      int nDone = 0;
      RunCommands(dir.path(), &nDone);
      std::vector<std::string> problems;
      if (m_pVfs->PowerIsOff()) {
        if (!m_pVfs->RestorePower(eMode, static_cast<uint32_t>(m_rng()), nullptr)) {
          problems.push_back("a file was left open");
          m_pVfs->ArmPowerCut(0);
        }
        ++m_fig.nCuts;
      } else {
        ++m_fig.nUncut;
        m_pVfs->ArmPowerCut(0);
      }
      m_pVfs->SetDirectoryRule(false);
      Check(dir.path(), nDone, &problems);
      if (!problems.empty()) ++m_fig.nBroken;
      for (const std::string& problem : problems) {
        ADD_FAILURE() << m_c.szName << (m_c.szInPlaceKey != nullptr ? " in place" : "") << ", " << logdb_test::CutModeName(eMode)
                      << (bDirectoryRule ? ", directory rule" : "") << ", cut at event " << nCutAt << " of " << nSpan
                      << " (" << nDone << " runs done): " << problem;
      }
    }
  }

 private:
  std::string StoreKey() const { return m_c.szStoreKey; }

  // kStoreEntries entries written by the library, closed cleanly.
  void MakeStore() {
    logdb_test::ScopedEnv env("LOGDB_KEY", m_c.szStoreKey[0] != '\0' ? m_c.szStoreKey : nullptr);
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    ASSERT_EQ(0, pHandler->OpenLogDB((m_template.path() + "/").c_str(), nullptr, 0));
    for (int i = 1; i <= kStoreEntries; ++i) {
      Movrel::ClientLogInfo e;
      e.nOperTime = 1000 + i;
      e.nDecrInfo = 1;
      std::snprintf(e.szUserName, sizeof(e.szUserName), "tool");
      std::snprintf(e.szNote, sizeof(e.szNote), "entry %d", i);
      ASSERT_EQ(0, pHandler->AddClientLog(&e));
    }
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
    ASSERT_TRUE(m_pVfs->Settle());
    if (m_c.nImports > 0) {
      int nFrom = 1;
      for (const int nSize : kImportSizes) {
        std::ofstream out(m_template.path() + "/import-" + std::to_string(nSize) + "-" + std::to_string(nFrom) + ".jsonl");
        for (int i = nFrom; i < nFrom + nSize; ++i) {
          out << "{\"event\": 1, \"time\": " << 1767225600 + i << ", \"note\": \"import " << i << "\"}\n";
        }
        m_imports.push_back(m_template.path() + "/import-" + std::to_string(nSize) + "-" + std::to_string(nFrom) + ".jsonl");
        nFrom += nSize;
      }
    }
  }

  void Copy(const std::string& dir) const {
    std::filesystem::copy_file(std::filesystem::u8path(m_template.path() + "/LogDB.db"), std::filesystem::u8path(dir + "/LogDB.db"));
  }

  // Runs the case's command lines on the store in dir until one fails; *pnDone those that succeeded.
  bool RunCommands(const std::string& dir, int* pnDone) {
    logdb_test::ScopedEnv key("LOGDB_KEY", m_c.szStoreKey[0] != '\0' ? m_c.szStoreKey : nullptr);
    logdb_test::ScopedEnv keyFile("LOGDB_KEY_FILE", nullptr);
    const char* szNewKey = m_c.szOutputKey != nullptr ? m_c.szOutputKey : m_c.szInPlaceKey;
    logdb_test::ScopedEnv newKey("LOGDB_NEW_KEY", szNewKey);
    std::vector<std::vector<std::string>> lines;
    if (m_c.nImports > 0) {
      for (const std::string& input : m_imports) lines.push_back({"--dir", dir, "import", "--no-progress", input});
    } else if (m_c.szOutputKey != nullptr) {
      lines.push_back({"--dir", dir, m_c.szName, "--output", dir + "/Out.db"});
    } else {
      lines.push_back({"--dir", dir, m_c.szName});
    }
    *pnDone = 0;
    for (const auto& line : lines) {
      if (RunTool(line) != logdb_tool::kExitOk) return false;
      ++*pnDone;
    }
    return true;
  }

  // Rows expected in a file that holds the store's entries: times 1001..1000+kStoreEntries.
  static bool IsStoreEntry(const StoredRow& r, int i) {
    return r.nID == i && r.nTime == 1000 + i && r.note == "entry " + std::to_string(i);
  }

  void Check(const std::string& dir, int nDone, std::vector<std::string>* pProblems) {
    const std::string path = dir + "/LogDB.db";
    std::vector<std::string> candidates = {StoreKey()};
    if (m_c.szInPlaceKey != nullptr) candidates.push_back(m_c.szInPlaceKey);
    const std::vector<std::string> keys = OpeningKeys(dir, "LogDB", path, candidates, pProblems);
    if (keys.size() != 1 || std::find(candidates.begin(), candidates.end(), keys[0]) == candidates.end()) {
      std::string got;
      for (const std::string& k : keys) got += (got.empty() ? "" : ", ") + KeyName(k);
      pProblems->push_back("the store opens with " + (got.empty() ? std::string("no key of its keys") : got) +
                           " instead of one of its keys alone");
      return;
    }
    if (keys[0] != StoreKey()) ++m_fig.nNewKey;
    std::vector<StoredRow> rows;
    {
      logdb_test::CheckConnection db(path, keys[0]);
      const std::string integrity = db.IntegrityCheck();
      if (integrity != "ok") pProblems->push_back("store integrity check: " + integrity);
      db.Rows(&rows);
    }
    // The store's own entries, then the imports that finished, then whole transactions of the one cut.
    long long nCommitted = kStoreEntries;
    long long nAllowed = kStoreEntries;
    for (size_t i = 0; i < m_imports.size(); ++i) {
      const int nSize = kImportSizes[i];
      if (static_cast<int>(i) < nDone) nCommitted += nSize;
      if (static_cast<int>(i) <= nDone) nAllowed += nSize;
    }
    const long long n = static_cast<long long>(rows.size());
    m_fig.nCommitted += nCommitted;
    if (n < nCommitted) {
      m_fig.nLost += nCommitted - n;
      pProblems->push_back(std::to_string(nCommitted - n) + " committed entries lost (" + std::to_string(n) + " rows)");
    }
    if (n > nAllowed) pProblems->push_back(std::to_string(n - nAllowed) + " entries more than were written");
    for (long long i = 0; i < n; ++i) {
      const StoredRow& r = rows[static_cast<size_t>(i)];
      const bool bOk = i < kStoreEntries ? IsStoreEntry(r, static_cast<int>(i + 1))
                                         : r.nID == i + 1 && r.nTime == 1767225600 + (i + 1 - kStoreEntries) &&
                                               r.note == "import " + std::to_string(i + 1 - kStoreEntries);
      if (!bOk) {
        pProblems->push_back("unexpected row " + std::to_string(r.nID) + " time " + std::to_string(r.nTime) + " '" +
                             r.note + "' at " + std::to_string(i + 1));
        break;
      }
    }
    if (n > nCommitted && n < nAllowed && (n - nCommitted) % kEntriesPerTransaction != 0) {
      pProblems->push_back("part of a transaction: " + std::to_string(n - nCommitted) + " entries of the import cut");
    }

    if (m_c.szOutputKey == nullptr) return;
    const std::string output = dir + "/Out.db";
    if (!std::filesystem::exists(std::filesystem::u8path(output))) {
      // What the cut left in the way of the output is no obstacle: the command run again writes it.
      int nAgain = 0;
      if (!RunCommands(dir, &nAgain)) pProblems->push_back("the command run again after the cut fails");
    } else {
      ++m_fig.nOutputs;
    }
    const std::vector<std::string> outKeys = OpeningKeys(dir, "Out", output, {StoreKey(), m_c.szOutputKey}, pProblems);
    if (outKeys.size() != 1) {
      std::string got;
      for (const std::string& k : outKeys) got += (got.empty() ? "" : ", ") + KeyName(k);
      pProblems->push_back("the output " + output + " exists and opens with " + (got.empty() ? std::string("none of its keys") : got));
      return;
    }
    if (outKeys[0] == StoreKey()) ++m_fig.nOutputOldKey;
    logdb_test::CheckConnection out(output, outKeys[0]);
    const std::string integrity = out.IntegrityCheck();
    if (integrity != "ok") pProblems->push_back("output integrity check: " + integrity);
    std::vector<StoredRow> outRows;
    out.Rows(&outRows);
    bool bSame = outRows.size() == static_cast<size_t>(kStoreEntries);
    for (size_t i = 0; bSame && i < outRows.size(); ++i) bSame = IsStoreEntry(outRows[i], static_cast<int>(i + 1));
    if (!bSame) {
      pProblems->push_back("the output opens with " + KeyName(outKeys[0]) + " but holds " +
                           std::to_string(outRows.size()) + " rows, not the store's " + std::to_string(kStoreEntries));
    }
  }

  CTestVfs* m_pVfs;
  const ToolCase& m_c;
  std::mt19937& m_rng;
  Figures& m_fig;
  logdb_test::TempDir m_template;
  std::vector<std::string> m_imports;
};

TEST(reliability, tool_power_loss) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs) << "the test VFS cannot be registered";
#if defined(LOGDB_HAS_CODEC)
  if (!pVfs->IsBelowCipher()) GTEST_SKIP() << "no cipher above the test VFS in this build";
#else
  GTEST_SKIP() << "the key commands need a build with encryption";
#endif
  const long long nCuts = logdb_test::EnvNumber("LOGDB_TOOL_CUTS", 4);
  const uint32_t nSeed = static_cast<uint32_t>(logdb_test::EnvNumber("LOGDB_POWER_SEED", 20261223));
  std::mt19937 rng(nSeed);
  Figures total;
  for (const ToolCase& c : kCases) {
#if !defined(LOGDB_SQLITE3MC)
    // Debian's SQLCipher changes a key but cannot add or remove one (the tool refuses those).
    if (std::string(c.szName) == "encrypt" || std::string(c.szName) == "decrypt") continue;
#endif
    Figures fig;
    ToolCutSeries series(pVfs, c, &rng, &fig);
    series.Run(nCuts);
    std::printf("tool power loss, %s: %lld cuts (%lld runs uncut), %lld committed entries, %lld lost, outputs "
                "left by the cut %lld (%lld with the store's key), stores with the new key %lld, %lld broken\n",
                c.szInPlaceKey != nullptr ? "rekey in place" : c.szName, fig.nCuts, fig.nUncut, fig.nCommitted,
                fig.nLost, fig.nOutputs, fig.nOutputOldKey, fig.nNewKey, fig.nBroken);
    total.nCuts += fig.nCuts;
    total.nLost += fig.nLost;
    total.nBroken += fig.nBroken;
  }
  std::printf("tool power loss total: %lld cuts, %lld lost, %lld broken (seed %u)\n", total.nCuts, total.nLost,
              total.nBroken, nSeed);
  EXPECT_EQ(0, total.nLost);
  EXPECT_EQ(0, total.nBroken);
}

}  // namespace
