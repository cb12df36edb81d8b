// What the site's table tests share: a PostgreSQL cluster of the test's own (in a temporary folder,
// on a free loopback port, as an unprivileged user when the test runs as root) with the project's
// logdb-site.sql applied, and rsyslogd with the project's logdb-central.conf writing into it.
#ifndef LOGDB_TESTS_TOOLS_CENTRAL_CENTRALSUPPORT_H
#define LOGDB_TESTS_TOOLS_CENTRAL_CENTRALSUPPORT_H

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/forward/ForwardSupport.h"

namespace logdb_test {

// The user the cluster runs as when the test runs as root (PostgreSQL refuses root): nobody.
const uid_t kClusterUid = 65534;
const gid_t kClusterGid = 65534;

// The folder of PostgreSQL's programs (initdb, postgres, psql), the newest installed; "" when none.
inline std::string PostgresBinDir() {
  glob_t found{};
  std::string dir;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    dir = found.gl_pathv[found.gl_pathc - 1];
    dir.erase(dir.size() - std::string("/initdb").size());
  }
  globfree(&found);
  return dir;
}

// The command's standard output, and its exit code in *pnExit (through the shell).
inline std::string Capture(const std::string& command, int* pnExit = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (pnExit) *pnExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A PostgreSQL cluster in dir/pg, its server a child of the test (postgres in the foreground), on a
// free port of 127.0.0.1 with trust for every local user: the roles of logdb-site.sql log in
// without a password.
class CPostgres {
 public:
  explicit CPostgres(const std::string& dir) : m_bin(PostgresBinDir()), m_dir(dir + "/pg"), m_nPort(FreePort()) {}
  ~CPostgres() { Stop(); }

  static bool Available() { return !PostgresBinDir().empty(); }

  // initdb, the server started, the database logdb made and the SQL file applied. False with the
  // reason in *pWhy.
  bool Create(std::string* pWhy) {
    // The test's folder is root's; the cluster's folder within is the cluster user's.
    chmod(m_dir.substr(0, m_dir.rfind('/')).c_str(), 0711);
    mkdir(m_dir.c_str(), 0700);
    if (geteuid() == 0 && chown(m_dir.c_str(), kClusterUid, kClusterGid) != 0) {
      *pWhy = "cannot give " + m_dir + " to the cluster's user";
      return false;
    }
    int nExit = -1;
    const std::string init = Capture(AsClusterUser() + m_bin + "/initdb -D " + m_dir + "/data -U postgres -A trust " +
                                         "-E UTF8 --no-locale --no-sync 2>&1",
                                     &nExit);
    if (nExit != 0) {
      *pWhy = "initdb failed: " + init;
      return false;
    }
    if (!Start()) {
      *pWhy = "the server did not start: " + ReadFile(m_dir + "/server.err");
      return false;
    }
    const std::string made = Psql("postgres", "CREATE DATABASE logdb", &nExit);
    if (nExit != 0) {
      *pWhy = "CREATE DATABASE failed: " + made;
      return false;
    }
    const std::string applied = Capture(PsqlCommand("logdb") + " -f " + LOGDB_SITE_SQL + " 2>&1", &nExit);
    if (nExit != 0) {
      *pWhy = "logdb-site.sql failed: " + applied;
      return false;
    }
    return true;
  }

  // Starts the server and waits until it takes connections.
  bool Start() {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
      argv = {"setpriv", "--reuid=" + std::to_string(kClusterUid), "--regid=" + std::to_string(kClusterGid),
              "--clear-groups"};
    }
    // No fsync: the test stops the server, never the machine.
    argv.insert(argv.end(), {m_bin + "/postgres", "-D", m_dir + "/data", "-p", std::to_string(m_nPort), "-c",
                             "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=", "-c", "fsync=off", "-c",
                             "max_connections=40"});
    m_server.Start(argv, "/", m_dir + "/server.out", m_dir + "/server.err");
    return WaitFor(
               [this] {
                 int nExit = -1;
                 Capture(m_bin + "/pg_isready -q -h 127.0.0.1 -p " + std::to_string(m_nPort), &nExit);
                 return nExit == 0 || !m_server.Running();
               },
               60) &&
           m_server.Running();
  }
  // Immediate shutdown: what a crash of the server leaves, recovered at the next start.
  void Stop() {
    if (!m_server.Running()) return;
    m_server.Signal(SIGQUIT);
    m_server.Wait(30);
  }

  // psql's unaligned output of sql, run as the cluster's superuser in db.
  std::string Psql(const std::string& db, const std::string& sql, int* pnExit = nullptr) const {
    return Capture(PsqlCommand(db) + " -At -c " + Quoted(sql) + " 2>&1", pnExit);
  }
  long long Count(const std::string& sql) const {
    int nExit = -1;
    const std::string out = Psql("logdb", sql, &nExit);
    return nExit == 0 ? std::atoll(out.c_str()) : -1;
  }

  int Port() const { return m_nPort; }
  // A connection of the role user to the database logdb, as --central takes it.
  std::string Conninfo(const std::string& user = "logdb_read") const {
    return "host=127.0.0.1 port=" + std::to_string(m_nPort) + " dbname=logdb user=" + user;
  }
  std::string Uri(const std::string& user) const {
    return "postgresql://" + user + "@127.0.0.1:" + std::to_string(m_nPort) + "/logdb";
  }

 private:
  std::string AsClusterUser() const {
    return geteuid() == 0 ? "setpriv --reuid=" + std::to_string(kClusterUid) +
                                " --regid=" + std::to_string(kClusterGid) + " --clear-groups "
                          : "";
  }
  std::string PsqlCommand(const std::string& db) const {
    return m_bin + "/psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(m_nPort) + " -U postgres -d " +
           db;
  }

  std::string m_bin;
  std::string m_dir;
  int m_nPort;
  CChild m_server;
};

