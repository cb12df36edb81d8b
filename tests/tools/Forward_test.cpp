// logdb forward into a real rsyslog (Debian's rsyslog and rsyslog-relp) started here on 127.0.0.1:
// every entry arrives with every field, over RELP across kills of either side, over TCP once each,
// over TLS only to a collector whose certificate carries the name asked for, over RELP inside TLS
// only from a workstation with the site's certificate, and to a collector that comes up late; a
// clean stop leaves the cursor at the last entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/tools/forward/ForwardSupport.h"

namespace {

using logdb_test::CChild;
using logdb_test::CCollector;
using logdb_test::ReadFile;
using logdb_test::WaitFor;

// The store and the collector's files on a memory file system where there is one: the host's
// synchronous writes then cost little, and the test is about what arrives, not the disk.
const char* FastTempDir() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR"); }

// The fields the collector writes from the structured data and the message, with the store's names;
// time_text as export writes it.
const char* const kFields[] = {
    "time",      "time_text",   "user",        "log_type",         "log_type_text", "event",        "event_text",
    "device_id", "device_name", "device_type", "device_type_text", "channel_id",    "channel_name", "note"};

struct Delivery {
  size_t nLines = 0;
  size_t nMissing = 0;
  size_t nDuplicates = 0;
  size_t nWrongFields = 0;
  std::string firstWrong;
};

// What the collector's lines hold against the store: each id of the store once or more, each line
// equal to the store's entry in every field.
Delivery Check(const std::vector<std::string>& lines, const std::map<long long, nlohmann::json>& store) {
  Delivery d;
  std::map<long long, size_t> seen;
  for (const auto& line : lines) {
    ++d.nLines;
    const nlohmann::json got = nlohmann::json::parse(line);
    const long long nId = got.at("id").get<long long>();
    ++seen[nId];
    const auto it = store.find(nId);
    if (it == store.end()) {
      ++d.nWrongFields;
      if (d.firstWrong.empty()) d.firstWrong = "id not in the store: " + line;
      continue;
    }
    for (const char* szField : kFields) {
      if (got.value(szField, nlohmann::json()) != it->second.at(szField)) {
        ++d.nWrongFields;
        if (d.firstWrong.empty()) d.firstWrong = std::string(szField) + ": " + line + "\nstore: " + it->second.dump();
        break;
      }
    }
  }
  for (const auto& row : store) {
    const auto it = seen.find(row.first);
    if (it == seen.end())
      ++d.nMissing;
    else
      d.nDuplicates += it->second - 1;
  }
  return d;
}

class Forward : public ::testing::Test {
 protected:
  Forward() : m_tmp("TMPDIR", FastTempDir()), m_noKey("LOGDB_KEY", nullptr), m_noKeyFile("LOGDB_KEY_FILE", nullptr) {}

  void SetUp() override {
    if (!CCollector::Available()) GTEST_SKIP() << "rsyslogd is not installed (scripts/install-deps.sh installs it)";
    m_pDir.reset(new logdb_test::TempDir());
    m_pCollector.reset(new CCollector(Dir()));
  }

  const std::string& Dir() const { return m_pDir->path(); }

  // Starts logdb forward in the test's folder with the cursor dir/cursor.
  void StartForward(CChild& child, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {LOGDB_CLI_PATH, "forward", "--cursor-file", Dir() + "/cursor"};
    argv.insert(argv.end(), args.begin(), args.end());
    m_nForwardRuns++;
    child.Start(argv, Dir(), Dir() + "/forward.out", ForwardErr(m_nForwardRuns));
  }
  std::string ForwardErr(int nRun) const { return Dir() + "/forward.err." + std::to_string(nRun); }
  std::string To(int nPort) const { return "127.0.0.1:" + std::to_string(nPort); }

  // Waits until the collector has written at least n lines.
  bool WaitLines(size_t n, int nSeconds = 90) {
    return WaitFor([&] { return m_pCollector->Lines().size() >= n; }, nSeconds);
  }
  // Waits until the collector holds every id 1..n.
  bool WaitIds(long long n, int nSeconds = 90) {
    size_t nLastLines = 0;
    return WaitFor(
        [&] {
          const auto lines = m_pCollector->Lines();
          if (lines.size() < static_cast<size_t>(n) || lines.size() == nLastLines) return false;
          nLastLines = lines.size();
          std::set<long long> ids;
          for (const auto& l : lines) ids.insert(nlohmann::json::parse(l).at("id").get<long long>());
          return ids.size() == static_cast<size_t>(n) && *ids.begin() == 1 && *ids.rbegin() == n;
        },
        nSeconds);
  }

