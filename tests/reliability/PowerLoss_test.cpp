// Power cut at random points while a host writes through the public interface: once the store is
// opened again, it passes the integrity check, its ids run 1..n without a hole, and every entry
// whose insert completed before the cut is there.
//
// A run opens the store, adds entries and shuts the handler down; the power goes at a random write
// or sync of the run (opening, inserting, checkpointing, closing). The worker's insert of every
// entry after the cut fails with one print-log line, so the inserts that completed are the first
// accepted - reported ones. What the disk keeps of the unsynced writes is nothing, a random
// selection of their 4096-byte sectors, or that with some whole sectors turned to random bytes;
// each mode runs once with directory entries durable at once and once with them durable only after
// their directory is synced (a new -wal may vanish, a deleted one come back). Runs follow one
// another on one store, so a run starts from what the previous cut left.
//   LOGDB_POWER_CUTS  cuts per combination of mode, directory rule and key (default 8; twelve
//                     combinations)
//   LOGDB_POWER_SEED  seed of the cut points and the kept sectors (default fixed)
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "LogDB.h"
#include "tests/reliability/CTestVfs.h"
#include "tests/testing/StoreCheck.h"
#include "tests/testing/TestSupport.h"

namespace {

using logdb_test::CTestVfs;
using logdb_test::StoredRow;

const char kKey[] = "power-loss key";
const int kRunsPerStore = 8;

struct Figures {
  long long nCuts = 0;
  long long nUncut = 0;           // runs whose cut point lay past their last write or sync
  long long nCommitted = 0;       // inserts that completed before a cut
  long long nLost = 0;            // of those, missing after the cut: the target is 0
  long long nReportedButKept = 0; // inserts reported failed whose entry survived anyway
  long long nSectorsKept = 0;
  long long nSectorsDropped = 0;
  long long nSectorsGarbage = 0;
  long long nFilesVanished = 0;   // created since the directory's last sync, gone after the cut
  long long nFilesBack = 0;       // deleted since the directory's last sync, back after the cut
  long long nBroken = 0;          // integrity check, open, holes or wrong entries after a cut
};

std::string Describe(const StoredRow& r) {
  return "id " + std::to_string(r.nID) + " time " + std::to_string(r.nTime) + " note '" + r.note + "'";
}

class PowerLossSeries {
 public:
  PowerLossSeries(CTestVfs* pVfs, logdb_test::ECutMode eMode, bool bDirectoryRule, const std::string& key,
                  std::mt19937* pRng, Figures* pFigures)
      : m_pVfs(pVfs), m_eMode(eMode), m_bDirectoryRule(bDirectoryRule), m_key(key), m_rng(*pRng), m_fig(*pFigures) {}

  // One run: open, add nEntries, shut down, with the power cut at nCutAt (0: never). Returns the
  // number of write and sync events the run made; *pAccepted and *pReported the entries that
  // AddClientLog took and the inserts the worker reported failed.
  long long Run(int nEntries, long long nCutAt, int* pAccepted, int* pReported) {
    logdb_test::LogCapture log;
    m_pVfs->ArmPowerCut(nCutAt);
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    Movrel::IClientLogSearchComponent* pLog = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
    pLog->SetLogDBHandler(pHandler);
    pLog->OpenLogDB(m_storeDir.c_str(), nullptr);
    int nAccepted = 0;
    for (int i = 1; i <= nEntries; ++i) {
      Movrel::ClientLogInfo e;
      e.nOperTime = m_nNextTime + i;
      e.nDecrInfo = 1;
      std::snprintf(e.szUserName, sizeof(e.szUserName), "writer");
      std::snprintf(e.szNote, sizeof(e.szNote), "entry %lld", static_cast<long long>(e.nOperTime));
      if (pLog->AddClientLog(&e) == 0) ++nAccepted;
    }
    Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
    Movrel::CLogHandlerInstance::UninitLogDBHandler();  // writes or reports every accepted entry first
    int nReported = 0;
    for (const auto& line : log.lines()) {
      if (line.line == 124) ++nReported;
    }
    *pAccepted = nAccepted;
    *pReported = nReported;
    return m_pVfs->WriteSyncEvents();
  }

