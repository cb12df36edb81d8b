// The handler's record pool: a record comes back only once nothing holds it, and the free list
// never grows past its bound.
#include "handler/CClientLogPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "VRefPtr.h"
#include "VStr.h"
#include "tests/testing/HandlerFixture.h"

namespace {

using Movrel::CClientLogPool;
using Movrel::ClientLogInfo;
using RecordRef = vorn::VRefPtr<ClientLogInfo>;
using logdb_test::HostTest;

TEST(ClientLogPool, RecordStillReferencedIsNotHandedOutAgain) {
  CClientLogPool pool(4);
  pool.Refill();
  RecordRef pCaller(pool.Acquire());
  vorn::VStr::strcpy_x(pCaller->szNote, sizeof(pCaller->szNote), "still queued");
  RecordRef pQueued = pCaller;  // the queue's reference
  pCaller = nullptr;            // the caller's goes first, as after AddClientLog's push
  std::vector<RecordRef> others;
  for (int i = 0; i < 12; ++i) {
    others.emplace_back(pool.Acquire());
    EXPECT_NE(pQueued.get(), others.back().get()) << "record handed out while queued, call " << i;
    vorn::VStr::strcpy_x(others.back()->szNote, sizeof(others.back()->szNote), "overwritten");
  }
  EXPECT_STREQ("still queued", pQueued->szNote);
  others.clear();
  const std::size_t nFreeBefore = pool.FreeCount();
  pQueued = nullptr;  // the worker is done with it
  EXPECT_EQ(nFreeBefore, pool.FreeCount()) << "the list was full: the record is freed";
  EXPECT_EQ(0u, pool.OutstandingCount());
}

TEST(ClientLogPool, WrittenRecordComesBackAndIsReused) {
  CClientLogPool pool(4);
  RecordRef p(pool.Acquire());
  ClientLogInfo* pRaw = p.get();
  p = nullptr;
  EXPECT_EQ(1u, pool.FreeCount());
  RecordRef pAgain(pool.Acquire());
  EXPECT_EQ(pRaw, pAgain.get());
  EXPECT_EQ(Movrel::MSG_CLIENT_LOG_INFO, pAgain->GetType());
  EXPECT_EQ(1, pAgain->GetRefCount());
}

TEST(ClientLogPool, FreeListStaysWithinItsBound) {
  struct Case {
    const char* szName;
    std::size_t nBound;
    bool bRefillFirst;
    int nHeld;  // records taken, then all given back
    std::size_t nFreeAfter;
  } const cases[] = {
      {"fewer back than the bound", 8, false, 3, 3},
      {"as many back as the bound", 8, false, 8, 8},
      {"a backlog three times the bound", 8, false, 24, 8},
      {"a refilled list, then a backlog", 8, true, 24, 8},
      {"a refilled list, nothing taken", 8, true, 0, 8},
  };
  for (const Case& c : cases) {
    CClientLogPool pool(c.nBound);
    if (c.bRefillFirst) pool.Refill();
    std::vector<RecordRef> held;
    for (int i = 0; i < c.nHeld; ++i) held.emplace_back(pool.Acquire());
    EXPECT_LE(pool.FreeCount(), c.nBound) << c.szName;
    held.clear();
    EXPECT_EQ(c.nFreeAfter, pool.FreeCount()) << c.szName;
    pool.Refill();
    EXPECT_LE(pool.FreeCount(), c.nBound) << c.szName << ", refilled";
    EXPECT_EQ(0u, pool.OutstandingCount()) << c.szName;
  }
}

TEST(ClientLogPool, RefillWaitsUntilHalfTheListIsTaken) {
  CClientLogPool pool(8);
  pool.Refill();
  ASSERT_EQ(8u, pool.FreeCount());
  std::vector<RecordRef> held;
  for (int i = 0; i < 3; ++i) held.emplace_back(pool.Acquire());
  pool.Refill();
  EXPECT_EQ(5u, pool.FreeCount()) << "more than half left: no new records";
  held.emplace_back(pool.Acquire());
  pool.Refill();
  EXPECT_EQ(8u, pool.FreeCount()) << "half left: filled to the bound";
  held.clear();
  EXPECT_EQ(8u, pool.FreeCount()) << "what comes back to a full list is freed";
}

// Records come from slabs: a burst maps one slab per slab's worth of records, not one allocation
// per record, and once everything is back only the slabs the list holds records in and one spare
// stay mapped, so a backlog's memory goes back.
TEST(ClientLogPool, SlabsFollowTheBurstAndGoBackAfterIt) {
  struct Case {
    const char* szName;
    std::size_t nBound;
    std::size_t nSlabRecords;
    bool bRefillFirst;
    int nHeld;
    std::size_t nMaxSlabsHeld;   // while every record is held
    std::size_t nMaxSlabsAfter;  // once all are back
  } const cases[] = {
      {"a burst within one slab", 4, 16, false, 10, 1, 1},
      {"a burst of many slabs", 4, 16, false, 160, 10, 2},
      {"a refilled list, then a burst of many slabs", 4, 16, true, 160, 11, 2},
      {"slabs of one record", 2, 1, false, 9, 9, 3},
  };
  for (const Case& c : cases) {
    CClientLogPool pool(c.nBound, c.nSlabRecords);
    if (c.bRefillFirst) pool.Refill();
    std::vector<RecordRef> held;
    for (int i = 0; i < c.nHeld; ++i) held.emplace_back(pool.Acquire());
    EXPECT_LE(pool.SlabCount(), c.nMaxSlabsHeld) << c.szName;
    held.clear();
    EXPECT_LE(pool.SlabCount(), c.nMaxSlabsAfter) << c.szName << ", all back";
    EXPECT_EQ(std::min<std::size_t>(c.nBound, static_cast<std::size_t>(c.nHeld)), pool.FreeCount()) << c.szName;
    EXPECT_EQ(0u, pool.OutstandingCount()) << c.szName;
  }
}

// The worker maps the next slab before the host needs it: once it has refilled, a burst as long as
// the list and the slots left takes no slab of its own.
TEST(ClientLogPool, RefillMapsASlabAheadOfTheBurst) {
  CClientLogPool pool(4, 8);
  pool.Refill();
  std::vector<RecordRef> held;
  for (int i = 0; i < 4; ++i) held.emplace_back(pool.Acquire());
  ASSERT_EQ(1u, pool.SlabCount()) << "the first slab holds the list";
  pool.Refill();  // the list is empty again: four more records, and the slab has none left
  ASSERT_EQ(2u, pool.SlabCount()) << "a slab mapped ahead";
  for (int i = 0; i < 4 + 8; ++i) held.emplace_back(pool.Acquire());
  EXPECT_EQ(2u, pool.SlabCount()) << "the list's four and the spare slab's eight took no new slab";
  held.emplace_back(pool.Acquire());
  EXPECT_EQ(3u, pool.SlabCount()) << "past them the host maps one itself";
  held.clear();
  EXPECT_EQ(0u, pool.OutstandingCount());
}

// A burst far longer than the pool's bound: every entry is written with its own texts, none with
// another's, so no record was reused while it waited in the queue.
TEST_F(HostTest, BurstLongerThanThePoolKeepsEveryEntry) {
  ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  const int kEntries = static_cast<int>(4 * CClientLogPool::kMaxFree);
  for (int i = 1; i <= kEntries; ++i) {
    Movrel::ClientLogInfo e = logdb_test::Entry(i, 3, ("user" + std::to_string(i)).c_str());
    std::snprintf(e.szNote, sizeof(e.szNote), "note %d", i);
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
  }
  Shutdown();
  logdb_test::StoreReader store(DbPath());
  EXPECT_EQ(kEntries, store.Int("SELECT count(*) FROM ClientLog"));
  EXPECT_EQ(0, store.Int("SELECT count(*) FROM ClientLog WHERE szUserName <> 'user' || nOperTime "
                         "OR szNote <> 'note ' || nOperTime OR nID <> nOperTime"))
      << "an entry carries another entry's texts";
}

}  // namespace