  logdb_test::ScopedEnv m_tmp, m_noKey, m_noKeyFile;
  std::unique_ptr<logdb_test::TempDir> m_pDir;
  std::unique_ptr<CCollector> m_pCollector;
  int m_nForwardRuns = 0;
};

TEST_F(Forward, RelpLosesNothingWhenEitherSideIsKilled) {
  const long long kEntries = 20000;
  const int kBatch = 200;
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  CChild writer, forward;
  logdb_test::StartHostWriter(writer, Dir(), kEntries, 200);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Dir() + "/writer.out").find("writing") != std::string::npos; }));
  const std::vector<std::string> args = {"--to", To(m_pCollector->RelpPort()), "--relp", "--batch",
                                         std::to_string(kBatch)};
  StartForward(forward, args);

  // Two kills of the collector and two of the forwarder, while the host writes.
  ASSERT_TRUE(WaitLines(2000)) << ReadFile(ForwardErr(1));
  m_pCollector->Kill();
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  ASSERT_TRUE(WaitLines(6000)) << ReadFile(ForwardErr(1));
  forward.Kill();
  StartForward(forward, args);
  ASSERT_TRUE(WaitLines(10000)) << ReadFile(ForwardErr(2));
  m_pCollector->Kill();
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  ASSERT_TRUE(WaitLines(14000)) << ReadFile(ForwardErr(2));
  forward.Kill();
  StartForward(forward, args);

  EXPECT_EQ(0, writer.Wait(120)) << ReadFile(Dir() + "/writer.err");
  EXPECT_TRUE(WaitIds(kEntries)) << ReadFile(ForwardErr(3));
  forward.Signal(SIGTERM);
  EXPECT_EQ(0, forward.Wait()) << ReadFile(ForwardErr(3));
  EXPECT_EQ(0, m_pCollector->Stop());

  const Delivery d = Check(m_pCollector->Lines(), logdb_test::StoreRows(Dir()));
  std::printf(
      "RELP, 2 kills of rsyslog and 2 of the forwarder, --batch %d: %zu lines for %lld entries, %zu missing, "
      "%zu duplicates\n",
      kBatch, d.nLines, kEntries, d.nMissing, d.nDuplicates);
  RecordProperty("duplicates", static_cast<int>(d.nDuplicates));
  EXPECT_EQ(0u, d.nMissing);
  EXPECT_EQ(0u, d.nWrongFields) << d.firstWrong;
  // Each restart sends again at most what was not recorded as acknowledged: --batch entries.
  EXPECT_LE(d.nDuplicates, 4u * kBatch);
}

TEST_F(Forward, TcpDeliversEveryEntryOnce) {
  const long long kEntries = 20000;
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  CChild writer, forward;
  logdb_test::StartHostWriter(writer, Dir(), kEntries, 200);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Dir() + "/writer.out").find("writing") != std::string::npos; }));
  StartForward(forward, {"--to", To(m_pCollector->TcpPort())});
  EXPECT_EQ(0, writer.Wait(120)) << ReadFile(Dir() + "/writer.err");
  EXPECT_TRUE(WaitIds(kEntries)) << ReadFile(ForwardErr(1));
  forward.Signal(SIGTERM);
  EXPECT_EQ(0, forward.Wait()) << ReadFile(ForwardErr(1));
  EXPECT_EQ(0, m_pCollector->Stop());

  const Delivery d = Check(m_pCollector->Lines(), logdb_test::StoreRows(Dir()));
  EXPECT_EQ(0u, d.nMissing);
  EXPECT_EQ(0u, d.nDuplicates);
  EXPECT_EQ(0u, d.nWrongFields) << d.firstWrong;
  EXPECT_EQ(std::to_string(kEntries) + "\n", logdb_test::CursorIdLine(Dir() + "/cursor"));
}

