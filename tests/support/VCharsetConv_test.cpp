#include "VCharsetConv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "tests/testing/TestSupport.h"
#endif

namespace {

#if defined(_WIN32)
// The path a host gives is in the ANSI code page; SQLite opens UTF-8.
TEST(VCharsetConv, AnsiPathBecomesUtf8ThatNamesTheSameFile) {
  logdb_test::TempDir tmp;
  const std::wstring wide = L"\u00e9v\u00e9nements";  // "événements"
  char szAnsiName[64] = {0};
  BOOL bLost = FALSE;
  // The length -1 converts the terminator as well. bLost is set when a character had to be
  // replaced, and the test is then skipped because the name would be a different one.
  ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, szAnsiName, sizeof(szAnsiName), nullptr, &bLost), 0);
  if (bLost) GTEST_SKIP() << "the ANSI code page " << GetACP() << " cannot spell the name";
  const std::string ansiPath = tmp.path() + "\\" + szAnsiName;
  // Created through the ANSI function and looked up below through the wide one, so a match shows
  // that both texts name one directory.
  ASSERT_TRUE(CreateDirectoryA(ansiPath.c_str(), nullptr));

  char szIn[1024] = {0};
  std::strcpy(szIn, ansiPath.c_str());
  char szOut[1024];
  vorn::VCharsetConv conv(1, 2);
  conv.SetCP(4, 1);
  ASSERT_GT(conv.Conv(szIn, sizeof(szIn), szOut, sizeof(szOut)), 0);
  const std::string utf8(szOut);
  EXPECT_NE(std::string::npos, utf8.find("\xc3\xa9v\xc3\xa9nements")) << "UTF-8 bytes of the name";
  wchar_t wzPath[1024];
  ASSERT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, szOut, -1, wzPath, 1024), 0);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(wzPath)) << "the UTF-8 text names the directory";
}
#else
TEST(VCharsetConv, PathConversionKeepsTheBytesAndTerminates) {
  vorn::VCharsetConv conv(1, 2);
  EXPECT_EQ(0, conv.SetCP(4, 1));
  char szIn[1024] = {0};
  std::strcpy(szIn, "/data/log/\xc3\xa9v\xc3\xa9nements.db");  // UTF-8 already on POSIX
  char szOut[1024];
  // Filled with a visible character so that a missing terminator would make the string comparison
  // fail.
  std::memset(szOut, 'X', sizeof(szOut));
  const int n = conv.Conv(szIn, sizeof(szIn), szOut, sizeof(szOut));
  EXPECT_EQ(static_cast<int>(std::strlen(szIn)), n);
  EXPECT_STREQ(szIn, szOut);
}
#endif

TEST(VCharsetConv, RefusesTextThatDoesNotFitAndUnknownSets) {
  vorn::VCharsetConv conv(4, 1);
  // Room for three characters and the terminator: "abc" fits exactly, while "abcdef" is refused
  // and leaves an empty string.
  char szOut[4];
  EXPECT_EQ(-1, conv.Conv("abcdef", 7, szOut, sizeof(szOut)));
  EXPECT_STREQ("", szOut) << "never a cut path";
  // An unknown set is refused, and the converter goes on working, as the next conversion shows.
  EXPECT_EQ(-1, conv.SetCP(9, 1));
  EXPECT_EQ(3, conv.Conv("abc", 3, szOut, sizeof(szOut))) << "source bounded by its length, no terminator";
  EXPECT_STREQ("abc", szOut);
}

}  // namespace