  // Reopens through the library and checks the store against what completed. Appends failures to
  // *pProblems.
  void Check(int nAccepted, int nReported, std::vector<std::string>* pProblems) {
    const long long nPrior = static_cast<long long>(m_rows.size());
    const long long nCompleted = nAccepted - nReported;
    if (nCompleted < 0) pProblems->push_back("more failures reported than entries accepted");

    // The library opens it again, which recovers the WAL, and lists every entry.
    long long nListed = -1;
    std::vector<long long> listedIds;
    {
      Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
      Movrel::IClientLogSearchComponent* pLog =
          Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
      pLog->SetLogDBHandler(pHandler);
      if (pLog->OpenLogDB(m_storeDir.c_str(), nullptr) != 0) pProblems->push_back("the library cannot open the store");
      const Movrel::LogCodeMap codes = {{0, 1}};
      Movrel::ClientLogResultMap rows;
      pLog->QueryClientLog(1, INT64_MAX, nullptr, &codes, 0, 0, &rows);
      for (auto& e : rows) {
        listedIds.push_back(e.second->nID);
        delete e.second;
      }
      int nCount = -1;
      pLog->GetClientLogCount(1, INT64_MAX, nullptr, &codes, &nCount);
      nListed = nCount;
      Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
      Movrel::CLogHandlerInstance::UninitLogDBHandler();
    }

    std::vector<StoredRow> rows;
    {
      logdb_test::CheckConnection db(m_storeDir + "LogDB.db", m_key);
      if (!db.ok()) {
        pProblems->push_back("the store does not open on a connection of its own");
        ++m_fig.nBroken;
        return;
      }
      const std::string integrity = db.IntegrityCheck();
      if (integrity != "ok") pProblems->push_back("integrity check: " + integrity);
      if (!db.Rows(&rows)) pProblems->push_back("the rows cannot be read");
    }
    const long long n = static_cast<long long>(rows.size());
    if (nListed != n || static_cast<long long>(listedIds.size()) != n) {
      pProblems->push_back("the library lists " + std::to_string(listedIds.size()) + " and counts " +
                           std::to_string(nListed) + " of " + std::to_string(n) + " rows");
    }
    for (long long i = 0; i < n; ++i) {
      if (rows[i].nID != i + 1) {
        pProblems->push_back("hole in the ids at " + Describe(rows[i]));
        break;
      }
      if (i < static_cast<long long>(listedIds.size()) && listedIds[i] != rows[i].nID) {
        pProblems->push_back("the library lists id " + std::to_string(listedIds[i]) + " in place of " +
                             std::to_string(rows[i].nID));
        break;
      }
    }
    // What the store held before this run stays as it was.
    for (long long i = 0; i < nPrior && i < n; ++i) {
      if (rows[i].nTime != m_rows[i].nTime || rows[i].note != m_rows[i].note) {
        pProblems->push_back("earlier entry changed: " + Describe(rows[i]) + ", was " + Describe(m_rows[i]));
        break;
      }
    }
    // This run's entries follow, in the order added.
    for (long long i = nPrior; i < n; ++i) {
      const long long nTime = m_nNextTime + (i - nPrior) + 1;
      if (rows[i].nTime != nTime || rows[i].note != "entry " + std::to_string(nTime)) {
        pProblems->push_back("unexpected entry " + Describe(rows[i]));
        break;
      }
    }
    const long long nMustHave = nPrior + (nCompleted > 0 ? nCompleted : 0);
    if (n < nMustHave) {
      m_fig.nLost += nMustHave - n;
      pProblems->push_back(std::to_string(nMustHave - n) + " committed entries lost (" + std::to_string(n) +
                           " rows, " + std::to_string(nMustHave) + " committed)");
    }
    // Only the insert in flight at the cut can have reached the disk although it was reported failed.
    if (n > nMustHave + 1) {
      pProblems->push_back(std::to_string(n - nMustHave) + " entries reported failed are in the store");
    } else if (n == nMustHave + 1) {
      ++m_fig.nReportedButKept;
    }
    m_fig.nCommitted += nCompleted > 0 ? nCompleted : 0;
    if (!pProblems->empty()) ++m_fig.nBroken;
    if (n < nPrior) rows.resize(static_cast<size_t>(n));
    m_rows = rows;
  }

