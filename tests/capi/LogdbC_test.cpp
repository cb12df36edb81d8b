// The C interface through liblogdb (logdb.dll), as a host in any language calls it: the filter and
// page arguments, the texts it takes, what it refuses and why, and the C++ interface beside it in
// one process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LogDB.h"
#include "logdb_c.h"
#include "tests/testing/TestSupport.h"

namespace {

const int64_t kFirstTime = 1000;

logdb_entry Entry(int64_t nTime, int32_t nEvent, const char* szUser = "admin") {
  logdb_entry e = {};
  e.time = nTime;
  e.log_type = 2;
  e.log_type_text = "operate log";
  e.event = nEvent;
  e.event_text = "start play";
  e.user = szUser;
  e.device_name = "Lobby NVR";
  return e;
}

// What a listing handed to its callback, copied out while the entries were valid.
struct SListing {
  std::vector<logdb_entry> rows;  // the texts below hold the copies
  std::vector<std::vector<std::string>> texts;
  int nStopAfter = 0;  // 0: never stop

  static int OnRow(const logdb_entry* pEntry, void* pContext) {
    auto* self = static_cast<SListing*>(pContext);
    self->rows.push_back(*pEntry);
    self->texts.push_back({pEntry->user, pEntry->device_id, pEntry->channel_name, pEntry->note});
    return self->nStopAfter != 0 && static_cast<int>(self->rows.size()) >= self->nStopAfter ? 1 : 0;
  }
  std::vector<int64_t> Times() const {
    std::vector<int64_t> times;
    for (const logdb_entry& e : rows) times.push_back(e.time);
    return times;
  }
};

// Every entry's time from kFirstTime on, for events, page and page size.
std::vector<int64_t> ListedTimes(const std::vector<int32_t>& events, int32_t nPage, int32_t nPageSize) {
  SListing listing;
  const int nResult =
      logdb_list(1, INT64_MAX, events.empty() ? nullptr : events.data(), static_cast<int>(events.size()), nullptr,
                 nPage, nPageSize, &SListing::OnRow, &listing);
  EXPECT_EQ(0, nResult) << logdb_last_error();
  return listing.Times();
}

int32_t CountOf(const std::vector<int32_t>& events, const char* szKeyword = nullptr) {
  int32_t nCount = -1;
  EXPECT_EQ(0, logdb_count(1, INT64_MAX, events.data(), static_cast<int>(events.size()), szKeyword, &nCount))
      << logdb_last_error();
  return nCount;
}

// A fresh store in a fresh folder per test, opened through the C interface, closed at the end.
class CInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = m_tmp.path() + "/store/";
    ASSERT_EQ(0, logdb_open(m_dir.c_str(), nullptr)) << logdb_last_error();
  }
  void TearDown() override { logdb_close(); }

  // Writes what is queued: logdb_close returns once it is written; the store is opened again.
  void Reopen() {
    logdb_close();
    ASSERT_EQ(0, logdb_open(m_dir.c_str(), nullptr)) << logdb_last_error();
  }
  void Add(const logdb_entry& e) { ASSERT_EQ(0, logdb_add(&e)) << logdb_last_error(); }

  logdb_test::TempDir m_tmp;
  std::string m_dir;
};

TEST_F(CInterfaceTest, NoEventsSelectsEveryEventAlsoOutsideTheDictionary) {
  const int32_t aEvents[] = {1, 18, 0, 99, -7, INT32_MAX};
  for (int i = 0; i < 6; ++i) Add(Entry(kFirstTime + i, aEvents[i]));
  Reopen();
  int32_t nCount = -1;
  ASSERT_EQ(0, logdb_count(1, INT64_MAX, nullptr, 0, nullptr, &nCount)) << logdb_last_error();
  EXPECT_EQ(6, nCount) << "events NULL";
  ASSERT_EQ(0, logdb_count(1, INT64_MAX, aEvents, 0, nullptr, &nCount));
  EXPECT_EQ(6, nCount) << "n_events 0";
  EXPECT_EQ((std::vector<int64_t>{1000, 1001, 1002, 1003, 1004, 1005}), ListedTimes({}, 0, 0)) << "oldest first";
}