// A collector down for the first 10 s: one line when the outage starts and one when it ends, a
// pause between the tries (no busy loop), and then everything arrives.
TEST_F(Forward, WaitsForACollectorThatIsDownAtStart) {
  const long long kEntries = 500;
  CChild writer, forward;
  logdb_test::StartHostWriter(writer, Dir(), kEntries, 100);
  ASSERT_EQ(0, writer.Wait(120)) << ReadFile(Dir() + "/writer.err");
  StartForward(forward, {"--to", To(m_pCollector->RelpPort()), "--relp"});
  ASSERT_TRUE(WaitFor([&] { return ReadFile(ForwardErr(1)).find("trying again") != std::string::npos; }));
  sleep(10);  // the outage itself
  const long nTicks = forward.CpuTicks();
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  EXPECT_TRUE(WaitIds(kEntries)) << ReadFile(ForwardErr(1));
  forward.Signal(SIGTERM);
  EXPECT_EQ(0, forward.Wait());

  const std::string err = ReadFile(ForwardErr(1));
  size_t nTrying = 0, nAgain = 0;
  for (size_t i = err.find("trying again"); i != std::string::npos; i = err.find("trying again", i + 1)) ++nTrying;
  for (size_t i = err.find("connected again"); i != std::string::npos; i = err.find("connected again", i + 1)) ++nAgain;
  EXPECT_EQ(1u, nTrying) << err;
  EXPECT_EQ(1u, nAgain) << err;
  // A busy loop would have used the processor for most of the 10 s; the tries cost next to nothing.
  EXPECT_LT(nTicks, sysconf(_SC_CLK_TCK)) << "processor time while the collector was down";
  const Delivery d = Check(m_pCollector->Lines(), logdb_test::StoreRows(Dir()));
  EXPECT_EQ(0u, d.nMissing);
  EXPECT_EQ(0u, d.nWrongFields) << d.firstWrong;
}

// make-site-certs.sh: a CA, the collector's certificate and one per workstation, each signed by the
// CA for its name; run again for another workstation, the CA and the collector's are kept; a name
// that is no file name is refused.
TEST_F(Forward, MakeSiteCertsMakesTheSitesFiles) {
  const std::string dir = Dir() + "/site";
  const std::string make =
      "COLLECTOR=collector.test bash '" LOGDB_CONTRIB_RSYSLOG "/make-site-certs.sh' '" + dir + "' ";
  ASSERT_EQ(0, std::system((make + "ws-1 ws-2 >/dev/null").c_str()));
  const std::string ca = ReadFile(dir + "/ca.pem");
  ASSERT_EQ(0, std::system((make + "ws-3 >/dev/null").c_str()));
  EXPECT_EQ(ca, ReadFile(dir + "/ca.pem")) << "the CA is kept";
  for (const char* szName : {"collector", "ws-1", "ws-2", "ws-3"}) {
    const std::string base = dir + "/" + szName;
    struct stat st {};
    EXPECT_EQ(0, stat((base + ".key").c_str(), &st)) << szName;
    EXPECT_EQ(0600u, st.st_mode & 0777) << szName << ": the key is the owner's alone";
    const std::string name = std::string(szName) == "collector" ? "collector.test" : szName;
    EXPECT_EQ(0, std::system(("openssl verify -CAfile '" + dir + "/ca.pem' '" + base + ".pem' >/dev/null").c_str()))
        << szName;
    EXPECT_EQ(
        0, std::system(
               ("openssl x509 -in '" + base + ".pem' -noout -checkhost '" + name + "' | grep -q 'does match'").c_str()))
        << szName << ": the certificate carries " << name;
  }
  EXPECT_EQ(2 << 8, std::system((make + "'../evil' 2>/dev/null").c_str())) << "a name with a slash";
}

