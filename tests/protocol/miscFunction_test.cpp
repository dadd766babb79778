// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/hex/miscFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The byte-access rules spelled out one digit pair at a time, as a reference for every length
// and position (the toolkit takes whole-word shortcuts for the common shapes).
std::string RefByteAt(const std::string& hex, int i)
{
    if (i < 0 || 2 * static_cast<std::size_t>(i) >= hex.size())
        return "";
    return hex.substr(2 * static_cast<std::size_t>(i), 2);
}

std::string RefReverse(std::string hex)
{
    if (hex.size() % 2)
        hex = "0" + hex;
    std::string out;
    for (std::size_t k = hex.size(); k >= 2; k -= 2)
        out += hex.substr(k - 2, 2);
    return out;
}

std::string RefFit(const std::string& hex, int n)
{
    const std::size_t digits = 2 * static_cast<std::size_t>(n);
    if (hex.size() >= digits)
        return hex.substr(hex.size() - digits);
    return std::string(digits - hex.size(), '0') + hex;
}

std::string RefBytes(const std::string& hex, int start, int count, bool reverse)
{
    std::string joined;
    for (int j = start; j < start + count; ++j)
        joined += RefByteAt(hex, j);
    return reverse ? RefReverse(joined) : joined;
}

std::string RefOverwrite(std::string hex, const std::string& replacement, int i)
{
    for (std::size_t k = 0; k < replacement.size(); ++k) {
        const std::size_t at = 2 * static_cast<std::size_t>(i) + k;
        if (at < hex.size()) {
            const char c = replacement[k];
            hex[at] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        }
    }
    return hex;
}

std::string RandomText(std::mt19937& rng, std::size_t n)
{
    // Mostly digits of both cases, now and then a character that is no digit at all.
    static const std::string pool = "0123456789ABCDEFabcdef0123456789ABCDEFxZ-\xE9";
    std::string s;
    for (std::size_t k = 0; k < n; ++k)
        s += pool[rng() % pool.size()];
    return s;
}

