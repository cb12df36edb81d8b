// The site's table with the real parts: a PostgreSQL cluster and an rsyslogd of the test's own,
// the project's logdb-site.sql and logdb-central.conf, three stores forwarded over RELP through a
// kill of the collector and a restart of the database; then logdb --central answers as the stores
// do, with the filters of a store, and refuses what it must not take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/tools/central/CentralSupport.h"

namespace {

using logdb_test::CCentralCollector;
using logdb_test::CChild;
using logdb_test::CPostgres;
using logdb_test::ReadFile;
using logdb_test::RunTool;
using logdb_test::ToolResult;
using logdb_test::WaitFor;

// The fields of a store's export, each of which the site's export must give the same.
const char* const kFields[] = {"id",         "time",          "time_text",   "user",
                               "log_type",   "log_type_text", "event",       "event_text",
                               "device_id",  "device_name",   "device_type", "device_type_text",
                               "channel_id", "channel_name",  "note"};

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) rows.push_back(nlohmann::json::parse(line));
  return rows;
}

// The first field in which the site's rows differ from the store's, in order; "" when none does.
std::string Difference(const std::vector<nlohmann::json>& site, const std::vector<nlohmann::json>& store) {
  if (site.size() != store.size()) {
    return std::to_string(site.size()) + " rows for the store's " + std::to_string(store.size());
  }
  for (size_t i = 0; i < site.size(); ++i) {
    for (const char* szField : kFields) {
      if (site[i].value(szField, nlohmann::json()) != store[i].at(szField)) {
        return std::string(szField) + " of row " + std::to_string(i) + ": " + site[i].dump() +
               "\nstore: " + store[i].dump();
      }
    }
  }
  return "";
}

// One cluster for the whole program: making it is most of a test's cost.
class CentralTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!CPostgres::Available() || !CCentralCollector::Available()) return;
    // The cluster's user must reach its folder: under a folder every user may pass through, whatever
    // TMPDIR names (a memory file system where there is one).
    logdb_test::ScopedEnv tmp("TMPDIR", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    s_pDir = new logdb_test::TempDir();
    s_pCluster = new CPostgres(s_pDir->path());
    if (!s_pCluster->Create(&s_why)) s_why = "the test's cluster: " + s_why;
  }
  static void TearDownTestSuite() {
    delete s_pCluster;
    s_pCluster = nullptr;
    delete s_pDir;
    s_pDir = nullptr;
  }

  CentralTable()
      : m_noKey("LOGDB_KEY", nullptr), m_noKeyFile("LOGDB_KEY_FILE", nullptr), m_noSite("LOGDB_CENTRAL", nullptr) {}

  void SetUp() override {
    if (!CPostgres::Available()) GTEST_SKIP() << "PostgreSQL is not installed (scripts/install-deps.sh installs it)";
    if (!CCentralCollector::Available()) {
      GTEST_SKIP() << "rsyslogd with ompgsql is not installed (scripts/install-deps.sh installs rsyslog-pgsql)";
    }
    ASSERT_TRUE(s_why.empty()) << s_why;
    m_pDir.reset(new logdb_test::TempDir());
  }

  const std::string& Dir() const { return m_pDir->path(); }
  CPostgres& Cluster() { return *s_pCluster; }
  // logdb with --central of the read-only role.
  ToolResult Site(std::vector<std::string> args) {
    args.insert(args.begin(), {"--central", Cluster().Conninfo()});
    return RunTool(Dir(), args);
  }
  ToolResult Store(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"--file", Dir() + "/" + name + ".db"});
    return RunTool(Dir(), args);
  }

  static logdb_test::TempDir* s_pDir;
  static CPostgres* s_pCluster;
  static std::string s_why;
  logdb_test::ScopedEnv m_noKey, m_noKeyFile, m_noSite;
  std::unique_ptr<logdb_test::TempDir> m_pDir;
};

logdb_test::TempDir* CentralTable::s_pDir = nullptr;
CPostgres* CentralTable::s_pCluster = nullptr;
std::string CentralTable::s_why;