// Each shipped collector configuration (JSON files, the site's table) passes rsyslogd -N1 with the
// site's certificates in place, and none of its inputs takes entries from the network without TLS
// and a client certificate checked against the site's CA.
TEST_F(Forward, TheShippedConfigTakesNothingFromTheNetworkWithoutACheckedCertificate) {
  ASSERT_EQ(0, std::system(("COLLECTOR=collector.test bash '" LOGDB_CONTRIB_RSYSLOG "/make-site-certs.sh' '" + Dir() +
                            "/tls' ws-test >/dev/null")
                               .c_str()));
  for (const char* szConf : {LOGDB_COLLECTOR_CONF, LOGDB_CENTRAL_CONF}) {
    std::string shipped = ReadFile(szConf);
    ASSERT_FALSE(shipped.empty()) << szConf;
    if (shipped.find("module(load=\"ompgsql\")") != std::string::npos &&
        std::system("test -e /usr/lib/x86_64-linux-gnu/rsyslog/ompgsql.so -o -e /usr/lib/rsyslog/ompgsql.so") != 0) {
      ADD_FAILURE() << szConf << ": rsyslog's ompgsql is not installed (rsyslog-pgsql)";
      continue;
    }
    std::string placed = shipped;
    logdb_test::ReplaceAll(placed, "/etc/rsyslog-logdb/", Dir() + "/tls/");
    std::ofstream(Dir() + "/check.conf") << placed;
    const std::string check = "rsyslogd -N1 -f '" + Dir() + "/check.conf' >" + Dir() + "/check.out 2>&1";
    EXPECT_EQ(0, std::system(check.c_str())) << szConf << ": " << ReadFile(Dir() + "/check.out");

    // Each input() of the file as shipped, comments left out.
    std::string conf;
    {
      std::istringstream in(shipped);
      std::string line;
      while (std::getline(in, line)) {
        const size_t nHash = line.find('#');
        conf += (nHash == std::string::npos ? line : line.substr(0, nHash)) + "\n";
      }
    }
    size_t nInputs = 0;
    for (size_t i = conf.find("input("); i != std::string::npos; i = conf.find("input(", i + 1)) {
      const std::string input = conf.substr(i, conf.find(')', i) - i);
      ++nInputs;
      const auto Has = [&input](const char* szText) { return input.find(szText) != std::string::npos; };
      const bool bLocal = Has("address=\"127.0.0.1\"");
      const bool bRelpChecked = Has("type=\"imrelp\"") && Has("tls=\"on\"") && Has("tls.caCert=") &&
                                (Has("tls.authMode=\"certvalid\"") || Has("tls.authMode=\"name\""));
      const bool bTlsChecked = Has("type=\"imtcp\"") && Has("streamDriver.mode=\"1\"") &&
                               Has("streamDriver.CAFile=") &&
                               (Has("authMode=\"x509/certvalid\"") || Has("authMode=\"x509/name\""));
      EXPECT_TRUE(bLocal || bRelpChecked || bTlsChecked) << szConf << ": " << input;
    }
    EXPECT_EQ(4u, nInputs) << szConf << ": " << conf;
  }
}

// RELP over TLS into the shipped configuration with a workstation's certificate from
// make-site-certs.sh: every entry arrives; a forwarder without a certificate gets nothing in.
TEST_F(Forward, RelpOverTlsWithAWorkstationCertificateDeliversEveryEntry) {
  const long long kEntries = 1000;
  const std::string tls = Dir() + "/tls";
  ASSERT_EQ(0, std::system(("COLLECTOR=collector.test bash '" LOGDB_CONTRIB_RSYSLOG "/make-site-certs.sh' '" + tls +
                            "' ws-1 >/dev/null")
                               .c_str()));
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  ASSERT_TRUE(WaitFor([&] { return logdb_test::Listening(m_pCollector->RelpTlsPort()); }, 30))
      << m_pCollector->Errors();
  CChild writer;
  logdb_test::StartHostWriter(writer, Dir(), kEntries, 500);
  ASSERT_EQ(0, writer.Wait(120)) << ReadFile(Dir() + "/writer.err");

  const std::vector<std::string> relpTls = {
      "--to",          To(m_pCollector->RelpTlsPort()), "--relp", "--tls", "--ca", tls + "/ca.pem", "--tls-name",
      "collector.test"};
  CChild stranger;
  std::vector<std::string> args = relpTls;
  args.insert(args.end(), {"--store-id", "no-certificate"});
  StartForward(stranger, args);
  const std::string strangerErr = ForwardErr(m_nForwardRuns);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(strangerErr).find("trying again") != std::string::npos; }, 30))
      << ReadFile(strangerErr);
  stranger.Kill();
  std::remove((Dir() + "/cursor").c_str());

  CChild forward;
  args = relpTls;
  args.insert(args.end(), {"--cert", tls + "/ws-1.pem", "--key", tls + "/ws-1.key"});
  StartForward(forward, args);
  EXPECT_TRUE(WaitIds(kEntries)) << ReadFile(ForwardErr(m_nForwardRuns)) << m_pCollector->Errors();
  forward.Signal(SIGTERM);
  EXPECT_EQ(0, forward.Wait()) << ReadFile(ForwardErr(m_nForwardRuns));
  const Delivery d = Check(m_pCollector->Lines(), logdb_test::StoreRows(Dir()));
  EXPECT_EQ(0u, d.nMissing);
  EXPECT_EQ(0u, d.nWrongFields) << d.firstWrong;
  EXPECT_EQ(static_cast<size_t>(kEntries), d.nLines - d.nDuplicates) << "nothing from the forwarder without one";
  for (const auto& line : m_pCollector->Lines()) {
    ASSERT_EQ(std::string::npos, line.find("no-certificate")) << line;
  }
}

