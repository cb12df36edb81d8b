/*
 * Checks the reference count that messages inherit and the smart pointer that drives it. Tracked
 * objects bump a counter when destroyed, so the tests can compare the count on a living object
 * with the moment it is deleted. An object starts at 0, each VRefPtr adds one, and the last to let
 * go deletes it.
 */
#include "VRefObj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VMessage.h"
#include "VRefPtr.h"

namespace {

// The counter lives outside the object, so it can still be read after the object is gone.
struct Tracked : public vorn::VMessage {
  explicit Tracked(std::atomic<int>* pDestroyed) : vorn::VMessage(7), m_pDestroyed(pDestroyed) {}
  ~Tracked() override { ++*m_pDestroyed; }
  std::atomic<int>* m_pDestroyed;
};

TEST(VRefObj, StartsAtZeroAndLastReferenceDestroys) {
  std::atomic<int> nDestroyed{0};
  Tracked* pObj = new Tracked(&nDestroyed);
  EXPECT_EQ(0, pObj->GetRefCount());
  EXPECT_EQ(7, pObj->GetType());
  {
    vorn::VRefPtr<Tracked> a(pObj);
    EXPECT_EQ(1, pObj->GetRefCount());
    vorn::VRefPtr<Tracked> b = a;
    EXPECT_EQ(2, pObj->GetRefCount());
    b = pObj;  // same object: no change
    EXPECT_EQ(2, pObj->GetRefCount());
    // Moving hands the reference over without counting: a and c now hold the two, and b is empty.
    vorn::VRefPtr<Tracked> c(std::move(b));
    EXPECT_EQ(2, pObj->GetRefCount());
    EXPECT_FALSE(b);
  }
  EXPECT_EQ(1, nDestroyed.load());
}

TEST(VRefObj, UnreferencedObjectIsFreedWithDelete) {
  std::atomic<int> nDestroyed{0};
  vorn::VMessage* pObj = new Tracked(&nDestroyed);
  // Deleting by hand works here because no VRefPtr ever held the object; with one, it would be
  // deleted a second time.
  delete pObj;  // through the virtual destructor
  EXPECT_EQ(1, nDestroyed.load());
}

TEST(VRefObj, ReplacingDropsTheOldObject) {
  std::atomic<int> nDestroyed{0};
  vorn::VRefPtr<Tracked> p(new Tracked(&nDestroyed));
  // The first object loses its only reference here and is destroyed, while the second lives until
  // null is assigned.
  p = new Tracked(&nDestroyed);
  EXPECT_EQ(1, nDestroyed.load());
  p = nullptr;
  EXPECT_EQ(2, nDestroyed.load());
}

TEST(VRefObj, CopyStartsUnreferenced) {
  std::atomic<int> nDestroyed{0};
  vorn::VRefPtr<Tracked> p(new Tracked(&nDestroyed));
  // The count belongs to the object and is not copied, neither here nor by the assignment below.
  // This copy is on the stack, so no VRefPtr may hold it, as the last release would delete it.
  Tracked copy(*p);
  EXPECT_EQ(0, copy.GetRefCount());
  copy = *p;
  EXPECT_EQ(1, p->GetRefCount());
}

// Eight threads take and drop 20000 references each while p holds one throughout. A lost update
// would leave the count away from 1 or destroy the object early.
TEST(VRefObj, CountingIsThreadSafe) {
  std::atomic<int> nDestroyed{0};
  vorn::VRefPtr<Tracked> p(new Tracked(&nDestroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&p] {
      for (int i = 0; i < 20000; ++i) {
        vorn::VRefPtr<Tracked> local(p);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, p->GetRefCount());
  EXPECT_EQ(0, nDestroyed.load());
}

}  // namespace
