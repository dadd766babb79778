// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/packet/UDPPacket.h"
#include "protocol/session/ClientSession.h"

#include "protocol/hex/miscFunctionData.h"
#include "protocol/session/modDeclaration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the packet builder against a second implementation written on native integers. Hex text
// from the builder is turned into bytes, and EncodeNative must give the same wire bytes while
// DecodeNative must recover the plain packet and verify its checkcode. The fixture swaps the clock
// and the random source in Live() for scripted ones, so a test queues its draws before building:
// the first picks the sampled byte, the second the table entry. Further tests pin worked examples,
// the scramble table, sequence number wrapping and the edges of the sampled ranges.
Bytes FromRaw(const ByteText& raw)
{
    return Bytes(raw.begin(), raw.end());
}

Bytes FromHex(const HexString& hex)
{
    return FromRaw(HexToByteText(hex));
}

HexString ToHex(const Bytes& bytes)
{
    return ByteTextToHex(ByteText(bytes.begin(), bytes.end()));
}

// Each entry is two hex digits, so entry 10 is read from characters 20 and 21. The index wraps at
// 256, which lets callers pass a byte position directly. It must not be negative.
std::uint8_t Table(int i)
{
    return static_cast<std::uint8_t>(
        std::stoi(SCRAMBLE_TABLE.substr(2 * (i % 256), 2), nullptr, 16));
}

// Bytes past the end count as zero, so the last group of a packet may be shorter than four bytes.
std::uint32_t Le32(const Bytes& b, std::size_t i)
{
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j)
        if (i + j < b.size())
            v |= static_cast<std::uint32_t>(b[i + j]) << (8 * j);
    return v;
}