// TLS to the collector's TLS input, whose certificate a CA made here signed for collector.test.
TEST_F(Forward, TlsSendsOnlyToTheCollectorNamed) {
  ASSERT_EQ(0,
            std::system(("bash '" LOGDB_FORWARD_SCRIPTS "/make-certs.sh' '" + Dir() + "/tls' collector.test").c_str()));
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  ASSERT_TRUE(WaitFor([&] { return logdb_test::Listening(m_pCollector->TlsPort()); }, 30)) << m_pCollector->Errors();
  CChild writer;
  logdb_test::StartHostWriter(writer, Dir(), 50, 50);
  ASSERT_EQ(0, writer.Wait(120));

  struct Case {
    const char* szName;
    const char* szTlsName;
    const char* szCa;
    bool bDelivered;
  } cases[] = {
      {"another name than the certificate's", "other.test", "ca.pem", false},
      {"a certificate of another CA", "collector.test", "other-ca.pem", false},
      {"the collector's name and CA", "collector.test", "ca.pem", true},
  };
  for (const Case& c : cases) {
    std::remove((Dir() + "/cursor").c_str());
    CChild forward;
    // The collector takes only a workstation with a certificate of its CA.
    StartForward(forward, {"--to", To(m_pCollector->TlsPort()), "--tls", "--ca", Dir() + "/tls/" + c.szCa, "--tls-name",
                           c.szTlsName, "--cert", Dir() + "/tls/client.pem", "--key", Dir() + "/tls/client.key"});
    const std::string errPath = ForwardErr(m_nForwardRuns);
    if (c.bDelivered) {
      EXPECT_TRUE(WaitIds(50)) << c.szName << ": " << ReadFile(errPath);
      forward.Signal(SIGTERM);
      EXPECT_EQ(0, forward.Wait()) << c.szName;
      const Delivery d = Check(m_pCollector->Lines(), logdb_test::StoreRows(Dir()));
      EXPECT_EQ(0u, d.nMissing) << c.szName;
      EXPECT_EQ(0u, d.nWrongFields) << c.szName << ": " << d.firstWrong;
    } else {
      EXPECT_EQ(1, forward.Wait(60)) << c.szName << ": " << ReadFile(errPath);
      EXPECT_NE(std::string::npos, ReadFile(errPath).find("certificate is refused for the name"))
          << c.szName << ": " << ReadFile(errPath);
      EXPECT_TRUE(m_pCollector->Lines().empty()) << c.szName;
    }
  }
}

// A backlog sent over RELP while the collector is killed twice: every entry arrives, and what
// arrives twice is at most what was in flight, the window, at each kill.
TEST_F(Forward, RelpAfterKillsOfTheCollectorSendsAgainOnlyTheWindow) {
  const long long kEntries = 10000;
  const int kBatch = 256;  // a window of 128
  CChild writer, forward;
  logdb_test::StartHostWriter(writer, Dir(), kEntries, 1000);
  ASSERT_EQ(0, writer.Wait(120)) << ReadFile(Dir() + "/writer.err");
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  StartForward(forward, {"--to", To(m_pCollector->RelpPort()), "--relp", "--batch", std::to_string(kBatch)});
  for (size_t nLines : {3000u, 7000u}) {
    ASSERT_TRUE(WaitLines(nLines)) << ReadFile(ForwardErr(1));
    m_pCollector->Kill();
    ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  }
  EXPECT_TRUE(WaitIds(kEntries)) << ReadFile(ForwardErr(1));
  forward.Signal(SIGTERM);
  EXPECT_EQ(0, forward.Wait()) << ReadFile(ForwardErr(1));
  EXPECT_EQ(0, m_pCollector->Stop());

  const Delivery d = Check(m_pCollector->Lines(), logdb_test::StoreRows(Dir()));
  std::printf("RELP, a backlog of %lld, 2 kills of rsyslog, window %d: %zu duplicates\n", kEntries, kBatch / 2,
              d.nDuplicates);
  EXPECT_EQ(0u, d.nMissing);
  EXPECT_EQ(0u, d.nWrongFields) << d.firstWrong;
  EXPECT_LE(d.nDuplicates, 2u * (kBatch / 2));
  EXPECT_EQ(std::to_string(kEntries) + "\n", logdb_test::CursorIdLine(Dir() + "/cursor"));
}

