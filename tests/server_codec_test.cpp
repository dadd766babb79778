// SPDX-License-Identifier: GPL-3.0-or-later
// The server side's own version 5 codec: the worked example, round trips over random packets,
// what the checkcode can and cannot detect, and the parameter blocks in both directions.
#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5ServerPacket.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace icq5;

namespace {

// Turns a hex literal into bytes; blanks between groups are allowed. A bad literal is recorded as
// a failure and yields empty bytes, because ASSERT_TRUE needs a void function and cannot be used
// where a value is returned. The calling test therefore runs on with empty data.
Bytes Hex(std::string_view hex)
{
    auto bytes = FromHex(hex);
    EXPECT_TRUE(bytes.has_value()) << hex;
    return bytes.value_or(Bytes{});
}

// Groups in order: version, four zero bytes, UIN, session id, command, two sequence numbers,
// checkcode, parameters. Numbers are little-endian, so D804 is 0x04D8 = 1240. The checkcode field
// stays zero in the plain form; the parameters begin at byte 24 and the packet is 28 bytes long.
const char* const EXAMPLE_PLAIN =
    "0500 00000000 4E61BC00 04030201 D804 6400 0500 00000000 A1B2C3D4";
// The same packet on the wire: the first 10 bytes stay in clear, the rest is XORed with the key,
// and bytes 20-23 are then the shuffled checkcode 0x7AA84F1B, low byte first. The decoder has to
// unshuffle it first, because the checkcode is part of the key.
const char* const EXAMPLE_WIRE = "0500 00000000 4E61BC00 A4586711 775F 0110 C45B 1B4FA87A C4A2638F";

ClientHeader ExampleHeader()
{
    ClientHeader h;
    h.uin = 12345678;
    h.sessionId = 16909060;
    h.command = 1240;
    h.seq1 = 100;
    h.seq2 = 5;
    return h;
}

// u1 and u2 are the draws that choose the two sampled positions. Keeping them with the packet lets
// a test work out r1 and r2 again and compare them with what the decoder recovers.
struct RandomPacket
{
    ClientHeader header;
    Bytes params;
    double u1 = 0;
    double u2 = 0;
};

// n is the length of the whole packet and must be at least CLIENT_HEADER_SIZE, since the unsigned
// subtraction for the parameters would wrap below it. The values are drawn from rng in a fixed
// order, so moving a line changes the packets a seeded test sees.
RandomPacket MakeRandomPacket(std::mt19937& rng, std::size_t n)
{
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    RandomPacket p;
    p.header.uin = rng();
    p.header.sessionId = rng();
    p.header.command = static_cast<std::uint16_t>(rng());
    p.header.seq1 = static_cast<std::uint16_t>(rng());
    p.header.seq2 = static_cast<std::uint16_t>(rng());
    p.params.resize(n - CLIENT_HEADER_SIZE);
    for (char& c : p.params) {
        c = static_cast<char>(rng());
    }
    p.u1 = draw(rng);
    p.u2 = draw(rng);
    return p;
}

} // namespace

TEST(ServerCodec, DecodesAndVerifiesTheWorkedExample)
{
    const DecodedClientPacket d = DecodeClientPacket(Hex(EXAMPLE_WIRE));
    ASSERT_TRUE(d.ok()) << d.reason;
    EXPECT_EQ(ToHex(d.plain), ToHex(Hex(EXAMPLE_PLAIN)));
    // The checkcode can be followed by hand: its top byte is byte 8 XOR r1, 0xBC ^ 0x19 = 0xA5;
    // the next is the sampled byte 25 inverted, 0xB2 to 0x4D; the third is r2 = 127 = 0x7F.
    EXPECT_EQ(d.checkcode, 0xA54D7F84u);
    EXPECT_EQ(d.shuffled, 0x7AA84F1Bu);
    EXPECT_EQ(d.r1, 25u);
    EXPECT_EQ(d.r2, 127u);
    EXPECT_EQ(d.version, 5);
    EXPECT_EQ(d.uin, 12345678u);
    EXPECT_EQ(d.sessionId, 16909060u);
    EXPECT_EQ(d.command, 1240);
    EXPECT_EQ(d.seq1, 100);
    EXPECT_EQ(d.seq2, 5);
    EXPECT_EQ(ToHex(d.parameters), "A1B2C3D4");
}

TEST(ServerCodec, EncodesTheWorkedExampleForHalfDraws)
{
    EXPECT_EQ(ToHex(AssembleClientPlain(ExampleHeader(), Hex("A1B2C3D4"))),
              ToHex(Hex(EXAMPLE_PLAIN)));
    // Draws of 0.5 over 28 bytes give r1 = 24 + floor(0.5 * 3) = 25 and r2 = floor(0.5 * 255) =
    // 127, the same positions that are passed to ComputeCheckcode directly below.
    EXPECT_EQ(ToHex(EncodeClientPacket(ExampleHeader(), Hex("A1B2C3D4"), 0.5, 0.5)),
              ToHex(Hex(EXAMPLE_WIRE)));
    EXPECT_EQ(ComputeCheckcode(Hex(EXAMPLE_PLAIN), 25, 127), 0xA54D7F84u);
}

