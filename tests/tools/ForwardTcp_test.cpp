// logdb forward over TCP into a listener of the test's own on 127.0.0.1, on every system (Winsock on
// Windows, where rsyslog does not run): RFC 6587 octet counting, every entry once and in order, the
// cursor file replaced on each round and the next run starting after it. On Windows, --relp is
// refused at once, naming what the build lacks (TLS there is tests/tools/ForwardSchannel_test.sh).
#if defined(_WIN32)
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/testing/TestSupport.h"
#include "tests/testing/ToolProcess.h"

namespace {

using logdb_test::ReadFile;
using logdb_test::RunTool;
using logdb_test::ToolResult;

#if defined(_WIN32)
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
// Whether s has something to read (a connection to accept, bytes or the peer's close) within nMs.
bool Readable(Socket s, int nMs) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  timeval timeout = {nMs / 1000, (nMs % 1000) * 1000};
  return select(0, &ready, nullptr, nullptr, &timeout) > 0;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) { close(s); }
bool Readable(Socket s, int nMs) {
  pollfd p = {s, POLLIN, 0};
  return poll(&p, 1, nMs) > 0;
}
#endif

// A collector of the test's own: one connection at a time on a port of 127.0.0.1 the system
// chose, its bytes split into messages by their octet counts.
class CTcpListener {
 public:
  CTcpListener() {
#if defined(_WIN32)
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t nLen = sizeof(addr);
    if (m_listen == kNoSocket || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_listen, 4) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
      return;
    }
    m_nPort = ntohs(addr.sin_port);
  }
  ~CTcpListener() {
    Drop();
    if (m_listen != kNoSocket) CloseSocket(m_listen);
  }
  CTcpListener(const CTcpListener&) = delete;
  CTcpListener& operator=(const CTcpListener&) = delete;

  int Port() const { return m_nPort; }

  // Reads until n messages more have come, the stream breaks its framing, or nSeconds pass;
  // accepts the connection first when there is none. Returns the messages read so far.
  const std::vector<std::string>& Receive(size_t n, int nSeconds = 60) {
    const size_t nWanted = m_messages.size() + n;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (m_messages.size() < nWanted && m_framingError.empty() && std::chrono::steady_clock::now() < deadline) {
      if (m_conn == kNoSocket) {
        if (Readable(m_listen, 100)) m_conn = accept(m_listen, nullptr, nullptr);
        continue;
      }
      if (!Readable(m_conn, 100)) continue;
      char buf[65536];
      const int nRead = static_cast<int>(recv(m_conn, buf, sizeof(buf), 0));
      if (nRead <= 0) {
        Drop();
        continue;
      }
      m_bytes.append(buf, static_cast<size_t>(nRead));
      Split();
    }
    return m_messages;
  }
  // What broke the octet counting, or "".
  const std::string& FramingError() const { return m_framingError; }
  // Ends the connection, as a collector that restarts does.
  void Drop() {
    if (m_conn != kNoSocket) CloseSocket(m_conn);
    m_conn = kNoSocket;
    m_bytes.clear();
  }

 private:
  // MSG-LEN SP SYSLOG-MSG, again and again: a length of digits without a leading zero.
  void Split() {
    for (;;) {
      const size_t nSpace = m_bytes.find(' ');
      if (nSpace == std::string::npos) {
        if (m_bytes.size() > 10) m_framingError = "no length: " + m_bytes.substr(0, 40);
        return;
      }
      const std::string length = m_bytes.substr(0, nSpace);
      if (length.empty() || length[0] == '0' || length.find_first_not_of("0123456789") != std::string::npos ||
          length.size() > 9) {
        m_framingError = "not a length: '" + length + "'";
        return;
      }
      const size_t nLength = std::stoul(length);
      if (m_bytes.size() < nSpace + 1 + nLength) return;
      m_messages.push_back(m_bytes.substr(nSpace + 1, nLength));
      m_bytes.erase(0, nSpace + 1 + nLength);
    }
  }

  Socket m_listen = kNoSocket;
  Socket m_conn = kNoSocket;
  int m_nPort = 0;
  std::string m_bytes;
  std::vector<std::string> m_messages;
  std::string m_framingError;
};

