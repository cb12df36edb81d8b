#include "VCharsetConv.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(VCharsetConv, PathConversionKeepsTheBytesAndTerminates) {
  vorn::VCharsetConv conv(1, 2);
  EXPECT_EQ(0, conv.SetCP(4, 1));
  char szIn[1024] = {0};
  std::strcpy(szIn, "/data/log/\xc3\xa9v\xc3\xa9nements.db");  // UTF-8 already on POSIX
  char szOut[1024];
  std::memset(szOut, 'X', sizeof(szOut));
  const int n = conv.Conv(szIn, sizeof(szIn), szOut, sizeof(szOut));
  EXPECT_EQ(static_cast<int>(std::strlen(szIn)), n);
  EXPECT_STREQ(szIn, szOut);
}

TEST(VCharsetConv, RefusesTextThatDoesNotFitAndUnknownSets) {
  vorn::VCharsetConv conv(4, 1);
  char szOut[4];
  EXPECT_EQ(-1, conv.Conv("abcdef", 7, szOut, sizeof(szOut)));
  EXPECT_STREQ("", szOut) << "never a cut path";
  EXPECT_EQ(-1, conv.SetCP(9, 1));
  EXPECT_EQ(3, conv.Conv("abc", 3, szOut, sizeof(szOut))) << "source bounded by its length, no terminator";
  EXPECT_STREQ("abc", szOut);
}

}  // namespace