TEST(ServerCodec, ShuffleMovesEachBitWhereTheProtocolPutsIt)
{
    // Bit of C -> bit of S, written out from the protocol's bit table rather than the masks.
    int target[32];
    // Records a run of bits that move together: map(5, 6, 5) sends bits 5-9 of C to bits 6-10 of
    // S. The eight runs below add up to 32 bits, so every entry of target is set before the loop
    // reads it.
    auto map = [&](int from, int to, int count) {
        for (int i = 0; i < count; ++i) {
            target[from + i] = to + i;
        }
    };
    map(0, 12, 5);
    map(5, 6, 5);
    map(10, 0, 1);
    map(11, 27, 5);
    map(16, 1, 5);
    map(21, 22, 5);
    map(26, 11, 1);
    map(27, 17, 5);
    for (int bit = 0; bit < 32; ++bit) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(ShuffleCheckcode(1u << bit), 1u << target[bit]);
        EXPECT_EQ(UnshuffleCheckcode(1u << target[bit]), 1u << bit);
    }
    // Single bits cannot show a fault in how several combine, so the worked example's whole word
    // is checked too.
    EXPECT_EQ(ShuffleCheckcode(0xA54D7F84u), 0x7AA84F1Bu);
    EXPECT_EQ(ShuffleCheckcode(0), 0u);
}

// x is the packet length less 25, modulo 256; r1 is 24 + floor(u1 * x) and r2 is floor(u2 * 255).
// For 300 bytes x = 275 - 256 = 19, and a draw just below 1 gives r1 = 24 + 18 = 42. When x is at
// least 1, r1 stops at 23 + x, so the last byte of the packet is not sampled.
TEST(ServerCodec, SamplePositionsFollowThePacketLength)
{
    struct Case
    {
        std::size_t n;
        double u1, u2;
        unsigned r1, r2;
    };
    const Case cases[] = {
        {25, 0.99, 0.0, 24, 0},                                  // x = 0: always the last byte
        {28, 0.5, 0.5, 25, 127},                                 // the worked example
        {26, 0.99, 0.999999, 24, 254},                           // x = 1; r2 never reaches 255
        {280, 0.999999, 0.0, 278, 0},                            // x = 255: up to n - 2
        {281, 0.99, 0.0, 24, 0},                                 // x wraps to 0
        {300, 0.999999, 0.0, 42, 0},                             // x = 19
        {300, 0.0, 0.0, 24, 0},        {100, 1.0, 1.0, 98, 254}, // draws outside [0, 1) are clamped
        {100, -0.5, -1.0, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const SamplePositions p = DrawSamplePositions(c.n, c.u1, c.u2);
        EXPECT_EQ(p.r1, c.r1);
        EXPECT_EQ(p.r2, c.r2);
    }
}

TEST(ServerCodec, RoundTripsRandomPacketsOfEveryLength)
{
    std::mt19937 rng(20260101);
    // Runs from one parameter byte up to 376, so it passes the length where x wraps to 0 and the
    // lengths where r1 no longer fits in one byte.
    for (std::size_t n = MIN_CLIENT_PACKET; n <= 400; ++n) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(n);
            const RandomPacket p = MakeRandomPacket(rng, n);
            const Bytes plain = AssembleClientPlain(p.header, p.params);
            const Bytes wire = EncodeClientPacket(p.header, p.params, p.u1, p.u2);
            ASSERT_EQ(wire.size(), n);
            // Bytes 0-9, up to the end of the UIN, must stay in clear: the decoder combines some
            // of them with the checkcode to recover r1 and r2.
            EXPECT_EQ(wire.substr(0, 10), plain.substr(0, 10));

            const DecodedClientPacket d = DecodeClientPacket(wire);
            ASSERT_TRUE(d.ok()) << d.reason;
            EXPECT_EQ(d.plain, plain);
            EXPECT_EQ(d.parameters, p.params);
            EXPECT_EQ(d.uin, p.header.uin);
            EXPECT_EQ(d.sessionId, p.header.sessionId);
            EXPECT_EQ(d.command, p.header.command);
            EXPECT_EQ(d.seq1, p.header.seq1);
            EXPECT_EQ(d.seq2, p.header.seq2);
            const SamplePositions pos = DrawSamplePositions(n, p.u1, p.u2);
            EXPECT_EQ(d.r1, pos.r1);
            EXPECT_EQ(d.r2, pos.r2);
        }
    }
}