// The id parameter of a message, or -1.
long long IdOf(const std::string& message) {
  const std::string key = " id=\"";
  const size_t n = message.find(key);
  return n == std::string::npos ? -1 : std::stoll(message.substr(n + key.size()));
}

class ForwardTcp : public ::testing::Test {
 protected:
  ForwardTcp() : m_noKey("LOGDB_KEY", nullptr), m_noKeyFile("LOGDB_KEY_FILE", nullptr) {}

  // Adds n entries, each with a note that says its label and number (some with text that is more
  // than one byte a character), to the store of dir (default: the test's own).
  void Add(int nFrom, int n, const std::string& label = "entry", const std::string& dir = "") {
    std::string lines;
    for (int i = nFrom; i < nFrom + n; ++i) {
      lines += nlohmann::json{{"time_text", "2026-03-01T08:00:00"},
                              {"event", "start play"},
                              {"user", "admin"},
                              {"device_name", "Lobby NVR"},
                              {"note", label + " " + std::to_string(i) + (i % 7 == 0 ? " \u00fcber Kan\u00e4le" : "")}}
                   .dump() +
               "\n";
    }
    const ToolResult r = RunTool(dir.empty() ? m_dir.path() : dir, {"add", "--from-file", "-"}, lines);
    ASSERT_EQ(0, r.nExit) << r.err;
  }

  // Starts forward to the listener; a small batch makes several rounds, each a cursor save.
  logdb_test::ToolPid Start(int nRun) { return Start(nRun, {"--store-id", "0123456789abcdef"}); }
  logdb_test::ToolPid Start(int nRun, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"forward", "--to",       "127.0.0.1:" + std::to_string(m_listener.Port()),
                                     "--batch", "16",         "--cursor-file",
                                     "cursor",  "--hostname", "ws-test"};
    args.insert(args.end(), more.begin(), more.end());
    return logdb_test::StartTool(m_dir.path(), args, "", m_dir.file("out." + std::to_string(nRun)), ErrPath(nRun));
  }
  std::string ErrPath(int nRun) const { return m_dir.file("err." + std::to_string(nRun)); }

  // Puts a new store of n entries labelled label in the place of the test's store, as a host that
  // makes its store anew would: written elsewhere, then renamed over it.
  void ReplaceStore(int n, const std::string& label) {
    const std::string other = m_dir.file(label);
    ASSERT_TRUE(logdb_test::MakeDir(other));
    Add(1, n, label, other);
    const std::string store = m_dir.file("log/LogDB.db");
    for (const char* szSuffix : {"-wal", "-shm"}) std::remove((store + szSuffix).c_str());
#if defined(_WIN32)
    std::remove(store.c_str());  // Windows renames over no file
#endif
    ASSERT_EQ(0, std::rename((other + "/log/LogDB.db").c_str(), store.c_str()));
  }

  logdb_test::TempDir m_dir;
  logdb_test::ScopedEnv m_noKey, m_noKeyFile;
  CTcpListener m_listener;
};

