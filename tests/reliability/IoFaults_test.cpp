// I/O faults at a sweep of points while the library opens, writes, prunes, lists and counts through
// the public interface. Each faulted call gives its documented result:
//   - an insert is written, or dropped with one print-log line (line 124); a busy lock is waited
//     out or retried, and the entry is written;
//   - a prune gives 0 with every row up to its time gone, or -2 with one line (156) and no row gone;
//   - a listing gives 0 and an in-order prefix of the rows; a count gives 0 and the right number or
//     leaves its output untouched; neither logs;
//   - an open gives -1, or 0 with at most one line (74) when the tables were not made ready.
// Nothing crashes or hangs, the store passes the integrity check, and once the fault is gone the same
// handler writes and reads again (an open is simply called again) and a reopen finds the same rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogDB.h"
#include "tests/reliability/CTestVfs.h"
#include "tests/testing/StoreCheck.h"
#include "tests/testing/TestSupport.h"

namespace {

using logdb_test::CTestVfs;
using logdb_test::EFaultKind;
using logdb_test::EFaultOp;
using logdb_test::StoredRow;

enum EPhase {
  PHASE_OPEN_NEW,
  PHASE_OPEN_EXISTING,
  PHASE_WRITE,
  PHASE_PRUNE,
  PHASE_LIST,
  PHASE_COUNT,
  PHASE_CLOSE,  // after a prune: the checkpoint that writes the WAL back and shrinks the file
  PHASE_NUM
};

const char* PhaseName(int nPhase) {
  static const char* const kNames[PHASE_NUM] = {"opening a new store", "opening a store", "writing", "pruning",
                                                "listing",             "counting",        "closing"};
  return kNames[nPhase];
}

struct FaultType {
  EFaultOp eOp;
  EFaultKind eKind;
};
const FaultType kFaultTypes[] = {
    {logdb_test::FAULT_OP_READ, logdb_test::FAULT_IOERR},      {logdb_test::FAULT_OP_WRITE, logdb_test::FAULT_IOERR},
    {logdb_test::FAULT_OP_WRITE, logdb_test::FAULT_FULL},      {logdb_test::FAULT_OP_WRITE, logdb_test::FAULT_SHORT_WRITE},
    {logdb_test::FAULT_OP_SYNC, logdb_test::FAULT_IOERR},      {logdb_test::FAULT_OP_TRUNCATE, logdb_test::FAULT_IOERR},
    {logdb_test::FAULT_OP_LOCK, logdb_test::FAULT_IOERR},      {logdb_test::FAULT_OP_LOCK, logdb_test::FAULT_BUSY},
};

const int kBaseRows = 20;        // the store every case but a new one starts from: times 101..120
const int64_t kPruneTime = 110;  // a prune removes the first ten
const int kWrites = 3;           // entries written under the fault: times 1001..1003
const int64_t kAfterTime = 5000; // the entry written once the fault is gone
const int kMaxPointsPerSweep = 40;
const std::chrono::seconds kDeadline(30);

std::string FaultName(const FaultType& f, bool bPersistent) {
  return std::string(logdb_test::FaultKindName(f.eKind)) + " on " + logdb_test::FaultOpName(f.eOp) +
         (bPersistent ? ", from then on" : ", once");
}

class IoFaultRunner {
 public:
  explicit IoFaultRunner(CTestVfs* pVfs) : m_pVfs(pVfs) {}

  // The store every case copies: kBaseRows entries, closed cleanly.
  void MakeTemplate() {
    m_template.reset(new logdb_test::TempDir);
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    ASSERT_EQ(0, pHandler->OpenLogDB((m_template->path() + "/").c_str(), nullptr, 0));
    for (int i = 1; i <= kBaseRows; ++i) ASSERT_EQ(0, pHandler->AddClientLog(&Entry(100 + i)));
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
  }

