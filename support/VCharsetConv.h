// Character set conversion of the vorn support library.
#ifndef VORN_VCHARSETCONV_H
#define VORN_VCHARSETCONV_H

#include "VornExport.h"

namespace vorn {

// Converts zero-terminated text between character sets, named by these values:
//   1 UTF-8, 2 UTF-16 (wide text, Windows only), 3 the OEM code page, 4 the ANSI code page.
// On Windows the code pages are the system's; on POSIX every narrow set is the bytes the file
// system takes, so a conversion between 1, 3 and 4 is a bounded copy.
class VORN_API VCharsetConv {
 public:
  enum Charset { CS_UTF8 = 1, CS_UTF16 = 2, CS_OEM = 3, CS_ANSI = 4 };

  VCharsetConv(int nFromCharset, int nToCharset);
  // Selects the source and target sets of the next Conv. Returns 0, or -1 for an unknown value
  // (the selection is then unchanged).
  int SetCP(int nFromCharset, int nToCharset);
  // Converts src, read up to its terminator or nSrcLen bytes, into dst of nDstLen bytes, always
  // terminated. Returns the bytes written without the terminator, or -1 when the text cannot be
  // converted or does not fit (dst then holds the empty text).
  int Conv(const char* src, int nSrcLen, char* dst, int nDstLen);

 private:
  int m_nFrom;
  int m_nTo;
};

}  // namespace vorn

#endif  // VORN_VCHARSETCONV_H
