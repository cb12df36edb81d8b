// Octet counting over a stream that takes a few bytes at a time, waits, or breaks: every message
// arrives framed by its length in bytes, and only what was written whole counts as confirmed.
#include "tools/system/COctetCountingTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using logdb_tool::COctetCountingTransport;

// A connection that takes at most nChunk bytes per write, has to wait every other write, and breaks
// once nBreakAfter bytes have arrived.
class CChunkedStream : public COctetCountingTransport {
 public:
  explicit CChunkedStream(size_t nChunk, size_t nBreakAfter = std::string::npos)
      : m_nChunk(nChunk), m_nBreakAfter(nBreakAfter) {}

  bool Connect(std::string*, bool* pFatal) override {
    *pFatal = false;
    return true;
  }
  bool Alive() override { return true; }
  void Close() override { DropBuffered(); }

  const std::string& Received() const { return m_received; }

 protected:
  long long WriteSome(const char* p, size_t n, std::string* pError) override {
    if (m_received.size() >= m_nBreakAfter) {
      *pError = "connection reset";
      return -1;
    }
    if (++m_nCalls % 2 == 0) return 0;  // waited for room, nothing written
    size_t nTake = n < m_nChunk ? n : m_nChunk;
    if (m_nBreakAfter != std::string::npos && m_received.size() + nTake > m_nBreakAfter) {
      nTake = m_nBreakAfter - m_received.size();
    }
    m_received.append(p, nTake);
    return static_cast<long long>(nTake);
  }

 private:
  size_t m_nChunk;
  size_t m_nBreakAfter;
  size_t m_nCalls = 0;
  std::string m_received;
};

TEST(COctetCountingTransport, EachMessageIsFramedByItsLengthInBytesThroughShortWrites) {
  struct Case {
    const char* szName;
    std::string message;
    std::string framed;
  };
  const std::vector<Case> cases = {
      {"empty", "", "0 "},
      {"ASCII with spaces", "<134>1 - host logdb - x", "23 <134>1 - host logdb - x"},
      {"UTF-8 counted in bytes",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "8 \xEF\xBB\xBF"
       "caf\xC3\xA9"},
      {"a line break inside", "a\nb", "3 a\nb"},
  };
  for (const Case& c : cases) {
    CChunkedStream stream(3);
    std::string error;
    ASSERT_TRUE(stream.Send(c.message, &error)) << c.szName;
    EXPECT_EQ(stream.Unconfirmed(), 1u) << c.szName;
    ASSERT_TRUE(stream.Flush(&error)) << c.szName << ": " << error;
    EXPECT_EQ(stream.Received(), c.framed) << c.szName;
    EXPECT_EQ(stream.Unconfirmed(), 0u) << c.szName;
  }
}

TEST(COctetCountingTransport, ABreakMidWriteLeavesEveryBufferedMessageUnconfirmed) {
  CChunkedStream stream(4, 8);  // breaks inside the second frame
  std::string error;
  ASSERT_TRUE(stream.Send("abc", &error));
  ASSERT_TRUE(stream.Send("defg", &error));
  EXPECT_FALSE(stream.Flush(&error));
  EXPECT_EQ(error, "connection reset");
  EXPECT_EQ(stream.Received(), "3 abc4 d");
  EXPECT_EQ(stream.Unconfirmed(), 2u);  // the caller sends both again on a new connection
  stream.Close();
  EXPECT_EQ(stream.Unconfirmed(), 0u);
}

TEST(COctetCountingTransport, AFullBufferIsWrittenWithoutWaitingForFlush) {
  CChunkedStream stream(16 * 1024);
  const std::string message(1000, 'x');
  std::string error;
  size_t nSent = 0;
  while (stream.Received().empty() && nSent < 1000) {
    ASSERT_TRUE(stream.Send(message, &error)) << error;
    ++nSent;
  }
  const size_t nFrame = message.size() + 5;  // "1000 " in front
  EXPECT_EQ(nSent, COctetCountingTransport::kFlushBytes / nFrame + 1);
  EXPECT_EQ(stream.Received().size(), nSent * nFrame);
  EXPECT_EQ(stream.Unconfirmed(), 0u);
}

}  // namespace