  // One case: the phase with the fault armed at nNth (0: none). Returns the faults injected and the
  // calls of the fault's operation the phase made; problems go to *pProblems.
  long long Run(int nPhase, const FaultType& f, bool bPersistent, long long nNth, long long* pOps,
                std::vector<std::string>* pProblems, bool* pDictionaryEmpty) {
    CaseState c(nPhase, pProblems);
    Prepare(c);
    m_pVfs->ResetCounts();
    if (nNth > 0) m_pVfs->ArmFault(f.eOp, f.eKind, nNth, bPersistent);
    RunPhase(c);
    const long long nInjected = m_pVfs->FaultsInjected();
    *pOps = m_pVfs->OpCount(f.eOp);
    m_pVfs->ClearFault();
    if (nPhase == PHASE_CLOSE) ReopenAfterClose(c);
    CheckWorksAgain(c, f, pDictionaryEmpty);
    CheckReopen(c);
    return nInjected;
  }

 private:
  // What one case works on: a store of its own, the print log it captures, the handler and the
  // component open on the store, and what the store should hold, by time (a listing in id order
  // gives them in this order).
  struct CaseState {
    CaseState(int nPhaseOfCase, std::vector<std::string>* pProblemsOfCase)
        : nPhase(nPhaseOfCase), pProblems(pProblemsOfCase), storeDir(dir.path() + "/"), path(storeDir + "LogDB.db") {}
    bool OpenPhase() const { return nPhase == PHASE_OPEN_NEW || nPhase == PHASE_OPEN_EXISTING; }
    void Problem(const std::string& problem) const { pProblems->push_back(problem); }

    const int nPhase;
    std::vector<std::string>* const pProblems;
    logdb_test::TempDir dir;
    const std::string storeDir;
    const std::string path;
    logdb_test::LogCapture log;
    Movrel::ILogDBHandler* pHandler = nullptr;
    Movrel::IClientLogSearchComponent* pLog = nullptr;
    std::vector<int64_t> expected;
  };

  static const Movrel::LogCodeMap& AllCodes() {
    static const Movrel::LogCodeMap codes = {{0, 1}};
    return codes;
  }

  static void MakeComponent(CaseState& c) {
    c.pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    c.pLog = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(c.pHandler);
    c.pLog->SetLogDBHandler(c.pHandler);
  }

  static void DestroyComponent() {
    Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
  }

  // The store the phase starts from: the template's copy, except for a new store, opened fault-free
  // unless the phase is the open. A close comes after a prune.
  void Prepare(CaseState& c) const {
    if (c.nPhase != PHASE_OPEN_NEW) {
      std::filesystem::copy_file(std::filesystem::u8path(m_template->path() + "/LogDB.db"), std::filesystem::u8path(c.path));
      for (int i = 1; i <= kBaseRows; ++i) c.expected.push_back(100 + i);
    }
    MakeComponent(c);
    if (!c.OpenPhase() && c.pLog->OpenLogDB(c.storeDir.c_str(), nullptr) != 0) c.Problem("fault-free open failed");
    if (c.nPhase == PHASE_CLOSE) {
      // Rows that fill pages of their own go, so the checkpoint at the close shrinks the file.
      if (c.pLog->DeleteClientLog(kPruneTime) != 0) c.Problem("fault-free prune failed");
      c.expected.erase(c.expected.begin(), c.expected.begin() + (kPruneTime - 100));
    }
  }

  // The phase's calls, under the armed fault, and their results.
  static void RunPhase(CaseState& c) {
    switch (c.nPhase) {
      case PHASE_OPEN_NEW:
      case PHASE_OPEN_EXISTING:
        FaultedOpen(c);
        break;
      case PHASE_WRITE:
        FaultedWrites(c);
        break;
      case PHASE_PRUNE:
        FaultedPrune(c);
        break;
      case PHASE_LIST:
        FaultedListing(c);
        break;
      case PHASE_COUNT:
        FaultedCount(c);
        break;
      case PHASE_CLOSE:
        DestroyComponent();
        if (!c.log.lines().empty()) c.Problem("closing logged");
        break;
      default:
        break;
    }
  }