// A stop by SIGTERM once the collector holds every entry: the forwarder waits for the outstanding
// acknowledgements and its cursor names the last entry, not one a window before it.
TEST_F(Forward, ACleanStopRecordsTheLastAcknowledgedEntry) {
  const long long kEntries = 2000;
  CChild writer, forward;
  logdb_test::StartHostWriter(writer, Dir(), kEntries, 1000);
  ASSERT_EQ(0, writer.Wait(120)) << ReadFile(Dir() + "/writer.err");
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  StartForward(forward, {"--to", To(m_pCollector->RelpPort()), "--relp"});
  ASSERT_TRUE(WaitLines(kEntries)) << ReadFile(ForwardErr(1));
  forward.Signal(SIGTERM);
  EXPECT_EQ(0, forward.Wait()) << ReadFile(ForwardErr(1));
  EXPECT_EQ("2000\n", logdb_test::CursorIdLine(Dir() + "/cursor"));
  EXPECT_EQ(kEntries, static_cast<long long>(m_pCollector->Lines().size()));
}

// RELP inside TLS into imrelp with tls="on" that checks the workstation's certificate: only a
// certificate of the site's CA for the permitted name gets entries in.
TEST_F(Forward, RelpOverTlsTakesOnlyAWorkstationWithTheSitesCertificate) {
  ASSERT_EQ(0,
            std::system(("bash '" LOGDB_FORWARD_SCRIPTS "/make-certs.sh' '" + Dir() + "/tls' collector.test").c_str()));
  const int nPort = logdb_test::FreePort();
  const std::string tls = Dir() + "/tls/";
  m_pCollector->AddConfig("input(type=\"imrelp\" port=\"" + std::to_string(nPort) +
                          "\" address=\"127.0.0.1\" ruleset=\"logdb\" tls=\"on\" tls.caCert=\"" + tls +
                          "ca.pem\" tls.myCert=\"" + tls + "collector.pem\" tls.myPrivKey=\"" + tls +
                          "collector.key\" tls.authMode=\"name\" tls.permittedPeer=[\"workstation.test\"])");
  ASSERT_TRUE(m_pCollector->Start()) << m_pCollector->Errors();
  ASSERT_TRUE(WaitFor([&] { return logdb_test::Listening(nPort); }, 30)) << m_pCollector->Errors();
  CChild writer;
  logdb_test::StartHostWriter(writer, Dir(), 1000, 1000);
  ASSERT_EQ(0, writer.Wait(120));

  struct Case {
    const char* szName;
    const char* szCert;  // nullptr: none
    bool bDelivered;
  } cases[] = {
      {"no certificate", nullptr, false},
      {"a certificate of another CA", "other-workstation", false},
      {"the workstation's certificate of the site's CA", "workstation", true},
  };
  for (const Case& c : cases) {
    std::remove((Dir() + "/cursor").c_str());
    std::vector<std::string> args = {"--to", To(nPort),      "--relp",     "--tls",
                                     "--ca", tls + "ca.pem", "--tls-name", "collector.test"};
    if (c.szCert != nullptr) {
      args.insert(args.end(), {"--cert", tls + c.szCert + ".pem", "--key", tls + c.szCert + ".key"});
    }
    CChild forward;
    StartForward(forward, args);
    const std::string errPath = ForwardErr(m_nForwardRuns);
    if (c.bDelivered) {
      EXPECT_TRUE(WaitIds(1000)) << c.szName << ": " << ReadFile(errPath);
      forward.Signal(SIGTERM);
      EXPECT_EQ(0, forward.Wait()) << c.szName;
      const Delivery d = Check(m_pCollector->Lines(), logdb_test::StoreRows(Dir()));
      EXPECT_EQ(0u, d.nMissing) << c.szName;
      EXPECT_EQ(0u, d.nDuplicates) << c.szName;
      EXPECT_EQ(0u, d.nWrongFields) << c.szName << ": " << d.firstWrong;
      EXPECT_EQ("1000\n", logdb_test::CursorIdLine(Dir() + "/cursor")) << c.szName;
    } else {
      // A session the collector refuses ends before anything is sent, and is tried again.
      EXPECT_TRUE(WaitFor([&] { return ReadFile(errPath).find("trying again") != std::string::npos; }, 60))
          << c.szName << ": " << ReadFile(errPath);
      EXPECT_TRUE(forward.Running()) << c.szName << ": " << ReadFile(errPath);
      forward.Signal(SIGTERM);
      EXPECT_EQ(0, forward.Wait()) << c.szName;
      EXPECT_TRUE(m_pCollector->Lines().empty()) << c.szName;
    }
  }
}

}  // namespace