TEST(ToHexEven, EvenDigitCountNoLeadingZeroBytes)
{
    const struct
    {
        std::uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {10, "0A"},
        {255, "FF"},
        {256, "0100"},
        {0xABCDE, "0ABCDE"},
        {0xFFFFFFFFull, "FFFFFFFF"},
        {0x123456789ABCDEF0ull, "123456789ABCDEF0"},
        {0xFFFFFFFFFFFFFFFFull, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHexEven(c.value), c.hex) << c.value;
}

TEST(ToLittleEndianHex, WidthAndTwosComplement)
{
    const struct
    {
        std::int64_t value;
        int width;
        const char* hex;
    } cases[] = {
        {5, 1, "05"},
        {255, 1, "FF"},
        {1000, 2, "E803"},
        {-1, 2, "FFFF"},
        {-32768, 2, "0080"},
        {32767, 2, "FF7F"},
        {0, 4, "00000000"},
        {1, 4, "01000000"},
        {16909060, 4, "04030201"},
        {-2, 4, "FEFFFFFF"},
        {-2147483647 - 1, 4, "00000080"},
        {12345678, 4, "4E61BC00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToLittleEndianHex(c.value, c.width), c.hex) << c.value << " width " << c.width;
}

TEST(ReverseBytes, PadsOddTextsAndKeepsCase)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"0500", "0005"},         {"ABC", "BC0A"},     {"", ""}, {"7", "07"}, {"a1b2c3", "c3b2a1"},
        {"00112233", "33221100"}, {"11223", "231201"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReverseBytes(c.in), c.out) << c.in;
}

TEST(FitBytes, PadsCutsOrKeeps)
{
    const struct
    {
        const char* in;
        int n;
        const char* out;
    } cases[] = {
        {"ABC", 2, "0ABC"},  {"123456", 2, "3456"},         {"", 1, "00"},
        {"AB", 0, ""},       {"12345", 2, "2345"},          {"12345", 3, "012345"},
        {"abcd", 2, "abcd"}, {"0100000000", 4, "00000000"}, {"1", 4, "00000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitBytes(c.in, c.n), c.out) << c.in << " to " << c.n;
}

TEST(RawBytes, HexToByteTextAndBack)
{
    EXPECT_EQ(HexToByteText("414243"), "ABC");
    EXPECT_EQ(HexToByteText("141"), std::string("\x01\x41", 2));
    EXPECT_EQ(HexToByteText("00ff7F"), std::string("\x00\xFF\x7F", 3));
    EXPECT_EQ(HexToByteText(""), "");
    EXPECT_EQ(ByteTextToHex("AB"), "4142");
    EXPECT_EQ(ByteTextToHex(std::string("\x00\xFF", 2)), "00FF");

    // Exact inverses over every byte value.
    ByteText all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const HexString hex = ByteTextToHex(all);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(504), "FCFDFEFF");
    EXPECT_EQ(HexToByteText(hex), all);
}

TEST(HexByteAt, InsideAndPastTheEnd)
{
    const struct
    {
        const char* hex;
        int i;
        const char* out;
    } cases[] = {
        {"0011223344", 2, "22"}, {"0011223344", 0, "00"},
        {"0011223344", 4, "44"}, {"0011223344", 5, ""},
        {"0011", 5, ""},         {"00112", 2, "2"},
        {"00112", 3, ""},        {"", 0, ""},
        {"0011", -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexByteAt(c.hex, c.i), c.out) << c.hex << " at " << c.i;
}

TEST(HexBytes, RangesReverseAndPastTheEnd)
{
    const struct
    {
        const char* hex;
        int start;
        int count;
        bool reverse;
        const char* out;
    } cases[] = {
        {"0011223344", 1, 3, false, "112233"},
        {"0011223344", 1, 3, true, "332211"},
        {"0011", 1, 3, false, "11"},
        {"0011", 1, 3, true, "11"},
        {"0011", 2, 3, true, ""},
        {"0011", 9, 2, false, ""},
        {"0011223344", 3, 0, false, ""},
        {"a1b2c3d4", 0, 4, true, "d4c3b2a1"},
        {"001122", -1, 2, false, "00"},
        // An incomplete last byte is read as a whole value with a 0 in front.
        {"0011223", 2, 2, true, "2302"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexBytes(c.hex, c.start, c.count, c.reverse), c.out)
            << c.hex << " " << c.start << "+" << c.count << (c.reverse ? " rev" : "");
}

TEST(HexOverwrite, NeverGrowsAndUpperCases)
{
    const struct
    {
        const char* hex;
        const char* replacement;
        int i;
        const char* out;
    } cases[] = {
        {"00000000", "ab", 1, "00AB0000"},       {"0000", "ABCDEF", 1, "00AB"},
        {"00000000", "1b4fa87a", 0, "1B4FA87A"}, {"001122", "", 1, "001122"},
        {"aabbcc", "11", 0, "11bbcc"}, // untouched digits keep their case
        {"001122", "FF", 3, "001122"}, // starting past the end writes nothing
        {"00000", "ABCD", 2, "0000A"},           {"001122", "FF", -1, "001122"},
    };
    for (const auto& c : cases) {
        const HexString out = HexOverwrite(c.hex, c.replacement, c.i);
        EXPECT_EQ(out, c.out) << c.hex << " <- " << c.replacement << " at " << c.i;
        EXPECT_EQ(out.size(), std::string(c.hex).size());
    }
}

TEST(ByteAccess, EveryLengthAndPositionFollowsTheDigitPairRules)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        const std::string hex = RandomText(rng, rng() % 40);
        const int i = static_cast<int>(rng() % 24) - 2;
        const int count = static_cast<int>(rng() % 7);
        const bool reverse = rng() % 2;
        const int n = static_cast<int>(rng() % 9);
        const std::string replacement = RandomText(rng, rng() % 12);
        SCOPED_TRACE(hex + " i=" + std::to_string(i) + " count=" + std::to_string(count) +
                     " n=" + std::to_string(n) + " rep=" + replacement);
        EXPECT_EQ(HexByteAt(hex, i), RefByteAt(hex, i));
        EXPECT_EQ(HexBytes(hex, i, count, reverse), RefBytes(hex, i, count, reverse));
        EXPECT_EQ(ReverseBytes(hex), RefReverse(hex));
        EXPECT_EQ(FitBytes(hex, n), RefFit(hex, n));
        if (i >= 0) {
            EXPECT_EQ(HexOverwrite(hex, replacement, i), RefOverwrite(hex, replacement, i));
        }
    }
}

TEST(NumberFields, EveryWidthAgainstPrintf)
{
    std::mt19937_64 rng(99);
    for (int round = 0; round < 2000; ++round) {
        const std::uint64_t value = rng() >> (rng() % 64);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
        std::string even = buffer;
        if (even.size() % 2)
            even = "0" + even;
        EXPECT_EQ(ToHexEven(value), even) << value;

        const auto v = static_cast<std::int64_t>(value);
        for (int width : {1, 2, 4}) {
            const std::uint64_t narrowed = value & ((std::uint64_t{1} << (8 * width)) - 1);
            std::snprintf(buffer, sizeof buffer, "%0*llX", 2 * width,
                          static_cast<unsigned long long>(narrowed));
            const std::string expected = width == 1 ? std::string(buffer) : RefReverse(buffer);
            EXPECT_EQ(ToLittleEndianHex(v, width), expected) << value << " width " << width;
        }
    }
}

TEST(RawBytes, LowercaseAndEveryPairValue)
{
    for (int b = 0; b < 256; ++b) {
        char upper[3];
        char lower[3];
        std::snprintf(upper, sizeof upper, "%02X", b);
        std::snprintf(lower, sizeof lower, "%02x", b);
        EXPECT_EQ(HexToByteText(upper), std::string(1, static_cast<char>(b))) << upper;
        EXPECT_EQ(HexToByteText(lower), std::string(1, static_cast<char>(b))) << lower;
    }
    EXPECT_EQ(HexToByteText("aBcDeF0123456789"), HexToByteText("ABCDEF0123456789"));
}

TEST(DropLeftRight, CharactersNotBytes)
{
    EXPECT_EQ(DropLeft("ABCDEF", 2), "CDEF");
    EXPECT_EQ(DropLeft("ABCDEF", 1), "BCDEF");
    EXPECT_EQ(DropLeft("AB", 2), "");
    EXPECT_EQ(DropLeft("AB", 7), "");
    EXPECT_EQ(DropLeft("AB", 0), "AB");
    EXPECT_EQ(DropRight("ABCDEF", 2), "ABCD");
    EXPECT_EQ(DropRight("ABCDEF", 6), "");
    EXPECT_EQ(DropRight("ABCDEF", 60), "");
    EXPECT_EQ(DropRight("ABCDEF", 0), "ABCDEF");
}

TEST(JoinLengthPrefixed, PrefixCountsTheTerminator)
{
    EXPECT_EQ(JoinLengthPrefixed({"abc"}), "040061626300");
    EXPECT_EQ(JoinLengthPrefixed({"a", ""}), "02006100010000");
    EXPECT_EQ(JoinLengthPrefixed({""}), "010000");
    EXPECT_EQ(JoinLengthPrefixed({}), "");
    const ByteText long300(300, 'x');
    const HexString joined = JoinLengthPrefixed({long300});
    EXPECT_EQ(joined.substr(0, 4), "2D01"); // 301, little-endian
    EXPECT_EQ(joined.size(), 4u + 600u + 2u);
    EXPECT_EQ(joined.substr(joined.size() - 4), "7800");
}

TEST(SplitText, CountsAndRemainders)
{
    using Parts = std::vector<std::string>;
    const struct
    {
        const char* text;
        int count;
        Parts parts;
    } cases[] = {
        {"a|b|c", -1, {"a", "b", "c"}},
        {"a|b|c", 1, {"a", "b|c"}},
        {"a|b|c", 0, {"a|b|c"}},
        {"", -1, {""}},
        {"|", -1, {"", ""}},
        {"a||b|", -1, {"a", "", "b", ""}},
        {"n|f|l|e|x|r1|r2", 5, {"n", "f", "l", "e", "x", "r1|r2"}},
        // More parts asked for than there are delimiters: the rest fills the next part and the
        // missing ones are empty.
        {"nick|first", 3, {"nick", "first", "", ""}},
        {"", 2, {"", "", ""}},
        {"a|b", 1, {"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitText(c.text, '|', c.count), c.parts) << c.text << " count " << c.count;

    const std::string body = std::string("desc") + '\xFE' + "http://x" + '\0';
    EXPECT_EQ(SplitText(body, '\xFE', 1), (Parts{"desc", std::string("http://x") + '\0'}));
}

TEST(DottedIp, TextOrderOneWayReverseTheOther)
{
    const struct
    {
        const char* dotted;
        const char* hex;
    } toHex[] = {
        {"192.168.0.1", "C0A80001"},
        {"10.0.0", "0A000000"},
        {"127.0.0.1", "7F000001"},
        {"", "00000000"},
        {"a.1.b.2", "00010002"},
        {"255.255.255.255", "FFFFFFFF"},
        {"1.2.3.4.5", "01020304"},
        // A part over 255 stays in its own byte.
        {"1.300.3.4", "012C0304"},
    };
    for (const auto& c : toHex)
        EXPECT_EQ(DottedIpToHex(c.dotted), c.hex) << c.dotted;

    const struct
    {
        const char* hex;
        const char* dotted;
    } toDotted[] = {
        {"0100A8C0", "192.168.0.1"},
        {"C0A80001", "1.0.168.192"},
        {"0A01", "1.10.0.0"},
        {"", "0.0.0.0"},
        {"ffffffff", "255.255.255.255"},
        {"AA0100A8C0", "192.168.0.1"},
    };
    for (const auto& c : toDotted)
        EXPECT_EQ(HexToDottedIp(c.hex), c.dotted) << c.hex;

    // Not inverses: a round trip reverses the address.
    EXPECT_EQ(HexToDottedIp(DottedIpToHex("192.168.0.1")), "1.0.168.192");
    EXPECT_EQ(HexToDottedIp(ReverseBytes(DottedIpToHex("192.168.0.1"))), "192.168.0.1");
}

TEST(ReadingHelpers, UnsignedAndLittleEndianFields)
{
    EXPECT_EQ(HexToUnsigned(""), 0u);
    EXPECT_EQ(HexToUnsigned("ff"), 255u);
    EXPECT_EQ(HexToUnsigned("0100"), 256u);
    EXPECT_EQ(HexToUnsigned("1122334455667788AA"), 0x22334455667788AAull);
    EXPECT_EQ(HexToUnsigned("1G"), 0x10u);

    const struct
    {
        const char* hex;
        int offset;
        int size;
        std::uint32_t value;
    } cases[] = {
        {"0500D804", 0, 2, 5},
        {"0500D804", 2, 2, 0x04D8},
        {"4E61BC00", 0, 4, 12345678},
        {"FFFF", 0, 2, 0xFFFF},
        {"0011", 1, 2, 0x11}, // cut short: the byte present is the low byte
        {"0011", 2, 2, 0},
        {"0011", 7, 4, 0},
        {"0102030405", 0, 5, 0x04030201}, // wider than 32 bits: the low four bytes
        {"00112", 2, 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadLittleEndian(c.hex, c.offset, c.size), c.value)
            << c.hex << " @" << c.offset << " size " << c.size;
}

} // namespace