  // -1, or 0 with at most one line (74).
  static void FaultedOpen(CaseState& c) {
    const int rc = c.pLog->OpenLogDB(c.storeDir.c_str(), nullptr);
    if (rc != 0 && rc != -1) c.Problem("open gave " + std::to_string(rc));
    const auto lines = c.log.lines();
    if (lines.size() > 1) c.Problem(std::to_string(lines.size()) + " print-log lines for one open");
    for (const auto& line : lines) {
      if (line.line != 74) c.Problem("open logged line " + std::to_string(line.line));
    }
    if (rc == -1 && !lines.empty()) c.Problem("a failed open also logged");
  }

  // Each entry taken, and written or reported in time; CheckFaultedWrites counts which.
  static void FaultedWrites(CaseState& c) {
    for (int i = 1; i <= kWrites; ++i) {
      if (c.pLog->AddClientLog(&Entry(1000 + i)) != 0) c.Problem("AddClientLog refused an entry");
    }
    if (!WaitFor([&] { return CountNew(c.path) + static_cast<long long>(c.log.size()) >= kWrites; })) {
      c.Problem("the worker neither wrote nor reported the entries in time");
    }
  }

  // 0 with every row up to its time gone and no line, or -2 with one line (156).
  static void FaultedPrune(CaseState& c) {
    const int rc = c.pLog->DeleteClientLog(kPruneTime);
    const auto lines = c.log.lines();
    if (rc == 0) {
      if (!lines.empty()) c.Problem("a prune that gave 0 logged");
      c.expected.erase(c.expected.begin(), c.expected.begin() + (kPruneTime - 100));
    } else if (rc == -2) {
      if (lines.size() != 1 || lines[0].line != 156) {
        c.Problem("a prune that gave -2 logged " + std::to_string(lines.size()) + " lines");
      }
    } else {
      c.Problem("prune gave " + std::to_string(rc));
    }
  }

  // 0 and an in-order prefix of the rows, and no line.
  static void FaultedListing(CaseState& c) {
    Movrel::ClientLogResultMap rows;
    const int rc = c.pLog->QueryClientLog(1, INT64_MAX, nullptr, &AllCodes(), 0, 0, &rows);
    if (rc != 0) c.Problem("listing gave " + std::to_string(rc));
    size_t i = 0;
    for (auto& e : rows) {
      if (e.first != static_cast<int>(i) || i >= c.expected.size() || e.second->nOperTime != c.expected[i] ||
          e.second->nID != static_cast<int>(i) + 1) {
        c.Problem("listing row " + std::to_string(i) + " is not the stored one");
      }
      delete e.second;
      ++i;
    }
    if (!c.log.lines().empty()) c.Problem("a listing logged");
  }

  // 0 and the right number, or the output untouched; no line.
  static void FaultedCount(CaseState& c) {
    int nCount = -7;
    const int rc = c.pLog->GetClientLogCount(1, INT64_MAX, nullptr, &AllCodes(), &nCount);
    if (rc != 0) c.Problem("count gave " + std::to_string(rc));
    if (nCount != kBaseRows && nCount != -7) c.Problem("count gave " + std::to_string(nCount) + " rows");
    if (!c.log.lines().empty()) c.Problem("a count logged");
  }

  // Closing has no result to check: the next open finds the store as it was.
  static void ReopenAfterClose(CaseState& c) {
    MakeComponent(c);
    if (c.pLog->OpenLogDB(c.storeDir.c_str(), nullptr) != 0) c.Problem("opening after a faulted close failed");
    CheckListing(c.pLog, c.expected, "after a faulted close", c.pProblems);
  }

  // Each entry written under the fault is written or reported with one line (124); a busy store is
  // retried until written. Those written join what the store should hold.
  static void CheckFaultedWrites(CaseState& c, const FaultType& f) {
    long long nReported = 0;
    for (const auto& line : c.log.lines()) nReported += line.line == 124 ? 1 : 0;
    const long long nWritten = CountNew(c.path);
    if (f.eKind == logdb_test::FAULT_BUSY) {
      if (!WaitFor([&] { return CountNew(c.path) == kWrites; })) {
        c.Problem("a busy store lost entries: " + std::to_string(CountNew(c.path)) + " of " + std::to_string(kWrites));
      }
      if (nReported > kWrites) c.Problem("more lines than entries");
    } else if (nWritten + nReported != kWrites || static_cast<long long>(c.log.size()) != nReported) {
      c.Problem(std::to_string(nWritten) + " entries written and " + std::to_string(c.log.size()) + " lines for " +
                std::to_string(kWrites) + " entries");
    }
    for (int64_t nTime : TimesNew(c.path)) c.expected.push_back(nTime);
  }