TEST_F(CInterfaceTest, SelectsTheEventsGivenEachOnce) {
  const int32_t aEvents[] = {1, 1, 99, -7, 3};
  for (int i = 0; i < 5; ++i) Add(Entry(kFirstTime + i, aEvents[i]));
  Reopen();
  const struct {
    const char* szName;
    std::vector<int32_t> events;
    int32_t nCount;
  } aCases[] = {
      {"one code", {1}, 2},
      {"codes outside the dictionary", {99, -7}, 2},
      {"a code given three times", {3, 3, 3}, 1},
      {"a code no entry has", {5}, 0},
  };
  for (const auto& c : aCases) {
    EXPECT_EQ(c.nCount, CountOf(c.events)) << c.szName;
    EXPECT_EQ(static_cast<size_t>(c.nCount), ListedTimes(c.events, 0, 0).size()) << c.szName;
  }
}

TEST_F(CInterfaceTest, TakesAsManyEventsAsTheListHolds) {
  Add(Entry(kFirstTime, 1000000017));
  Reopen();
  // Ten-digit codes: "(" and eleven characters each. 18 make 199 characters, the most the list takes.
  std::vector<int32_t> events;
  for (int32_t i = 0; i < 18; ++i) events.push_back(1000000000 + i);
  EXPECT_EQ(1, CountOf(events)) << "18 codes, 199 characters";
  events.push_back(1000000018);
  int32_t nCount = -1;
  EXPECT_EQ(-1, logdb_count(1, INT64_MAX, events.data(), 19, nullptr, &nCount)) << "19 codes, 210 characters";
  EXPECT_NE(std::string(), logdb_last_error());
  EXPECT_EQ(-1, nCount) << "left as it was";
  SListing listing;
  EXPECT_EQ(-1, logdb_list(1, INT64_MAX, events.data(), 19, nullptr, 0, 0, &SListing::OnRow, &listing));
  EXPECT_TRUE(listing.rows.empty());
}

TEST_F(CInterfaceTest, PagesCountFromZeroAndACallbackStopsTheListing) {
  for (int i = 0; i < 5; ++i) Add(Entry(kFirstTime + i, 1));
  Reopen();
  const struct {
    const char* szName;
    int32_t nPage;
    int32_t nPageSize;
    std::vector<int64_t> times;
  } aCases[] = {
      {"page size 0: every entry", 0, 0, {1000, 1001, 1002, 1003, 1004}},
      {"page size 0: the page is not looked at", 3, 0, {1000, 1001, 1002, 1003, 1004}},
      {"the first page", 0, 2, {1000, 1001}},
      {"the second page", 1, 2, {1002, 1003}},
      {"the last page, not full", 2, 2, {1004}},
      {"past the last page", 3, 2, {}},
      {"a page past any store", INT32_MAX, INT32_MAX, {}},
  };
  for (const auto& c : aCases) EXPECT_EQ(c.times, ListedTimes({}, c.nPage, c.nPageSize)) << c.szName;

  SListing listing;
  listing.nStopAfter = 2;
  EXPECT_EQ(0, logdb_list(1, INT64_MAX, nullptr, 0, nullptr, 0, 0, &SListing::OnRow, &listing));
  EXPECT_EQ((std::vector<int64_t>{1000, 1001}), listing.Times()) << "stopped by the callback's 1";
}

