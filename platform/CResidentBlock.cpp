// A block of memory whose pages are resident from the start.
#include "platform/CResidentBlock.h"

namespace Movrel {

CResidentBlock::CResidentBlock(std::size_t nBytes) : m_pData(nullptr), m_nBytes(0) {
  std::size_t nMapped = 0;
  m_pData = Map(nBytes == 0 ? 1 : nBytes, &nMapped);
  if (m_pData != nullptr) m_nBytes = nMapped;
}

CResidentBlock::~CResidentBlock() {
  if (m_pData != nullptr) Unmap(m_pData, m_nBytes);
}

}  // namespace Movrel
