// Code-page conversion on Windows: through UTF-16, with the system's code pages.
#include <windows.h>

#include <vector>

#include "VCharsetConv.h"
#include "support/VornSystem.h"

namespace vorn {

namespace {

UINT CodePageOf(int nCharset) {
  switch (nCharset) {
    case VCharsetConv::CS_UTF8:
      return CP_UTF8;
    case VCharsetConv::CS_OEM:
      return CP_OEMCP;
    default:
      return CP_ACP;
  }
}

}  // namespace

int sys::ConvertNarrow(int nFrom, int nTo, const char* src, size_t nLen, char* dst, int nDstLen) {
  const int nWide =
      MultiByteToWideChar(CodePageOf(nFrom), MB_ERR_INVALID_CHARS, src, static_cast<int>(nLen), nullptr, 0);
  if (nWide <= 0) return -1;
  std::vector<wchar_t> wide(static_cast<size_t>(nWide));
  MultiByteToWideChar(CodePageOf(nFrom), 0, src, static_cast<int>(nLen), wide.data(), nWide);
  const int nOut = WideCharToMultiByte(CodePageOf(nTo), 0, wide.data(), nWide, nullptr, 0, nullptr, nullptr);
  if (nOut <= 0 || nOut >= nDstLen) return -1;
  WideCharToMultiByte(CodePageOf(nTo), 0, wide.data(), nWide, dst, nOut, nullptr, nullptr);
  dst[nOut] = '\0';
  return nOut;
}

}  // namespace vorn
