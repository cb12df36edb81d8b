// Code-page conversion on POSIX systems: every narrow set is the bytes the file system takes.
#include "support/VornSystem.h"

namespace vorn {

int sys::ConvertNarrow(int, int, const char* src, size_t nLen, char* dst, int nDstLen) {
  return CopyWhole(src, nLen, dst, nDstLen);
}

}  // namespace vorn