  // Runs cuts on fresh stores until nCuts cuts were made; failures go to gtest, with the run.
  void RunCuts(long long nCuts) {
    // The size of a run in write and sync events, measured without a cut: a first run creates the
    // store, later ones find it; a long run crosses an automatic checkpoint.
    long long nFirstRun = 0, nLaterRun = 0, nLongRun = 0;
    {
      logdb_test::TempDir dir;
      m_storeDir = dir.path() + "/";
      int nAccepted = 0, nReported = 0;
      nFirstRun = Run(kEntriesPerRun, 0, &nAccepted, &nReported);
      m_nNextTime += kEntriesPerRun;
      nLaterRun = Run(kEntriesPerRun, 0, &nAccepted, &nReported);
      m_nNextTime += kEntriesPerRun;
      nLongRun = Run(kEntriesPerLongRun, 0, &nAccepted, &nReported);
      m_nNextTime += kEntriesPerLongRun;
      ASSERT_EQ(0, nReported);
      m_rows.clear();
    }
    ASSERT_GT(nFirstRun, 0) << "no write reached the test VFS";

    long long nDone = 0;
    while (nDone < nCuts) {
      logdb_test::TempDir dir;
      m_storeDir = dir.path() + "/";
      m_rows.clear();
      for (int nRun = 0; nRun < kRunsPerStore && nDone < nCuts; ++nRun) {
        const bool bLong = nRun % 4 == 3;
        const int nEntries = bLong ? kEntriesPerLongRun : kEntriesPerRun;
        const long long nSpan = nRun == 0 ? nFirstRun : bLong ? nLongRun : nLaterRun;
        const long long nCutAt = std::uniform_int_distribution<long long>(1, nSpan)(m_rng);
        int nAccepted = 0, nReported = 0;
        const long long nEvents = Run(nEntries, nCutAt, &nAccepted, &nReported);
        std::vector<std::string> problems;
        if (!m_pVfs->PowerIsOff()) {
          // The run ended before its cut point: everything it added is committed.
          ++m_fig.nUncut;
          m_pVfs->ArmPowerCut(0);
          Check(nAccepted, nReported, &problems);
        } else {
          const uint32_t nSeed = static_cast<uint32_t>(m_rng());
          logdb_test::SCutReport report;
          ASSERT_TRUE(m_pVfs->RestorePower(m_eMode, nSeed, &report)) << "a file was left open";
          ++m_fig.nCuts;
          ++nDone;
          m_fig.nSectorsKept += report.nSectorsKept;
          m_fig.nSectorsDropped += report.nSectorsDropped;
          m_fig.nSectorsGarbage += report.nSectorsGarbage;
          m_fig.nFilesVanished += report.nFilesVanished;
          m_fig.nFilesBack += report.nFilesBack;
          Check(nAccepted, nReported, &problems);
        }
        for (const std::string& problem : problems) {
          ADD_FAILURE() << logdb_test::CutModeName(m_eMode) << (m_bDirectoryRule ? ", directory rule" : "")
                        << (m_key.empty() ? ", plain" : ", keyed")
                        << ", store run " << nRun << ", cut at event " << nCutAt << " of " << nEvents
                        << " (accepted " << nAccepted << ", reported failed " << nReported << "): " << problem;
        }
        m_nNextTime += nEntries;
      }
    }
  }

 private:
  static constexpr int kEntriesPerRun = 30;
  static constexpr int kEntriesPerLongRun = 500;  // over 1000 WAL frames: an automatic checkpoint

  CTestVfs* m_pVfs;
  logdb_test::ECutMode m_eMode;
  bool m_bDirectoryRule;
  std::string m_key;
  std::mt19937& m_rng;
  Figures& m_fig;
  std::string m_storeDir;
  std::vector<StoredRow> m_rows;  // what the store holds, as last checked
  long long m_nNextTime = 1000;
};

TEST(reliability, power_loss) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs) << "the test VFS cannot be registered";
  const long long nCuts = logdb_test::EnvNumber("LOGDB_POWER_CUTS", 8);
  const uint32_t nSeed = static_cast<uint32_t>(logdb_test::EnvNumber("LOGDB_POWER_SEED", 20261223));
  std::mt19937 rng(nSeed);

#if defined(LOGDB_HAS_CODEC)
  const bool bKeyedCovered = pVfs->IsBelowCipher();
#else
  const bool bKeyedCovered = false;
#endif
  Figures total;
  for (const bool bKeyed : {false, true}) {
    for (const logdb_test::ECutMode eMode :
         {logdb_test::CUT_DROP_UNSYNCED, logdb_test::CUT_TORN_UNSYNCED, logdb_test::CUT_GARBAGE_UNSYNCED}) {
      for (const bool bDirectoryRule : {false, true}) {
        const char* szRule = bDirectoryRule ? ", directory rule" : "";
        if (bKeyed && !bKeyedCovered) {
          std::printf("power loss, %s%s, keyed: not covered (no cipher above the test VFS in this build)\n",
                      logdb_test::CutModeName(eMode), szRule);
          continue;
        }
        logdb_test::ScopedEnv key("LOGDB_KEY", bKeyed ? kKey : nullptr);
        pVfs->SetDirectoryRule(bDirectoryRule);
        Figures fig;
        PowerLossSeries series(pVfs, eMode, bDirectoryRule, bKeyed ? kKey : "", &rng, &fig);
        series.RunCuts(nCuts);
        pVfs->SetDirectoryRule(false);
        std::printf("power loss, %s%s, %s: %lld cuts (%lld runs uncut), %lld committed inserts, %lld lost, "
                    "%lld reported failed but kept, sectors kept/dropped/garbage %lld/%lld/%lld, files "
                    "vanished/back %lld/%lld, %lld broken stores\n",
                    logdb_test::CutModeName(eMode), szRule, bKeyed ? "keyed" : "plain", fig.nCuts, fig.nUncut,
                    fig.nCommitted, fig.nLost, fig.nReportedButKept, fig.nSectorsKept, fig.nSectorsDropped,
                    fig.nSectorsGarbage, fig.nFilesVanished, fig.nFilesBack, fig.nBroken);
        total.nCuts += fig.nCuts;
        total.nCommitted += fig.nCommitted;
        total.nLost += fig.nLost;
        total.nBroken += fig.nBroken;
      }
    }
  }
  std::printf("power loss total: %lld cuts, %lld committed inserts, %lld lost, %lld broken stores (seed %u)\n",
              total.nCuts, total.nCommitted, total.nLost, total.nBroken, nSeed);
  EXPECT_EQ(0, total.nLost);
  EXPECT_EQ(0, total.nBroken);
}

}  // namespace
