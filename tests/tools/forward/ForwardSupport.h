// What the forward and cursor tests share: child processes that die with the test, free ports, a
// host that writes, and an rsyslog collector of the test's own (tests/tools/forward/make-certs.sh
// makes its TLS certificates).
#ifndef LOGDB_TESTS_TOOLS_FORWARD_FORWARDSUPPORT_H
#define LOGDB_TESTS_TOOLS_FORWARD_FORWARDSUPPORT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/ToolProcess.h"

namespace logdb_test {

// A child process with its output in files, killed (SIGKILL) and reaped when the object ends, and
// killed by the kernel too if the test itself dies first.
class CChild {
 public:
  CChild() = default;
  CChild(const std::vector<std::string>& argv, const std::string& dir, const std::string& outPath,
         const std::string& errPath) {
    Start(argv, dir, outPath, errPath);
  }
  ~CChild() { Kill(); }
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;

  void Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& outPath,
             const std::string& errPath) {
    Kill();
    const pid_t nParent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != nParent) _exit(125);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<std::string> copy = argv;
      std::vector<char*> args;
      for (auto& a : copy) args.push_back(&a[0]);
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    m_nExit = -1;
  }
  pid_t Pid() const { return m_pid; }
  bool Running() {
    if (m_pid <= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m_pid = -1;
      return false;
    }
    return true;
  }
  void Signal(int nSignal) {
    if (m_pid > 0) kill(m_pid, nSignal);
  }
  // Waits for the end at most nSeconds (then kills); the exit code, or 128 + the signal.
  int Wait(int nSeconds = 60) {
    if (!WaitFor([this] { return !Running(); }, nSeconds)) Kill();
    return m_nExit;
  }
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_nExit = 128 + SIGKILL;
    m_pid = -1;
  }
  // Processor time it has used so far, in clock ticks (user and system).
  long CpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t nEnd = stat.rfind(')');
    if (nEnd == std::string::npos) return -1;
    std::istringstream fields(stat.substr(nEnd + 2));
    std::string f;
    long nUser = 0, nSystem = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) nUser = std::atol(f.c_str());
      if (i == 15) nSystem = std::atol(f.c_str());
    }
    return nUser + nSystem;
  }

 private:
  pid_t m_pid = -1;
  int m_nExit = -1;
};

// A port on 127.0.0.1 that nothing listens on now.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t nLen = sizeof(a);
  int nPort = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &nLen) == 0) {
    nPort = ntohs(a.sin_port);
  }
  close(fd);
  return nPort;
}

inline bool Listening(int nPort) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(nPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bOk = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return bOk;
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t i = text.find(from); i != std::string::npos; i = text.find(from, i + to.size())) {
    text.replace(i, from.size(), to);
  }
}

