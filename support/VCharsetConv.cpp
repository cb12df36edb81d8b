// Conversion between the ANSI/OEM code pages, UTF-8 and UTF-16: the checks and the copy every
// system shares. A conversion between two code pages is the system's (VCharsetConv_posix.cpp,
// VCharsetConv_win.cpp).
#include "VCharsetConv.h"

#include <cstring>

#include "support/VornSystem.h"

namespace vorn {

namespace {

// Relies on the enum values being contiguous from 1 to 4; a set added after CS_ANSI is refused
// until this range is widened.
bool IsKnown(int nCharset) {
  return nCharset >= VCharsetConv::CS_UTF8 && nCharset <= VCharsetConv::CS_ANSI;
}

size_t BoundedLength(const char* src, int nSrcLen) {
  const void* pEnd = std::memchr(src, '\0', static_cast<size_t>(nSrcLen));
  return pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - src) : static_cast<size_t>(nSrcLen);
}

}  // namespace

int sys::CopyWhole(const char* src, size_t nLen, char* dst, int nDstLen) {
  if (nLen >= static_cast<size_t>(nDstLen)) return -1;  // never hand on a cut path
  std::memmove(dst, src, nLen);
  dst[nLen] = '\0';
  return static_cast<int>(nLen);
}

// Unlike SetCP, this cannot report an unknown value, so it replaces each one separately.
VCharsetConv::VCharsetConv(int nFromCharset, int nToCharset)
    : m_nFrom(IsKnown(nFromCharset) ? nFromCharset : CS_ANSI),
      m_nTo(IsKnown(nToCharset) ? nToCharset : CS_UTF8) {}

int VCharsetConv::SetCP(int nFromCharset, int nToCharset) {
  if (!IsKnown(nFromCharset) || !IsKnown(nToCharset)) return -1;
  m_nFrom = nFromCharset;
  m_nTo = nToCharset;
  return 0;
}

int VCharsetConv::Conv(const char* src, int nSrcLen, char* dst, int nDstLen) {
  if (dst == nullptr || nDstLen <= 0) return -1;
  dst[0] = '\0';
  if (src == nullptr || nSrcLen < 0) return -1;
  const size_t nLen = BoundedLength(src, nSrcLen);
  if (nLen == 0) return 0;
  if (m_nFrom == CS_UTF16 || m_nTo == CS_UTF16) return -1;  // wide text does not travel in char buffers
  if (m_nFrom != m_nTo) return sys::ConvertNarrow(m_nFrom, m_nTo, src, nLen, dst, nDstLen);
  return sys::CopyWhole(src, nLen, dst, nDstLen);
}

}  // namespace vorn