TEST_F(CentralTable, ThreeStoresForwardedThroughAKillAndARestartLandOnce) {
  const char* const kStations[] = {"ws-north", "ws-south", "ws-dock"};
  const int kEntries = 300;
  for (const char* szStation : kStations) {
    const ToolResult made =
        RunTool(Dir(), {"--dir", Dir() + "/", "--name", szStation, "demo", "--entries", std::to_string(kEntries)});
    ASSERT_EQ(0, made.nExit) << made.err;
  }
  CCentralCollector collector(Dir(), Cluster().Uri("logdb_insert"));
  ASSERT_TRUE(collector.Start()) << collector.Errors();

  CChild forwards[3];
  auto startForward = [&](int i) {
    const std::string name = kStations[i];
    forwards[i].Start({LOGDB_CLI_PATH, "--file", Dir() + "/" + name + ".db", "forward", "--relp", "--to",
                       "127.0.0.1:" + std::to_string(collector.RelpPort()), "--hostname", name, "--batch", "32",
                       "--cursor-file", Dir() + "/" + name + ".cursor"},
                      Dir(), Dir() + "/" + name + ".out", Dir() + "/" + name + ".err");
  };
  const std::string kOurs = "SELECT count(*) FROM logdb.entry WHERE workstation LIKE 'ws-%'";
  auto reached = [&](long long n) { return WaitFor([&] { return Cluster().Count(kOurs) >= n; }, 90); };
  // Two workstations, the collector killed once half of their entries are in: the forwarders send
  // again what was not acknowledged.
  startForward(0);
  startForward(1);
  ASSERT_TRUE(reached(kEntries)) << collector.Errors() << ReadFile(Dir() + "/ws-north.err");
  collector.Kill();
  ASSERT_TRUE(collector.Start()) << collector.Errors();
  ASSERT_TRUE(reached(2 * kEntries)) << collector.Errors();
  // The third while the database is down (stopped at once, as in a crash): the collector takes its
  // connection but acknowledges nothing until the rows are committed, so the forwarder's cursor
  // stays where it was.
  Cluster().Stop();
  startForward(2);
  ASSERT_TRUE(WaitFor([&] { return collector.Errors().find("db error") != std::string::npos; })) << collector.Errors();
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Dir() + "/ws-dock.err").find("over RELP") != std::string::npos; }))
      << ReadFile(Dir() + "/ws-dock.err");
  const std::string cursor = ReadFile(Dir() + "/ws-dock.cursor");
  EXPECT_TRUE(cursor.empty() || std::atoll(cursor.c_str()) == 0)
      << "acknowledged while the database was down: " << cursor;
  ASSERT_TRUE(Cluster().Start());
  EXPECT_TRUE(reached(3 * kEntries)) << collector.Errors();
  for (CChild& f : forwards) {
    f.Signal(SIGTERM);
    EXPECT_EQ(0, f.Wait());
  }
  EXPECT_EQ(0, collector.Stop());

  // Every entry exactly once; what came again took a number of arrival and was absorbed.
  const long long nTried = Cluster().Count("SELECT max(seq) FROM logdb.entry WHERE workstation LIKE 'ws-%'");
  std::printf(
      "3 stores of %d entries over RELP, a kill of rsyslog and a stop of PostgreSQL: %lld rows, "
      "%lld inserts absorbed\n",
      kEntries, Cluster().Count(kOurs), nTried - Cluster().Count(kOurs));
  EXPECT_EQ(3 * kEntries, Cluster().Count(kOurs));
  EXPECT_EQ(3 * kEntries, Cluster().Count("SELECT count(DISTINCT (store, id)) FROM logdb.entry WHERE workstation "
                                          "LIKE 'ws-%'"));
  // count over the site equals the stores' counts together, and --host selects one workstation.
  const ToolResult all = Site({"count", "--host", "ws-north", "--host", "ws-south", "--host", "ws-dock"});
  EXPECT_EQ(std::to_string(3 * kEntries) + "\n", all.out) << all.err;
  for (const char* szStation : kStations) {
    const ToolResult one = Site({"count", "--host", szStation, "--code", "user login"});
    EXPECT_EQ(Store(szStation, {"count", "--code", "user login"}).out, one.out) << szStation << one.err;
    // The store's export and the site's export of that store agree on every field, in order.
    const ToolResult site = Site({"export", "--host", szStation});
    EXPECT_EQ("", Difference(JsonLines(site.out), JsonLines(Store(szStation, {"export"}).out)))
        << szStation << site.err;
    for (const auto& row : JsonLines(site.out)) ASSERT_EQ(szStation, row.at("workstation")) << row.dump();
  }
  // stats over the site and over one store holding the three stores' entries agree line by line.
  const ToolResult joined =
      RunTool(Dir(), {"--dir", Dir() + "/", "--name", "joined", "add", "--from-file", "-", "--no-progress"},
              Store("ws-north", {"export"}).out + Store("ws-south", {"export"}).out + Store("ws-dock", {"export"}).out);
  ASSERT_EQ(0, joined.nExit) << joined.err;
  const std::vector<std::string> hosts = {"--host", "ws-north", "--host", "ws-south", "--host", "ws-dock"};
  std::vector<std::string> stats = {"stats", "--no-pager", "--utc"};
  stats.insert(stats.end(), hosts.begin(), hosts.end());
  const ToolResult siteStats = Site(stats);
  // The site's adds the entries per workstation, each a store's count.
  std::string siteText = siteStats.out;
  const size_t nStations = siteText.find("WORKSTATION");
  ASSERT_NE(std::string::npos, nStations) << siteText;
  const std::string stations = siteText.substr(nStations, siteText.find("\n\n", nStations) + 2 - nStations);
  siteText.erase(nStations, stations.size());
  for (const char* szStation : kStations) {
    EXPECT_NE(std::string::npos, stations.find(szStation + std::string(" "))) << stations;
  }
  EXPECT_NE(std::string::npos, stations.find(std::to_string(kEntries) + "  33.3%")) << stations;
  EXPECT_EQ(Store("joined", {"stats", "--no-pager", "--utc"}).out, siteText) << siteStats.err;
  // The report counts the same entries.
  std::vector<std::string> report = {"report", "-o", Dir() + "/site.html"};
  report.insert(report.end(), hosts.begin(), hosts.end());
  const ToolResult page = Site(report);
  EXPECT_EQ(0, page.nExit) << page.err;
  EXPECT_NE(std::string::npos, page.err.find(std::to_string(3 * kEntries) + " entries")) << page.err;
}