TEST(ServerCodec, PartialFinalGroupChangesOnlyBytesInsideThePacket)
{
    // 25, 27 and 28 bytes end in a group of 3, 1 and 2 bytes; the scramble must neither
    // grow the packet nor leave those last bytes in clear.
    for (std::size_t n : {25u, 27u, 28u}) {
        Bytes packet(n, '\0');
        ScrambleBody(packet, 0x12345678);
        ASSERT_EQ(packet.size(), n);
        const std::uint32_t key = static_cast<std::uint32_t>(n) * KEY_MULTIPLIER + 0x12345678;
        // Start of the final group. Groups of four begin at byte 10, so 25 bytes give 10 + 14 / 4
        // * 4 = 22 and leave bytes 22-24; 27 and 28 both give 26, leaving one and two bytes. The
        // integer division comes first, so the two fours do not cancel out.
        const std::size_t last = 10 + (n - 11) / 4 * 4;
        const std::uint32_t k = key + SCRAMBLE_TABLE[last];
        // The packet was all zeros, so the XOR leaves the key bytes themselves, lowest first; a
        // short group uses only the low ones.
        for (std::size_t i = last; i < n; ++i) {
            EXPECT_EQ(static_cast<std::uint8_t>(packet[i]),
                      static_cast<std::uint8_t>(k >> (8 * (i - last))))
                << "n " << n << " byte " << i;
        }
        // XOR with the same key undoes itself, so a second pass must bring the zeros back.
        ScrambleBody(packet, 0x12345678);
        EXPECT_EQ(packet, Bytes(n, '\0'));
    }
}

TEST(ServerCodec, LongPacketsUseTheTableByPositionModulo256)
{
    Bytes packet(300, '\0');
    ScrambleBody(packet, 0);
    // With a checkcode of 0 the key is just the length times the multiplier. A group starts at 258
    // = 10 + 62 * 4, and 258 modulo 256 selects table entry 2.
    const std::uint32_t key = 300u * KEY_MULTIPLIER;
    const std::uint32_t k258 = key + SCRAMBLE_TABLE[2];
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(static_cast<std::uint8_t>(packet[258 + j]),
                  static_cast<std::uint8_t>(k258 >> (8 * j)));
    }
}

TEST(ServerCodec, CheckcodeOfZeroIsWrittenAsZeroAndStillVerifies)
{
    // B8 = r1 = 24, B[24] = FF, r2 = 0 and B6 = NOT TABLE[0] make C = 0.
    ClientHeader h;
    // Stored low byte first, this UIN puts A6 at byte 6 and 0x18 = 24 at byte 8, where they cancel
    // the inverted table byte and r1. The only parameter byte, FF, inverts to 0, so nothing is
    // left in any byte of the checkcode.
    h.uin = 0x001800A6;
    const Bytes plain = AssembleClientPlain(h, Hex("FF"));
    EXPECT_EQ(ComputeCheckcode(plain, 24, 0), 0u);
    const Bytes wire = ScrambleClientPacket(plain, 24, 0);
    EXPECT_EQ(ToHex(wire.substr(20, 4)), "00000000");
    const DecodedClientPacket d = DecodeClientPacket(wire);
    ASSERT_TRUE(d.ok()) << d.reason;
    EXPECT_EQ(d.plain, plain);
}

TEST(ServerCodec, AcceptsOnlySamplePositionsAClientCanDraw)
{
    struct Case
    {
        std::size_t n;
        unsigned r1, r2;
        bool accepted;
    };
    // The checkcode has room for only the low byte of r1, so the decoder works out the full
    // position from it. r1 lies between 24 and 278 at most, which is 255 values, so no two share a
    // low byte: 4 can only mean 260. At 400 bytes x is 119 and the limit is 142, so 257 is
    // refused.
    const Case cases[] = {
        {28, 26, 254, true},  // both at the top of their ranges
        {28, 27, 0, false},   // r1 past 23 + x, though inside the packet
        {28, 24, 255, false}, // r2 = 255 is never drawn
        {25, 24, 9, true},    {281, 24, 0, true}, {281, 25, 0, false}, // x wrapped to 0: only 24
        {280, 278, 0, true},                                           // x = 255
        {535, 260, 3, true}, // r1 past 255: its low byte is 4
        {400, 257, 0, false},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        Bytes plain = MakeRandomPacket(rng, c.n).params;
        plain = AssembleClientPlain(ClientHeader{}, plain);
        // The positions go straight to ScrambleClientPacket, since DrawSamplePositions cannot
        // produce the refused ones. The packet is otherwise well formed, so the positions alone
        // decide the result.
        const DecodedClientPacket d = DecodeClientPacket(ScrambleClientPacket(plain, c.r1, c.r2));
        EXPECT_EQ(d.ok(), c.accepted) << "n " << c.n << " r1 " << c.r1 << " r2 " << c.r2;
        if (c.accepted && d.ok()) {
            EXPECT_EQ(d.r1, c.r1);
            EXPECT_EQ(d.r2, c.r2);
        }
    }
}

