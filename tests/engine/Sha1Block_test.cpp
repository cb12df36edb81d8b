// Known answers for the bundled engine's SHA-1 block functions (the portable one, the one with the
// x86 SHA extensions, and the one the engine picks at run time), which check every page of a keyed
// store through HMAC-SHA1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/Sha1BlockProbe.h"

namespace {

struct Sha1Case
{
    const char* szName;
    std::string strMessage;
    const char* szDigest;
};

// FIPS 180 examples.
const std::vector<Sha1Case>& KnownAnswers()
{
    static const std::vector<Sha1Case> s_vCases = {
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"one million 'a'", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    return s_vCases;
}

std::string Hex(const uint8_t* pBytes, size_t nLen)
{
    std::string strHex;
    char szByte[3];
    for (size_t i = 0; i < nLen; ++i) {
        std::snprintf(szByte, sizeof szByte, "%02x", pBytes[i]);
        strHex += szByte;
    }
    return strHex;
}

// SHA-1 of strMessage with its padding done here and every block run through the block function
// nPath. Empty when that function cannot run on this processor.
std::string DigestWith(int nPath, const std::string& strMessage)
{
    std::vector<uint8_t> vData(strMessage.begin(), strMessage.end());
    const uint64_t nBits = static_cast<uint64_t>(strMessage.size()) * 8;
    vData.push_back(0x80);
    while (vData.size() % 64 != 56)
        vData.push_back(0);
    for (int i = 7; i >= 0; --i)
        vData.push_back(static_cast<uint8_t>(nBits >> (8 * i)));

    uint32_t auState[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    for (size_t nOffset = 0; nOffset < vData.size(); nOffset += 64) {
        if (!Sha1ProbeBlock(nPath, auState, vData.data() + nOffset))
            return {};
    }
    uint8_t aDigest[20];
    for (int i = 0; i < 20; ++i)
        aDigest[i] = static_cast<uint8_t>(auState[i / 4] >> (24 - 8 * (i % 4)));
    return Hex(aDigest, sizeof aDigest);
}

TEST(Sha1Block, PortableFunctionGivesTheKnownAnswers)
{
    for (const Sha1Case& c : KnownAnswers())
        EXPECT_EQ(DigestWith(SHA1_PROBE_PORTABLE, c.strMessage), c.szDigest) << c.szName;
}

TEST(Sha1Block, ShaExtensionsFunctionGivesTheKnownAnswers)
{
    if (!Sha1ProbeHasShaExtensions())
        GTEST_SKIP() << "this processor (or target) has no x86 SHA extensions";
    for (const Sha1Case& c : KnownAnswers())
        EXPECT_EQ(DigestWith(SHA1_PROBE_EXTENSIONS, c.strMessage), c.szDigest) << c.szName;
}

TEST(Sha1Block, EngineDigestThroughTheChosenFunctionGivesTheKnownAnswers)
{
    for (const Sha1Case& c : KnownAnswers()) {
        EXPECT_EQ(DigestWith(SHA1_PROBE_CHOSEN, c.strMessage), c.szDigest) << c.szName;
        uint8_t aDigest[20];
        Sha1ProbeDigest(c.strMessage.data(), c.strMessage.size(), aDigest);
        EXPECT_EQ(Hex(aDigest, sizeof aDigest), c.szDigest) << c.szName;
    }
}

// Every lane and round of the block function, from states a digest never starts from: both
// functions agree on random blocks and random states.
TEST(Sha1Block, BothFunctionsAgreeOnRandomBlocksAndStates)
{
    if (!Sha1ProbeHasShaExtensions())
        GTEST_SKIP() << "this processor (or target) has no x86 SHA extensions";
    std::mt19937 rng(20240917);
    for (int nRun = 0; nRun < 2000; ++nRun) {
        uint8_t aBlock[64];
        for (uint8_t& b : aBlock)
            b = static_cast<uint8_t>(rng());
        uint32_t auPortable[5];
        for (uint32_t& u : auPortable)
            u = static_cast<uint32_t>(rng());
        uint32_t auExtensions[5];
        std::copy(auPortable, auPortable + 5, auExtensions);
        ASSERT_EQ(Sha1ProbeBlock(SHA1_PROBE_PORTABLE, auPortable, aBlock), 1);
        ASSERT_EQ(Sha1ProbeBlock(SHA1_PROBE_EXTENSIONS, auExtensions, aBlock), 1);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(auExtensions[i], auPortable[i]) << "run " << nRun << ", word " << i;
    }
}

}  // namespace