// A store's entries put into the table as the collector's function puts them, with the store's
// identity storeId and the workstation "crafted".
void LoadIntoSite(CPostgres& cluster, const std::string& dir, const std::string& exportText,
                  const std::string& storeId) {
  auto literal = [](const nlohmann::json& v) {
    const std::string s = v.is_string() ? v.get<std::string>() : v.dump();
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  };
  std::string sql;
  for (const auto& r : JsonLines(exportText)) {
    sql += "SELECT logdb.add_entry('crafted', '" + storeId + "'";
    for (const char* szField :
         {"id", "time", "user", "log_type", "log_type_text", "event", "event_text", "device_id", "device_name",
          "device_type", "device_type_text", "channel_id", "channel_name", "note"}) {
      sql += ", " + literal(r.at(szField));
    }
    sql += ");\n";
  }
  std::ofstream(dir + "/load.sql") << sql;
  int nExit = -1;
  const std::string out =
      logdb_test::Capture("psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(cluster.Port()) +
                              " -U logdb_insert -d logdb -f " + dir + "/load.sql 2>&1",
                          &nExit);
  ASSERT_EQ(0, nExit) << out;
}

TEST_F(CentralTable, FiltersSelectAsInTheStore) {
  // Texts that a translation of the filters into PostgreSQL could get wrong: LIKE's wildcards and
  // its escape, ASCII case, quotes.
  const std::string entries =
      "{\"time\":1700000000,\"event\":1,\"user\":\"Admin\",\"device_id\":\"CAM-1\",\"device_name\":\"Dock Cam\","
      "\"note\":\"100% sure\"}\n"
      "{\"time\":1700000100,\"event\":14,\"user\":\"admin\",\"device_id\":\"cam-2\",\"device_name\":\"Gate\","
      "\"channel_id\":\"CH1\",\"channel_name\":\"Lane_A\",\"note\":\"a\\\\b\"}\n"
      "{\"time\":1700000200,\"event\":18,\"user\":\"operator\",\"device_id\":\"NVR-9\",\"device_name\":\"O'Hare\","
      "\"channel_name\":\"LaneXA\",\"note\":\"plain\"}\n"
      "{\"time\":1700000300,\"event\":2,\"user\":\"OPERATOR\",\"device_name\":\"dock cam\",\"note\":\"100 percent\"}\n";
  const ToolResult made =
      RunTool(Dir(), {"--dir", Dir() + "/", "--name", "crafted", "add", "--from-file", "-", "--no-progress"}, entries);
  ASSERT_EQ(0, made.nExit) << made.err;
  const std::string kStore = "00000000c0ffee01";
  LoadIntoSite(Cluster(), Dir(), Store("crafted", {"export"}).out, kStore);

  struct Case {
    const char* szName;
    size_t nRows;  // the store's answer, so that no case passes on two empty answers
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"everything", 4, {}},
      {"an event by name", 1, {"--code", "user login"}},
      {"two events", 2, {"--code", "1", "--code", "18"}},
      {"a log type", 2, {"--type", "alarm log"}},
      {"a user, ASCII case ignored", 2, {"--user", "ADMIN"}},
      {"a device by id", 1, {"--device", "CAM-2"}},
      {"a device by name", 2, {"--device", "DOCK CAM"}},
      {"a channel by name", 1, {"--channel", "lane_a"}},
      {"grep takes % literally", 1, {"--grep", "100%"}},
      {"grep takes _ literally", 1, {"--grep", "Lane_"}},
      {"grep takes a backslash literally", 1, {"--grep", "a\\b"}},
      {"grep finds a quote", 1, {"--grep", "o'hare"}},
      {"like's _ is any one character", 2, {"--like", "lane_a"}},
      {"like's backslash is itself", 1, {"--like", "a\\b"}},
      {"a time range", 2, {"--from", "1700000100", "--to", "1700000200"}},
      {"filters joined", 1, {"--user", "operator", "--grep", "o'"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> site = {"export", "--store", kStore};
    site.insert(site.end(), c.args.begin(), c.args.end());
    std::vector<std::string> store = {"export"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    const ToolResult got = Site(site);
    const ToolResult want = Store("crafted", store);
    EXPECT_EQ(0, got.nExit) << c.szName << ": " << got.err;
    EXPECT_EQ(c.nRows, JsonLines(want.out).size()) << c.szName << ": " << want.err;
    EXPECT_EQ("", Difference(JsonLines(got.out), JsonLines(want.out))) << c.szName;
  }
  // The listing's paging and order over the site's rows: the newest two, oldest first and reversed.
  EXPECT_EQ("", Difference(JsonLines(Site({"list", "-o", "json", "--store", kStore, "-n", "2"}).out),
                           JsonLines(Store("crafted", {"list", "-o", "json", "-n", "2"}).out)));
  EXPECT_EQ("", Difference(JsonLines(Site({"list", "-o", "json", "--store", kStore, "-r", "--limit", "3"}).out),
                           JsonLines(Store("crafted", {"list", "-o", "json", "-r", "--limit", "3"}).out)));
}

TEST_F(CentralTable, FollowShowsWhatArrivesAndRecordsItsCursor) {
  const std::string kStore = "00000000c0ffee02";
  const std::string add = "SELECT logdb.add_entry('follow', '" + kStore +
                          "', '%ID%', '1700000000', 'u', '2', '', '1', "
                          "'', '', '', '0', '', '', '', 'entry %ID%')";
  auto insert = [&](int nId) {
    std::string sql = add;
    logdb_test::ReplaceAll(sql, "%ID%", std::to_string(nId));
    Cluster().Psql("logdb", sql);
  };
  insert(1);
  insert(2);
  CChild follow;
  follow.Start(
      {LOGDB_CLI_PATH, "--central", Cluster().Conninfo(), "follow", "-o", "json", "-n", "1", "--store", kStore}, Dir(),
      Dir() + "/follow.out", Dir() + "/follow.err");
  ASSERT_TRUE(WaitFor([&] { return logdb_test::CountLines(ReadFile(Dir() + "/follow.out")) >= 1; }))
      << ReadFile(Dir() + "/follow.err");
  insert(3);
  insert(3);  // sent again: absorbed, never shown twice
  insert(4);
  ASSERT_TRUE(WaitFor([&] { return logdb_test::CountLines(ReadFile(Dir() + "/follow.out")) >= 3; }))
      << ReadFile(Dir() + "/follow.err");
  follow.Signal(SIGTERM);
  EXPECT_EQ(0, follow.Wait()) << ReadFile(Dir() + "/follow.err");
  std::vector<std::string> notes;
  for (const auto& row : JsonLines(ReadFile(Dir() + "/follow.out"))) notes.push_back(row.at("note"));
  EXPECT_EQ((std::vector<std::string>{"entry 2", "entry 3", "entry 4"}), notes);

  // export's cursor file records the order of arrival: a second run starts after what the first wrote.
  const std::vector<std::string> args = {"export", "--store", kStore, "--cursor-file", Dir() + "/site.cursor"};
  EXPECT_EQ(4u, JsonLines(Site(args).out).size());
  insert(5);
  const std::vector<nlohmann::json> more = JsonLines(Site(args).out);
  ASSERT_EQ(1u, more.size());
  EXPECT_EQ(5, more[0].at("id"));
}

TEST_F(CentralTable, RefusesWhatItMustNotTake) {
  // A view in place of the table: it would run what its author chose.
  int nExit = -1;
  const std::string made = Cluster().Psql("postgres", "CREATE DATABASE viewed; ", &nExit);
  ASSERT_EQ(0, nExit) << made;
  Cluster().Psql("viewed", "CREATE SCHEMA logdb; CREATE VIEW logdb.entry AS SELECT 1 AS id", &nExit);
  ASSERT_EQ(0, nExit);
  const std::string port = std::to_string(Cluster().Port());

  struct Case {
    const char* szName;
    std::vector<std::string> args;
    const char* szPassword;  // PGPASSWORD, or null
    int nExit;
    const char* szSays;
  };
  const Case cases[] = {
      {"a password in the connection",
       {"--central", "host=127.0.0.1 password=secret", "count"},
       nullptr,
       2,
       "carries a password"},
      {"a password in a URI",
       {"--central", "postgresql://logdb_read:secret@127.0.0.1/logdb", "count"},
       nullptr,
       2,
       "carries a password"},
      {"PGPASSWORD", {"--central", Cluster().Conninfo(), "count"}, "secret", 2, "PGPASSWORD"},
      {"--host without a site", {"count", "--host", "ws-1"}, nullptr, 2, "--central"},
      {"a writing command", {"--central", Cluster().Conninfo(), "add", "--event", "1"}, nullptr, 2, "not add"},
      {"a store and the site", {"--central", Cluster().Conninfo(), "--file", "x.db", "count"}, nullptr, 2, "not both"},
      {"a view in the table's place",
       {"--central", "host=127.0.0.1 port=" + port + " dbname=viewed user=postgres", "count"},
       nullptr,
       3,
       "not a table"},
      {"no table",
       {"--central", "host=127.0.0.1 port=" + port + " dbname=postgres user=postgres", "count"},
       nullptr,
       3,
       "no table logdb.entry"},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunTool(Dir(), c.args, "", {{"PGPASSWORD", c.szPassword}});
    EXPECT_EQ(c.nExit, r.nExit) << c.szName << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.szSays)) << c.szName << ": " << r.err;
  }
}