TEST(ServerCodec, EveryFlipOfTheSampledByteOrOfTheTableBitsIsDetected)
{
    // The checkcode samples one parameter byte (r1) and pins the table byte to r2: a flip of
    // either always breaks it. In S, C's low byte sits at bits 12-16 (C 0-4) and 6-8 (C 5-7).
    const int tableBitsInS[] = {12, 13, 14, 15, 16, 6, 7, 8};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = MIN_CLIENT_PACKET + rng() % 376;
        const RandomPacket p = MakeRandomPacket(rng, n);
        const Bytes wire = EncodeClientPacket(p.header, p.params, p.u1, p.u2);
        const DecodedClientPacket d = DecodeClientPacket(wire);
        ASSERT_TRUE(d.ok()) << d.reason;
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = wire;
            // The body is scrambled by XOR, so a flipped wire bit flips the same bit of the plain
            // byte while the key and the checkcode stay as they were. The sampled byte then no
            // longer matches the checkcode.
            flipped[d.r1] = static_cast<char>(flipped[d.r1] ^ (1 << bit));
            EXPECT_EQ(DecodeClientPacket(flipped).error, DecodeError::BadCheckcode)
                << "n " << n << " r1 " << d.r1 << " bit " << bit;
        }
        for (int sBit : tableBitsInS) {
            Bytes flipped = wire;
            // S is stored low byte first from byte 20, so bit 12 is in byte 21 with mask 0x10; %
            // binds tighter than <<. These bits also feed the key, so a flip garbles the whole
            // body, but the table byte is checked with bytes that were left in clear, and the
            // mismatch does not depend on the garbling.
            flipped[20 + sBit / 8] = static_cast<char>(flipped[20 + sBit / 8] ^ (1 << sBit % 8));
            EXPECT_EQ(DecodeClientPacket(flipped).error, DecodeError::BadCheckcode)
                << "n " << n << " S bit " << sBit;
        }
    }
}

TEST(ServerCodec, FlipsOutsideTheSampledBytesPassVerificationUnnoticed)
{
    // The limit of the protocol's checkcode: bytes 10-19 and every parameter byte but r1 are
    // not covered, so a flip there decodes as verified with the flipped value. Whatever reads
    // the header fields must check them on its own (session id, sequence numbers).
    const Bytes wire = Hex(EXAMPLE_WIRE); // r1 = 25
    struct Case
    {
        std::size_t byte;
        std::function<bool(const DecodedClientPacket&)> changed;
    };
    // Byte 25 is left out because it is the sampled one. Each flip changes the lowest bit of a
    // field's low byte or of a parameter byte, so A1 becomes A0 at byte 24 and D4 becomes D5 at
    // byte 27.
    const Case cases[] = {
        {10, [](const auto& d) { return d.sessionId == (16909060u ^ 1u); }},
        {14, [](const auto& d) { return d.command == (1240 ^ 1); }},
        {16, [](const auto& d) { return d.seq1 == (100 ^ 1); }},
        {18, [](const auto& d) { return d.seq2 == (5 ^ 1); }},
        {24, [](const auto& d) { return ToHex(d.parameters) == "A0B2C3D4"; }},
        {27, [](const auto& d) { return ToHex(d.parameters) == "A1B2C3D5"; }},
    };
    for (const Case& c : cases) {
        Bytes flipped = wire;
        flipped[c.byte] = static_cast<char>(flipped[c.byte] ^ 1);
        const DecodedClientPacket d = DecodeClientPacket(flipped);
        EXPECT_TRUE(d.ok()) << "byte " << c.byte << ": " << d.reason;
        EXPECT_TRUE(c.changed(d)) << "byte " << c.byte;
    }
}

TEST(ServerCodec, ReportsMalformedDatagramsWithAReason)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        DecodeError error;
    };
    // A packet needs at least one parameter byte, so the bare 24-byte header is too short. Cutting
    // or adding a byte spoils a good packet because the length is multiplied into the key and the
    // whole body decodes differently. In both filled packets byte 8 equals the top byte of the
    // checkcode, which makes the low byte of r1 0, and no position in range has that.
    const Case cases[] = {
        {"empty", Bytes{}, DecodeError::TooShort},
        {"header only", Hex(EXAMPLE_WIRE).substr(0, 24), DecodeError::TooShort},
        {"version 2", Hex("0200") + Hex(EXAMPLE_WIRE).substr(2), DecodeError::WrongVersion},
        {"all zero but the version", Hex("0500") + Bytes(26, '\0'), DecodeError::BadCheckcode},
        {"all ones but the version", Hex("0500") + Bytes(40, '\xFF'), DecodeError::BadCheckcode},
        {"one byte cut from the end", Hex(EXAMPLE_WIRE).substr(0, 27), DecodeError::BadCheckcode},
        {"one byte added", Hex(EXAMPLE_WIRE) + Hex("00"), DecodeError::BadCheckcode},
    };
    for (const Case& c : cases) {
        const DecodedClientPacket d = DecodeClientPacket(c.bytes);
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_FALSE(d.reason.empty()) << c.name;
    }
}

