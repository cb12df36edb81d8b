// The support library's calls of the system, one source per system beside the class that makes them
// (VCharsetConv_posix.cpp and VCharsetConv_win.cpp, VPrintLog_posix.cpp and VPrintLog_win.cpp). Not
// installed: hosts never see it.
#ifndef VORN_VORNSYSTEM_H
#define VORN_VORNSYSTEM_H

#include <cstddef>
#include <ctime>

namespace vorn {
namespace sys {

// Converts the nLen bytes of src (no terminator among them) from the narrow set nFrom to the
// different narrow set nTo (VCharsetConv's values, UTF-16 excluded) into dst of nDstLen bytes,
// terminated. Returns the bytes written without the terminator, or -1 when the text cannot be
// converted or does not fit. On POSIX every narrow set is the bytes the file system takes: a copy.
int ConvertNarrow(int nFrom, int nTo, const char* src, size_t nLen, char* dst, int nDstLen);

// The nLen bytes of src copied into dst of nDstLen bytes and terminated. Returns nLen, or -1 when
// they do not fit (a cut path is never handed on). VCharsetConv.cpp.
int CopyWhole(const char* src, size_t nLen, char* dst, int nDstLen);

// The local time of t into *pTm, as the thread-safe call of the system gives it.
void LocalTime(std::time_t t, std::tm* pTm);

}  // namespace sys
}  // namespace vorn

#endif  // VORN_VORNSYSTEM_H
