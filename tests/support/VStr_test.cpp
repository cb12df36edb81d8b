/*
 * Checks how text is formatted and copied into buffers of a given size, by comparing the number
 * returned with the text left behind. Formatting returns the length the whole text needs, even
 * when it is cut, while copying returns the given size once the text does not fit. The two results
 * must not be confused when testing for a cut.
 */
#include "VStr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vorn::VStr;

namespace {

TEST(VStr, SprintfReportsTheWholeLengthAndNeverWritesPastSize) {
  struct Case {
    const char* szName;
    int nSize;
    const char* szExpected;
  };
  const Case cases[] = {
      {"fits", 16, "id=12345"}, {"exact fit", 9, "id=12345"}, {"cut by one", 8, "id=1234"},
      {"one byte", 1, ""},      {"zero size", 0, nullptr},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::memset(buf, 'X', sizeof(buf));
    const int n = VStr::sprintf_x(buf, c.nSize, "id=%d", 12345);
    EXPECT_EQ(8, n) << c.szName;
    if (c.szExpected) {
      EXPECT_STREQ(c.szExpected, buf) << c.szName;
    }
    // With size 8 the terminator takes byte 7, so bytes 8 to 31 must still hold the fill; with
    // size 0 that is the whole buffer.
    for (int i = c.nSize; i < static_cast<int>(sizeof(buf)); ++i) {
      ASSERT_EQ('X', buf[i]) << c.szName << ": byte " << i << " written";
    }
  }
}

TEST(VStr, SprintfAppendsWithTheBufferAmongItsArguments) {
  char buf[10] = {0};
  VStr::sprintf_x(buf, sizeof(buf), "(%d", 1);
  // The target is also an argument, so its old text must be read before the output replaces it:
  // "(1" becomes "(1,2".
  VStr::sprintf_x(buf, sizeof(buf), "%s,%d", buf, 2);
  VStr::sprintf_x(buf, sizeof(buf), "%s,%d", buf, 18);
  EXPECT_EQ(8, VStr::sprintf_x(buf, sizeof(buf), "%s)", buf));
  EXPECT_STREQ("(1,2,18)", buf);
  // The 8 characters present plus ",7" need 10, one more than fits beside the terminator.
  EXPECT_EQ(10, VStr::sprintf_x(buf, sizeof(buf), "%s,%d", buf, 7));
  EXPECT_STREQ("(1,2,18),", buf) << "cut at 9 characters";
}

TEST(VStr, SprintfLargerThanScratchStack) {
  std::string big(5000, 'a');
  std::string out(6000, '\0');
  EXPECT_EQ(5002, VStr::sprintf_x(&out[0], 6000, "<%s>", big.c_str()));
  EXPECT_EQ("<" + big + ">", std::string(out.c_str()));
}

TEST(VStr, StrcpyCutsAndReadsNoFurtherThanSize) {
  char dst[8];
  EXPECT_EQ(5, VStr::strcpy_x(dst, sizeof(dst), "hello"));
  EXPECT_STREQ("hello", dst);
  EXPECT_EQ(7, VStr::strcpy_x(dst, sizeof(dst), "1234567"));
  EXPECT_STREQ("1234567", dst);
  EXPECT_EQ(8, VStr::strcpy_x(dst, sizeof(dst), "12345678")) << "a cut reports size";
  EXPECT_STREQ("1234567", dst);

  // A full-width field without terminator, at the very end of its allocation.
  char* pField = new char[8];
  std::memset(pField, 'z', 8);
  EXPECT_EQ(8, VStr::strcpy_x(dst, sizeof(dst), pField));
  EXPECT_STREQ("zzzzzzz", dst);
  delete[] pField;

  EXPECT_EQ(0, VStr::strcpy_x(dst, sizeof(dst), nullptr));
  EXPECT_STREQ("", dst);
  dst[0] = 'q';
  EXPECT_EQ(0, VStr::strcpy_x(dst, 0, "abc"));
  EXPECT_EQ('q', dst[0]) << "size 0 writes nothing";
}

}  // namespace
