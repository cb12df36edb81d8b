// Conversion between the ANSI/OEM code pages, UTF-8 and UTF-16.
#include "VCharsetConv.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#include <vector>
#endif

namespace vorn {

namespace {

// Relies on the enum values being contiguous from 1 to 4; a set added after CS_ANSI is refused
// until this range is widened.
bool IsKnown(int nCharset) {
  return nCharset >= VCharsetConv::CS_UTF8 && nCharset <= VCharsetConv::CS_ANSI;
}

// The search ends at nSrcLen, so src needs no terminator within it: "abc" gives 2 for nSrcLen 2
// and 3 for nSrcLen 10.
size_t BoundedLength(const char* src, int nSrcLen) {
  const void* pEnd = std::memchr(src, '\0', static_cast<size_t>(nSrcLen));
  return pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - src) : static_cast<size_t>(nSrcLen);
}

#if defined(_WIN32)
UINT CodePageOf(int nCharset) {
  switch (nCharset) {
    case VCharsetConv::CS_UTF8: return CP_UTF8;
    case VCharsetConv::CS_OEM: return CP_OEMCP;
    // Serves CS_ANSI; Conv keeps CS_UTF16 away from this function.
    default: return CP_ACP;
  }
}
#endif

}  // namespace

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

#if defined(_WIN32)
  if (m_nFrom != m_nTo && m_nFrom != CS_UTF16 && m_nTo != CS_UTF16) {
    // Narrow sets convert by way of UTF-16. This sizing call also validates: malformed input makes
    // it return 0, which is why the second call can pass no flags.
    const int nWide = MultiByteToWideChar(CodePageOf(m_nFrom), MB_ERR_INVALID_CHARS, src,
                                          static_cast<int>(nLen), nullptr, 0);
    if (nWide <= 0) return -1;
    std::vector<wchar_t> wide(static_cast<size_t>(nWide));
    MultiByteToWideChar(CodePageOf(m_nFrom), 0, src, static_cast<int>(nLen), wide.data(), nWide);
    const int nOut = WideCharToMultiByte(CodePageOf(m_nTo), 0, wide.data(), nWide, nullptr, 0,
                                         nullptr, nullptr);
    // The explicit input length keeps the terminator out of nOut, so equality fails too: 10 bytes
    // need an nDstLen of at least 11.
    if (nOut <= 0 || nOut >= nDstLen) return -1;
    WideCharToMultiByte(CodePageOf(m_nTo), 0, wide.data(), nWide, dst, nOut, nullptr, nullptr);
    dst[nOut] = '\0';
    return nOut;
  }
  if (m_nFrom == CS_UTF16 || m_nTo == CS_UTF16) return -1;  // wide text does not travel in char buffers
#else
  if (m_nFrom == CS_UTF16 || m_nTo == CS_UTF16) return -1;
#endif
  // Reached on Windows when both sets are equal, elsewhere for any narrow pair. The bytes are
  // copied without checking that they are valid in the set.
  if (nLen >= static_cast<size_t>(nDstLen)) return -1;  // never hand on a cut path
  std::memmove(dst, src, nLen);
  dst[nLen] = '\0';
  return static_cast<int>(nLen);
}

}  // namespace vorn
