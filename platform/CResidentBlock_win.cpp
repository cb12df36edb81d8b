// Windows: committed virtual memory, each page written once so that it is backed now.
#include <windows.h>

#include "platform/CResidentBlock.h"

namespace Movrel {

void* CResidentBlock::Map(std::size_t nBytes, std::size_t* pnMapped) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t nPage = info.dwPageSize > 0 ? info.dwPageSize : 4096;
  if (nBytes > static_cast<std::size_t>(-1) - nPage) return nullptr;
  const std::size_t nRounded = (nBytes + nPage - 1) / nPage * nPage;
  void* pData = VirtualAlloc(nullptr, nRounded, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pData == nullptr) return nullptr;
  // Committed pages get their memory on first access; touch each one here instead.
  volatile unsigned char* pBytes = static_cast<unsigned char*>(pData);
  for (std::size_t i = 0; i < nRounded; i += nPage) pBytes[i] = 0;
  *pnMapped = nRounded;
  return pData;
}

void CResidentBlock::Unmap(void* pData, std::size_t) { VirtualFree(pData, 0, MEM_RELEASE); }

}  // namespace Movrel
