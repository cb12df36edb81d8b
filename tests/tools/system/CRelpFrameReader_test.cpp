// RELP frames from the collector, whole, a byte at a time and several in one piece: the well-formed
// ones come out as sent, a broken one stops the stream at the byte that breaks it.
#include "tools/system/CRelpFrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using logdb_tool::AppendRelpFrame;
using logdb_tool::CRelpFrameReader;
using logdb_tool::ParseRelpResponse;
using logdb_tool::RelpFrame;
using logdb_tool::RelpOffers;
using logdb_tool::RelpResponse;

// Feeds text in pieces of nPiece bytes; the frames read and the last result (1 after the last frame
// read means "0": all taken, nothing left).
int ReadAll(const std::string& text, size_t nPiece, std::vector<RelpFrame>* pFrames, std::string* pError) {
  CRelpFrameReader reader;
  int rc = 0;
  for (size_t i = 0; i < text.size(); i += nPiece) {
    reader.Append(text.data() + i, std::min(nPiece, text.size() - i));
    RelpFrame frame;
    while ((rc = reader.Next(&frame, pError)) > 0) pFrames->push_back(frame);
    if (rc < 0) return rc;
  }
  return rc;
}

TEST(CRelpFrameReader, WellFormedFramesComeOutWholeInPiecesOfAnySize) {
  struct Case {
    const char* szName;
    std::string text;
    std::vector<RelpFrame> frames;
  };
  const std::string largest(CRelpFrameReader::kMaxData, 'x');
  const std::vector<Case> cases = {
      {"an acknowledgement", "2 rsp 6 200 OK\n", {{2, "rsp", "200 OK"}}},
      {"the open's answer with offers",
       "1 rsp 37 200 OK\nrelp_version=0\ncommands=syslog\n",
       {{1, "rsp", "200 OK\nrelp_version=0\ncommands=syslog"}}},
      {"a hint without data", "0 serverclose 0\n", {{0, "serverclose", ""}}},
      {"data with spaces, line breaks and a NUL",
       std::string("7 rsp 8 500 a\n\0b\n", 17),
       {{7, "rsp", std::string("500 a\n\0b", 8)}}},
      {"two frames in one piece", "3 rsp 6 200 OK\n4 rsp 6 200 OK\n", {{3, "rsp", "200 OK"}, {4, "rsp", "200 OK"}}},
      {"the largest transaction number", "999999999 rsp 6 200 OK\n", {{999999999, "rsp", "200 OK"}}},
      {"a command of 32 letters",
       "5 abcdefghijklmnopqrstuvwxyzABCDEF 0\n",
       {{5, "abcdefghijklmnopqrstuvwxyzABCDEF", ""}}},
      {"the largest data", "9 rsp 131072 " + largest + "\n", {{9, "rsp", largest}}},
  };
  for (const Case& c : cases) {
    for (size_t nPiece : {c.text.size(), size_t(1), size_t(5)}) {
      std::vector<RelpFrame> frames;
      std::string error;
      EXPECT_EQ(ReadAll(c.text, nPiece, &frames, &error), 0) << c.szName << " in pieces of " << nPiece << ": " << error;
      ASSERT_EQ(frames.size(), c.frames.size()) << c.szName << " in pieces of " << nPiece;
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].nTxnr, c.frames[i].nTxnr) << c.szName;
        EXPECT_EQ(frames[i].command, c.frames[i].command) << c.szName;
        EXPECT_EQ(frames[i].data, c.frames[i].data) << c.szName;
      }
    }
  }
}