// Counterpart of Le32: bytes that would fall past the end are dropped, so writing a partial group
// never lengthens the packet.
void PutLe32(Bytes& b, std::size_t i, std::uint32_t v)
{
    for (std::size_t j = 0; j < 4 && i + j < b.size(); ++j)
        b[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
}

// Native 32-bit reference of the scrambling, written from the bit rules rather than the masks.
void XorBody(Bytes& b, std::uint32_t c)
{
    // Unsigned arithmetic wraps at 32 bits, as the key requires. For 28 bytes and C = A54D7F84 the
    // product's low half is 6B17DBD0, and the sum wraps to 10655B54.
    const std::uint32_t key = static_cast<std::uint32_t>(b.size()) * 0x68656C6Cu + c;
    // Groups start at byte 10, leaving bytes 0-9 in clear. The key depends only on length and C,
    // so a second call with the same C undoes the first.
    for (std::size_t i = 10; i < b.size(); i += 4)
        PutLe32(b, i, Le32(b, i) ^ (key + Table(static_cast<int>(i))));
}

// Moves count consecutive bits, starting at bit from, to the positions starting at bit to, with
// bit 0 the lowest.
struct BitMove
{
    int from;
    int count;
    int to;
};
// The source ranges cover bits 0-31 once each, and so do the target ranges. This makes the shuffle
// a permutation that Unshuffle can reverse exactly. A changed row must keep both properties.
const BitMove SHUFFLE[] = {{0, 5, 12}, {5, 5, 6},   {10, 1, 0},  {11, 5, 27},
                           {16, 5, 1}, {21, 5, 22}, {26, 1, 11}, {27, 5, 17}};

// For C = A54D7F84 the lowest five bits are 4 and land at bit 12 as 4000. With the other rows the
// result is 7AA84F1B, which goes on the wire as 1B 4F A8 7A.
std::uint32_t Shuffle(std::uint32_t c)
{
    std::uint32_t s = 0;
    for (const BitMove& m : SHUFFLE)
        for (int k = 0; k < m.count; ++k)
            s |= ((c >> (m.from + k)) & 1u) << (m.to + k);
    return s;
}

std::uint32_t Unshuffle(std::uint32_t s)
{
    std::uint32_t c = 0;
    for (const BitMove& m : SHUFFLE)
        for (int k = 0; k < m.count; ++k)
            c |= ((s >> (m.to + k)) & 1u) << (m.from + k);
    return c;
}

// C is A xor R, where A comes from four header bytes and R from the two draws. Needs at least 25
// bytes and draws in [0, 1), as nothing is clamped here. In the worked example n = 28 gives x = 3,
// so u1 = 0.5 samples byte 25 (B2) and u2 = 0.5 picks entry 127 (35). R is then 194D7FCA, A is
// BC00004E and C is A54D7F84.
std::uint32_t Checkcode(const Bytes& b, double u1, double u2)
{
    const int n = static_cast<int>(b.size());
    const int x = (n - 25) % 256;
    const int r1 = 24 + static_cast<int>(std::floor(x * u1));
    const int r2 = static_cast<int>(std::floor(u2 * 255));
    const std::uint32_t a = (std::uint32_t{b[8]} << 24) | (std::uint32_t{b[4]} << 16) |
                            (std::uint32_t{b[2]} << 8) | b[6];
    const std::uint32_t r =
        (static_cast<std::uint32_t>(r1 & 0xFF) << 24) |
        (static_cast<std::uint32_t>(0xFF - b[static_cast<std::size_t>(r1)]) << 16) |
        (static_cast<std::uint32_t>(r2) << 8) | (0xFFu - Table(r2));
    return a ^ r;
}

// The order matters: the checkcode is taken from the plain bytes, and the shuffled C is written
// after the XOR because bytes 20-23 lie inside the scrambled groups.
Bytes EncodeNative(Bytes b, double u1, double u2)
{
    const std::uint32_t c = Checkcode(b, u1, u2);
    XorBody(b, c);
    PutLe32(b, 20, Shuffle(c));
    return b;
}

// What a receiving server does: recover C from bytes 20-23, undo the body, clear the checkcode.
Bytes DecodeNative(Bytes b)
{
    const std::uint32_t c = Unshuffle(Le32(b, 20));
    XorBody(b, c);
    // Undoing the XOR leaves meaningless values in bytes 20-23, since the shuffled checkcode had
    // replaced them. The plain packet has zeros there.
    PutLe32(b, 20, 0);
    // The checkcode must verify against the plain bytes.
    const std::uint32_t a = (std::uint32_t{b[8]} << 24) | (std::uint32_t{b[4]} << 16) |
                            (std::uint32_t{b[2]} << 8) | b[6];
    const std::uint32_t r = c ^ a;
    // The top byte holds the sampled position modulo 256.
    const std::size_t low = r >> 24;
    // The sampled position can reach 278, which is stored as 22, so both the low position and the
    // one 256 higher are accepted.
    const std::size_t high = low + 256;
    const bool sampled = (0xFFu - b[low]) == ((r >> 16) & 0xFF) ||
                         (high < b.size() && (0xFFu - b[high]) == ((r >> 16) & 0xFF));
    EXPECT_TRUE(sampled) << "sampled byte";
    EXPECT_EQ(r & 0xFF, 0xFFu - Table(static_cast<int>((r >> 8) & 0xFF))) << "table byte";
    return b;
}

// Scripts time and randomness through the seams and puts the former seams and session record back
// after each test, so that nothing leaks into the next one.
class UDPPacketTest : public ::testing::Test
{
protected:
    ClientSession session; // fresh for each case

    void SetUp() override
    {
        savedSeams = Live().seams;
        savedSession = Live().Session;
        Live().seams.timeOfDay = [] { return QTime(9, 4, 7, 250); };
        // The count restarts at each seeding, so a test can tell that its draws came after the
        // last seed.
        Live().seams.seedRandom = [this](double seed) {
            seeds.push_back(seed);
            drawsSinceSeed = 0;
        };
        Live().seams.nextRandom = [this] {
            ++drawsSinceSeed;
            // With nothing queued a draw is 0.5, so tests that do not care about the draws still
            // get the same packet each run.
            if (draws.empty())
                return 0.5;
            const double d = draws.front();
            draws.pop_front();
            return d;
        };
    }
    void TearDown() override
    {
        Live().seams = savedSeams;
        Live().Session = savedSession;
    }

    // The values make byte order visible: SessionId 16909060 is 01020304 and appears in the packet
    // as 04030201, while Command 1240 is 04D8 and appears as D804.
    static SessionRecord Example()
    {
        SessionRecord s;
        s.Uin = 12345678;
        s.SessionId = 16909060;
        s.Command = 1240;
        s.SeqNum1 = 99;
        s.SeqNum2 = 4;
        s.Parameters = "A1B2C3D4";
        return s;
    }

    // A plain packet of n bytes with distinct-looking contents.
    static HexString PlainOfLength(int n, std::uint32_t seed)
    {
        SessionRecord s = Example();
        std::mt19937 rng(seed);
        ByteText params;
        // The header takes 24 bytes, so n - 24 parameter bytes bring the packet to n. The
        // generator is seeded by the caller, so a failing length can be reproduced.
        for (int i = 24; i < n; ++i)
            params += static_cast<char>(rng() & 0xFF);
        s.Parameters = ByteTextToHex(params);
        return AssemblePlainPacket(s, 7, 8);
    }

    Seams savedSeams;
    SessionRecord savedSession;
    std::deque<double> draws;
    std::vector<double> seeds;
    int drawsSinceSeed = 0;
};

const char* const WIRE_EXAMPLE = "0500000000004E61BC00A4586711775F0110C45B1B4FA87AC4A2638F";
const char* const PLAIN_EXAMPLE = "0500000000004E61BC0004030201D8046400050000000000A1B2C3D4";

TEST_F(UDPPacketTest, WorkedExampleByteForByte)
{
    Live().Session = Example();
    draws = {0.5, 0.5};
    // The sequence numbers advance before they are written: the record starts at 99 and 4, and the
    // wire carries 100 and 5.
    const ByteText wire = BuildNextPacket(Live().Session);
    EXPECT_EQ(ByteTextToHex(wire), WIRE_EXAMPLE);
    EXPECT_EQ(Live().Session.SeqNum1, 100);
    EXPECT_EQ(Live().Session.SeqNum2, 5);
    // Seeded from the clock once, then both draws taken from that seed.
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_DOUBLE_EQ(seeds[0], 9 * 3600 + 4 * 60 + 7.25);
    EXPECT_EQ(drawsSinceSeed, 2);
}

TEST_F(UDPPacketTest, WorkedExampleIntermediates)
{
    const HexString plain = AssemblePlainPacket(Example(), 100, 5);
    EXPECT_EQ(plain, PLAIN_EXAMPLE);

    draws = {0.5, 0.5};
    // ComputeCheckcode returns its bytes lowest first, while ShuffleCheckcode and ScrambleBody
    // take the same value highest first, hence the reversed digits in the next calls.
    EXPECT_EQ(ComputeCheckcode(plain), "847F4DA5");
    EXPECT_EQ(ShuffleCheckcode("A54D7F84"), "1B4FA87A");

    // K = 10655B54: the first group is XORed with K + table[10] = 10655BA0.
    const HexString body = ScrambleBody(plain, "A54D7F84");
    EXPECT_EQ(body.size(), plain.size());
    EXPECT_EQ(HexBytes(body, 10, 4, true), HexXor(HexBytes(plain, 10, 4, true), "10655BA0"));
    EXPECT_EQ(HexBytes(body, 26, 2, false), "638F"); // the partial group of two bytes
    // Byte 20 is where the shuffled checkcode goes, which completes the wire form from the
    // scrambled body.
    EXPECT_EQ(HexOverwrite(body, "1B4FA87A", 20), WIRE_EXAMPLE);
}

TEST(ScrambleTable, EntriesAsPublished)
{
    ASSERT_EQ(SCRAMBLE_TABLE.size(), 512u);
    const struct
    {
        int index;
        int value;
    } entries[] = {{0, 0x59},   {2, 0x37},   {10, 0x4C}, {14, 0x5B},  {18, 0x6D},
                   {22, 0x6F},  {26, 0x4C},  {53, 0x07}, {127, 0x35}, {222, 0x25},
                   {253, 0x5A}, {254, 0x00}, {255, 0x00}};
    for (const auto& e : entries)
        EXPECT_EQ(Table(e.index), e.value) << e.index;
    // FNV-1a of the whole text, and the byte sum, pin every other entry.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    int sum = 0;
    for (char c : SCRAMBLE_TABLE) {
        // The hash runs over the characters, not the values, so even a change in the case of a hex
        // digit would show.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    for (int i = 0; i < 256; ++i)
        sum += Table(i);
    EXPECT_EQ(hash, 0x5470ce738b29a1efull);
    EXPECT_EQ(sum, 20339);
}

TEST_F(UDPPacketTest, ShuffleMovesEveryBitToItsPlace)
{
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t c = std::uint32_t{1} << bit;
        // ShuffleCheckcode takes its digits highest byte first, so the little-endian text is
        // reversed before the call. Its result is already in wire order.
        const HexString s =
            ShuffleCheckcode(ReverseBytes(ToLittleEndianHex(static_cast<std::int32_t>(c), 4)));
        EXPECT_EQ(ReadLittleEndian(s, 0, 4), Shuffle(c)) << "bit " << bit;
        // One bit in must give one bit out. Together with the all-ones check below, this catches
        // bits that are lost or that collide.
        EXPECT_EQ(__builtin_popcount(ReadLittleEndian(s, 0, 4)), 1) << "bit " << bit;
    }
    EXPECT_EQ(ShuffleCheckcode("00000000"), "00000000");
    EXPECT_EQ(ShuffleCheckcode("FFFFFFFF"), "FFFFFFFF");
}

TEST_F(UDPPacketTest, MatchesNativeEncoderAcrossLengthsAndDraws)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The lengths include every size of final group, the point between 280 and 281 where (n - 25)
    // mod 256 returns to 0, and packets long enough for the table index to wrap.
    for (int n : {25,  26,  27,  28,  29,  30,  31,  60,  255, 256,
                  257, 258, 259, 260, 280, 281, 300, 450, 537, 1030}) {
        for (int round = 0; round < 4; ++round) {
            const HexString plain = PlainOfLength(n, static_cast<std::uint32_t>(n * 10 + round));
            // The last round uses the largest double below 1, the upper edge of what a draw may
            // return.
            const double u1 = round == 3 ? std::nextafter(1.0, 0.0) : unit(rng);
            const double u2 = round == 3 ? std::nextafter(1.0, 0.0) : unit(rng);
            draws = {u1, u2};
            const HexString wire = ScramblePacket(plain);
            EXPECT_EQ(wire, ToHex(EncodeNative(FromHex(plain), u1, u2)))
                << "n=" << n << " u1=" << u1 << " u2=" << u2;
            EXPECT_EQ(wire.substr(0, 20), plain.substr(0, 20)) << "bytes 0-9 stay in clear";
            EXPECT_EQ(ToHex(DecodeNative(FromHex(wire))), plain) << "n=" << n;
        }
    }
}

