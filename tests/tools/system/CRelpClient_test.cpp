// The RELP session against a collector of the test's own that answers when the test says: what
// counts as unconfirmed is exactly what was not answered with 200, never more than the window waits,
// and an answer out of place ends the session with the unanswered entries still unconfirmed.
#include "tools/system/CRelpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using logdb_tool::AppendRelpFrame;
using logdb_tool::CRelpClient;
using logdb_tool::CRelpFrameReader;
using logdb_tool::ICollectorConnection;
using logdb_tool::RelpFrame;
using logdb_tool::SyslogTarget;

// The collector's side: every frame the client wrote, and what goes back. It answers the open and
// the close at once; the syslog commands when the test says, or (bAnswerWhileWaited) one each time
// the client waits to read, as a collector would while the client waits for its window.
struct CScriptedCollector {
  std::string openAnswer = "200 OK\nrelp_version=0\nrelp_software=test\ncommands=syslog";
  bool bAnswerWhileWaited = false;
  std::vector<RelpFrame> received;
  std::vector<uint32_t> unanswered;
  size_t nMostWaiting = 0;
  std::string toClient;
  bool bGone = false;
  CRelpFrameReader reader;

  void Take(const char* p, size_t n) {
    reader.Append(p, n);
    RelpFrame f;
    std::string error;
    while (reader.Next(&f, &error) > 0) {
      received.push_back(f);
      if (f.command == "open") AppendRelpFrame(f.nTxnr, "rsp", openAnswer, &toClient);
      if (f.command == "close") AppendRelpFrame(f.nTxnr, "rsp", "200 OK", &toClient);
      if (f.command == "syslog") unanswered.push_back(f.nTxnr);
      nMostWaiting = std::max(nMostWaiting, unanswered.size());
    }
  }
  // Answers the oldest n waiting syslog commands with code.
  void Answer(size_t n, const char* szCode = "200 OK") {
    for (size_t i = 0; i < n && !unanswered.empty(); ++i) {
      AppendRelpFrame(unanswered.front(), "rsp", szCode, &toClient);
      unanswered.erase(unanswered.begin());
    }
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> m;
    for (const auto& f : received)
      if (f.command == "syslog") m.push_back(f.data);
    return m;
  }
};

class CScriptedConnection : public ICollectorConnection {
 public:
  explicit CScriptedConnection(CScriptedCollector* pPeer) : m_pPeer(pPeer) {}
  bool WriteAll(const char* pData, size_t nSize, int, std::string* pError) override {
    if (m_pPeer->bGone) {
      *pError = "connection reset";
      return false;
    }
    m_pPeer->Take(pData, nSize);
    return true;
  }
  long Read(char* pBuffer, size_t nSize, int nTimeoutMs, std::string* pError) override {
    if (m_pPeer->toClient.empty() && nTimeoutMs > 0 && m_pPeer->bAnswerWhileWaited) m_pPeer->Answer(1);
    if (m_pPeer->toClient.empty()) {
      if (!m_pPeer->bGone) return 0;
      *pError = "the collector closed the connection";
      return -1;
    }
    const size_t n = std::min(nSize, m_pPeer->toClient.size());
    m_pPeer->toClient.copy(pBuffer, n);
    m_pPeer->toClient.erase(0, n);
    return static_cast<long>(n);
  }
  void Close() override {}

 private:
  CScriptedCollector* m_pPeer;
};

class CRelpClientTest : public ::testing::Test {
 protected:
  CRelpClientTest() {
    m_target.host = "collector.test";
    m_target.port = "2514";
    m_target.bRelp = true;
    m_target.nWindow = 8;
    m_target.nTimeoutS = 5;
  }
  std::unique_ptr<CRelpClient> Client() {
    CScriptedCollector* pPeer = &m_peer;
    return std::unique_ptr<CRelpClient>(new CRelpClient(m_target, [pPeer](const SyslogTarget&, std::string*, bool*) {
      return std::unique_ptr<ICollectorConnection>(new CScriptedConnection(pPeer));
    }));
  }
  void SendAll(CRelpClient& client, int n) {
    std::string error;
    for (int i = 1; i <= n; ++i) ASSERT_TRUE(client.Send("entry " + std::to_string(i), &error)) << i << ": " << error;
    ASSERT_TRUE(client.Flush(&error)) << error;
  }

  SyslogTarget m_target;
  CScriptedCollector m_peer;
};

TEST_F(CRelpClientTest, OpensWithItsOffersAndCountsExactlyWhatWasAnswered) {
  std::unique_ptr<CRelpClient> pClient = Client();
  std::string error;
  bool bFatal = true;
  ASSERT_TRUE(pClient->Connect(&error, &bFatal)) << error;
  EXPECT_FALSE(bFatal);
  ASSERT_EQ(m_peer.received.size(), 1u);
  EXPECT_EQ(m_peer.received[0].nTxnr, 1u);
  EXPECT_EQ(m_peer.received[0].command, "open");
  EXPECT_NE(m_peer.received[0].data.find("relp_version=0"), std::string::npos);
  EXPECT_NE(m_peer.received[0].data.find("\ncommands=syslog"), std::string::npos);

  SendAll(*pClient, 6);
  EXPECT_EQ(pClient->Unconfirmed(), 6u);
  m_peer.Answer(4);
  EXPECT_TRUE(pClient->Alive());
  EXPECT_EQ(pClient->Unconfirmed(), 2u) << "the two newest wait";
  m_peer.Answer(2);
  EXPECT_TRUE(pClient->WaitConfirmed(1000, &error)) << error;
  EXPECT_EQ(pClient->Unconfirmed(), 0u);
  for (size_t i = 1; i < m_peer.received.size(); ++i) {
    EXPECT_EQ(m_peer.received[i].nTxnr, i + 1) << "transaction numbers count up from the open's";
    EXPECT_EQ(m_peer.received[i].data, "entry " + std::to_string(i));
  }
  pClient->Close();
  EXPECT_EQ(m_peer.received.back().command, "close");
  EXPECT_EQ(m_peer.received.back().nTxnr, 8u);
}