TEST(CRelpFrameReader, ABrokenFrameEndsTheStreamAndNothingOfItComesOut) {
  struct Case {
    const char* szName;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no transaction number", "rsp 6 200 OK\n"},
      {"a space in front", " 1 rsp 6 200 OK\n"},
      {"ten digits of transaction number", "1234567890 rsp 6 200 OK\n"},
      {"two spaces before the command", "1  rsp 6 200 OK\n"},
      {"a digit in the command", "1 rs9p 6 200 OK\n"},
      {"a command of 33 letters", "1 abcdefghijklmnopqrstuvwxyzABCDEFG 0\n"},
      {"no data length", "1 rsp \n"},
      {"a letter in the data length", "1 rsp 6x 200 OK\n"},
      {"ten digits of data length", "1 rsp 1234567890 x\n"},
      {"a data length over the session's limit", "1 rsp 131073 x\n"},
      {"a data length shorter than the data", "1 rsp 5 200 OK\n"},
      {"a data length longer than the data", "1 rsp 7 200 OK\n2 rsp 6 200 OK\n"},
      {"data after a length of 0", "1 rsp 0 200 OK\n"},
      {"no line feed after the data", "1 rsp 6 200 OK 2 rsp 6 200 OK\n"},
      {"a good frame, then a broken one", "1 rsp 6 200 OK\n2 rsp 6 200 OK!"},
  };
  for (const Case& c : cases) {
    for (size_t nPiece : {c.text.size(), size_t(1)}) {
      std::vector<RelpFrame> frames;
      std::string error;
      EXPECT_EQ(ReadAll(c.text, nPiece, &frames, &error), -1) << c.szName << " in pieces of " << nPiece;
      EXPECT_FALSE(error.empty()) << c.szName;
      for (const RelpFrame& f : frames) EXPECT_EQ(f.nTxnr, 1u) << c.szName << ": only the good frame before it";
    }
  }
}

TEST(CRelpFrameReader, APartOfAFrameWaitsForTheRest) {
  const std::string text = "12 rsp 6 200 OK\n";
  for (size_t n = 0; n < text.size(); ++n) {
    CRelpFrameReader reader;
    reader.Append(text.data(), n);
    RelpFrame frame;
    std::string error;
    EXPECT_EQ(reader.Next(&frame, &error), 0) << "the first " << n << " bytes: " << error;
  }
}

TEST(CRelpFrameReader, FramesWrittenReadBackTheSame) {
  std::string out;
  AppendRelpFrame(1, "open", "relp_version=0\ncommands=syslog", &out);
  AppendRelpFrame(2, "syslog", "<134>1 2027-01-02T03:04:05Z host logdb - - - caf\xC3\xA9", &out);
  AppendRelpFrame(3, "close", "", &out);
  EXPECT_EQ(out.substr(0, 46), "1 open 30 relp_version=0\ncommands=syslog\n2 sys");
  EXPECT_EQ(out.substr(out.size() - 11), "\n3 close 0\n");
  std::vector<RelpFrame> frames;
  std::string error;
  ASSERT_EQ(ReadAll(out, 3, &frames, &error), 0) << error;
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].data, "<134>1 2027-01-02T03:04:05Z host logdb - - - caf\xC3\xA9");
  EXPECT_EQ(frames[2].command, "close");
}

TEST(CRelpFrameReader, ResponsesAndOffers) {
  struct Case {
    const char* szName;
    std::string data;
    bool bOk;
    int nCode;
    std::string text, rest;
  };
  const std::vector<Case> cases = {
      {"OK", "200 OK", true, 200, "OK", ""},
      {"a code alone", "200", true, 200, "", ""},
      {"an error with its text", "500 not permitted", true, 500, "not permitted", ""},
      {"with offers", "200 OK\nrelp_version=0\ncommands=syslog", true, 200, "OK", "relp_version=0\ncommands=syslog"},
      {"a control character in the text", "500 a\x1b[2Jb", true, 500, "a?[2Jb", ""},
      {"two digits", "20 OK", false, 0, "", ""},
      {"a letter after the code", "200OK", false, 0, "", ""},
      {"empty", "", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    RelpResponse r;
    ASSERT_EQ(ParseRelpResponse(c.data, &r), c.bOk) << c.szName;
    if (!c.bOk) continue;
    EXPECT_EQ(r.nCode, c.nCode) << c.szName;
    EXPECT_EQ(r.text, c.text) << c.szName;
    EXPECT_EQ(r.data, c.rest) << c.szName;
  }
  const std::string offers = "relp_version=0\nrelp_software=librelp,1.11.0\ncommands=eventlog,syslog\n";
  EXPECT_TRUE(RelpOffers(offers, "relp_version", ""));
  EXPECT_TRUE(RelpOffers(offers, "commands", "syslog"));
  EXPECT_FALSE(RelpOffers(offers, "commands", "sys")) << "a value is whole, not a part";
  EXPECT_FALSE(RelpOffers("commands=eventlog", "commands", "syslog"));
  EXPECT_FALSE(RelpOffers("relp_versions=0", "relp_version", "")) << "a name is whole, not a part";
}

}  // namespace