TEST_F(UDPPacketTest, SampledPositionsStayInRange)
{
    // r1 sits in the top byte of R = C xor A, r2 in the third; A comes from the plain bytes.
    const struct
    {
        int n;
        double u1;
        double u2;
        int r1;
        int r2;
    } cases[] = {
        {25, 0.0, 0.0, 24, 0},
        {25, 0.5, 0.5, 24, 127},
        {25, 0.9999999999, 0.9999999999, 24, 254},
        {28, 0.5, 0.5, 25, 127},
        {26, 0.9999999999, 0.1, 24, 25},
        {280, 0.9999999999, 0.3, 278, 76},
        {281, 0.9999999999, 0.3, 24, 76},
        {300, 0.0, 0.7, 24, 178},
        {300, 0.9999999999, 0.7, 42, 178},
        {300, 0.5, std::nextafter(1.0, 0.0), 33, 254},
        {300, 0.5, 1.0, 33, 254}, // stray draws outside [0, 1) stay in range
        {300, 7.0, 1e300, 42, 254},
        {300, -0.5, -3.0, 24, 0},
    };
    // For n = 300, x is 275 mod 256 = 19, so a draw just under 1 gives floor(18.99...) = 18 and
    // position 42. The stray 7.0 is expected at the same position, and negative draws at the
    // lowest one, 24.
    for (const auto& c : cases) {
        const HexString plain = PlainOfLength(c.n, static_cast<std::uint32_t>(c.n));
        draws = {c.u1, c.u2};
        const std::uint32_t checkcode = ReadLittleEndian(ComputeCheckcode(plain), 0, 4);
        const Bytes b = FromHex(plain);
        const std::uint32_t a = (std::uint32_t{b[8]} << 24) | (std::uint32_t{b[4]} << 16) |
                                (std::uint32_t{b[2]} << 8) | b[6];
        const std::uint32_t r = checkcode ^ a;
        // Position 278 does not fit in one byte, so the case for n = 280 expects 22 here, while
        // the next check still uses the full position.
        EXPECT_EQ(r >> 24, static_cast<std::uint32_t>(c.r1 % 256)) << "n=" << c.n << " u1=" << c.u1;
        EXPECT_EQ((r >> 16) & 0xFF, 0xFFu - b[static_cast<std::size_t>(c.r1)]) << "n=" << c.n;
        EXPECT_EQ((r >> 8) & 0xFF, static_cast<std::uint32_t>(c.r2)) << "u2=" << c.u2;
        EXPECT_EQ(r & 0xFF, 0xFFu - Table(c.r2)) << "u2=" << c.u2;
    }
}