TEST(ServerCodec, AnyDatagramThatVerifiesReencodesToTheSameBytes)
{
    // Random junk must never crash the decoder; whatever it accepts must be exactly what the
    // encoder makes of the recovered plain packet and positions.
    std::mt19937 rng(99);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes junk(rng() % 120, '\0');
        for (char& c : junk) {
            c = static_cast<char>(rng());
        }
        // Random bytes start with version 5 only about once in 65536 times, so every second round
        // is given it; without this the loop would exercise little beyond the length and version
        // checks.
        if (junk.size() >= 2 && round % 2 == 0) {
            junk[0] = 5;
            junk[1] = 0;
        }
        const DecodedClientPacket d = DecodeClientPacket(junk);
        if (d.ok()) {
            ++accepted;
            // The recovered positions are passed on directly, because the draws that would lead to
            // them are not known.
            EXPECT_EQ(ScrambleClientPacket(d.plain, d.r1, d.r2), junk);
        } else {
            EXPECT_FALSE(d.reason.empty());
        }
    }
    // Junk passes only by chance (the table byte and the sampled byte: about 1 in 65536).
    EXPECT_LT(accepted, 20);
}

// --- server packets ---

TEST(ServerPacket, HeaderIsLaidOutAsTheClientReadsIt)
{
    ServerHeader h;
    h.sessionId = 0x01020304;
    h.command = SRV_USER_ONLINE;
    h.seq1 = 0xFFFF;
    h.seq2 = 2;
    h.uin = 123456;
    const Bytes packet = BuildServerPacket(h, Hex("AABB"));
    // The single byte after the version puts the later fields at odd offsets: session id at 3,
    // command at 7, sequence numbers at 9 and 11, UIN at 13, four zero bytes at 17 and parameters
    // at 21.
    EXPECT_EQ(ToHex(packet), "0500"
                             "00"
                             "04030201"
                             "6E00"
                             "FFFF"
                             "0200"
                             "40E20100"
                             "00000000"
                             "AABB");

    const DecodedServerPacket d = DecodeServerPacket(packet);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.header.sessionId, h.sessionId);
    EXPECT_EQ(d.header.command, h.command);
    EXPECT_EQ(d.header.seq1, h.seq1);
    EXPECT_EQ(d.header.seq2, h.seq2);
    EXPECT_EQ(d.header.uin, h.uin);
    EXPECT_EQ(ToHex(d.parameters), "AABB");
}

TEST(ServerPacket, DecodeReportsShortAndForeignPackets)
{
    // These are 20 bytes, one short of the 21-byte header.
    EXPECT_FALSE(DecodeServerPacket(Hex("0500 00 01020304 0A00 0100 0000 01000000 000000")).ok());
    // This one has the full 21 bytes, so only its version can fail it. The version is still filled
    // in on failure, so a caller can report what arrived.
    const DecodedServerPacket v3 = DecodeServerPacket(Hex("0300") + Bytes(19, '\0'));
    EXPECT_FALSE(v3.ok());
    EXPECT_EQ(v3.header.version, 3);
    EXPECT_TRUE(DecodeServerPacket(BuildServerPacket(ServerHeader{}, {})).ok());
}

