// The handler through the host's interface: opening the store, writing, pruning, listing, counting.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <thread>

#include "tests/testing/HandlerFixture.h"

namespace {

using logdb_test::Entry;
using logdb_test::EveryCode;
using logdb_test::HostTest;
using logdb_test::LogCapture;
using logdb_test::ScopedCwd;
using logdb_test::ScopedEnv;
using logdb_test::StoreReader;
using logdb_test::TempDir;
using Movrel::CLogHandlerInstance;

// True for a file and for a directory alike, and a stat that fails for whatever reason counts as
// absent. The tests use it on both kinds of path.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits until the store counts n entries in [1, LLONG_MAX] (the worker writes asynchronously).
bool WaitForCount(Movrel::IClientLogSearchComponent* pComponent, int n) {
  const Movrel::LogCodeMap codes = EveryCode();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // No expected count is -1, so a count call that fails and leaves nCount alone cannot end the
  // wait early. That is why the call's result can be ignored in the loop.
  int nCount = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    pComponent->GetClientLogCount(1, LLONG_MAX, nullptr, &codes, &nCount);
    if (nCount == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Owns the records a listing allocates: the map holds raw pointers that the caller must delete.
// The destructor does it even when a fatal assertion leaves the test early. Do not copy a filled
// Listed, or both copies would delete the same records.
struct Listed {
  Movrel::ClientLogResultMap map;
  ~Listed() {
    for (auto& e : map) delete e.second;
  }
};

TEST_F(HostTest, DefaultDirectoryIsLogUnderTheCurrentDirectory) {
  // The default directory is resolved against the current directory, so the change must come
  // before the open.
  ScopedCwd cwd(m_dir.path());
  ASSERT_TRUE(cwd.ok());
  ASSERT_EQ(0, m_pComponent->OpenLogDB(nullptr, nullptr));
  const Movrel::ClientLogInfo e = Entry(100, 1);
  ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  // The worker writes asynchronously. The shutdown drains its queue, so the reader below sees the
  // entry without polling.
  Shutdown();
  StoreReader store(m_dir.path() + "/log/LogDB.db");
  EXPECT_EQ(1, store.Int("SELECT count(*) FROM ClientLog"));
  // The open itself fills this table: the test adds one entry, yet 18 rows are expected.
  EXPECT_EQ(18, store.Int("SELECT count(*) FROM decrinfo"));
  EXPECT_EQ(0, store.Int("SELECT count(*) FROM DevLog"));
}

TEST(Handler, DirectoryAndNameFormThePathVerbatim) {
  TempDir tmp;
  std::ofstream(tmp.file("plainfile")) << "x";
  ScopedCwd cwd(tmp.path());
  const std::string longName(70, 'n');
  struct Case {
    const char* szName;
    std::string dir;
    const char* szDbName;
    std::string file;        // expected store file
    std::string notCreated;  // a path that must not appear
  };
  // The path is plain concatenation of directory, name and ".db". Without a trailing separator,
  // "data" and "ops" give the file "dataops.db" and no directory "data". A null name gives
  // "LogDB", and a 70-character name keeps its first 63. An empty notCreated skips the second
  // check.
  const Case cases[] = {
      {"no trailing separator", tmp.file("data"), "ops", tmp.file("dataops.db"), tmp.file("data")},
      {"nested, parent first", tmp.file("a/b/"), nullptr, tmp.file("a/b/LogDB.db"), ""},
      {"existing directory", tmp.path() + "/", "existing", tmp.file("existing.db"), ""},
      {"empty text: the current directory", "", "here", tmp.file("here.db"), ""},
      {"name cut to 63 characters", tmp.path() + "/", longName.c_str(),
       tmp.file(std::string(63, 'n') + ".db"), tmp.file(std::string(70, 'n') + ".db")},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh handler, since one that has opened a store keeps it and ignores
    // later paths.
    Movrel::ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
    EXPECT_EQ(0, pHandler->OpenLogDB(c.dir.c_str(), c.szDbName, 0)) << c.szName;
    CLogHandlerInstance::UninitLogDBHandler();
    EXPECT_TRUE(Exists(c.file)) << c.szName << ": " << c.file;
    if (!c.notCreated.empty()) {
      EXPECT_FALSE(Exists(c.notCreated)) << c.szName;
    }
  }
}

TEST_F(HostTest, DirectoryThatCannotBeCreatedFailsEveryTime) {
  // A regular file as a parent component stops directory creation for every user, root included,
  // which permission bits would not.
  std::ofstream(m_dir.file("blocker")) << "a regular file in the way";
  const std::string dir = m_dir.file("blocker") + "/log/";
  EXPECT_EQ(-1, m_pComponent->OpenLogDB(dir.c_str(), nullptr));
  // The second call shows that a failed open is not remembered as an open store, which would make
  // it return 0.
  EXPECT_EQ(-1, m_pComponent->OpenLogDB(dir.c_str(), nullptr));
  const Movrel::ClientLogInfo e = Entry(100, 1);
  EXPECT_EQ(-1, m_pComponent->AddClientLog(&e)) << "no store, nothing queued";
  // The handler stays as it was: a good directory opens afterwards.
  EXPECT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  EXPECT_EQ(0, m_pComponent->AddClientLog(&e));
}

TEST_F(HostTest, UnreadableCurrentDirectoryFailsTheDefaultOpen) {
#if defined(_WIN32)
  GTEST_SKIP() << "removes the current directory, which Windows refuses";
#else
  const std::string gone = m_dir.file("gone");
  ASSERT_EQ(0, mkdir(gone.c_str(), 0755));
  // The machine may have a /log of its own, so only a change from this state counts as a failure.
  const bool bRootLogBefore = Exists("/log");
  {
    ScopedCwd cwd(gone);
    ASSERT_TRUE(cwd.ok());
    // Removing the directory while the process stands in it leaves no path for the current
    // directory, so the default "log" has nothing to be placed under.
    ASSERT_EQ(0, rmdir(gone.c_str()));
    EXPECT_EQ(-1, m_pComponent->OpenLogDB(nullptr, nullptr));
  }
  EXPECT_EQ(bRootLogBefore, Exists("/log")) << "nothing is created at the root";
#endif
}

TEST_F(HostTest, FirstSuccessfulOpenKeepsItsStore) {
  ASSERT_EQ(0, m_pComponent->OpenLogDB(m_dir.file("first/").c_str(), nullptr));
  // A later open reports success although it ignores both arguments. The entry added below must
  // land in the first store.
  EXPECT_EQ(0, m_pComponent->OpenLogDB(m_dir.file("second/").c_str(), "other"));
  EXPECT_FALSE(Exists(m_dir.file("second"))) << "a later open looks at nothing";
  const Movrel::ClientLogInfo e = Entry(100, 1);
  ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  Shutdown();
  EXPECT_EQ(1, StoreReader(m_dir.file("first/LogDB.db")).Int("SELECT count(*) FROM ClientLog"));
}

TEST_F(HostTest, TablesNotReadyLeaveTheStoreToBeOpenedAgain) {
#if defined(_WIN32)
  GTEST_SKIP() << "unlinks the store while the library holds it open, which Windows refuses";
#endif
  LogCapture log;
  const std::string path = DbPath();
  std::ofstream(path) << std::string(4096, 'j');  // not a database
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr)) << "the file opened; its tables did not";
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(74, log.lines()[0].line);

  // Accepted, but its insert fails on the unusable file.
  const Movrel::ClientLogInfo lost = Entry(100, 1, "lost");
  EXPECT_EQ(0, m_pComponent->AddClientLog(&lost));
  // Its line comes before the file goes: a store removed under a failed insert is opened anew by
  // the worker, which would then write the entry.
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log.size() < 2 && std::chrono::steady_clock::now() < tEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  ASSERT_EQ(0, unlink(path.c_str()));
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  // The reopen let the worker finish the entry queued on the old connection first.
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(124, log.lines()[1].line);

  const Movrel::ClientLogInfo kept = Entry(200, 1, "kept");
  ASSERT_EQ(0, m_pComponent->AddClientLog(&kept));
  EXPECT_EQ(0, m_pComponent->OpenLogDB(m_dir.file("elsewhere/").c_str(), nullptr)) << "open now";
  Shutdown();
  StoreReader store(path);
  EXPECT_EQ(std::vector<std::string>{"kept"}, store.Texts("SELECT szUserName FROM ClientLog"));
  EXPECT_FALSE(Exists(m_dir.file("elsewhere")));
}

TEST_F(HostTest, FailedOpenLeavesNoStore) {
  ASSERT_TRUE(logdb_test::MakeDir(m_dir.file("taken.db")));  // the store's name is a directory
  EXPECT_EQ(-1, m_pComponent->OpenLogDB(DirArg().c_str(), "taken"));
  const Movrel::ClientLogInfo e = Entry(100, 1);
  EXPECT_EQ(-1, m_pComponent->AddClientLog(&e));
  EXPECT_EQ(-1, m_pComponent->DeleteClientLog(100));
  // A value no count can yield: finding it unchanged proves that a failed call does not write its
  // output.
  int n = -7;
  const Movrel::LogCodeMap codes = EveryCode();
  EXPECT_EQ(-1, m_pComponent->GetClientLogCount(1, 100, nullptr, &codes, &n));
  EXPECT_EQ(-7, n);
}

TEST(Handler, WrongKeyFailsTheOpen) {
  LOGDB_REQUIRE_CODEC();
  TempDir tmp;
  const std::string dir = tmp.path() + "/";
  {
    ScopedEnv key("LOGDB_KEY", "right");
    // Creates the store under the first key. The uninit that follows closes it, so each open below
    // starts from the file.
    ASSERT_EQ(0, CLogHandlerInstance::InitLogDBHandler()->OpenLogDB(dir.c_str(), nullptr, 0));
    CLogHandlerInstance::UninitLogDBHandler();
  }
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would not let the list's type be deduced.
  for (const char* szKey : {"wrong", static_cast<const char*>(nullptr)}) {
    ScopedEnv key("LOGDB_KEY", szKey);
    LogCapture log;
    Movrel::ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
    const int nResult = pHandler->OpenLogDB(dir.c_str(), nullptr, 0);
    const Movrel::ClientLogInfo e = Entry(1, 1);
    if (szKey) {
      EXPECT_EQ(-1, nResult) << "wrong key";
      EXPECT_EQ(-1, pHandler->AddClientLog(&e));
      EXPECT_EQ(0u, log.size());
    } else {
      // Without a key the file opens as plain SQLite, and its tables cannot be read.
      EXPECT_EQ(0, nResult);
      ASSERT_EQ(1u, log.size());
      EXPECT_EQ(74, log.lines()[0].line);
    }
    CLogHandlerInstance::UninitLogDBHandler();
  }
}

TEST(Handler, HolderGivesOneHandlerUntilUninit) {
  CLogHandlerInstance::UninitLogDBHandler();  // without a handler: nothing happens
  Movrel::ILogDBHandler* p1 = CLogHandlerInstance::InitLogDBHandler();
  EXPECT_EQ(p1, CLogHandlerInstance::InitLogDBHandler());
  TempDir tmp;
  ASSERT_EQ(0, p1->OpenLogDB((tmp.path() + "/").c_str(), nullptr, 0));
  CLogHandlerInstance::UninitLogDBHandler();
  CLogHandlerInstance::UninitLogDBHandler();
  // The new pointer is not compared with p1, because the allocator may hand out the same address
  // again. The missing store is what shows that the handler is new.
  Movrel::ILogDBHandler* p2 = CLogHandlerInstance::InitLogDBHandler();
  const Movrel::ClientLogInfo e = Entry(1, 1);
  EXPECT_EQ(-1, p2->AddClientLog(&e)) << "a fresh handler has no store";
  EXPECT_EQ(0, p2->Reserved(0));
  EXPECT_EQ(0, p2->Reserved(12345));
  CLogHandlerInstance::UninitLogDBHandler();
  // The holder objects themselves hold nothing.
  CLogHandlerInstance a, b;
  EXPECT_EQ(&a, &(a = b));
}

TEST_F(HostTest, HandlerChecksItsArguments) {
  ASSERT_EQ(0, m_pHandler->OpenLogDB(DirArg().c_str(), nullptr, 0));
  const Movrel::LogCodeMap codes = EveryCode();
  Listed res;
  // An entry the host already has in its map. The store is empty, so accepted and refused queries
  // alike must leave the map with this one record, neither cleared nor replaced. Listed deletes it
  // at the end.
  Movrel::ClientLogInfo* pMine = new Movrel::ClientLogInfo;
  res.map[0] = pMine;
  struct Case {
    const char* szName;
    long long nStart, nEnd;
    int nExpected;
  };
  // Both bounds must be at least 1 and the end not before the start; equal bounds are a valid
  // range of one time value.
  const Case cases[] = {
      {"start 0", 0, 10, -1},   {"end 0", 5, 0, -1},         {"negative start", -5, 10, -1},
      {"end before start", 10, 9, -1}, {"equal bounds", 10, 10, 0}, {"widest", 1, LLONG_MAX, 0},
  };
  for (const Case& c : cases) {
    int n = -7;
    EXPECT_EQ(c.nExpected, m_pHandler->QueryClientLog(c.nStart, c.nEnd, nullptr, &codes, 0, 0, &res.map)) << c.szName;
    EXPECT_EQ(c.nExpected, m_pHandler->GetClientLogCount(c.nStart, c.nEnd, nullptr, &codes, &n)) << c.szName;
    // An accepted call writes 0 for the empty store, while a refused one leaves the -7.
    EXPECT_EQ(c.nExpected == 0 ? 0 : -7, n) << c.szName;
    ASSERT_EQ(1u, res.map.size()) << c.szName;
    EXPECT_EQ(pMine, res.map.at(0));
  }
  EXPECT_EQ(-1, m_pHandler->AddClientLog(nullptr));
  EXPECT_EQ(-1, m_pHandler->DeleteClientLog(0));
  EXPECT_EQ(-1, m_pHandler->DeleteClientLog(-5));
  // A valid time with nothing to remove is a success, not an error.
  EXPECT_EQ(0, m_pHandler->DeleteClientLog(1));
}

TEST_F(HostTest, EntriesAreCopiedAtTheCallAndWrittenInOrder) {
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  Movrel::ClientLogInfo e = Entry(1, 3);
  std::memset(e.szUserName, 'u', sizeof(e.szUserName));  // full width, no terminator
  // The host's id is not stored: the checks below find this entry under nID 1, the first the store
  // assigns.
  e.nID = 500;
  ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  for (int i = 2; i <= 300; ++i) {
    e = Entry(i, 3, ("user" + std::to_string(i)).c_str());
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
    std::strcpy(e.szUserName, "changed after the call");
    e.nOperTime = -1;
  }
  Shutdown();
  StoreReader store(DbPath());
  EXPECT_EQ(300, store.Int("SELECT count(*) FROM ClientLog"));
  // The unterminated name comes back as 63 characters, so reading it stops within the field and
  // does not run on into the members behind it.
  EXPECT_EQ(std::string(63, 'u'), store.Texts("SELECT szUserName FROM ClientLog WHERE nID = 1").at(0));
  // Times run from 1 to 300 in call order, so id and time agree in each row only if nothing was
  // reordered or skipped.
  EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog WHERE nID <> nOperTime")) << "ids follow the call order";
  EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog WHERE szUserName = 'changed after the call'"));
  EXPECT_EQ("user300", store.Texts("SELECT szUserName FROM ClientLog WHERE nID = 300").at(0));
}

TEST_F(HostTest, ListCountAndPruneThroughTheComponent) {
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  for (int i = 1; i <= 10; ++i) {
    // Times are 100 to 1000. Odd entries have code 1 and even ones code 2, so five match the
    // logins filter; only entry 7 is by "auditor".
    const Movrel::ClientLogInfo e = Entry(i * 100, i % 2 ? 1 : 2, i == 7 ? "auditor" : "operator");
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  }
  ASSERT_TRUE(WaitForCount(m_pComponent, 10));
  const Movrel::LogCodeMap logins = {{0, 1}};
  int n = -1;
  EXPECT_EQ(0, m_pComponent->GetClientLogCount(1, LLONG_MAX, nullptr, &logins, &n));
  EXPECT_EQ(5, n);
  Listed page;
  // Skips one match and takes two: of the times 100, 300, 500, 700 and 900 that leaves 300 and
  // 500. The map's keys count from 0 within the page, not from the offset.
  EXPECT_EQ(0, m_pComponent->QueryClientLog(1, LLONG_MAX, nullptr, &logins, 1, 2, &page.map));
  ASSERT_EQ(2u, page.map.size());
  EXPECT_EQ(300, page.map.at(0)->nOperTime);
  EXPECT_EQ(500, page.map.at(1)->nOperTime);
  Listed found;
  const Movrel::LogCodeMap all = EveryCode();
  // The name filter matches part of a name and ignores case, so "AUDIT" finds "auditor". The final
  // 0, 0 sets no offset and does not limit the page to nothing.
  EXPECT_EQ(0, m_pComponent->QueryClientLog(1, LLONG_MAX, "AUDIT", &all, 0, 0, &found.map));
  ASSERT_EQ(1u, found.map.size());
  EXPECT_EQ(7, found.map.at(0)->nID);

  // The bound is inclusive: 100 to 500 go, and the five entries from 600 to 1000 stay.
  EXPECT_EQ(0, m_pComponent->DeleteClientLog(500));
  EXPECT_EQ(0, m_pComponent->GetClientLogCount(1, LLONG_MAX, nullptr, &all, &n));
  EXPECT_EQ(5, n);
  EXPECT_EQ(0, m_pComponent->DeleteClientLog(1));
  EXPECT_EQ(0, m_pComponent->GetClientLogCount(1, LLONG_MAX, nullptr, &all, &n));
  EXPECT_EQ(5, n);
}

TEST_F(HostTest, KeyedStoreEndToEnd) {
  LOGDB_REQUIRE_CODEC();
  ScopedEnv key("LOGDB_KEY", "host secret");
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  const Movrel::ClientLogInfo e = Entry(100, 1, "ENCRYPTED-USER-MARK");
  ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  ASSERT_TRUE(WaitForCount(m_pComponent, 1));
  Shutdown();
  // Reads the raw file past SQLite, to check that the name is not on disk as plain text. The
  // reader below then finds it through the key, so its absence here does not come from a lost
  // entry.
  std::ifstream in(DbPath(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string::npos, bytes.find("ENCRYPTED-USER-MARK"));
  EXPECT_EQ(std::vector<std::string>{"ENCRYPTED-USER-MARK"},
            StoreReader(DbPath()).Texts("SELECT szUserName FROM ClientLog"));
}

}  // namespace
