// The client log component and its process-wide holder, against a recording handler.
#include <gtest/gtest.h>

#include <climits>

#include "LogDB.h"
#include "tests/search/FakeHandler.h"

namespace {

using logdb_test::FakeHandler;
using Movrel::CClientLogSearchImp;
using Movrel::IClientLogSearchComponent;

// Every test starts and ends without a component.
class ClientComponentTest : public ::testing::Test {
 protected:
  // A holder object is enough here because its destructor deletes the process-wide component, so
  // the local in DeleteComponent does its work by going out of scope. SetUp needs it because an
  // existing component keeps its first handler and would ignore the one a new test passes.
  // TearDown needs it because the handlers are locals of the test body, so the component would
  // otherwise keep a pointer to one that is gone.
  void SetUp() override { DeleteComponent(); }
  void TearDown() override { DeleteComponent(); }
  static void DeleteComponent() { CClientLogSearchImp holder; }
};

// Each FakeHandler answers with its constructor number, so the result tells which handler was
// reached: 11 means the first one stayed, and 22 would mean the second call had replaced it.
TEST_F(ClientComponentTest, CreatedOnceAndTheFirstHandlerStays) {
  FakeHandler first(11), second(22);
  IClientLogSearchComponent* p = CClientLogSearchImp::CreateClientLogSearchComponent(&first);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(p, CClientLogSearchImp::CreateClientLogSearchComponent(&second));
  EXPECT_EQ(11, p->OpenLogDB(nullptr, nullptr));
  EXPECT_TRUE(second.calls.empty());
}

TEST_F(ClientComponentTest, NullHandlerAtCreationLeavesItDetached) {
  FakeHandler h;
  IClientLogSearchComponent* p = CClientLogSearchImp::CreateClientLogSearchComponent(nullptr);
  EXPECT_EQ(-1, p->OpenLogDB("d", "n"));
  EXPECT_EQ(0, p->SetLogDBHandler(&h));
  EXPECT_EQ(0, p->OpenLogDB("d", "n"));
  // The open that returned -1 came before the handler was attached, so only the second open is
  // recorded.
  ASSERT_EQ(1u, h.calls.size());
}

// Detaching is separate from deletion: the same pointer comes back from the next create call, and
// that call ignores its handler because a component already exists. Only SetLogDBHandler attaches
// one again.
TEST_F(ClientComponentTest, DestoryDetachesButKeepsTheComponent) {
  EXPECT_EQ(0, CClientLogSearchImp::DestoryClientLogSearchComponent()) << "before any component";
  FakeHandler h;
  IClientLogSearchComponent* p = CClientLogSearchImp::CreateClientLogSearchComponent(&h);
  EXPECT_EQ(0, CClientLogSearchImp::DestoryClientLogSearchComponent());
  EXPECT_EQ(p, CClientLogSearchImp::CreateClientLogSearchComponent(&h));
  EXPECT_EQ(-1, p->OpenLogDB(nullptr, nullptr)) << "still detached";
  EXPECT_TRUE(h.calls.empty());
  p->SetLogDBHandler(&h);
  EXPECT_EQ(0, p->OpenLogDB(nullptr, nullptr));
}

TEST_F(ClientComponentTest, HolderDestructorDeletesOnceAndCreateMakesANewOne) {
  FakeHandler h(5);
  // Created without a handler on purpose. If this component survived the block below, the later
  // create call would ignore &h and the open would give -1, so the 5 proves that a new component
  // was made. Comparing pointers would prove nothing, since an allocator may hand out the same
  // address again.
  CClientLogSearchImp::CreateClientLogSearchComponent(nullptr);
  {
    CClientLogSearchImp a;
    CClientLogSearchImp b;
    EXPECT_EQ(&a, &(a = b));
  }  // two holder objects: the component is deleted once
  IClientLogSearchComponent* p = CClientLogSearchImp::CreateClientLogSearchComponent(&h);
  EXPECT_EQ(5, p->OpenLogDB(nullptr, nullptr)) << "the new component has the handler attached";
}

TEST_F(ClientComponentTest, SetAndReset) {
  FakeHandler h1(1), h2(2);
  IClientLogSearchComponent* p = CClientLogSearchImp::CreateClientLogSearchComponent(&h1);
  // Null is refused with -1 and is no way to detach; ResetLogDBHandler does that, and it returns 0
  // even when nothing is attached.
  EXPECT_EQ(-1, p->SetLogDBHandler(nullptr));
  EXPECT_EQ(1, p->OpenLogDB(nullptr, nullptr)) << "null kept the attached handler";
  EXPECT_EQ(0, p->SetLogDBHandler(&h2));
  EXPECT_EQ(2, p->OpenLogDB(nullptr, nullptr)) << "switched";
  EXPECT_EQ(0, p->ResetLogDBHandler());
  EXPECT_EQ(0, p->ResetLogDBHandler()) << "already detached";
  EXPECT_EQ(-1, p->OpenLogDB(nullptr, nullptr));
}

TEST_F(ClientComponentTest, ChecksBeforeTheHandlerAndPassesEverythingElseUnchanged) {
  FakeHandler h(3);
  IClientLogSearchComponent* p = CClientLogSearchImp::CreateClientLogSearchComponent(&h);
  const Movrel::LogCodeMap codes = {{0, 1}};
  Movrel::ClientLogResultMap results;
  Movrel::ClientLogInfo rec;
  // FakeHandler stores the count pointer without writing through it, so -7 must still be here at
  // the end, which shows that the component does not touch the output either.
  int n = -7;

  struct Case {
    const char* szName;
    long long nStart, nEnd;
    bool bReaches;
  };
  // Both times must be above 0 and the end must not lie before the start: 5 to 5 passes, 6 to 5
  // does not, and LLONG_MAX is accepted as an end. A refused range gives -1 and leaves the
  // handler's call list empty.
  const Case cases[] = {
      {"start 0", 0, 5, false},          {"end 0", 5, 0, false},         {"start negative", -1, 5, false},
      {"end negative", 5, -1, false},    {"end before start", 6, 5, false}, {"equal", 5, 5, true},
      {"extremes", 1, LLONG_MAX, true},  {"min", LLONG_MIN, 5, false},
  };
  for (const Case& c : cases) {
    h.calls.clear();
    const int nQuery = p->QueryClientLog(c.nStart, c.nEnd, "kw", &codes, 7, 9, &results);
    const int nCount = p->GetClientLogCount(c.nStart, c.nEnd, "kw", &codes, &n);
    EXPECT_EQ(c.bReaches ? 3 : -1, nQuery) << c.szName;
    EXPECT_EQ(c.bReaches ? 3 : -1, nCount) << c.szName;
    // Fatal on a mismatch, because the lines below index calls 0 and 1: the query first, then the
    // count.
    ASSERT_EQ(c.bReaches ? 2u : 0u, h.calls.size()) << c.szName;
    if (c.bReaches) {
      const auto& q = h.calls[0];
      EXPECT_EQ("QueryClientLog", q.op);
      EXPECT_EQ(c.nStart, q.n1);
      EXPECT_EQ(c.nEnd, q.n2);
      EXPECT_STREQ("kw", static_cast<const char*>(q.p1));
      // Pointers are compared by address here, so the component must pass on the caller's own map
      // and not a copy.
      EXPECT_EQ(&codes, q.p2);
      EXPECT_EQ(7, h.m_nOffset);
      EXPECT_EQ(9, q.n3);
      EXPECT_EQ(&results, q.p3);
      EXPECT_EQ(&n, h.calls[1].p3);
    }
  }
  EXPECT_EQ(-7, n);

  h.calls.clear();
  EXPECT_EQ(-1, p->AddClientLog(nullptr));
  EXPECT_EQ(-1, p->DeleteClientLog(0));
  EXPECT_EQ(-1, p->DeleteClientLog(-5));
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(3, p->AddClientLog(&rec));
  // The indices follow the order of the accepted calls: 0 is the add, 1 the delete and 2 the open.
  // The three refused calls before them left no entry.
  EXPECT_EQ(&rec, h.calls.at(0).p1);
  EXPECT_EQ(3, p->DeleteClientLog(1));
  EXPECT_EQ(1, h.calls.at(1).n1);
  EXPECT_EQ(3, p->OpenLogDB(nullptr, nullptr));
  EXPECT_EQ(nullptr, h.calls.at(2).p1);
  EXPECT_EQ(nullptr, h.calls.at(2).p2);
  // The component's OpenLogDB takes two arguments and the handler's takes three, so the component
  // supplies the last one itself.
  EXPECT_EQ(0, h.calls.at(2).n1) << "the third argument is 0";

  // Without a handler every operation but Set and Reset is -1.
  p->ResetLogDBHandler();
  // The range 5 to 5 and the id 10 would pass the argument checks, so the -1 results below come
  // from the absent handler.
  h.calls.clear();
  EXPECT_EQ(-1, p->AddClientLog(nullptr));
  EXPECT_EQ(-1, p->AddClientLog(&rec));
  EXPECT_EQ(-1, p->DeleteClientLog(10));
  EXPECT_EQ(-1, p->QueryClientLog(5, 5, nullptr, &codes, 0, 0, &results));
  EXPECT_EQ(-1, p->GetClientLogCount(5, 5, nullptr, &codes, &n));
  EXPECT_TRUE(h.calls.empty());
}

TEST(ClientComponentInterface, SpecialMembersHoldNoState) {
  // The overrides only return 0, and the copy and assignment below are the implicit ones, which
  // run those of the interface base. The test thus shows that an implementation can be copied and
  // assigned through the interface.
  struct Impl : Movrel::IClientLogSearchComponent {
    int OpenLogDB(const char*, const char*) override { return 0; }
    int SetLogDBHandler(Movrel::ILogDBHandler*) override { return 0; }
    int ResetLogDBHandler() override { return 0; }
    int AddClientLog(const Movrel::ClientLogInfo*) override { return 0; }
    int DeleteClientLog(int64_t) override { return 0; }
    int QueryClientLog(int64_t, int64_t, const char*, const Movrel::LogCodeMap*, int, int,
                       Movrel::ClientLogResultMap*) override { return 0; }
    int GetClientLogCount(int64_t, int64_t, const char*, const Movrel::LogCodeMap*, int*) override { return 0; }
  };
  Impl a;
  Impl b(a);
  b = a;
  EXPECT_EQ(0, b.OpenLogDB(nullptr, nullptr));
}

}  // namespace