// rsyslogd with the project's logdb-central.conf: its local RELP and plain TCP inputs on free ports
// of 127.0.0.1 (the TLS inputs left out), its connection line pointing at the test's cluster, and the database
// tried again every second instead of every five.
class CCentralCollector {
 public:
  CCentralCollector(const std::string& dir, const std::string& uri)
      : m_dir(dir + "/rsyslog"), m_nRelpPort(FreePort()), m_nTcpPort(FreePort()) {
    mkdir(m_dir.c_str(), 0700);
    mkdir((m_dir + "/work").c_str(), 0700);
    std::string conf = ReadFile(LOGDB_CENTRAL_CONF);
    ReplaceAll(conf, "port=\"20514\"", "port=\"" + std::to_string(m_nRelpPort) + "\"");
    ReplaceAll(conf, "port=\"10514\"", "port=\"" + std::to_string(m_nTcpPort) + "\"");
    for (const char* szTls : {"input(type=\"imrelp\" port=\"2514\"", "input(type=\"imtcp\" port=\"6514\""}) {
      const size_t nTls = conf.find(szTls);
      if (nTls != std::string::npos) conf.erase(nTls, conf.find(")\n", nTls) + 2 - nTls);
    }
    ReplaceAll(conf, "postgresql://logdb_insert@localhost/logdb", uri);
    ReplaceAll(conf, "action.resumeInterval=\"5\"", "action.resumeInterval=\"1\"");
    std::ofstream(m_dir + "/logdb.conf") << conf;
    std::ofstream(m_dir + "/rsyslog.conf") << "global(workDirectory=\"" << m_dir << "/work\")\n"
                                           << "include(file=\"" << m_dir << "/logdb.conf\")\n";
  }

  // rsyslogd with the modules the configuration loads (RELP, PostgreSQL).
  static bool Available() {
    return CCollector::Available() && std::system(
                                          "test -e /usr/lib/x86_64-linux-gnu/rsyslog/ompgsql.so -o -e "
                                          "/usr/lib/rsyslog/ompgsql.so") == 0;
  }

  bool Start() {
    m_process.Start({"rsyslogd", "-n", "-f", m_dir + "/rsyslog.conf", "-i", m_dir + "/work/rsyslogd.pid"}, m_dir,
                    m_dir + "/rsyslogd.out", m_dir + "/rsyslogd.err." + std::to_string(++m_nStarts));
    return WaitFor([this] { return !m_process.Running() || Listening(m_nRelpPort); }, 30) && m_process.Running();
  }
  void Kill() { m_process.Kill(); }
  int Stop() {
    m_process.Signal(SIGTERM);
    return m_process.Wait(30);
  }
  std::string Errors() const {
    std::string all;
    for (int i = 1; i <= m_nStarts; ++i) all += ReadFile(m_dir + "/rsyslogd.err." + std::to_string(i));
    return all;
  }
  int RelpPort() const { return m_nRelpPort; }

 private:
  std::string m_dir;
  int m_nRelpPort, m_nTcpPort;
  int m_nStarts = 0;
  CChild m_process;
};

}  // namespace logdb_test

#endif  // LOGDB_TESTS_TOOLS_CENTRAL_CENTRALSUPPORT_H