// The lines of the files in dir, in file name order.
inline std::vector<std::string> LinesIn(const std::string& dir) {
  std::vector<std::string> names, lines;
  if (DIR* p = opendir(dir.c_str())) {
    while (dirent* e = readdir(p)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(p);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::istringstream in(ReadFile(dir + "/" + n));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  return lines;
}

inline size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// rsyslogd on 127.0.0.1 with the project's collector configuration, its ports and folders moved into
// dir: RELP over TLS and TLS (when dir/tls holds the certificates), plain RELP and plain TCP on free
// ports, the JSON lines in dir/out/.
class CCollector {
 public:
  explicit CCollector(const std::string& dir)
      : m_dir(dir),
        m_nRelpPort(FreePort()),
        m_nTlsPort(FreePort()),
        m_nTcpPort(FreePort()),
        m_nRelpTlsPort(FreePort()) {
    mkdir((dir + "/work").c_str(), 0700);
    mkdir((dir + "/out").c_str(), 0700);
    std::string conf = ReadFile(LOGDB_COLLECTOR_CONF);
    // The network's inputs on 127.0.0.1 here too; the local ones are there already.
    ReplaceAll(conf, "port=\"2514\"", "port=\"" + std::to_string(m_nRelpTlsPort) + "\" address=\"127.0.0.1\"");
    ReplaceAll(conf, "port=\"6514\"", "port=\"" + std::to_string(m_nTlsPort) + "\" address=\"127.0.0.1\"");
    ReplaceAll(conf, "port=\"20514\"", "port=\"" + std::to_string(m_nRelpPort) + "\"");
    ReplaceAll(conf, "port=\"10514\"", "port=\"" + std::to_string(m_nTcpPort) + "\"");
    ReplaceAll(conf, "/var/log/logdb/", dir + "/out/");
    ReplaceAll(conf, "/etc/rsyslog-logdb/", dir + "/tls/");
    std::ofstream(dir + "/logdb.conf") << conf;
    std::ofstream(dir + "/rsyslog.conf") << "global(workDirectory=\"" << dir << "/work\")\n"
                                         << "include(file=\"" << dir << "/logdb.conf\")\n";
  }

  static bool Available() { return std::system("command -v rsyslogd >/dev/null 2>&1") == 0; }

  // Adds configuration (an input of the test's own into the ruleset "logdb", say); before Start.
  void AddConfig(const std::string& text) { std::ofstream(m_dir + "/logdb.conf", std::ios::app) << text << "\n"; }

  // Starts rsyslogd and waits until its RELP and TCP inputs listen. False when they do not.
  bool Start() {
    m_process.Start({"rsyslogd", "-n", "-f", m_dir + "/rsyslog.conf", "-i", m_dir + "/work/rsyslogd.pid"}, m_dir,
                    m_dir + "/rsyslogd.out", m_dir + "/rsyslogd.err." + std::to_string(++m_nStarts));
    return WaitFor([this] { return !m_process.Running() || (Listening(m_nRelpPort) && Listening(m_nTcpPort)); }, 30) &&
           m_process.Running();
  }
  void Kill() { m_process.Kill(); }
  int Stop() {
    m_process.Signal(SIGTERM);
    return m_process.Wait(30);
  }
  // The JSON lines written so far.
  std::vector<std::string> Lines() const { return LinesIn(m_dir + "/out"); }
  std::string Errors() const {
    std::string all;
    for (int i = 1; i <= m_nStarts; ++i) all += ReadFile(m_dir + "/rsyslogd.err." + std::to_string(i));
    return all;
  }

  int RelpPort() const { return m_nRelpPort; }
  int TlsPort() const { return m_nTlsPort; }
  int TcpPort() const { return m_nTcpPort; }
  int RelpTlsPort() const { return m_nRelpTlsPort; }

 private:
  std::string m_dir;
  int m_nRelpPort, m_nTlsPort, m_nTcpPort, m_nRelpTlsPort;
  int m_nStarts = 0;
  CChild m_process;
};

// The host: forward_host_writer writing nCount entries into dir/log/, waiting nPauseMs after every
// nPauseEvery of them.
inline void StartHostWriter(CChild& child, const std::string& dir, long long nCount, int nPauseEvery = 200,
                            int nPauseMs = 0) {
  child.Start(
      {LOGDB_HOST_WRITER, dir + "/log/", std::to_string(nCount), std::to_string(nPauseEvery), std::to_string(nPauseMs)},
      dir, dir + "/writer.out", dir + "/writer.err");
}

// The store's entries as export prints them, by id.
inline std::map<long long, nlohmann::json> StoreRows(const std::string& dir) {
  std::map<long long, nlohmann::json> rows;
  const ToolResult r = RunTool(dir, {"export"});
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json row = nlohmann::json::parse(line);
    rows[row["id"].get<long long>()] = row;
  }
  return rows;
}

}  // namespace logdb_test

#endif  // LOGDB_TESTS_TOOLS_FORWARD_FORWARDSUPPORT_H