TEST_F(CRelpClientTest, NeverMoreThanTheWindowWaitsForItsAnswer) {
  m_peer.bAnswerWhileWaited = true;
  std::unique_ptr<CRelpClient> pClient = Client();
  std::string error;
  bool bFatal = false;
  ASSERT_TRUE(pClient->Connect(&error, &bFatal)) << error;
  SendAll(*pClient, 100);
  EXPECT_EQ(m_peer.nMostWaiting, m_target.nWindow);
  EXPECT_EQ(m_peer.Messages().size(), 100u);
  EXPECT_EQ(m_peer.Messages().back(), "entry 100");
  EXPECT_TRUE(pClient->WaitConfirmed(1000, &error)) << error;
}

// What the collector may send that ends the session, after 4 entries of which it answered the
// first: each time the three unanswered stay unconfirmed, to be sent again on a new session.
TEST_F(CRelpClientTest, AnAnswerOutOfPlaceEndsTheSessionWithTheUnansweredUnconfirmed) {
  struct Case {
    const char* szName;
    void (*pSend)(CScriptedCollector&);
    size_t nUnconfirmed;
  };
  const Case cases[] = {
      {"an answer for the third before the second",
       [](CScriptedCollector& p) { AppendRelpFrame(p.unanswered[1], "rsp", "200 OK", &p.toClient); }, 3},
      {"an answer for a transaction never sent",
       [](CScriptedCollector& p) { AppendRelpFrame(77, "rsp", "200 OK", &p.toClient); }, 3},
      {"an error for the second", [](CScriptedCollector& p) { p.Answer(1, "500 cannot write"); }, 3},
      {"serverclose", [](CScriptedCollector& p) { AppendRelpFrame(0, "serverclose", "", &p.toClient); }, 3},
      {"a command of the client's", [](CScriptedCollector& p) { AppendRelpFrame(9, "syslog", "x", &p.toClient); }, 3},
      {"an answer that is not RELP's", [](CScriptedCollector& p) { AppendRelpFrame(2, "rsp", "OK", &p.toClient); }, 3},
      {"bytes that are not a frame", [](CScriptedCollector& p) { p.toClient += "HTTP/1.1 400\r\n"; }, 3},
      {"the connection's end", [](CScriptedCollector& p) { p.bGone = true; }, 3},
      {"the second answered, then the end",
       [](CScriptedCollector& p) {
         p.Answer(1);
         p.bGone = true;
       },
       2},
  };
  for (const Case& c : cases) {
    m_peer = CScriptedCollector();
    std::unique_ptr<CRelpClient> pClient = Client();
    std::string error;
    bool bFatal = false;
    ASSERT_TRUE(pClient->Connect(&error, &bFatal)) << c.szName << ": " << error;
    SendAll(*pClient, 4);
    m_peer.Answer(1);
    c.pSend(m_peer);
    EXPECT_FALSE(pClient->Alive()) << c.szName;
    EXPECT_EQ(pClient->Unconfirmed(), c.nUnconfirmed) << c.szName;
    EXPECT_FALSE(pClient->Send("entry 5", &error)) << c.szName;
    EXPECT_FALSE(error.empty()) << c.szName;
    const size_t nFrames = m_peer.received.size();
    pClient->Close();
    EXPECT_EQ(m_peer.received.size(), nFrames) << c.szName << ": no close on a broken session";
    EXPECT_EQ(pClient->Unconfirmed(), 0u) << c.szName;
  }
}

TEST_F(CRelpClientTest, ACollectorThatDoesNotTakeSyslogIsFatalARefusalIsNot) {
  struct Case {
    const char* szName;
    const char* szOpenAnswer;
    bool bFatal;
  };
  const Case cases[] = {
      {"no syslog among the commands", "200 OK\nrelp_version=0\ncommands=eventlog", true},
      {"no relp_version", "200 OK\ncommands=syslog", true},
      {"the session refused", "500 too many sessions", false},
  };
  for (const Case& c : cases) {
    m_peer = CScriptedCollector();
    m_peer.openAnswer = c.szOpenAnswer;
    std::unique_ptr<CRelpClient> pClient = Client();
    std::string error;
    bool bFatal = !c.bFatal;
    EXPECT_FALSE(pClient->Connect(&error, &bFatal)) << c.szName;
    EXPECT_EQ(bFatal, c.bFatal) << c.szName << ": " << error;
    EXPECT_FALSE(pClient->Send("x", &error)) << c.szName;
    EXPECT_EQ(m_peer.Messages().size(), 0u) << c.szName;
  }
}

}  // namespace
