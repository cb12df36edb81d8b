// Resident blocks: zeroed, writable memory of at least the size asked for, whose pages are backed
// when it is mapped.
#include "platform/CResidentBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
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

// The point of the block: writing into it later takes no page fault, since every page is backed
// before the first write. Without that, none of the 256 pages would be resident until written.
TEST(ResidentBlock, EveryPageIsResidentBeforeTheFirstWrite) {
#if defined(_WIN32)
  GTEST_SKIP() << "residency is read with mincore, which Windows lacks";
#else
  const std::size_t kPages = 256;
  CResidentBlock block(kPages * 4096);
  ASSERT_NE(nullptr, block.Data());
  const std::size_t nPageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(block.Size() / nPageSize);
  ASSERT_EQ(0, mincore(block.Data(), block.Size(), resident.data()));
  std::size_t nResident = 0;
  for (unsigned char c : resident) nResident += (c & 1);
  EXPECT_EQ(resident.size(), nResident) << "pages resident of the block just mapped";
#endif
}

}  // namespace