TEST(ServerPacket, ParameterLayouts)
{
    UserOnline user;
    user.uin = 123456;
    user.ip = {192, 168, 0, 5};
    user.port = 0x1234;
    user.realIp = {10, 0, 0, 1};
    user.flag = 4;
    user.status = STATUS_AWAY;
    user.statusFlags = 0x0102;
    user.extra = 0xA1B2C3D4;
    user.trailing = Hex("EE");

    OfflineMessage offline;
    offline.fromUin = 123;
    offline.year = 2001;
    offline.month = 3;
    offline.day = 5;
    offline.hour = 9;
    offline.minute = 4;
    offline.type = MSG_URL;
    // The literal is split because a hex escape takes in every hex digit that follows: written as
    // one piece, the b would become part of the escape.
    offline.body = "a\xFE"
                   "b";

    struct Case
    {
        const char* name;
        Bytes params;
        const char* hex;
    };
    // Numbers are little-endian, while IP addresses keep their dotted order, C0 A8 00 05. The port
    // 0x1234 takes four bytes, 34120000. A message length counts the closing zero, so "hi" has
    // length 3 and an empty body has length 1.
    const Case cases[] = {
        {"login reply", LoginReplyParams({192, 168, 0, 5}), "C0A80005"},
        {"login reply with extra", LoginReplyParams({127, 0, 0, 1}, Hex("0102")), "7F0000010102"},
        {"user online", UserOnlineParams(user),
         "40E20100 C0A80005 34120000 0A000001 04 0100 0201 D4C3B2A1 EE"},
        {"user offline", UserOfflineParams(123456), "40E20100"},
        {"status update", StatusUpdateParams(123456, STATUS_DND), "40E20100 1300 0000"},
        {"status update offline", StatusUpdateParams(1, STATUS_OFFLINE), "01000000 FFFF 0000"},
        {"online message", OnlineMessageParams(123, MSG_TEXT, "hi").value(),
         "7B000000 0100 0300 6869 00"},
        {"empty online message", OnlineMessageParams(123, MSG_TEXT, "").value(),
         "7B000000 0100 0100 00"},
        {"offline message", OfflineMessageParams(offline).value(),
         "7B000000 D107 03 05 09 04 0400 0400 61FE62 00"},
    };
    for (const Case& c : cases) {
        // Passing the expected text through Hex and ToHex removes its blanks, so both sides have
        // the same form.
        EXPECT_EQ(ToHex(c.params), ToHex(Hex(c.hex))) << c.name;
    }
    // The status at 17 stays two bytes wide; the flags beside it are separate.
    EXPECT_EQ(ByteAt(UserOnlineParams(user), 17), STATUS_AWAY);
    // The UIN, IP, port and real IP take 16 bytes and the flag one, which puts the status at 17.
    // Two bytes of status and two of flags follow, so extra starts at 21 with its low byte D4.
    EXPECT_EQ(ByteAt(UserOnlineParams(user), 21), 0xD4);
}

TEST(ServerPacket, MessageBodiesThatDoNotFitTheLengthFieldAreRefused)
{
    // The two-byte length also counts the closing zero, so the longest body must leave room for
    // it. A longer one yields an empty optional; the text is not cut to fit.
    EXPECT_TRUE(OnlineMessageParams(1, MSG_TEXT, Bytes(MAX_MESSAGE_BODY, 'x')).has_value());
    EXPECT_FALSE(OnlineMessageParams(1, MSG_TEXT, Bytes(MAX_MESSAGE_BODY + 1, 'x')).has_value());
    OfflineMessage m;
    m.body = Bytes(MAX_MESSAGE_BODY + 1, 'x');
    EXPECT_FALSE(OfflineMessageParams(m).has_value());
}

TEST(ServerPacket, MultiPacketCarriesCompleteInnerPackets)
{
    const Bytes first(25, 'a');
    const Bytes second(30, 'b');
    const Bytes params = MultiPacketParams({first, second}).value();
    // One count byte, then a two-byte length before each packet: 1 + 27 + 32 = 60 bytes, with the
    // lengths at offsets 1 and 28.
    ASSERT_EQ(params.size(), 1 + 2 + 25 + 2 + 30);
    EXPECT_EQ(ByteAt(params, 0), 2);
    EXPECT_EQ(ToHex(params.substr(1, 2)), "1900");
    EXPECT_EQ(params.substr(3, 25), first);
    EXPECT_EQ(ToHex(params.substr(28, 2)), "1E00");
    EXPECT_EQ(params.substr(30, 30), second);

    const SplitMulti split = SplitMultiPacket(params);
    ASSERT_TRUE(split.ok()) << split.error;
    EXPECT_EQ(split.packets, (std::vector<Bytes>{first, second}));

    // No packets give a lone zero count. The count is one byte, so 255 inner packets fit and 256
    // do not; 0x10000 is one more than the two-byte length can hold.
    EXPECT_EQ(ToHex(MultiPacketParams({}).value()), "00");
    EXPECT_FALSE(MultiPacketParams(std::vector<Bytes>(256, first)).has_value());
    EXPECT_TRUE(MultiPacketParams(std::vector<Bytes>(255, first)).has_value());
    EXPECT_FALSE(MultiPacketParams({Bytes(0x10000, 'x')}).has_value());
}

TEST(ServerPacket, SplitReportsBrokenMultiPackets)
{
    struct Case
    {
        const char* name;
        const char* hex;
        // Packets split off before the fault stay in the result: 02 0100 AA announces two,
        // delivers AA and then has no second length, so one packet is expected along with the
        // error.
        std::size_t packetsBeforeError;
    };
    const Case cases[] = {
        {"no count", "", 0},
        {"count without packets", "02", 0},
        {"length cut short", "01 05", 0},
        {"length past the end", "01 0500 AABB", 0},
        {"second packet missing", "02 0100 AA", 1},
        {"bytes after the last packet", "01 0100 AA BB", 1},
    };
    for (const Case& c : cases) {
        const SplitMulti split = SplitMultiPacket(Hex(c.hex));
        EXPECT_FALSE(split.ok()) << c.name;
        EXPECT_EQ(split.packets.size(), c.packetsBeforeError) << c.name;
    }
}

