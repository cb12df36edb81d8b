// The device log component and its factory, against a recording handler.
#include <gtest/gtest.h>

#include "LogDB.h"
#include "tests/search/FakeHandler.h"

namespace {

using logdb_test::FakeHandler;
using Movrel::CDevLogSearchInstance;
using Movrel::IDevLogSearchComponent;

// Create on an existing component returns the same pointer but attaches the handler it is given,
// unlike the client component, where the first handler stays. Null is the exception and changes
// nothing.
TEST(DevComponent, EveryCreateAttachesANonNullHandler) {
  FakeHandler h1(1), h2(2);
  CDevLogSearchInstance inst;
  IDevLogSearchComponent* p = inst.CreateDevLogSearchComponent(&h1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1, p->OpenLogDB(nullptr, nullptr));
  EXPECT_EQ(p, inst.CreateDevLogSearchComponent(&h2));
  EXPECT_EQ(2, p->OpenLogDB(nullptr, nullptr)) << "the second handler replaced the first";
  EXPECT_EQ(p, inst.CreateDevLogSearchComponent(nullptr));
  EXPECT_EQ(2, p->OpenLogDB(nullptr, nullptr)) << "null leaves it attached";
  // Two opens reached h2, one after the replacement and one after the create call with null; the
  // very first open went to h1.
  ASSERT_EQ(2u, h2.calls.size());
  EXPECT_EQ(nullptr, h2.calls[1].p1);
  EXPECT_EQ(nullptr, h2.calls[1].p2);
  EXPECT_EQ(0, h2.calls[1].n1);
}

// A component made without a handler can get one in two ways, and both are covered: a further
// create call on the same instance, and SetLogDBHandler on the component itself.
TEST(DevComponent, FirstCreateWithNullIsDetachedUntilAttached) {
  FakeHandler h(4);
  CDevLogSearchInstance inst;
  IDevLogSearchComponent* p = inst.CreateDevLogSearchComponent(nullptr);
  EXPECT_EQ(-1, p->OpenLogDB("d", "n"));
  inst.CreateDevLogSearchComponent(&h);
  EXPECT_EQ(4, p->OpenLogDB("d", "n"));
  // Entry 0 is the second open, as the refused first one never reached the handler.
  EXPECT_STREQ("d", static_cast<const char*>(h.calls.at(0).p1));
  EXPECT_STREQ("n", static_cast<const char*>(h.calls.at(0).p2));

  CDevLogSearchInstance other;
  IDevLogSearchComponent* q = other.CreateDevLogSearchComponent(nullptr);
  EXPECT_EQ(-1, q->OpenLogDB("d", "n"));
  EXPECT_EQ(0, q->SetLogDBHandler(&h));
  EXPECT_EQ(4, q->OpenLogDB("d", "n"));
}

// Both components use the same handler object, so a reset that leaked from one to the other would
// show as -1 from pb instead of 6.
TEST(DevComponent, InstancesAreIndependent) {
  FakeHandler h(6);
  CDevLogSearchInstance a, b;
  IDevLogSearchComponent* pa = a.CreateDevLogSearchComponent(&h);
  IDevLogSearchComponent* pb = b.CreateDevLogSearchComponent(&h);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(0, pa->ResetLogDBHandler());
  EXPECT_EQ(-1, pa->OpenLogDB(nullptr, nullptr));
  EXPECT_EQ(6, pb->OpenLogDB(nullptr, nullptr));
  EXPECT_EQ(0, pa->ResetLogDBHandler()) << "detached already";
  // A null handler gives -1 on a detached component too, and it stays detached.
  EXPECT_EQ(-1, pa->SetLogDBHandler(nullptr));
  EXPECT_EQ(-1, pa->OpenLogDB(nullptr, nullptr));
}

TEST(DevComponent, SetWithNullKeepsTheAttachedHandler) {
  FakeHandler h(8);
  CDevLogSearchInstance inst;
  IDevLogSearchComponent* p = inst.CreateDevLogSearchComponent(&h);
  EXPECT_EQ(-1, p->SetLogDBHandler(nullptr));
  EXPECT_EQ(8, p->OpenLogDB(nullptr, nullptr));
}

// Covers both ends an instance can have: one that never made a component, and one that has a
// component to delete.
TEST(DevComponent, DestroyingAnInstanceWithoutComponentDoesNothing) {
  { CDevLogSearchInstance unused; }
  auto* pHeap = new CDevLogSearchInstance;  // through the virtual destructor
  pHeap->CreateDevLogSearchComponent(nullptr);
  delete pHeap;
  SUCCEED();
}

// Every instance deletes its own component, so a copied pointer would be deleted twice. A copy
// therefore starts empty and makes its own component on its first create call.
TEST(DevComponent, CopiesNeverShareAndAssignmentLosesNothing) {
  FakeHandler h1(1), h2(2);
  CDevLogSearchInstance a;
  IDevLogSearchComponent* pa = a.CreateDevLogSearchComponent(&h1);

  CDevLogSearchInstance copy(a);
  IDevLogSearchComponent* pc = copy.CreateDevLogSearchComponent(&h2);
  EXPECT_NE(pa, pc) << "the copy makes its own component";
  EXPECT_EQ(1, pa->OpenLogDB(nullptr, nullptr));
  EXPECT_EQ(2, pc->OpenLogDB(nullptr, nullptr));

  CDevLogSearchInstance target;
  IDevLogSearchComponent* pt = target.CreateDevLogSearchComponent(&h2);
  target = a;
  // Creating with null serves as a probe: it returns the existing component and leaves its handler
  // alone, so the open that follows still answers 2 from h2.
  EXPECT_EQ(pt, target.CreateDevLogSearchComponent(nullptr)) << "assignment keeps the target's component";
  EXPECT_EQ(2, pt->OpenLogDB(nullptr, nullptr));
  EXPECT_EQ(1, pa->OpenLogDB(nullptr, nullptr));
  // Each instance deletes only its own component at the end of the scope.
}

TEST(DevComponentInterface, SpecialMembersHoldNoState) {
  // Minimal implementation whose implicit copy operations run those of the interface.
  struct Impl : Movrel::IDevLogSearchComponent {
    int OpenLogDB(const char*, const char*) override { return 0; }
    int SetLogDBHandler(Movrel::ILogDBHandler*) override { return 0; }
    int ResetLogDBHandler() override { return 0; }
  };
  Impl a;
  Impl b(a);
  b = a;
  EXPECT_EQ(0, b.ResetLogDBHandler());
}

}  // namespace
