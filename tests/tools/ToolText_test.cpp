// The tool's text and time helpers: escaping for the terminal, widths, and the times a user types.
#include "tools/text/ToolText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "tests/testing/TestSupport.h"
#include "tools/common/ToolError.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolTime.h"

namespace {

using namespace logdb_tool;

// Calls the helpers directly, without starting the program, and compares their results with exact
// strings or with seconds since 1970. InitTextLocale runs once, before the first test, because
// widths and escapes are checked on UTF-8 text. The time tests change settings that outlast a
// single call, the UTC switch and the TZ variable, so each such change is bounded within its test.
class ToolText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitTextLocale(); }
};

TEST_F(ToolText, PrintableEscapesWhatATerminalWouldObey) {
  struct Case {
    const char* szName;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "Lobby NVR", "Lobby NVR"},
      {"UTF-8 kept", "大厅 caf\xc3\xa9", "大厅 caf\xc3\xa9"},
      {"escape", "\x1b[31mred", "\\x1B[31mred"},
      {"OSC 52", "\x1b]52;c;eA==\x07", "\\x1B]52;c;eA==\\x07"},
      {"line breaks", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"DEL and NUL", std::string("a\x7f") + '\0' + "b", "a\\x7F\\x00b"},
      {"C1 CSI",
       "\xc2\x9b"
       "2J",
       "\\u009B2J"},
      {"bidi override",
       "abc\xe2\x80\xae"
       "def",
       "abc\\u202Edef"},
      {"isolate", "\xe2\x81\xa6x", "\\u2066x"},
      {"not UTF-8", "a\xff\xc3", "a\\xFF\\xC3"},
      {"overlong", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      // Invisible format characters: text that holds them looks like text that does not.
      {"zero-width space", "IPC\xe2\x80\x8b-07", "IPC\\u200B-07"},
      {"zero-width joiner", "a\xe2\x80\x8d" "b", "a\\u200Db"},
      {"word joiner", "a\xe2\x81\xa0" "b", "a\\u2060b"},
      {"byte-order mark", "\xef\xbb\xbf" "admin", "\\uFEFFadmin"},
      {"soft hyphen", "ad\xc2\xad" "min", "ad\\u00ADmin"},
      {"line separator", "a\xe2\x80\xa8" "b", "a\\u2028b"},
      {"tag character", "x\xf3\xa0\x80\x81", "x\\U000E0001"},
      {"no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"emoji kept", "\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Printable(c.in)) << c.szName;
}

TEST_F(ToolText, WidthsInTerminalColumns) {
  EXPECT_EQ(9u, DisplayWidth("Lobby NVR"));
  EXPECT_EQ(10u, DisplayWidth("大厅录像机"));
  EXPECT_EQ(4u, DisplayWidth("cafe\xcc\x81")) << "a combining accent takes no column";
  EXPECT_EQ("大厅录像机", FitWidth("大厅录像机", 10));
  // Each of these characters takes two columns, so an odd width cannot be filled by them alone.
  // The checks ask only that the first two survive and that the total stays within 7.
  const std::string cut = FitWidth("大厅录像机", 7);
  EXPECT_LE(DisplayWidth(cut), 7u) << cut;
  EXPECT_EQ(0u, cut.find("大厅")) << "cut between characters, never inside one";
  EXPECT_EQ(5u, DisplayWidth(FitWidth("abcdefghij", 5)));
}

TEST_F(ToolText, JsonAndCsvFields) {
  std::string json;
  AppendJsonString(json, std::string("a\"b\\c\n\x1b\xc2\x85\xe2\x80\xae\xff") + "大");
  EXPECT_EQ("\"a\\\"b\\\\c\\n\\u001b\\u0085\\u202e\\ufffd大\"", json);
  json.clear();
  // U+E0001 less 0x10000 is 0xD0001; its upper ten bits, 0x340, give db40 and its lower ten, 1,
  // give dc01.
  AppendJsonString(json, "a\xe2\x80\x8b" "b\xf3\xa0\x80\x81");
  EXPECT_EQ("\"a\\u200bb\\udb40\\udc01\"", json) << "beyond the BMP as a surrogate pair, as JSON spells it";
  std::string csv;
  AppendCsvField(csv, "say \"hi\", ok");
  EXPECT_EQ("\"say \"\"hi\"\", ok\"", csv);
  EXPECT_EQ(1u, EditDistance("lst", "list"));
  // Two swapped neighbours count as two edits, not one.
  EXPECT_EQ(2u, EditDistance("cuont", "count"));
}

TEST_F(ToolText, RelativeAndNamedTimes) {
  const int64_t nNow = Now();
  struct Case {
    const char* szText;
    int64_t nOffset;
  };
  // Parts of a compound time add up before the sign applies: 1h 30min ago is -(3600 + 1800) =
  // -5400.
  const Case cases[] = {{"now", 0},
                        {"-1h", -3600},
                        {"+2d", 2 * 86400},
                        {"30min ago", -1800},
                        {"30 min ago", -1800},
                        {"2 days ago", -172800},
                        {"1h 30min ago", -5400},
                        {"-1w", -604800},
                        {"-90s", -90},
                        {"-2 hours", -7200},
                        {"  NOW ", 0}};
  for (const Case& c : cases) {
    const int64_t n = ParseTime(c.szText, DateOnly::kStartOfDay);
    // ParseTime reads the clock later than nNow was taken, hence the two seconds of tolerance.
    EXPECT_NEAR(static_cast<double>(nNow + c.nOffset), static_cast<double>(n), 2.0) << c.szText;
  }
  const int64_t nToday = ParseTime("today", DateOnly::kStartOfDay);
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(nToday);
  ASSERT_TRUE(CToolPlatform::BreakDownTime(t, false, &tm));
  EXPECT_EQ(0, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  EXPECT_LE(nToday, nNow);
  // A local day can last 25 hours when the clocks go back, so the limit has an extra hour.
  EXPECT_GT(nToday + 86400 + 3600, nNow);
  const int64_t nYesterday = ParseTime("yesterday", DateOnly::kStartOfDay);
  EXPECT_NEAR(static_cast<double>(nToday - 86400), static_cast<double>(nYesterday), 3600.0) << "a DST change moves it";
  // A span needs exactly one direction: "30min" has none, and "-1h ago" has two.
  for (const char* szBad : {"30min", "-1 parsec", "ago", "- ago", "-1h ago", "yesterdayish", "1e5"}) {
    EXPECT_THROW(ParseTime(szBad, DateOnly::kStartOfDay), ToolError) << szBad;
  }
}

TEST_F(ToolText, UtcTimes) {
  SetUtc(true);
  EXPECT_EQ("1970-01-02 00:00:00", FormatTime(86400));
  // A bare date with kEndOfDay means its last second, 86400 - 1.
  EXPECT_EQ(86399, ParseTime("1970-01-01", DateOnly::kEndOfDay));
  EXPECT_EQ(3600, ParseTime("1970-01-01T01:00", DateOnly::kStartOfDay));
  // 1798120800 is a multiple of 900, so these two neighbouring seconds fall on either side of a
  // quarter-hour boundary.
  EXPECT_EQ("2026-12-24 13:59:59", FormatTime(1798120799));
  EXPECT_EQ("2026-12-24 14:00:00", FormatTime(1798120800));
  // The switch stays on until it is reset, and later tests expect local time.
  SetUtc(false);
}

TEST_F(ToolText, FormatTimeAcrossZoneChanges) {
  // The quarter hour it keeps must never carry one zone's offset into another's.
#if defined(_WIN32)
  GTEST_SKIP() << "zones named in TZ from the zoneinfo files are POSIX's; Windows takes its zone from the system";
#else
  struct stat st;
  // tzset reports no error for a zone it cannot find, so missing files would otherwise show up as
  // wrong times.
  if (stat("/usr/share/zoneinfo/Europe/Berlin", &st) != 0 || stat("/usr/share/zoneinfo/Asia/Kathmandu", &st) != 0) {
    GTEST_SKIP() << "no time zone data (tzdata)";
  }
  logdb_test::ScopedEnv tz("TZ", "Europe/Berlin");
  tzset();
  // 2024-03-31 01:00 UTC: CET becomes CEST, 02:00 local becomes 03:00.
  EXPECT_EQ("2024-03-31 01:59:59", FormatTime(1711846799));
  EXPECT_EQ("2024-03-31 03:00:00", FormatTime(1711846800));
  // Going back across the change catches a kept summer offset, which would give 02:59:58.
  EXPECT_EQ("2024-03-31 01:59:58", FormatTime(1711846798));
  EXPECT_EQ("2024-03-31 03:29:59", FormatTime(1711848599));
  EXPECT_EQ("1970-01-01 01:00:00", FormatTime(0));
  {
    logdb_test::ScopedEnv nepal("TZ", "Asia/Kathmandu");  // +05:45
    tzset();
    // The same instant as the first Berlin check, so a result kept by time alone would still show
    // Berlin's hour.
    EXPECT_EQ("2024-03-31 06:44:59", FormatTime(1711846799));
  }
  // The inner TZ value has gone out of scope, and the C library must read the variable again.
  tzset();
  EXPECT_EQ("12345678901234", FormatTime(12345678901234)) << "beyond year 9999: the number";
#endif
}

}  // namespace
