// POSIX: an anonymous private mapping, populated when it is made.
#include <sys/mman.h>
#include <unistd.h>

#include "platform/CResidentBlock.h"

namespace Movrel {

namespace {

std::size_t PageSize() {
  const long nPage = sysconf(_SC_PAGESIZE);
  return nPage > 0 ? static_cast<std::size_t>(nPage) : 4096;
}

}  // namespace

void* CResidentBlock::Map(std::size_t nBytes, std::size_t* pnMapped) {
  const std::size_t nPage = PageSize();
  if (nBytes > static_cast<std::size_t>(-1) - nPage) return nullptr;
  const std::size_t nRounded = (nBytes + nPage - 1) / nPage * nPage;
  int nFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_POPULATE)
  nFlags |= MAP_POPULATE;  // Linux: the kernel backs every page before mmap returns
#endif
  void* pData = mmap(nullptr, nRounded, PROT_READ | PROT_WRITE, nFlags, -1, 0);
  if (pData == MAP_FAILED) return nullptr;
  // Where the mapping could not be populated (or no such flag exists), a write per page backs it
  // now; on pages already backed it costs a store each.
  volatile unsigned char* pBytes = static_cast<unsigned char*>(pData);
  for (std::size_t i = 0; i < nRounded; i += nPage) pBytes[i] = 0;
  *pnMapped = nRounded;
  return pData;
}

void CResidentBlock::Unmap(void* pData, std::size_t nBytes) { munmap(pData, nBytes); }

}  // namespace Movrel
