// SPDX-License-Identifier: GPL-3.0-or-later
// The client's encoder against the server side's independent decoder: every packet the client
// builds must decode, verify and carry the fields it was built from. The two share no code, so
// a fault in either shows here.
#include "Icq5Codec.h"
#include "TestSeams.h"
#include "protocol/packet/UDPPacket.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Drives the client's packet builders with random session records at every packet length up to 400
// and hands the bytes to the icq5 decoder. The same two random draws feed the client, the expected
// sample positions and a reference encoding, so the results can be compared exactly. A separate
// test first compares the scramble tables entry by entry.
icq5::Bytes RandomBytes(std::mt19937& rng, std::size_t n)
{
    icq5::Bytes out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng());
    }
    return out;
}

} // namespace

TEST(ServerCodecCrossCheck, BothSidesHoldTheSameTable)
{
    // The client's table is text with two hex digits per entry, so 256 entries take 512
    // characters. Stopping here on a wrong length keeps substr below within the string; entry 10,
    // for example, is read from characters 20 and 21.
    ASSERT_EQ(SCRAMBLE_TABLE.size(), 512u);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(std::stoi(SCRAMBLE_TABLE.substr(2 * i, 2), nullptr, 16), icq5::SCRAMBLE_TABLE[i])
            << "entry " << i;
    }
}

TEST(ServerCodecCrossCheck, EveryClientPacketDecodesAndVerifies)
{
    TestSeams fakes;
    // The fixed seed makes each run build the same packets, so a failing length can be reproduced.
    std::mt19937 rng(4711);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    for (std::size_t n = icq5::MIN_CLIENT_PACKET; n <= 400; ++n) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(n);
            SessionRecord record;
            // The cast keeps all 32 bits, so negative values occur too; the checks below compare
            // them as unsigned.
            record.Uin = static_cast<std::int32_t>(rng());
            record.SessionId = static_cast<std::int32_t>(rng());
            record.Command = static_cast<std::int16_t>(rng());
            record.SeqNum1 = static_cast<std::int16_t>(rng());
            record.SeqNum2 = static_cast<std::int16_t>(rng());
            const icq5::Bytes params = RandomBytes(rng, n - icq5::CLIENT_HEADER_SIZE);
            record.Parameters = icq5::ToHex(params);
            const double u1 = draw(rng);
            const double u2 = draw(rng);
            fakes.draws = {u1, u2};

            // Rounds 0 and 1 take BuildNextPacket, round 2 the variant with an explicit first
            // number, whose second number must arrive as 0.
            const bool withSeq = round == 2;
            const ByteText wire =
                withSeq ? BuildPacketWithSeq(record, record.SeqNum1) : BuildNextPacket(record);
            const icq5::DecodedClientPacket d = icq5::DecodeClientPacket(wire);
            // Fatal, because the decoded fields mean nothing once decoding has failed.
            ASSERT_TRUE(d.ok()) << d.reason << "\n" << icq5::ToHex(wire);
            EXPECT_EQ(d.uin, static_cast<std::uint32_t>(record.Uin));
            EXPECT_EQ(d.sessionId, static_cast<std::uint32_t>(record.SessionId));
            EXPECT_EQ(d.command, static_cast<std::uint16_t>(record.Command));
            EXPECT_EQ(d.seq1, static_cast<std::uint16_t>(record.SeqNum1));
            EXPECT_EQ(d.seq2, withSeq ? 0 : static_cast<std::uint16_t>(record.SeqNum2));
            EXPECT_EQ(d.parameters, params);
            const icq5::SamplePositions pos = icq5::DrawSamplePositions(n, u1, u2);
            EXPECT_EQ(d.r1, pos.r1);
            EXPECT_EQ(d.r2, pos.r2);

            icq5::ClientHeader header;
            header.uin = d.uin;
            header.sessionId = d.sessionId;
            header.command = d.command;
            header.seq1 = d.seq1;
            header.seq2 = d.seq2;
            // Encoding the decoded header again with the same parameters and draws must give the
            // same bytes, which also covers parts of the packet that no field check above reads.
            // Hex keeps a mismatch readable.
            EXPECT_EQ(icq5::ToHex(icq5::EncodeClientPacket(header, params, u1, u2)),
                      icq5::ToHex(wire));
        }
    }
}