TEST_F(UDPPacketTest, ScrambleBodyIsItsOwnInverseAndKeepsLength)
{
    std::mt19937 rng(1);
    for (int n : {25, 26, 27, 28, 61, 300}) {
        const HexString plain = PlainOfLength(n, static_cast<std::uint32_t>(n));
        // Setting the top bit makes the value need all eight hex digits, whatever the generator
        // returns.
        const HexString c = ToHexEven(0x80000000u | rng());
        const HexString once = ScrambleBody(plain, c);
        EXPECT_EQ(once.size(), plain.size());
        EXPECT_EQ(once.substr(0, 20), plain.substr(0, 20));
        EXPECT_NE(once.substr(20), plain.substr(20));
        EXPECT_EQ(ScrambleBody(once, c), plain) << "n=" << n;
    }
}

TEST_F(UDPPacketTest, LongPacketsWrapTheTableIndex)
{
    // With a zero packet and C = 0, group i holds exactly K + table[i mod 256].
    const HexString zeros(600, '0');
    const HexString body = ScrambleBody(zeros, "00000000");
    const std::uint32_t key = 300u * 0x68656C6Cu;
    // Byte 258 begins a group because 258 - 10 is divisible by 4, and 258 mod 256 is entry 2.
    EXPECT_EQ(ReadLittleEndian(body, 258, 4), key + 0x37u); // entry 2
    EXPECT_EQ(ReadLittleEndian(body, 254, 4), key + Table(254));
    // The last group starts at byte 298 and has two bytes left, so just the low 16 bits of the key
    // sum remain.
    EXPECT_EQ(ReadLittleEndian(body, 298, 2), (key + Table(42)) & 0xFFFFu);
}