// --- client command blocks ---

TEST(ClientCommands, LoginBlockFieldsByOffset)
{
    // The length 0400 counts the closing zero of "pas". A block with an empty password has 36
    // bytes, and each letter moves the later fields by one: here the IP is at 18 and the status at
    // 23.
    const Bytes block = Hex("80C3C93D 00000000 0400 706173 00 98000000 C0A80005 01 11000000"
                            "03000000 00000000 10009800");
    ASSERT_EQ(block.size(), 36u + 3u);
    const LoginBlock login = ParseLoginBlock(block);
    ASSERT_TRUE(login.ok()) << login.error;
    EXPECT_EQ(login.time, 0x3DC9C380u);
    EXPECT_EQ(login.port, 0u);
    EXPECT_EQ(login.password, "pas");
    EXPECT_EQ(FormatDottedIp(login.ip), "192.168.0.5");
    EXPECT_EQ(login.loginFlag, 1);
    EXPECT_EQ(login.status, STATUS_OCCUPIED);
    EXPECT_TRUE(login.fixedPartsExpected());
    EXPECT_EQ(BuildLoginBlock(login), block);

    LoginBlock empty;
    const Bytes emptyBlock = BuildLoginBlock(empty);
    EXPECT_EQ(emptyBlock.size(), 36u);
    // An empty password still has its closing zero, so the length is 1 and the zero follows it.
    EXPECT_EQ(ToHex(emptyBlock.substr(8, 3)), "010000");
    EXPECT_TRUE(ParseLoginBlock(emptyBlock).ok());

    Bytes odd = block;
    // The last four-byte constant starts at 35, so this spoils its second byte. An unexpected
    // constant is not a parse error; it shows only in fixedPartsExpected().
    odd[36] = 0x11; // last fixed part
    const LoginBlock oddLogin = ParseLoginBlock(odd);
    EXPECT_TRUE(oddLogin.ok());
    EXPECT_FALSE(oddLogin.fixedPartsExpected());
}

TEST(ClientCommands, LoginErrorsNeverQuoteThePassword)
{
    LoginBlock login;
    login.password = "secret";
    const Bytes block = BuildLoginBlock(login);
    Bytes noTerminator = block;
    // The six letters fill bytes 10-15, so byte 16 is the closing zero and byte 8 the low byte of
    // the length.
    noTerminator[16] = 'X';
    Bytes zeroLength = block;
    zeroLength[8] = 0;
    // The blocks are cut inside the password, cut after it, left without its closing zero, given a
    // zero length, and followed by extra bytes that spell the password again.
    for (const Bytes& bad :
         {block.substr(0, 14), block.substr(0, 30), noTerminator, zeroLength, block + "secret"}) {
        const LoginBlock parsed = ParseLoginBlock(bad);
        EXPECT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error.find("secret"), std::string::npos) << parsed.error;
        // The shorter text also catches an error that quotes the password without its last letter.
        EXPECT_EQ(parsed.error.find("secre"), std::string::npos) << parsed.error;
    }
}

TEST(ClientCommands, MessageListsStatusAndTextCode)
{
    const SendMessageBlock hi = ParseSendMessage(Hex("7B000000 0100 0300 6869 00"));
    ASSERT_TRUE(hi.ok()) << hi.error;
    EXPECT_EQ(hi.targetUin, 123u);
    EXPECT_EQ(hi.type, MSG_TEXT);
    EXPECT_EQ(hi.body, "hi");
    EXPECT_EQ(ToHex(BuildSendMessage(123, MSG_TEXT, "hi")), "7B00000001000300686900");
    // The length decides where the body ends, not the first zero: two bytes here are one zero in
    // the body and the closing zero.
    EXPECT_EQ(ParseSendMessage(Hex("7B000000 0800 0200 00 00")).body, Bytes(1, '\0'));

    EXPECT_TRUE(ParseUinList(Hex("00")).ok());
    EXPECT_TRUE(ParseUinList(Hex("00")).uins.empty());
    const UinList two = ParseUinList(Hex("02 40E20100 7B000000"));
    ASSERT_TRUE(two.ok()) << two.error;
    EXPECT_EQ(two.uins, (std::vector<std::uint32_t>{123456, 123}));
    std::vector<std::uint32_t> eleven(11);
    for (std::uint32_t i = 0; i < 11; ++i) {
        eleven[i] = 1000000 + i;
    }
    const Bytes elevenBlock = BuildUinList(eleven);
    EXPECT_EQ(elevenBlock.size(), 45u);
    EXPECT_EQ(ParseUinList(elevenBlock).uins, eleven);
    // The count is one byte, so a list of 300 is counted as 255.
    EXPECT_EQ(ByteAt(BuildUinList(std::vector<std::uint32_t>(300, 1)), 0), 255);

    EXPECT_EQ(ParseAddToList(Hex("40E20100")).value, 123456u);
    EXPECT_EQ(ParseChangeStatus(Hex("00010000")).value, STATUS_INVISIBLE);

    const Bytes farewell = BuildTextCode("B_USER_DISCONNECTED");
    // 0x14 is 20, the 19 characters and the closing zero; the two-byte suffix is not counted.
    EXPECT_EQ(ToHex(farewell), "1400" + ToHex("B_USER_DISCONNECTED") + "00" + "0500");
    const TextCode code = ParseTextCode(farewell);
    ASSERT_TRUE(code.ok()) << code.error;
    EXPECT_EQ(code.text, "B_USER_DISCONNECTED");
    EXPECT_EQ(code.suffix, TEXT_CODE_SUFFIX);
}

