// Many host threads at once, and the drain at shutdown. Bounded by counts, not by time.
#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/HandlerFixture.h"

namespace {

using logdb_test::Entry;
using logdb_test::EveryCode;
using logdb_test::HostTest;
using logdb_test::StoreReader;

TEST_F(HostTest, ConcurrentAddListCountAndPruneLoseNothing) {
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  const int kWriters = 4, kEach = 1500;
  // Kept times run from 1000 to 2499 and short-lived ones from 1 to 500. The gap means that no
  // prune can touch a row counted at the end, however the threads interleave.
  const long long kKeptFrom = 1000;  // writers' entries; the pruner only removes times <= 500
  // Tells the pruner and the readers when to stop, so the writers' fixed counts bound the whole
  // run.
  std::atomic<int> nWritersLeft{kWriters};
  std::atomic<int> nFailures{0};
  std::vector<std::thread> threads;

  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const std::string user = "w" + std::to_string(w);
        const std::string note = std::to_string(i);
        Movrel::ClientLogInfo e = Entry(kKeptFrom + i, 1 + (i % 18), user.c_str(), note.c_str());
        if (m_pComponent->AddClientLog(&e) != 0) ++nFailures;
        // Short-lived entries for the pruner to remove.
        e.nOperTime = 1 + (i % 500);
        if (i % 3 == 0 && m_pComponent->AddClientLog(&e) != 0) ++nFailures;
      }
      --nWritersLeft;
    });
  }
  threads.emplace_back([&] {
    while (nWritersLeft.load() > 0) {
      if (m_pComponent->DeleteClientLog(500) != 0) ++nFailures;
    }
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      const Movrel::LogCodeMap codes = EveryCode();
      while (nWritersLeft.load() > 0) {
        int n = -1;
        // One reader counts everything, the other only names matching "w1". A result still below 0
        // means the call reported success without writing n.
        if (m_pComponent->GetClientLogCount(1, LLONG_MAX, r ? "w1" : nullptr, &codes, &n) != 0 || n < 0) ++nFailures;
        Movrel::ClientLogResultMap page;
        if (m_pComponent->QueryClientLog(kKeptFrom, LLONG_MAX, nullptr, &codes, 0, 50, &page) != 0) ++nFailures;
        for (auto& e : page) {
          // Short-lived rows lie outside the queried range, so one in the page would mean the
          // bounds were not applied.
          if (e.second->nOperTime < kKeptFrom) ++nFailures;
          delete e.second;
        }
      }
    });
  }
  // The threads use the component, so they must all end before the shutdown.
  for (auto& t : threads) t.join();
  Shutdown();  // writes what is still queued

  EXPECT_EQ(0, nFailures.load());
  StoreReader store(DbPath());
  // 4 writers with 1500 entries each make 6000.
  EXPECT_EQ(kWriters * kEach, store.Int("SELECT count(*) FROM ClientLog WHERE nOperTime >= 1000"));
  EXPECT_EQ(store.Int("SELECT count(*) FROM ClientLog"), store.Int("SELECT count(DISTINCT nID) FROM ClientLog"));
  // Each writer's entries went in in its call order.
  for (int w = 0; w < kWriters; ++w) {
    const std::string user = "'w" + std::to_string(w) + "'";
    // Counts pairs of one writer's rows where the earlier time has the higher id. Kept times rise
    // with each call, so a single such pair means reordering. Short-lived rows are left out
    // because their times start again after 500.
    EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog a JOIN ClientLog b ON a.szUserName = b.szUserName "
                           "WHERE a.szUserName = " + user + " AND a.nOperTime >= 1000 AND b.nOperTime >= 1000 "
                           "AND a.nOperTime < b.nOperTime AND a.nID > b.nID"))
        << user;
  }
}

TEST_F(HostTest, EverythingQueuedAtShutdownIsWritten) {
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  const int kEntries = 5000;
  for (int i = 1; i <= kEntries; ++i) {
    const Movrel::ClientLogInfo e = Entry(i, 7);
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  }
  Shutdown();  // returns only when every accepted entry is in the file
  StoreReader store(DbPath());
  EXPECT_EQ(kEntries, store.Int("SELECT count(*) FROM ClientLog"));
  // With as many rows as the highest id, the ids run from 1 to 5000 without a hole.
  EXPECT_EQ(kEntries, store.Int("SELECT max(nID) FROM ClientLog"));
}

}  // namespace