TEST_F(UDPPacketTest, ZeroCheckcodeGivesZeroField)
{
    // B8 = r1 = 24, byte 24 = FF, r2 = 0, B6 = NOT table[0] = A6.
    SessionRecord s = Example();
    s.Uin = 0x001800A6;
    s.Parameters = "FF";
    // A becomes 180000A6 from the Uin bytes, and R becomes the same value: position 24, FF - FF =
    // 0, entry 0, and FF - 59 = A6. Their xor is zero.
    draws = {0.3, 0.0};
    const HexString wire = ByteTextToHex(BuildPacketWithSeq(s, 1));
    EXPECT_EQ(wire.size(), 50u);
    EXPECT_EQ(HexBytes(wire, 20, 4, false), "00000000");
}

TEST_F(UDPPacketTest, PacketWithSeqLeavesTheRecordAlone)
{
    const struct
    {
        std::int16_t seq;
        const char* field;
    } cases[] = {{1234, "D204"}, {-1, "FFFF"}, {0, "0000"}, {-32768, "0080"}};
    for (const auto& c : cases) {
        Live().Session = Example();
        const Bytes plain = DecodeNative(FromRaw(BuildPacketWithSeq(Live().Session, c.seq)));
        const HexString hex = ToHex(plain);
        EXPECT_EQ(HexBytes(hex, 16, 2, false), c.field);
        // The second sequence field is zero in a packet built with a given number, and the
        // record's own counters stay as they were.
        EXPECT_EQ(HexBytes(hex, 18, 2, false), "0000");
        EXPECT_EQ(hex.substr(48), "A1B2C3D4");
        EXPECT_EQ(Live().Session.SeqNum1, 99);
        EXPECT_EQ(Live().Session.SeqNum2, 4);
    }
}