  // Once the fault is gone, the same handler opens, writes and reads again, and the store passes the
  // integrity check. Closes the component.
  static void CheckWorksAgain(CaseState& c, const FaultType& f, bool* pDictionaryEmpty) {
    if (c.OpenPhase() && c.pLog->OpenLogDB(c.storeDir.c_str(), nullptr) != 0) {
      c.Problem("opening again after the fault failed");
    }
    if (c.nPhase == PHASE_WRITE) CheckFaultedWrites(c, f);
    const size_t nLinesBefore = c.log.size();
    c.pLog->AddClientLog(&Entry(kAfterTime));
    c.expected.push_back(kAfterTime);
    int nAfter = 0;
    if (!WaitFor([&] {
          nAfter = 0;
          c.pLog->GetClientLogCount(kAfterTime, kAfterTime, nullptr, &AllCodes(), &nAfter);
          return nAfter == 1;
        })) {
      c.Problem("writing or reading did not work again once the fault was gone");
    }
    if (c.log.size() != nLinesBefore) {
      c.Problem("the entry after the fault was reported failed: " + c.log.lines().back().message);
    }
    CheckListing(c.pLog, c.expected, "after the fault", c.pProblems);
    {
      CTestVfs::CExempt exempt;
      logdb_test::CheckConnection db(c.path, "");
      const std::string integrity = db.ok() ? db.IntegrityCheck() : "no connection";
      if (integrity != "ok") c.Problem("integrity check: " + integrity);
      *pDictionaryEmpty = DictionaryEmpty(db);
    }
    DestroyComponent();
  }

  // A reopen finds the same store. A statement whose commit failed at its sync may still have
  // reached the WAL whole; the recovery then keeps it: a failed prune may be found done.
  static void CheckReopen(CaseState& c) {
    MakeComponent(c);
    if (c.pLog->OpenLogDB(c.storeDir.c_str(), nullptr) != 0) c.Problem("reopening failed");
    std::vector<int64_t> reopened = ListTimes(c.pLog);
    if (reopened != c.expected) {
      std::vector<int64_t> pruned(c.expected);
      if (c.nPhase == PHASE_PRUNE && pruned.size() > kBaseRows - kPruneTime + 100) {
        pruned.erase(pruned.begin(), pruned.begin() + (kPruneTime - 100));
      }
      if (c.nPhase != PHASE_PRUNE || reopened != pruned) {
        c.Problem("after a reopen the store holds " + std::to_string(reopened.size()) + " entries, " +
                  std::to_string(c.expected.size()) + " expected");
      }
    }
    DestroyComponent();
    logdb_test::CheckConnection db(c.path, "");
    const std::string integrity = db.ok() ? db.IntegrityCheck() : "no connection";
    if (integrity != "ok") c.Problem("integrity check after the reopen: " + integrity);
  }
  static Movrel::ClientLogInfo& Entry(int64_t nTime) {
    static thread_local Movrel::ClientLogInfo e;
    e = Movrel::ClientLogInfo();
    e.nOperTime = nTime;
    e.nDecrInfo = 1;
    std::snprintf(e.szUserName, sizeof(e.szUserName), "faults");
    // Long enough that ten entries fill a page.
    std::snprintf(e.szNote, sizeof(e.szNote), "entry %lld %s", static_cast<long long>(nTime), std::string(240, 'n').c_str());
    return e;
  }

