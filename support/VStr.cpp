// Bounded formatting and copying.
#include "VStr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vorn {

int VStr::sprintf_x(char* dst, int size, const char* format, ...) {
  if (size > 0 && dst == nullptr) return -1;
  if (format == nullptr) {
    if (size > 0) dst[0] = '\0';
    return 0;
  }
  va_list args;
  va_start(args, format);
  int nNeeded;
  // With no room the text is only measured and dst may be null: "%d" with 42 returns 2.
  if (size <= 0) {
    nNeeded = std::vsnprintf(nullptr, 0, format, args);
  } else {
    // dst may be one of the arguments: format into scratch space first, then copy.
    char szStack[2048];
    std::unique_ptr<char[]> pHeap;
    char* pScratch = szStack;
    // Sizes up to 2048 use the stack buffer; larger ones get a heap block that is freed on leaving
    // the branch.
    if (static_cast<size_t>(size) > sizeof(szStack)) {
      pHeap.reset(new char[static_cast<size_t>(size)]);
      pScratch = pHeap.get();
    }
    nNeeded = std::vsnprintf(pScratch, static_cast<size_t>(size), format, args);
    if (nNeeded < 0) {
      dst[0] = '\0';
    } else {
      // vsnprintf reports the full length even when it cuts. With size 4 and "hello", nNeeded is 5
      // and nCopy 3, so dst gets "hel" and the call returns 5; a result of size or more means the
      // text was cut.
      const size_t nCopy = static_cast<size_t>(nNeeded) < static_cast<size_t>(size)
                               ? static_cast<size_t>(nNeeded)
                               : static_cast<size_t>(size) - 1;
      std::memcpy(dst, pScratch, nCopy);
      dst[nCopy] = '\0';
    }
  }
  va_end(args);
  return nNeeded < 0 ? -1 : nNeeded;
}

int VStr::strcpy_x(char* dst, int size, const char* src) {
  if (size <= 0 || dst == nullptr) return 0;
  if (src == nullptr) {
    dst[0] = '\0';
    return 0;
  }
  const void* pEnd = std::memchr(src, '\0', static_cast<size_t>(size));
  if (pEnd != nullptr) {
    const size_t nLen = static_cast<const char*>(pEnd) - src;
    // Copies the terminator too, and memmove allows src and dst to overlap.
    std::memmove(dst, src, nLen + 1);
    return static_cast<int>(nLen);
  }
  std::memmove(dst, src, static_cast<size_t>(size) - 1);
  dst[size - 1] = '\0';
  // A complete copy returns at most size - 1, so size itself marks a cut: "hello" into 4 bytes
  // leaves "hel" and returns 4.
  return size;
}

}  // namespace vorn