TEST_F(UDPPacketTest, NegativeFieldsInTwosComplement)
{
    SessionRecord s = Example();
    s.Uin = -1;
    s.SessionId = -2;
    s.Command = -1;
    s.Parameters = "00";
    const Bytes wire = FromRaw(BuildNextPacket(s));
    ASSERT_EQ(wire.size(), 25u);
    const HexString plain = ToHex(DecodeNative(wire));
    // Negative fields fill their width: SessionId -2 becomes FEFFFFFF. The sequence numbers still
    // advance to 100 and 5, and the checkcode field is zero again after decoding.
    EXPECT_EQ(plain, "050000000000FFFFFFFFFEFFFFFFFFFF640005000000000000");
    EXPECT_EQ(ToHex(wire).substr(0, 20), "050000000000FFFFFFFF");
}

TEST_F(UDPPacketTest, SequenceNumbersAdvanceByOneAndWrap)
{
    const struct
    {
        std::int16_t seq1;
        std::int16_t seq2;
        std::int16_t next1;
        std::int16_t next2;
        const char* wire;
    } cases[] = {
        {99, 4, 100, 5, "64000500"},
        {32767, 32767, -32768, -32768, "00800080"},
        {-1, 32766, 0, 32767, "0000FF7F"},
        {-32768, 0, -32767, 1, "01800100"},
    };
    // The counters are signed 16-bit values that wrap: 32767 is followed by -32768, sent as 0080,
    // and -1 by 0.
    for (const auto& c : cases) {
        Live().Session = Example();
        Live().Session.SeqNum1 = c.seq1;
        Live().Session.SeqNum2 = c.seq2;
        const HexString plain = ToHex(DecodeNative(FromRaw(BuildNextPacket(Live().Session))));
        EXPECT_EQ(Live().Session.SeqNum1, c.next1);
        EXPECT_EQ(Live().Session.SeqNum2, c.next2);
        EXPECT_EQ(HexBytes(plain, 16, 4, false), c.wire) << c.seq1 << "/" << c.seq2;
        // The resend queue indexes by the unsigned wire value.
        EXPECT_EQ(ReadLittleEndian(plain, 16, 2), static_cast<std::uint16_t>(c.next1));
    }

    Live().Session = Example();
    // The first packet is dropped; it is built to advance the record, so the second must carry 101
    // and 6.
    BuildNextPacket(Live().Session);
    const HexString second = ToHex(DecodeNative(FromRaw(BuildNextPacket(Live().Session))));
    EXPECT_EQ(HexBytes(second, 16, 4, false), "65000600");
}

} // namespace