  template <typename Pred>
  static bool WaitFor(Pred pred) {
    const auto tEnd = std::chrono::steady_clock::now() + kDeadline;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > tEnd) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The entries written under the fault that the store holds, read past the fault.
  static std::vector<int64_t> TimesNew(const std::string& path) {
    CTestVfs::CExempt exempt;
    logdb_test::CheckConnection db(path, "");
    std::vector<StoredRow> rows;
    std::vector<int64_t> times;
    if (db.ok() && db.Rows(&rows)) {
      for (const StoredRow& r : rows) {
        if (r.nTime > 1000 && r.nTime <= 1000 + kWrites) times.push_back(r.nTime);
      }
    }
    return times;
  }
  static long long CountNew(const std::string& path) { return static_cast<long long>(TimesNew(path).size()); }

  static std::vector<int64_t> ListTimes(Movrel::IClientLogSearchComponent* pLog) {
    const Movrel::LogCodeMap codes = {{0, 1}};
    Movrel::ClientLogResultMap rows;
    pLog->QueryClientLog(1, INT64_MAX, nullptr, &codes, 0, 0, &rows);
    std::vector<int64_t> times;
    for (auto& e : rows) {
      times.push_back(e.second->nOperTime);
      delete e.second;
    }
    return times;
  }

  static void CheckListing(Movrel::IClientLogSearchComponent* pLog, const std::vector<int64_t>& expected,
                           const char* szWhen, std::vector<std::string>* pProblems) {
    const std::vector<int64_t> times = ListTimes(pLog);
    if (times != expected) {
      pProblems->push_back(std::string("listing ") + szWhen + ": " + std::to_string(times.size()) + " entries, " +
                           std::to_string(expected.size()) + " expected");
    }
  }

  // True when a dictionary table exists without its rows.
  static bool DictionaryEmpty(const logdb_test::CheckConnection& db) {
    if (!db.ok()) return false;
    for (const char* szTable : {"logtype", "decrinfo", "devtype"}) {
      sqlite3_stmt* pStmt = nullptr;
      const std::string sql = std::string("SELECT count(*) FROM ") + szTable;
      if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &pStmt, nullptr) == SQLITE_OK &&
          sqlite3_step(pStmt) == SQLITE_ROW && sqlite3_column_int(pStmt, 0) == 0) {
        sqlite3_finalize(pStmt);
        return true;
      }
      sqlite3_finalize(pStmt);
    }
    return false;
  }

  CTestVfs* m_pVfs;
  std::unique_ptr<logdb_test::TempDir> m_template;
};

struct Tally {
  long long nCases = 0;
  long long nInjected = 0;
  long long nMisbehaved = 0;
};

TEST(reliability, io_faults) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs) << "the test VFS cannot be registered";
  logdb_test::ScopedEnv noKey("LOGDB_KEY", nullptr);
  IoFaultRunner runner(pVfs);
  runner.MakeTemplate();
  if (HasFatalFailure()) return;

  // LOGDB_IO_FAULTS_ONLY: run only the sweeps whose name ("writing, I/O error on sync, once") holds it.
  const char* szOnly = std::getenv("LOGDB_IO_FAULTS_ONLY");
  const std::string only = szOnly ? szOnly : "";
  std::map<std::string, Tally> tallies;
  long long nReported = 0, nDictionaryEmpty = 0;
  for (int nPhase = 0; nPhase < PHASE_NUM; ++nPhase) {
    for (const FaultType& f : kFaultTypes) {
      // How many calls of the operation the phase makes without a fault: the points swept.
      long long nOps = 0;
      bool bDictEmpty = false;
      std::vector<std::string> dry;
      runner.Run(nPhase, f, false, 0, &nOps, &dry, &bDictEmpty);
      for (const std::string& problem : dry) ADD_FAILURE() << PhaseName(nPhase) << " without a fault: " << problem;
      std::vector<long long> points;
      for (long long i = 1; i <= nOps; ++i) {
        if (nOps <= kMaxPointsPerSweep || (i - 1) % ((nOps + kMaxPointsPerSweep - 1) / kMaxPointsPerSweep) == 0 ||
            i == nOps) {
          points.push_back(i);
        }
      }
      for (const bool bPersistent : {false, true}) {
        // A lock that stays busy is waited on for the busy timeout at every call: swept once only.
        if (bPersistent && f.eKind == logdb_test::FAULT_BUSY) continue;
        Tally& t = tallies[FaultName(f, bPersistent)];
        const std::string caseName = std::string(PhaseName(nPhase)) + ", " + FaultName(f, bPersistent);
        if (!only.empty() && caseName.find(only) == std::string::npos) continue;
        for (long long nNth : points) {
          std::vector<std::string> problems;
          long long nOpsAtFault = 0;
          const long long nInjected = runner.Run(nPhase, f, bPersistent, nNth, &nOpsAtFault, &problems, &bDictEmpty);
          ++t.nCases;
          if (nInjected > 0) t.nInjected += nInjected;
          if (bDictEmpty) ++nDictionaryEmpty;
          if (!problems.empty()) {
            ++t.nMisbehaved;
            for (const std::string& problem : problems) {
              if (++nReported <= 40) {
                ADD_FAILURE() << PhaseName(nPhase) << ", " << FaultName(f, bPersistent) << " at call " << nNth
                              << " of " << nOps << ": " << problem;
              }
            }
          }
        }
      }
    }
  }
  long long nTotalInjected = 0, nTotalMisbehaved = 0, nTotalCases = 0;
  for (const auto& entry : tallies) {
    std::printf("io faults, %s: %lld cases, %lld faults injected, %lld misbehaved\n", entry.first.c_str(),
                entry.second.nCases, entry.second.nInjected, entry.second.nMisbehaved);
    nTotalCases += entry.second.nCases;
    nTotalInjected += entry.second.nInjected;
    nTotalMisbehaved += entry.second.nMisbehaved;
  }
  std::printf("io faults total: %lld cases, %lld faults injected, %lld misbehaved; %lld stores left with an "
              "empty dictionary\n",
              nTotalCases, nTotalInjected, nTotalMisbehaved, nDictionaryEmpty);
  EXPECT_EQ(0, nTotalMisbehaved);
}