TEST(ClientCommands, EveryTruncationAndEveryExtraByteIsReported)
{
    LoginBlock login;
    login.password = "pw";
    struct Case
    {
        const char* name;
        Bytes valid;
        // Reducing each parser to its error text lets blocks with different result types share one
        // loop; an empty text means the block was accepted.
        std::function<std::string(std::string_view)> parse; // the error text
    };
    const Case cases[] = {
        {"login", BuildLoginBlock(login), [](auto b) { return ParseLoginBlock(b).error; }},
        {"message", BuildSendMessage(123, MSG_TEXT, "hello"),
         [](auto b) { return ParseSendMessage(b).error; }},
        {"uin list", BuildUinList({1, 2, 3}), [](auto b) { return ParseUinList(b).error; }},
        {"add to list", Hex("40E20100"), [](auto b) { return ParseAddToList(b).error; }},
        {"status", Hex("01000000"), [](auto b) { return ParseChangeStatus(b).error; }},
        {"text code", BuildTextCode("B_MESSAGE_ACK"),
         [](auto b) { return ParseTextCode(b).error; }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.parse(c.valid), "") << c.name;
        for (std::size_t len = 0; len < c.valid.size(); ++len) {
            EXPECT_NE(c.parse(std::string_view(c.valid).substr(0, len)), "")
                << c.name << " cut to " << len;
        }
        // The char '\0' appends one zero byte; the string literal "\0" would append nothing.
        EXPECT_NE(c.parse(c.valid + '\0'), "") << c.name << " with an extra byte";
    }
}

TEST(ClientCommands, LengthFieldsThatLieAreReported)
{
    struct Case
    {
        const char* name;
        std::string error;
    };
    // A length of 0 leaves no room for the closing zero; 9 promises more than the three bytes
    // present; 68 stands in place of the zero; and a count of 3 is followed by only two UINs.
    const Case cases[] = {
        {"message length 0", ParseSendMessage(Hex("7B000000 0100 0000 00")).error},
        {"message length past the end", ParseSendMessage(Hex("7B000000 0100 0900 6869 00")).error},
        {"message without terminator", ParseSendMessage(Hex("7B000000 0100 0300 6869 68")).error},
        {"list count too high", ParseUinList(Hex("03 01000000 02000000")).error},
        {"text code length 0", ParseTextCode(Hex("0000 00 0500")).error},
    };
    for (const Case& c : cases) {
        EXPECT_NE(c.error, "") << c.name;
    }
}

TEST(Bytes, DottedAddressesAndHex)
{
    EXPECT_EQ(ParseDottedIp("192.168.0.5"), (Ipv4{192, 168, 0, 5}));
    EXPECT_EQ(ParseDottedIp("0.0.0.0"), (Ipv4{0, 0, 0, 0}));
    // Exactly four decimal numbers up to 255 are accepted, with no sign, blank, missing number or
    // extra dot.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "1..3.4", "a.b.c.d", "1.2.3.4 ",
                            "1234.1.1.1", "-1.2.3.4"}) {
        EXPECT_FALSE(ParseDottedIp(bad).has_value()) << bad;
    }
    EXPECT_EQ(FormatDottedIp({127, 0, 0, 1}), "127.0.0.1");
    // Hex digits must come in pairs; blanks between pairs and lower case are accepted, as the "ab
    // 0F" case shows.
    EXPECT_FALSE(FromHex("ABC").has_value());
    EXPECT_FALSE(FromHex("AG").has_value());
    EXPECT_EQ(ToHex(FromHex("ab 0F").value()), "AB0F");

    const Bytes three = Hex("0102 03");
    ByteReader in(three);
    EXPECT_EQ(in.u16(), 0x0201);
    EXPECT_EQ(in.u32(), 0x03u); // cut short: the byte present is the low byte
    EXPECT_TRUE(in.overrun());
    // Past the end, reads give zero or empty bytes, so a parser has to ask overrun() to tell a
    // missing field from one that holds zero.
    EXPECT_EQ(in.u8(), 0);
    EXPECT_EQ(in.take(5), "");
}