TEST_F(CInterfaceTest, CutsLongTextsAtACharacterBoundary) {
  std::string user;
  for (int i = 0; i < 40; ++i) user += "\xC3\xAB";  // "ë", 2 bytes: 80 bytes for a field of 63
  std::string deviceId = "a";
  for (int i = 0; i < 20; ++i) deviceId += "\xE2\x82\xAC";  // "€", 3 bytes: 61 for a field of 31
  const std::string note(300, 'n');
  logdb_entry e = Entry(kFirstTime, 1, user.c_str());
  e.device_id = deviceId.c_str();
  e.channel_name = nullptr;
  e.note = note.c_str();
  Add(e);
  Reopen();
  SListing listing;
  ASSERT_EQ(0, logdb_list(1, INT64_MAX, nullptr, 0, nullptr, 0, 0, &SListing::OnRow, &listing));
  ASSERT_EQ(1u, listing.texts.size());
  EXPECT_EQ(user.substr(0, 62), listing.texts[0][0]) << "31 whole characters; the 32nd would need byte 64";
  EXPECT_EQ(deviceId.substr(0, 31), listing.texts[0][1]) << "exactly 31 bytes of whole characters";
  EXPECT_EQ("", listing.texts[0][2]) << "NULL is the empty text";
  EXPECT_EQ(note.substr(0, 255), listing.texts[0][3]);
}