TEST_F(CentralTable, SiteFileKeepsItsRolesApartAndAbsorbsWhatComesAgain) {
  int nExit = -1;
  // Applied again over itself, as an upgrade does.
  const std::string again =
      logdb_test::Capture("psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(Cluster().Port()) +
                              " -U postgres -d logdb -f " + LOGDB_SITE_SQL + " 2>&1",
                          &nExit);
  EXPECT_EQ(0, nExit) << again;
  auto as = [&](const char* szRole, const std::string& sql) {
    int n = -1;
    logdb_test::Capture("psql -X -q -At -h 127.0.0.1 -p " + std::to_string(Cluster().Port()) + " -U " + szRole +
                            " -d logdb -c " + logdb_test::Quoted(sql) + " 2>&1",
                        &n);
    return n;
  };
  const std::string add =
      "SELECT logdb.add_entry('roles', 'feedfacefeedface', '7', '1700000000', 'u', '2', 't', '1', 'e', '', '', '0', "
      "'', '', '', 'first')";
  EXPECT_EQ(0, as("logdb_insert", add));
  EXPECT_EQ(0, as("logdb_insert", add + ", logdb.add_entry('roles', 'feedfacefeedface', '7', '1700000000', '', '', "
                                        "'', '', '', '', '', '', '', '', '', 'again')"));
  // An id that is none is left out instead of failing the collector's insert.
  EXPECT_EQ(0, as("logdb_insert",
                  "SELECT logdb.add_entry('roles', 'feedfacefeedface', 'x1', '1', '', '', '', '', '', "
                  "'', '', '', '', '', '', 'no id')"));
  EXPECT_EQ(1, Cluster().Count("SELECT count(*) FROM logdb.entry WHERE workstation = 'roles'"));
  EXPECT_EQ("first\n", Cluster().Psql("logdb", "SELECT note FROM logdb.entry WHERE workstation = 'roles'"));
  EXPECT_NE(0, as("logdb_insert", "SELECT count(*) FROM logdb.entry")) << "the collector's role reads";
  EXPECT_NE(0, as("logdb_read", add)) << "the reader's role inserts";
  EXPECT_NE(0, as("logdb_read", "DELETE FROM logdb.entry")) << "the reader's role deletes";
  // Retention: a month's partition made ahead and dropped whole.
  EXPECT_EQ("1\n", Cluster().Psql("logdb", "SELECT logdb.add_months(0, '2031-05-10')"));
  EXPECT_EQ(0, as("postgres", "DROP TABLE logdb.entry_2031_05"));
}

}  // namespace
