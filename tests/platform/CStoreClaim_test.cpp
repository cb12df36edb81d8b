// The claim on a store: shared claims go together, an exclusive one goes alone, inside one process
// too; a wait ends when the other claim goes or at its bound; the claim goes with its object; the
// claim file stays, and is refused when it is no regular file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/CStoreClaim.h"
#include "tests/testing/TestSupport.h"

namespace {

using Movrel::CStoreClaim;

class StoreClaimTest : public ::testing::Test {
 protected:
  std::string Store() const { return m_dir.file("LogDB.db"); }
  logdb_test::TempDir m_dir;
};

TEST_F(StoreClaimTest, SharedClaimsGoTogetherAndAnExclusiveOneAlone) {
  struct Case {
    const char* szName;
    CStoreClaim::Mode held;
    CStoreClaim::Mode asked;
    CStoreClaim::Result expected;
  };
  const Case cases[] = {
      {"shared beside shared", CStoreClaim::kShared, CStoreClaim::kShared, CStoreClaim::kTaken},
      {"exclusive beside shared", CStoreClaim::kShared, CStoreClaim::kExclusive, CStoreClaim::kHeld},
      {"shared beside exclusive", CStoreClaim::kExclusive, CStoreClaim::kShared, CStoreClaim::kHeld},
      {"exclusive beside exclusive", CStoreClaim::kExclusive, CStoreClaim::kExclusive, CStoreClaim::kHeld},
  };
  for (const Case& c : cases) {
    CStoreClaim held;
    ASSERT_EQ(CStoreClaim::kTaken, held.Take(Store().c_str(), c.held, 0)) << c.szName;
    EXPECT_TRUE(CStoreClaim::IsClaimed(Store().c_str())) << c.szName;
    CStoreClaim asked;
    EXPECT_EQ(c.expected, asked.Take(Store().c_str(), c.asked, 0)) << c.szName;
    EXPECT_EQ(c.expected == CStoreClaim::kTaken, asked.IsHeld()) << c.szName;
  }
  // Every claim went with its object; the file stays, for the next.
  EXPECT_FALSE(CStoreClaim::IsClaimed(Store().c_str()));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(CStoreClaim::ClaimPath(Store().c_str()))));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(Store()))) << "the store's own file is never made or opened";
  CStoreClaim again;
  EXPECT_EQ(CStoreClaim::kTaken, again.Take(Store().c_str(), CStoreClaim::kExclusive, 0));
  again.Release();
  EXPECT_FALSE(again.IsHeld());
  EXPECT_FALSE(CStoreClaim::IsClaimed(Store().c_str()));
}

// A wait ends when the exclusive claim goes (signalled by the thread that lets it go), or with
// kHeld when it is still held at the bound.
TEST_F(StoreClaimTest, AWaitEndsWhenTheOtherClaimGoes) {
  CStoreClaim change;
  ASSERT_EQ(CStoreClaim::kTaken, change.Take(Store().c_str(), CStoreClaim::kExclusive, 0));
  CStoreClaim host;
  EXPECT_EQ(CStoreClaim::kHeld, host.Take(Store().c_str(), CStoreClaim::kShared, 20));
  std::atomic<bool> bWaiting{false};
  std::thread releaser([&] {
    while (!bWaiting.load()) std::this_thread::yield();
    change.Release();
  });
  bWaiting = true;
  EXPECT_EQ(CStoreClaim::kTaken, host.Take(Store().c_str(), CStoreClaim::kShared, 60000));
  releaser.join();
  EXPECT_TRUE(host.IsHeld());
}

TEST_F(StoreClaimTest, AClaimFileThatIsNoRegularFileIsRefused) {
  ASSERT_TRUE(logdb_test::MakeDir(CStoreClaim::ClaimPath(Store().c_str())));
  CStoreClaim claim;
  int nError = 0;
  EXPECT_EQ(CStoreClaim::kFailed, claim.Take(Store().c_str(), CStoreClaim::kShared, 0, &nError));
  EXPECT_NE(0, nError);
  EXPECT_FALSE(CStoreClaim::IsClaimed(Store().c_str()));
}

#if !defined(_WIN32)
// The claim file takes the store's permissions, as the engine's own files beside it do.
TEST_F(StoreClaimTest, TheClaimFileTakesTheStoresPermissions) {
  std::ofstream(Store()) << "";
  ASSERT_EQ(0, chmod(Store().c_str(), 0640));
  CStoreClaim claim;
  ASSERT_EQ(CStoreClaim::kTaken, claim.Take(Store().c_str(), CStoreClaim::kShared, 0));
  struct stat st;
  ASSERT_EQ(0, stat(CStoreClaim::ClaimPath(Store().c_str()).c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0777u & ~0640u) << "no more than the store's: " << std::oct << (st.st_mode & 0777u);

  // Made before its store (a host's first open): its owner's alone, as the store will be, so that
  // no other user can hold hosts and changes back through it.
  const std::string fresh = m_dir.file("fresh.db");
  CStoreClaim first;
  ASSERT_EQ(CStoreClaim::kTaken, first.Take(fresh.c_str(), CStoreClaim::kShared, 0));
  ASSERT_EQ(0, stat(CStoreClaim::ClaimPath(fresh.c_str()).c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 077u) << std::oct << (st.st_mode & 0777u);
}
#endif

TEST_F(StoreClaimTest, FileIdentityFollowsTheFileNotTheName) {
  std::ofstream(Store()) << "a";
  std::ofstream(m_dir.file("other")) << "b";
  CStoreClaim::SFileId first, other, now;
  ASSERT_TRUE(CStoreClaim::FileIdOf(Store().c_str(), &first));
  ASSERT_TRUE(CStoreClaim::FileIdOf(m_dir.file("other").c_str(), &other));
  EXPECT_NE(first, other);
  ASSERT_EQ(0, std::remove(Store().c_str()));
  ASSERT_EQ(0, std::rename(m_dir.file("other").c_str(), Store().c_str()));
  ASSERT_TRUE(CStoreClaim::FileIdOf(Store().c_str(), &now));
  EXPECT_EQ(other, now);
  EXPECT_FALSE(CStoreClaim::FileIdOf(m_dir.file("other").c_str(), &now));
}

TEST_F(StoreClaimTest, ChangeCopiesAreRemovedWithTheirJournals) {
  const std::string copy = CStoreClaim::ChangeCopyPath(Store().c_str());
  EXPECT_EQ(Store() + ".logdb-new", copy);
  EXPECT_EQ(0, CStoreClaim::RemoveChangeCopies(Store().c_str()));
  std::ofstream(copy) << "x";
  std::ofstream(copy + "-journal") << "x";
  EXPECT_EQ(2, CStoreClaim::RemoveChangeCopies(Store().c_str()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(copy)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(copy + "-journal")));
}

}  // namespace
