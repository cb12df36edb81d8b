// Entries as RFC 5424 messages: priority from the log type, the time with its offset, a MSGID
// syslog takes, parameter values escaped and UTF-8, the note after a byte-order mark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"
#include "tools/common/ToolError.h"
#include "tools/forward/CCursorFile.h"
#include "tools/forward/CSyslogMessage.h"
#include "tools/text/ToolTime.h"

namespace {

using logdb_tool::FormatSyslogMessage;
using logdb_tool::LogRow;
using logdb_tool::SyslogOrigin;

// The baseline entry: each test changes one or two fields and leaves the rest, so a changed value
// here also changes the literals in WholeMessage, the "<133>1 " prefix in Timestamp and the "from
// WS-NOC" note check.
LogRow Row() {
  LogRow r;
  r.nID = 42;
  r.nOperTime = 1798000000;  // 2026-12-23 04:26:40 UTC
  r.user = "admin";
  r.nLogType = 2;
  r.logType = "operate log";
  r.nDecrInfo = 3;
  r.decrInfo = "start play";
  r.devId = "NVR-1";
  r.devName = "Lobby NVR";
  r.nDevType = 1;
  r.devType = "nvr";
  r.chnlId = "NVR-1-CH01";
  r.chnlName = "Reception";
  r.note = "from WS-NOC";
  return r;
}

// The facility keeps its default, which the "<133>" of WholeMessage shows to be 16 (local0).
SyslogOrigin Origin() {
  SyslogOrigin o;
  o.hostname = "ws-noc";
  o.storeId = "0123456789abcdef";
  return o;
}

std::string Format(const LogRow& r, const SyslogOrigin& o = Origin()) {
  std::string s;
  FormatSyslogMessage(r, o, &s);
  return s;
}

// The value of a parameter as it stands in the message (escaped), or "(none)".
std::string Param(const std::string& message, const std::string& name) {
  // The leading blank and the `="` keep one name from matching inside another: "device" does not
  // find `device_id="`, nor "type" `device_type="`.
  const std::string key = " " + name + "=\"";
  const size_t nStart = message.find(key);
  if (nStart == std::string::npos) return "(none)";
  size_t i = nStart + key.size();
  std::string value;
  while (i < message.size() && message[i] != '"') {
    // A backslash is copied together with the character after it, so an escaped quote does not end
    // the value: `a\"b"` gives `a\"b`.
    if (message[i] == '\\') value += message[i++];
    value += message[i++];
  }
  return value;
}

// The time zone and the UTC switch are state shared by the whole process, so each test starts from
// the same setting of both.
class SyslogMessage : public ::testing::Test {
 protected:
  // Local time 5 h 30 min east of UTC, with no daylight saving time.
  SyslogMessage() : m_tz("TZ", "IST-5:30") {
    // m_tz has set TZ by now; the C library has to read it again before local times follow it.
    // POSIX counts offsets west of UTC, hence the minus for a zone to the east.
    tzset();
    logdb_tool::SetUtc(false);
  }
  ~SyslogMessage() override { logdb_tool::SetUtc(false); }
  logdb_test::ScopedEnv m_tz;
};

// Pins the order of the parameters as well as their text. Priority 133 is facility 16 * 8 +
// severity 5, and 04:26:40 UTC plus 5:30 is 09:56:40. The literal is split after the byte-order
// mark because the "f" of "from" would otherwise be read as part of the \xBF escape.
TEST_F(SyslogMessage, WholeMessage) {
  EXPECT_EQ(
      "<133>1 2026-12-23T09:56:40+05:30 ws-noc logdb - start_play [logdb@32473 id=\"42\" "
      "store=\"0123456789abcdef\" user=\"admin\" event=\"start play\" device_id=\"NVR-1\" device=\"Lobby NVR\" "
      "channel_id=\"NVR-1-CH01\" channel=\"Reception\" type=\"operate log\" event_code=\"3\" type_code=\"2\" "
      "device_type=\"nvr\" device_type_code=\"1\" time=\"1798000000\"] \xEF\xBB\xBF"
      "from WS-NOC",
      Format(Row()));
}

// Priority is facility * 8 + severity. Type 3 gives severity 4, type 2 gives 5, and the other
// types here, the unknown 9 included, give 6: local7 (23) with type 3 is 23 * 8 + 4 = 188. A
// facility may be a name or a number.
TEST_F(SyslogMessage, PriorityFromLogTypeAndFacility) {
  const struct {
    int64_t nLogType;
    const char* szFacility;
    const char* szPri;
  } cases[] = {{3, "local0", "<132>"}, {2, "local0", "<133>"}, {1, "local0", "<134>"}, {0, "local0", "<134>"},
               {9, "local0", "<134>"}, {3, "local7", "<188>"}, {2, "user", "<13>"},    {1, "4", "<38>"}};
  for (const auto& c : cases) {
    LogRow r = Row();
    r.nLogType = c.nLogType;
    SyslogOrigin o = Origin();
    o.nFacility = logdb_tool::ParseFacility(c.szFacility);
    EXPECT_EQ(0u, Format(r, o).find(std::string(c.szPri) + "1 ")) << c.nLogType << " " << c.szFacility;
  }
  // 24 is one past the highest facility, 23; names are case-sensitive.
  for (const char* szBad : {"local8", "24", "", "LOCAL0", "-1"}) {
    EXPECT_THROW(logdb_tool::ParseFacility(szBad), logdb_tool::ToolError) << szBad;
  }
}

// The last two cases lie one second outside the years four digits can hold: 253402300800 is the
// start of year 10000, -62167219201 the last second before year 0. The stamp becomes "-", yet the
// time parameter still carries the number.
TEST_F(SyslogMessage, Timestamp) {
  const struct {
    const char* szName;
    int64_t nTime;
    bool bUtc;
    const char* szStamp;
  } cases[] = {{"local with its offset", 1798000000, false, "2026-12-23T09:56:40+05:30"},
               {"UTC", 1798000000, true, "2026-12-23T04:26:40Z"},
               {"the epoch", 0, true, "1970-01-01T00:00:00Z"},
               {"beyond year 9999", 253402300800LL, true, "-"},
               {"before year 0", -62167219201LL, true, "-"}};
  for (const auto& c : cases) {
    logdb_tool::SetUtc(c.bUtc);
    LogRow r = Row();
    r.nOperTime = c.nTime;
    const std::string m = Format(r);
    // 7 is the length of "<133>1 " and 8 that of " ws-noc ".
    EXPECT_EQ(std::string("<133>1 ") + c.szStamp + " ws-noc ", m.substr(0, 7 + std::strlen(c.szStamp) + 8)) << c.szName;
    EXPECT_EQ(std::to_string(c.nTime), Param(m, "time")) << c.szName;
  }
}

// A local time zone that is UTC: the offset, as export's time_text writes it, not Z.
TEST_F(SyslogMessage, LocalTimeInUtcCarriesItsOffset) {
  logdb_test::ScopedEnv utc("TZ", "UTC0");
  tzset();
  EXPECT_EQ("<133>1 2026-12-23T04:26:40+00:00 ", Format(Row()).substr(0, 33));
}

// Replacement goes byte by byte, so the two-byte "ä" becomes two underscores. An empty event text
// falls back to the dictionary's text for the code, then to the code itself.
TEST_F(SyslogMessage, MsgIdAndHostnameArePrintableAscii) {
  const struct {
    const char* szName;
    std::string event;
    int64_t nCode;
    std::string msgId;
  } cases[] = {{"blanks", "user login", 1, "user_login"},
               {"cut to 32", std::string(40, 'x'), 1, std::string(32, 'x')},
               {"not ASCII", "st\xC3\xA4rt", 1, "st__rt"},
               {"no text: the dictionary's", "", 14, "motion_detect"},
               {"no text, unknown code: the code", "", 99, "99"}};
  for (const auto& c : cases) {
    LogRow r = Row();
    r.decrInfo = c.event;
    r.nDecrInfo = c.nCode;
    const std::string m = Format(r);
    // 9 is the length of " logdb - "; the 2 more take in " [", which proves that the id ends there
    // and nothing past the 32nd character follows.
    EXPECT_EQ(" logdb - " + c.msgId + " [", m.substr(m.find(" logdb - "), 9 + c.msgId.size() + 2)) << c.szName;
  }
  EXPECT_EQ("-", logdb_tool::SyslogHostname(""));
  EXPECT_EQ("ws_1__", logdb_tool::SyslogHostname("ws 1\t\xE4"));
  EXPECT_EQ(255u, logdb_tool::SyslogHostname(std::string(300, 'h')).size());
}

// Quote, backslash and closing bracket get a backslash; the opening bracket and the equals sign do
// not. Each byte that is not part of valid UTF-8 becomes its own U+FFFD (EF BF BD), so the
// three-byte surrogate yields three.
TEST_F(SyslogMessage, ParameterValuesEscapedAndUtf8) {
  const struct {
    const char* szName;
    std::string value;
    std::string inMessage;
  } cases[] = {{"quote", "a\"b", "a\\\"b"},
               {"backslash", "a\\b", "a\\\\b"},
               {"closing bracket", "a]b", "a\\]b"},
               {"opening bracket and equals", "[x=y]", "[x=y\\]"},
               {"UTF-8 kept",
                "S\xC3\xBC"
                "d \xE9\x97\xA8",
                "S\xC3\xBC"
                "d \xE9\x97\xA8"},
               {"a stray byte",
                "a\xFF"
                "b",
                "a\xEF\xBF\xBD"
                "b"},
               {"cut sequence", "a\xE9\x97", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
               {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
               {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    LogRow r = Row();
    r.devName = c.value;
    const std::string m = Format(r);
    EXPECT_EQ(c.inMessage, Param(m, "device")) << c.szName;
    EXPECT_NE(std::string::npos, m.find("] \xEF\xBB\xBF"
                                        "from WS-NOC"))
        << c.szName << ": the note is intact";
  }
  // In the note only bytes that are not UTF-8 change: syslog's framing carries the rest.
  LogRow r = Row();
  r.note = "a] \"b\" \\ \xFF";
  const std::string m = Format(r);
  EXPECT_EQ(
      "] \xEF\xBB\xBF"
      "a] \"b\" \\ \xEF\xBF\xBD",
      m.substr(m.size() - 17));
}

TEST_F(SyslogMessage, StoreIdentityTellsMachinesAndFilesApart) {
  const std::string a = logdb_tool::StoreIdentity("ws-1", "/srv/log/LogDB.db");
  EXPECT_EQ(16u, a.size());
  EXPECT_EQ(std::string::npos, a.find_first_not_of("0123456789abcdef"));
  EXPECT_EQ(a, logdb_tool::StoreIdentity("ws-1", "/srv/log/LogDB.db"));
  EXPECT_NE(a, logdb_tool::StoreIdentity("ws-2", "/srv/log/LogDB.db"));
  EXPECT_NE(a, logdb_tool::StoreIdentity("ws-1", "/srv/log/Other.db"));
  // Both pairs join to "ws-1/srvlog", so the identity must depend on where the host ends and the
  // path begins.
  EXPECT_NE(logdb_tool::StoreIdentity("ws-1/srv", "log"), logdb_tool::StoreIdentity("ws-1", "/srvlog"));
}

TEST(CursorFile, SavesWholeAndLoadsWhatItSaved) {
  logdb_test::TempDir dir;
  logdb_tool::CCursorFile cursor(dir.file("cursor"));
  EXPECT_EQ(0, cursor.Load().nId) << "no file: from the beginning";
  EXPECT_FALSE(cursor.Load().first.bKnown) << "no file: no store yet";
  for (int64_t nId : {int64_t{1}, int64_t{20000}, INT64_MAX}) {
    logdb_tool::CursorRecord rec;
    rec.nId = nId;
    cursor.Save(rec);
    EXPECT_EQ(nId, cursor.Load().nId);
  }
  logdb_tool::CursorRecord rec;
  rec.nId = 372;
  rec.storeId = "9c1d5e0b7f3a2e41";
  rec.first.bKnown = true;
  rec.first.nId = 1;
  rec.first.nTime = -5;
  rec.first.nHash = UINT64_MAX;
  rec.last.bKnown = true;
  rec.last.nId = 372;
  rec.last.nTime = 1798000372;
  rec.last.nHash = 0xab;
  rec.file.bKnown = true;
  rec.file.nVolume = 2049;
  rec.file.nFile = UINT64_MAX;
  cursor.Save(rec);
  EXPECT_EQ(
      "372\nstore 9c1d5e0b7f3a2e41\nfirst 1 -5 ffffffffffffffff\nlast 372 1798000372 00000000000000ab\n"
      "file 2049 18446744073709551615\n",
      logdb_test::ReadFile(dir.file("cursor")));
  const logdb_tool::CursorRecord got = cursor.Load();
  EXPECT_EQ(372, got.nId);
  EXPECT_EQ(rec.storeId, got.storeId);
  EXPECT_TRUE(got.first.bKnown && got.file.bKnown);
  EXPECT_EQ(-5, got.first.nTime);
  EXPECT_EQ(UINT64_MAX, got.first.nHash);
  EXPECT_EQ(UINT64_MAX, got.file.nFile);
  EXPECT_TRUE(got.last.bKnown);
  EXPECT_EQ(0xabu, got.last.nHash);
  EXPECT_FALSE(std::ifstream(dir.file("cursor.tmp")).good()) << "the temporary file is renamed";
}

// A cursor that cannot be recorded names the cursor file and its folder, never the temporary file.
TEST(CursorFile, AMissingDirectoryIsNamed) {
  logdb_test::TempDir dir;
  logdb_tool::CCursorFile unwritable(dir.file("no/such/dir/cursor"));
  for (int nStep = 0; nStep < 2; ++nStep) {
    try {
      if (nStep == 0) {
        unwritable.CheckDirectory();
      } else {
        unwritable.Save(logdb_tool::CursorRecord());
      }
      ADD_FAILURE() << "step " << nStep << " did not throw";
    } catch (const logdb_tool::ToolError& e) {
      const std::string what = e.what();
      EXPECT_NE(std::string::npos, what.find(dir.file("no/such/dir"))) << "step " << nStep << ": " << what;
      EXPECT_EQ(std::string::npos, what.find(".tmp")) << "step " << nStep << ": " << what;
    }
  }
}

// The store's lines: a record of an earlier version (an id alone) is read; anything that is not one
// of the four lines in their order is a damaged file, never a start without a store.
TEST(CursorFile, StoreLinesAreReadStrictly) {
  logdb_test::TempDir dir;
  const struct {
    const char* szName;
    const char* szText;
    bool bReadable;
  } cases[] = {
      {"an earlier version's id alone", "500\n", true},
      {"the store line alone", "0\nstore abc\n", true},
      {"all four", "7\nstore abc\nfirst 1 2 ff\nlast 7 9 ff\nfile 1 2\n", true},
      {"last before first", "7\nlast 7 9 ff\nfirst 1 2 ff\n", false},
      {"first and file without store", "7\nfirst 1 2 ff\nfile 1 2\n", true},
      {"out of order", "7\nfile 1 2\nfirst 1 2 ff\n", false},
      {"twice", "7\nstore abc\nstore abc\n", false},
      {"an unknown line", "7\nstores abc\n", false},
      {"an empty line", "7\n\n", false},
      {"a word short", "7\nfirst 1 2\n", false},
      {"a word too many", "7\nfile 1 2 3\n", false},
      {"two blanks", "7\nfile 1  2\n", false},
      {"a hash in capitals", "7\nfirst 1 2 FF\n", false},
      {"a hash too long", "7\nfirst 1 2 1ffffffffffffffff\n", false},
      {"a store id with a control character", "7\nstore a\tb\n", false},
      {"the last line cut short", "7\nstore abc", false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.file("cursor"), std::ios::binary) << c.szText;
    logdb_tool::CCursorFile cursor(dir.file("cursor"));
    if (c.bReadable) {
      EXPECT_NO_THROW(cursor.Load()) << c.szName;
    } else {
      EXPECT_THROW(cursor.Load(), logdb_tool::ToolError) << c.szName;
    }
  }
}

}  // namespace