TEST_F(CInterfaceTest, RefusesTextsThatAreNotUtf8NamingTheField) {
  const struct {
    const char* szName;
    const char* szText;
  } aCases[] = {
      {"a stray continuation byte", "\x80"},
      {"a sequence cut by the terminator", "Zo\xC3"},
      {"Latin-1", "Zo\xEB"},
      {"an overlong form", "\xC0\xAF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& c : aCases) {
    logdb_entry e = Entry(kFirstTime, 1);
    e.channel_name = c.szText;
    EXPECT_EQ(-1, logdb_add(&e)) << c.szName;
    EXPECT_NE(std::string::npos, std::string(logdb_last_error()).find("channel_name")) << c.szName;
  }
  EXPECT_EQ(-1, logdb_open("\xC3(", nullptr)) << "a folder that is not UTF-8";
  Reopen();
  EXPECT_EQ(0, CountOf({1})) << "nothing refused was written";
}

TEST_F(CInterfaceTest, RefusesBadArgumentsSayingWhyAndASuccessClearsTheMessage) {
  const int32_t aEvents[] = {1};
  int32_t nCount = 0;
  SListing listing;
  const std::string longDir(512, 'd');
  const std::string longName(64, 'n');
  const struct {
    const char* szName;
    std::function<int()> call;
  } aCases[] = {
      {"logdb_add(NULL)", [] { return logdb_add(nullptr); }},
      {"count NULL", [&] { return logdb_count(1, 2, nullptr, 0, nullptr, nullptr); }},
      {"from 0", [&] { return logdb_count(0, 2, nullptr, 0, nullptr, &nCount); }},
      {"to before from", [&] { return logdb_count(5, 4, nullptr, 0, nullptr, &nCount); }},
      {"n_events below 0", [&] { return logdb_count(1, 2, aEvents, -1, nullptr, &nCount); }},
      {"a keyword that is not UTF-8", [&] { return logdb_count(1, 2, nullptr, 0, "Zo\xEB", &nCount); }},
      {"fn NULL", [&] { return logdb_list(1, 2, nullptr, 0, nullptr, 0, 0, nullptr, nullptr); }},
      {"page below 0", [&] { return logdb_list(1, 2, nullptr, 0, nullptr, -1, 2, &SListing::OnRow, &listing); }},
      {"page_size below 0", [&] { return logdb_list(1, 2, nullptr, 0, nullptr, 0, -1, &SListing::OnRow, &listing); }},
      {"prune at 0", [] { return logdb_prune(0); }},
      {"prune before 0", [] { return logdb_prune(-5); }},
      {"a folder of 512 bytes", [&] { return logdb_open(longDir.c_str(), nullptr); }},
      {"a name of 64 bytes", [&] { return logdb_open(nullptr, longName.c_str()); }},
  };
  for (const auto& c : aCases) {
    EXPECT_EQ(-1, c.call()) << c.szName;
    EXPECT_NE(std::string(), logdb_last_error()) << c.szName;
    EXPECT_EQ(0, logdb_count(1, 2, nullptr, 0, nullptr, &nCount));
    EXPECT_EQ(std::string(), logdb_last_error()) << "after " << c.szName;
  }
  EXPECT_EQ(0, nCount);
  EXPECT_TRUE(listing.rows.empty());
}

TEST_F(CInterfaceTest, WithoutAStoreEveryCallFails) {
  logdb_close();
  logdb_close();  // without a handler: nothing to do
  const logdb_entry e = Entry(kFirstTime, 1);
  int32_t nCount = 7;
  SListing listing;
  EXPECT_EQ(-1, logdb_add(&e));
  EXPECT_NE(std::string::npos, std::string(logdb_last_error()).find("logdb_open"));
  EXPECT_EQ(-1, logdb_count(1, 2, nullptr, 0, nullptr, &nCount));
  EXPECT_EQ(7, nCount);
  EXPECT_EQ(-1, logdb_list(1, 2, nullptr, 0, nullptr, 0, 0, &SListing::OnRow, &listing));
  EXPECT_EQ(-1, logdb_prune(5));
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

TEST(CInterfaceBesideCpp, BothWorkOnTheOneHandlerAndItsStore) {
  using namespace Movrel;
  logdb_test::TempDir tmp;
  const std::string cppDir = tmp.path() + "/cpp/";
  const std::string cDir = tmp.path() + "/c/";

  ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
  ASSERT_NE(nullptr, pHandler);
  IClientLogSearchComponent* pLog = CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  pLog->SetLogDBHandler(pHandler);
  ASSERT_EQ(0, pLog->OpenLogDB(cppDir.c_str(), nullptr));
  EXPECT_EQ(0, logdb_open(cDir.c_str(), nullptr)) << "the store is open already";
  ClientLogInfo info;
  info.nOperTime = kFirstTime;
  info.nDecrInfo = 1;
  vorn::VStr::strcpy_x(info.szUserName, sizeof(info.szUserName), "from C++");
  ASSERT_EQ(0, pLog->AddClientLog(&info));
  const logdb_entry e = Entry(kFirstTime + 1, 1, "from C");
  ASSERT_EQ(0, logdb_add(&e)) << logdb_last_error();
  CClientLogSearchImp::DestoryClientLogSearchComponent();
  logdb_close();  // ends the handler, once both entries are written

  EXPECT_FALSE(IsFile(cDir + "LogDB.db")) << "the C open kept the store the C++ open chose";
  ASSERT_EQ(0, logdb_open(cppDir.c_str(), nullptr)) << logdb_last_error();
  SListing listing;
  ASSERT_EQ(0, logdb_list(1, INT64_MAX, nullptr, 0, nullptr, 0, 0, &SListing::OnRow, &listing));
  ASSERT_EQ(2u, listing.texts.size());
  EXPECT_EQ("from C++", listing.texts[0][0]);
  EXPECT_EQ("from C", listing.texts[1][0]);

  // The handler logdb_open made is the C++ interface's too: its store is open.
  pHandler = CLogHandlerInstance::InitLogDBHandler();
  ASSERT_NE(nullptr, pHandler);
  pLog = CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  pLog->SetLogDBHandler(pHandler);
  const LogCodeMap codes = {{0, 1}};
  int nCount = 0;
  EXPECT_EQ(0, pLog->GetClientLogCount(1, INT64_MAX, nullptr, &codes, &nCount));
  EXPECT_EQ(2, nCount);
  CClientLogSearchImp::DestoryClientLogSearchComponent();
  { CClientLogSearchImp holder; }

  // Ended through the C++ interface, it is gone for the C one too.
  CLogHandlerInstance::UninitLogDBHandler();
  int32_t nCCount = -1;
  EXPECT_EQ(-1, logdb_count(1, INT64_MAX, nullptr, 0, nullptr, &nCCount));
  EXPECT_NE(std::string::npos, std::string(logdb_last_error()).find("logdb_open"));
}

}  // namespace