// A lock that stays busy (another process holding the store): the worker keeps the entry, reports
// it once, and writes it when the lock comes free; the entries behind it wait and are written too.
TEST(reliability, io_faults_busy_lock) {
  CTestVfs* pVfs = CTestVfs::Install();
  ASSERT_NE(nullptr, pVfs);
  logdb_test::ScopedEnv noKey("LOGDB_KEY", nullptr);
  logdb_test::TempDir dir;
  const std::string storeDir = dir.path() + "/";
  logdb_test::LogCapture log;
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  ASSERT_EQ(0, pHandler->OpenLogDB(storeDir.c_str(), nullptr, 0));
  const Movrel::LogCodeMap codes = {{0, 1}};

  pVfs->ArmFault(logdb_test::FAULT_OP_LOCK, logdb_test::FAULT_BUSY, 1, true);
  for (int i = 1; i <= 2; ++i) {
    Movrel::ClientLogInfo e;
    e.nOperTime = i;
    e.nDecrInfo = 1;
    ASSERT_EQ(0, pHandler->AddClientLog(&e));
  }
  // The first entry meets the busy lock, gives up at once and is reported.
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log.size() == 0 && std::chrono::steady_clock::now() < tEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(1u, log.size()) << "the busy insert was not reported";
  EXPECT_EQ(124, log.lines()[0].line);
  EXPECT_GT(pVfs->FaultsInjected(), 0);
  pVfs->ClearFault();

  int nCount = 0;
  while (nCount != 2 && std::chrono::steady_clock::now() < tEnd) {
    pHandler->GetClientLogCount(1, 2, nullptr, &codes, &nCount);
    if (nCount != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(2, nCount) << "the kept entry or the one behind it was not written";
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
  EXPECT_EQ(1u, log.size()) << "one line for the busy entry, none for the rest";

  logdb_test::CheckConnection db(storeDir + "LogDB.db", "");
  ASSERT_TRUE(db.ok());
  EXPECT_EQ("ok", db.IntegrityCheck());
  std::vector<StoredRow> rows;
  ASSERT_TRUE(db.Rows(&rows));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(1, rows[0].nID);
  EXPECT_EQ(1, rows[0].nTime);
  EXPECT_EQ(2, rows[1].nID);
  EXPECT_EQ(2, rows[1].nTime);
}

}  // namespace
