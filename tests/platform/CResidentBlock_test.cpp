// Resident blocks: zeroed, writable memory of at least the size asked for, whose pages are backed
// when it is mapped.
#include "platform/CResidentBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace {

using Movrel::CResidentBlock;

TEST(ResidentBlock, MapsZeroedWritableMemoryOfTheSizeAskedFor) {
  struct Case {
    const char* szName;
    std::size_t nBytes;
  } const cases[] = {
      {"nothing asked", 0},
      {"one byte", 1},
      {"a page less one byte", 4095},
      {"three pages and a byte", 3 * 4096 + 1},
      {"a slab of records", 256 * 1168},
  };
  for (const Case& c : cases) {
    CResidentBlock block(c.nBytes);
    ASSERT_NE(nullptr, block.Data()) << c.szName;
    EXPECT_GE(block.Size(), c.nBytes) << c.szName;
    EXPECT_EQ(0u, block.Size() % 4096) << c.szName << ": whole pages";
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block.Data()) % 4096) << c.szName << ": page aligned";
    const unsigned char* pBytes = static_cast<const unsigned char*>(block.Data());
    std::size_t nNonZero = 0;
    for (std::size_t i = 0; i < block.Size(); ++i) nNonZero += pBytes[i] != 0;
    EXPECT_EQ(0u, nNonZero) << c.szName;
    std::memset(block.Data(), 0xA5, block.Size());  // the whole block is writable
  }
}

// The point of the block: writing into it later takes no page fault. Without the pages backed at
// the mapping, each of the 256 pages would fault on its first write.
TEST(ResidentBlock, WritingIntoTheBlockTakesNoPageFault) {
#if defined(_WIN32)
  GTEST_SKIP() << "the process's fault count is read with getrusage, which Windows lacks";
#else
  const std::size_t kPages = 256;
  CResidentBlock block(kPages * 4096);
  ASSERT_NE(nullptr, block.Data());
  rusage before{};
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &before));
  std::memset(block.Data(), 0x5A, block.Size());
  rusage after{};
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &after));
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 8) << "faults writing " << kPages << " mapped pages";
#endif
}

}  // namespace
