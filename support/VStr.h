// Bounded string helpers of the vorn support library.
#ifndef VORN_VSTR_H
#define VORN_VSTR_H

#include "VornExport.h"

namespace vorn {

class VORN_API VStr {
 public:
  // Formats into dst, writing at most size bytes, the terminator included; always terminates when
  // size > 0. dst may also appear among the arguments (to append to what it holds). Returns the
  // length the whole text needs without the terminator, as snprintf does: a result >= size means
  // the text was cut. -1 for a null dst with size > 0 or a formatting error.
  static int sprintf_x(char* dst, int size, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  // Copies src into dst, writing at most size bytes, the terminator included; always terminates when
  // size > 0. src is read no further than its first size bytes, so a fixed-width field without a
  // terminator is safe to copy. Returns the length of src when it fits, or size when src has no
  // terminator within its first size - 1 bytes (the text was cut: size - 1 bytes were kept).
  // A null src copies the empty text. With size <= 0 nothing is written or read and 0 is returned.
  static int strcpy_x(char* dst, int size, const char* src);
};

}  // namespace vorn

#endif  // VORN_VSTR_H