// Two runs one after the other: the first sends every entry once, in order, octet-counted; once
// stopped its cursor names the last; the second sends only the entries added since.
TEST_F(ForwardTcp, EveryEntryOnceInOrderAndTheNextRunStartsAfterTheCursor) {
  ASSERT_NE(0, m_listener.Port());
  const int kFirst = 100, kMore = 5;
  const std::string kBom = "\xEF\xBB\xBF";  // before the note
  Add(1, kFirst);

  logdb_test::ToolPid pid = Start(1);
  std::vector<std::string> got = m_listener.Receive(kFirst);
  ASSERT_EQ("", m_listener.FramingError());
  ASSERT_EQ(static_cast<size_t>(kFirst), got.size()) << ReadFile(ErrPath(1));
  for (int i = 0; i < kFirst; ++i) {
    const std::string& m = got[static_cast<size_t>(i)];
    EXPECT_EQ(i + 1, IdOf(m)) << m;
    EXPECT_EQ(0u, m.find("<")) << m;
    EXPECT_NE(std::string::npos, m.find(" ws-test logdb - start_play ")) << m;
    EXPECT_NE(std::string::npos, m.find(kBom + "entry " + std::to_string(i + 1))) << m;
  }
  EXPECT_NE(std::string::npos, got[6].find("entry 7 \u00fcber Kan\u00e4le")) << got[6];
  ASSERT_TRUE(logdb_test::StopTool(pid, SIGINT));
  EXPECT_EQ(0, logdb_test::WaitExit(pid)) << ReadFile(ErrPath(1));
  EXPECT_EQ(std::to_string(kFirst) + "\n", logdb_test::CursorIdLine(m_dir.file("cursor")));
  EXPECT_FALSE(logdb_test::PathExists(m_dir.file("cursor.tmp")));

  m_listener.Drop();
  Add(kFirst + 1, kMore);
  pid = Start(2);
  got = m_listener.Receive(kMore);
  ASSERT_EQ(static_cast<size_t>(kFirst + kMore), got.size()) << ReadFile(ErrPath(2));
  for (int i = kFirst; i < kFirst + kMore; ++i) EXPECT_EQ(i + 1, IdOf(got[static_cast<size_t>(i)]));
  ASSERT_TRUE(logdb_test::StopTool(pid, SIGINT));
  EXPECT_EQ(0, logdb_test::WaitExit(pid)) << ReadFile(ErrPath(2));
  EXPECT_EQ(std::to_string(kFirst + kMore) + "\n", logdb_test::CursorIdLine(m_dir.file("cursor")));
  EXPECT_NE(std::string::npos, ReadFile(ErrPath(2)).find("from id " + std::to_string(kFirst + 1)))
      << ReadFile(ErrPath(2));
}

// The store parameter of a message, or "".
std::string StoreOf(const std::string& message) {
  const std::string key = " store=\"";
  const size_t n = message.find(key);
  return n == std::string::npos ? ""
                                : message.substr(n + key.size(), message.find('"', n + key.size()) - n - key.size());
}

// Whether messages[nFrom..] are the entries 1..n labelled label, all under one store identity that
// none of the messages before them carries.
::testing::AssertionResult NewStoreSentWhole(const std::vector<std::string>& messages, size_t nFrom, int n,
                                             const std::string& label) {
  if (messages.size() != nFrom + static_cast<size_t>(n)) {
    return ::testing::AssertionFailure() << messages.size() << " messages, not " << nFrom + n;
  }
  const std::string store = StoreOf(messages[nFrom]);
  for (size_t i = 0; i < nFrom; ++i) {
    if (StoreOf(messages[i]) == store) return ::testing::AssertionFailure() << "the old identity: " << messages[i];
  }
  for (int i = 0; i < n; ++i) {
    const std::string& m = messages[nFrom + static_cast<size_t>(i)];
    if (IdOf(m) != i + 1 || StoreOf(m) != store || m.find(label + " " + std::to_string(i + 1)) == std::string::npos) {
      return ::testing::AssertionFailure()
             << "message " << nFrom + i << " is not " << label << " " << i + 1 << ": " << m;
    }
  }
  return ::testing::AssertionSuccess();
}

// A store put in the place of the one the cursor names, while the forwarder was stopped: one line
// says so, and its entries go out from its first under an identity of its own; --same-store and a
// fixed --store-id stop instead (exit 3) and send nothing.
TEST_F(ForwardTcp, AStoreReplacedBeforeAStartIsSentWholeUnderANewIdentity) {
  ASSERT_NE(0, m_listener.Port());
  Add(1, 20, "a");
  logdb_test::ToolPid pid = Start(1, {});
  ASSERT_EQ(20u, m_listener.Receive(20).size()) << ReadFile(ErrPath(1));
  ASSERT_TRUE(logdb_test::StopTool(pid, SIGINT));
  EXPECT_EQ(0, logdb_test::WaitExit(pid)) << ReadFile(ErrPath(1));

  ReplaceStore(8, "b");
  pid = Start(2, {});
  const std::vector<std::string> got = m_listener.Receive(8);
  EXPECT_TRUE(NewStoreSentWhole(got, 20, 8, "b")) << ReadFile(ErrPath(2));
  ASSERT_TRUE(logdb_test::StopTool(pid, SIGINT));
  EXPECT_EQ(0, logdb_test::WaitExit(pid)) << ReadFile(ErrPath(2));
  EXPECT_NE(std::string::npos, ReadFile(ErrPath(2)).find("is another store now")) << ReadFile(ErrPath(2));
  EXPECT_EQ("8\n", logdb_test::CursorIdLine(m_dir.file("cursor")));

  ReplaceStore(5, "c");
  const std::string cursor = ReadFile(m_dir.file("cursor"));
  const struct {
    const char* szName;
    std::vector<std::string> args;
    const char* szSays;
  } refusals[] = {{"--same-store", {"--same-store"}, "--same-store stops here"},
                  {"a fixed --store-id", {"--store-id", "0123456789abcdef"}, "give the new store an identity"}};
  int nRun = 3;
  for (const auto& c : refusals) {
    pid = Start(nRun, c.args);
    EXPECT_EQ(3, logdb_test::WaitExit(pid)) << c.szName << ": " << ReadFile(ErrPath(nRun));
    EXPECT_NE(std::string::npos, ReadFile(ErrPath(nRun)).find(c.szSays)) << c.szName << ": " << ReadFile(ErrPath(nRun));
    EXPECT_EQ(cursor, ReadFile(m_dir.file("cursor"))) << c.szName << ": the cursor is left as it was";
    ++nRun;
  }
  EXPECT_EQ(28u, m_listener.Receive(1, 1).size()) << "nothing of the third store was sent";
}

// The same while the forwarder runs: it notices, says so, and goes on in the new store.
TEST_F(ForwardTcp, AStoreReplacedWhileForwardingIsSentWholeUnderANewIdentity) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows does not let a store be renamed over while a reader has it open";
#endif
  ASSERT_NE(0, m_listener.Port());
  Add(1, 20, "a");
  logdb_test::ToolPid pid = Start(1, {});
  ASSERT_EQ(20u, m_listener.Receive(20).size()) << ReadFile(ErrPath(1));
  ReplaceStore(8, "b");
  const std::vector<std::string> got = m_listener.Receive(8);
  EXPECT_TRUE(NewStoreSentWhole(got, 20, 8, "b")) << ReadFile(ErrPath(1));
  ASSERT_TRUE(logdb_test::StopTool(pid, SIGINT));
  EXPECT_EQ(0, logdb_test::WaitExit(pid)) << ReadFile(ErrPath(1));
  EXPECT_NE(std::string::npos, ReadFile(ErrPath(1)).find("is another store now")) << ReadFile(ErrPath(1));
  EXPECT_EQ("8\n", logdb_test::CursorIdLine(m_dir.file("cursor")));
}

// A forwarder started as a service before its host has created the store: one line, then the
// entries once the store is there.
TEST_F(ForwardTcp, AForwarderStartedBeforeItsStoreSendsItsEntriesOnceItExists) {
  ASSERT_NE(0, m_listener.Port());
  logdb_test::ToolPid pid = Start(1, {});
  ASSERT_TRUE(logdb_test::WaitFor([&] {
    return ReadFile(ErrPath(1)).find("waiting for the store") != std::string::npos;
  })) << ReadFile(ErrPath(1));
  Add(1, 10);
  const std::vector<std::string> got = m_listener.Receive(10);
  ASSERT_EQ(10u, got.size()) << ReadFile(ErrPath(1));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i + 1, IdOf(got[static_cast<size_t>(i)])) << got[static_cast<size_t>(i)];
  ASSERT_TRUE(logdb_test::StopTool(pid, SIGINT));
  EXPECT_EQ(0, logdb_test::WaitExit(pid)) << ReadFile(ErrPath(1));
  EXPECT_EQ("10\n", logdb_test::CursorIdLine(m_dir.file("cursor")));
}

// A cursor that could not be recorded is found before anything is sent, and the message names the
// directory, not the temporary file.
TEST_F(ForwardTcp, AMissingCursorDirectoryIsRefusedBeforeAnythingIsSent) {
  ASSERT_NE(0, m_listener.Port());
  Add(1, 5);
  const std::string dir = m_dir.file("no-such-dir");
  const ToolResult r = RunTool(m_dir.path(), {"forward", "--to", "127.0.0.1:" + std::to_string(m_listener.Port()),
                                              "--cursor-file", dir + "/cursor"});
  EXPECT_EQ(1, r.nExit) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(dir)) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find(".tmp")) << r.err;
  EXPECT_EQ(0u, m_listener.Receive(1, 1).size());
}

}  // namespace
