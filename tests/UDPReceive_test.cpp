// SPDX-License-Identifier: GPL-3.0-or-later
// Datagram intake: header layouts of every version, the acknowledgement rule, multi-packets
// and the sender check.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "protocol/receive/UDPReceive.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Little-endian hex of `bytes` bytes, written independently of the toolkit.
std::string Le(std::uint32_t value, int bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Bytes go out low-order first, but within a byte the high digit comes first: 300 is 0x012C
    // and gives "2C01". Anything above the requested width is dropped, which lets a negative
    // number cast to unsigned come out right: -5 in two bytes is "FBFF".
    for (int i = 0; i < bytes; ++i) {
        out += digits[(value >> 4) & 0xF];
        out += digits[value & 0xF];
        value >>= 8;
    }
    return out;
}

// A version 5 server packet: version, one zero byte, session id, command, two sequence numbers,
// UIN, four checkcode bytes, parameters.
std::string V5(int command, int seq1, std::uint32_t uin = 0, const std::string& params = "")
{
    // The fixed part is 21 bytes (2 + 1 + 4 + 2 + 2 + 2 + 4 + 4), so parameters begin at byte 21.
    // The second sequence number is 2 throughout, which makes it easy to tell from the 0 that an
    // acknowledgement carries. The checkcode bytes are arbitrary; intake accepts the packet with
    // them.
    return "0500"
           "00" +
           Le(0x01020304, 4) + Le(static_cast<std::uint32_t>(command), 2) +
           Le(static_cast<std::uint32_t>(seq1), 2) + Le(2, 2) + Le(uin, 4) + "A1B2C3D4" + params;
}

ByteText Bytes(const std::string& hex)
{
    ByteText out;
    // Testing i + 1 rather than size() - 1 avoids wrapping below zero on empty input, and it drops
    // an odd last digit. A pair that doesn't start with a hex digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// A multi-packet's parameters: the count, then each inner packet behind its 2-byte length.
std::string Multi(int count, const std::vector<std::string>& inner)
{
    // The count is written as given and not checked against the list, so a test can promise more
    // packets than it supplies, as Multi(3, {inner}) does.
    std::string out = Le(static_cast<std::uint32_t>(count), 1);
    for (const std::string& packet : inner) {
        // The length counts bytes while packet holds two hex digits per byte, hence the division
        // by 2.
        out += Le(static_cast<std::uint32_t>(packet.size() / 2), 2) + packet;
    }
    return out;
}

std::vector<std::string> LinesContaining(const std::string& needle)
{
    std::vector<std::string> out;
    for (const std::string& line : SessionLogLines()) {
        if (line.find(needle) != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

std::size_t IndexOf(const std::string& line)
{
    const auto lines = SessionLogLines();
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// A datagram in hex and the header it should give. The name ends up in the generated test's name
// and must be unique.
struct HeaderCase
{
    const char* name;
    std::string hex;
    ServerPacket expected;
};

// Takes the 16-bit fields as signed, matching how the header is read: a sequence number of FFFF is
// expected as -1. Fields that a version lacks are passed as 0.
ServerPacket Packet(std::int16_t version, std::int32_t session, std::int16_t command,
                    std::int16_t seq1, std::int16_t seq2, std::int32_t uin, std::string params)
{
    ServerPacket p;
    p.Version = version;
    p.SessionId = session;
    p.Command = command;
    p.SeqNum1 = seq1;
    p.SeqNum2 = seq2;
    p.Uin = uin;
    p.Parameters = std::move(params);
    return p;
}

class ParseServerHeaderTest : public ::testing::TestWithParam<HeaderCase>
{
};

// Parses the hex directly, with no socket or dispatch. Skipped bytes have no field to land in, so
// a wrong offset shows up as a wrong neighbouring value.
TEST_P(ParseServerHeaderTest, ReadsTheFieldsOfTheVersionsLayout)
{
    const HeaderCase& c = GetParam();
    const ServerPacket p = ParseServerHeader(c.hex);
    EXPECT_EQ(p.Version, c.expected.Version);
    EXPECT_EQ(p.SessionId, c.expected.SessionId);
    EXPECT_EQ(p.Command, c.expected.Command);
    EXPECT_EQ(p.SeqNum1, c.expected.SeqNum1);
    EXPECT_EQ(p.SeqNum2, c.expected.SeqNum2);
    EXPECT_EQ(p.Uin, c.expected.Uin);
    EXPECT_EQ(p.Parameters, c.expected.Parameters);
}

// Parameters start at byte 6 in version 2, 16 in version 3, 20 in version 4 and 21 in version 5.
// Version 2 has just command and sequence number, so its other fields are 0. A field cut short
// keeps its low-order bytes: 7856 gives session 0x5678, and those after it are 0. For versions 7,
// 1 and -1 nothing beyond the version is read and the parameters stay empty, since their layout is
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ParseServerHeaderTest,
    ::testing::Values(
        HeaderCase{"v2_six_bytes", "02006E000700", Packet(2, 0, 110, 7, 0, 0, "")},
        HeaderCase{"v2_parameters_from_byte_6", "02005A000800AABB",
                   Packet(2, 0, 90, 8, 0, 0, "AABB")},
        // bytes 12-15 are skipped
        HeaderCase{"v3",
                   "0300"
                   "5A00"
                   "0100"
                   "0200"
                   "40E20100"
                   "DEADBEEF"
                   "C0A80005",
                   Packet(3, 0, 90, 1, 2, 123456, "C0A80005")},
        // bytes 2-5 and 16-19 are skipped
        HeaderCase{"v4",
                   "0400"
                   "11223344"
                   "0A00"
                   "0C00"
                   "0300"
                   "40E20100"
                   "55667788"
                   "99",
                   Packet(4, 0, 10, 12, 3, 123456, "99")},
        HeaderCase{"v5",
                   "0500"
                   "EE"
                   "78563412"
                   "6E00"
                   "FFFF"
                   "0200"
                   "40E20100"
                   "A1B2C3D4"
                   "0102",
                   Packet(5, 0x12345678, 110, -1, 2, 123456, "0102")},
        HeaderCase{"v5_negative_32_bit_fields",
                   "0500"
                   "00"
                   "FFFFFFFF"
                   "0080"
                   "3412"
                   "FEFF"
                   "FFFFFFFF"
                   "00000000",
                   Packet(5, -1, -32768, 0x1234, -2, -1, "")},
        HeaderCase{"v5_exactly_the_header_has_no_parameters",
                   "0500"
                   "00"
                   "01000000"
                   "5A00"
                   "0100"
                   "0200"
                   "40E20100"
                   "A1B2C3D4",
                   Packet(5, 1, 90, 1, 2, 123456, "")},
        // the datagram ends inside Command: its one byte present is the low-order byte
        HeaderCase{"v5_cut_inside_command",
                   "0500"
                   "00"
                   "78563412"
                   "6E",
                   Packet(5, 0x12345678, 110, 0, 0, 0, "")},
        HeaderCase{"v5_cut_inside_session_id",
                   "0500"
                   "00"
                   "7856",
                   Packet(5, 0x5678, 0, 0, 0, 0, "")},
        HeaderCase{"v3_uin_cut_short",
                   "0300"
                   "0A00"
                   "0100"
                   "0200"
                   "40E2",
                   Packet(3, 0, 10, 1, 2, 0xE240, "")},
        HeaderCase{"one_byte_version", "05", Packet(5, 0, 0, 0, 0, 0, "")},
        HeaderCase{"empty_datagram", "", Packet(0, 0, 0, 0, 0, 0, "")},
        HeaderCase{"unknown_version_reads_only_the_version",
                   "0700"
                   "00"
                   "78563412"
                   "6E00"
                   "0900"
                   "0200"
                   "40E20100"
                   "A1B2C3D4"
                   "0102",
                   Packet(7, 0, 0, 0, 0, 0, "")},
        HeaderCase{"version_1_is_unknown", "01005A000700AABB", Packet(1, 0, 0, 0, 0, 0, "")},
        HeaderCase{"negative_version", "FFFF5A000700", Packet(-1, 0, 0, 0, 0, 0, "")}),
    [](const auto& info) { return std::string(info.param.name); });

// Every test talks to a real peer over loopback, so the acknowledgements really leave.
class IntakeTest : public ::testing::Test
{
protected:
    // Connects first, because the peer can be told where to send only once the client socket has a
    // local port. The null check comes before that port is read, and a fatal failure here skips
    // the test body.
    void SetUp() override
    {
        ConnectToPeer(peer_, client_);
        ASSERT_NE(AttachedUdpSocket(), nullptr);
        ASSERT_EQ(ServerEndpointPort(), peer_.port());
        peer_.setClient(QHostAddress::LocalHost, AttachedUdpSocket()->localPort());
    }
    // Runs before the fixture's members are destroyed, so client_ is still alive while it is
    // disconnected.
    void TearDown() override { DisconnectOwnSocket(client_); }

    // Waits for real loopback delivery until the line shows; the readyRead handler may have
    // read the datagrams already, so HandleDatagram is only a nudge.
    static bool Handled(const std::string& needle)
    {
        // Runs the event loop until the line appears or five seconds pass. A timeout just returns
        // false, so callers wrap the call in ASSERT_TRUE.
        return QTest::qWaitFor(
            [&] {
                HandleDatagram();
                return !LinesContaining(needle).empty();
            },
            5000);
    }

    // Polls once and doesn't wait, so it counts what has already arrived. Call
    // peer_.waitForPackets first, or an acknowledgement still under way is missed.
    std::vector<ReceivedPacket> Acks()
    {
        peer_.poll();
        return peer_.withCommand(icq5::CMD_ACK);
    }

    // Members are destroyed in reverse order: client_, then peer_, then the seams, which therefore
    // outlast both sockets.
    TestSeams seams_;
    LoopbackPeer peer_;
    QUdpSocket client_;
};

TEST_F(IntakeTest, AcknowledgesOncePerPacketBeforeItsEffects)
{
    Live().Session.Uin = 123456; // the session the login reply's header names
    struct Case
    {
        std::string hex;
        std::uint16_t seq;
        std::string ack;
        std::string firstEffect;
    };
    const std::vector<Case> cases = {
        {V5(90, 7, 123456, "C0A80005"), 7, "UDPSend - CMD_ACK for server reply 7",
         "UDPRecv - Login Successful, UIN 123456 IP192.168.0.5"},
        {V5(120, 300, 0, Le(42, 4)), 300, "UDPSend - CMD_ACK for server reply 300",
         "UDPRecv - USER_OFFLINE 42"},
        {V5(999, -5), 0xFFFB, "UDPSend - CMD_ACK for server reply-5",
         "UDPRecv - ERROR - Unrecognized Server Reply. Command Unknown 999 E703"},
        // an unknown version still gets its ack, with sequence number 0
        {"0900" + std::string(40, '7'), 0, "UDPSend - CMD_ACK for server reply 0",
         "UDPRecv - ERROR - Invalid Server Packet version 9 received. Attempting to handle ..."},
        {"0300"
         "2C01"
         "0B00"
         "0000"
         "00000000"
         "00000000",
         11, "UDPSend - CMD_ACK for server reply 11",
         "UDPRecv - ERROR - Invalid Server Packet version 3 received. Attempting to handle ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        ClearDebugLog();
        peer_.clear();
        ProcessServerDatagram(Bytes(c.hex));
        const auto lines = SessionLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.ack);
        EXPECT_EQ(LinesContaining("CMD_ACK for server reply").size(), 1u);
        EXPECT_LT(IndexOf(c.ack), IndexOf(c.firstEffect));
        EXPECT_NE(IndexOf(c.firstEffect), lines.size());

        // on the wire: the acknowledgement leaves first, verified, with the packet's number
        ASSERT_TRUE(peer_.waitForPackets(1));
        const ReceivedPacket& first = peer_.packets().front();
        EXPECT_TRUE(first.verified()) << first.decoded.reason;
        EXPECT_EQ(first.decoded.command, icq5::CMD_ACK);
        EXPECT_EQ(first.decoded.seq1, c.seq);
        EXPECT_EQ(first.decoded.seq2, 0);
        EXPECT_EQ(Acks().size(), 1u);
    }
}

TEST_F(IntakeTest, ANoticeForAnotherUinIsAcknowledgedAndIgnoredWhereTheHeaderNamesOne)
{
    Live().Session.Uin = 123456;
    const std::string offline = Le(120, 2) + Le(41, 2) + Le(0, 2); // command, seq1, seq2
    const std::string notice = Le(42, 4);
    const std::string effect = "UDPRecv - USER_OFFLINE 42";
    const std::string ignored =
        "UDPRecv - SRV_USER_OFFLINE for UIN 999, not for this session's UIN 123456, was ignored";
    struct Case
    {
        const char* name;
        std::string hex;
        std::string line; // the notice's effect, or the line that it was ignored
    };
    const std::vector<Case> cases = {
        {"v5 for another UIN", V5(120, 41, 999, notice), ignored},
        {"v5 for this session", V5(120, 41, 123456, notice), effect},
        {"v5 naming nobody", V5(120, 41, 0, notice), effect},
        {"v4 for another UIN", "0400" + Le(0, 4) + offline + Le(999, 4) + Le(0, 4) + notice,
         ignored},
        {"v3 for another UIN", "0300" + offline + Le(999, 4) + Le(0, 4) + notice, ignored},
        {"v2, no UIN field", "0200" + Le(120, 2) + Le(41, 2) + notice, effect},
        {"inside a multi-packet", V5(530, 40, 0, Multi(1, {V5(120, 41, 999, notice)})), ignored},
        {"an SRV_X1 for another UIN", V5(540, 41, 999), "UDPRecv - Acknowleged UDP_SRV_X1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearDebugLog();
        ProcessServerDatagram(Bytes(c.hex));
        EXPECT_EQ(LinesContaining("CMD_ACK for server reply 4").size(), 1u);
        EXPECT_EQ(SessionLogLines().back(), c.line);
        EXPECT_EQ(LinesContaining(c.line == ignored ? effect : ignored).size(), 0u);
    }
}

TEST_F(IntakeTest, GoAwayIsAcknowledgedBeforeTheSocketCloses)
{
    Live().ConnectionState = Connected;
    ProcessServerDatagram(Bytes(V5(240, 31)));
    EXPECT_LT(IndexOf("UDPSend - CMD_ACK for server reply 31"),
              IndexOf("UDPSock - Connection Closed"));
    EXPECT_EQ(Live().ConnectionState, Disconnected);
}

TEST_F(IntakeTest, ServerAcknowledgementIsNeverAcknowledged)
{
    ProcessServerDatagram(Bytes(V5(10, 12)));
    EXPECT_TRUE(LinesContaining("CMD_ACK").empty());
    EXPECT_EQ(SessionLogLines(),
              std::vector<std::string>{"UDPRecv - Server acknowledged packet 12"});
}

TEST_F(IntakeTest, MultiPacketIsAcknowledgedOnceAndItsPacketsNot)
{
    const std::string inner1 = V5(120, 21, 0, Le(111, 4));
    const std::string inner2 = V5(120, 22, 0, Le(222, 4));
    ProcessServerDatagram(Bytes(V5(530, 20, 0, Multi(2, {inner1, inner2}))));
    EXPECT_EQ(LinesContaining("CMD_ACK").size(), 1u);
    EXPECT_EQ(SessionLogLines().front(), "UDPSend - CMD_ACK for server reply 20");
}

TEST_F(IntakeTest, MultiPacketWithNoPacketsOnlyLogsItsCount)
{
    ProcessServerDatagram(Bytes(V5(530, 4, 0, "00")));
    EXPECT_EQ(SessionLogLines(), (std::vector<std::string>{"UDPSend - CMD_ACK for server reply 4",
                                                           "UDPRecv - Multi Packet (0 Packet)"}));
}

TEST_F(IntakeTest, MultiPacketDispatchesItsPacketsInOrderFromTheirOffsets)
{
    // 25 bytes at parameter offset 3, then 30 bytes at offset 30
    const std::string first = V5(120, 21, 0, Le(111, 4));
    // The three FF bytes are padding that a status update doesn't read. They make the second
    // packet longer than the first, so a reader that assumed equal lengths, or mixed up the two
    // length fields, would fail.
    const std::string second = V5(420, 22, 0, Le(222, 4) + Le(1, 2) + "FFFFFF");
    // Sizes are in hex digits, twice the byte counts of 25 and 30. The second offset follows from
    // them: 3 + 25 gives 28, plus 2 for the next length field is 30.
    ASSERT_EQ(first.size(), 50u);
    ASSERT_EQ(second.size(), 60u);
    ProcessServerDatagram(Bytes(V5(530, 20, 0, Multi(2, {first, second}))));

    const auto recv = LinesContaining("UDPRecv");
    EXPECT_EQ(recv, (std::vector<std::string>{"UDPRecv - Multi Packet (2 Packet)",
                                              "UDPRecv - USER_OFFLINE 111",
                                              "UDPRecv - USER_STATUS 222 change status to AWAY"}));
}

TEST_F(IntakeTest, MultiPacketLengthPastTheEndTakesTheBytesPresent)
{
    const std::string inner = V5(120, 21, 0, Le(111, 4));
    // The length claims 100 bytes while 25 follow. The packet is cut to what is there and still
    // handled, since those 25 bytes are a complete notice.
    const std::string params = "01" + Le(100, 2) + inner;
    ProcessServerDatagram(Bytes(V5(530, 20, 0, params)));
    EXPECT_EQ(LinesContaining("UDPRecv"),
              (std::vector<std::string>{"UDPRecv - Multi Packet (1 Packet)",
                                        "UDPRecv - USER_OFFLINE 111"}));
}

TEST_F(IntakeTest, MultiPacketLengthsAboveSignedRangeAreReadUnsigned)
{
    // FFFF read as -1 would rewind into the datagram; unsigned it swallows the rest.
    const std::string inner = V5(120, 21, 0, Le(111, 4));
    // FFFF claims 65535 bytes, so the first packet takes all that remains. The count promises a
    // second one, which is then empty: it parses as version 0 and command 0 and logs one error for
    // each.
    const std::string params = "02"
                               "FFFF" +
                               inner;
    ProcessServerDatagram(Bytes(V5(530, 20, 0, params)));
    EXPECT_EQ(LinesContaining("UDPRecv"),
              (std::vector<std::string>{
                  "UDPRecv - Multi Packet (2 Packet)", "UDPRecv - USER_OFFLINE 111",
                  "UDPRecv - ERROR - Invalid Server Packet version 0 received. Attempting to "
                  "handle ...",
                  "UDPRecv - ERROR - Unrecognized Server Reply. Command Unknown 0 0000"}));
}

TEST_F(IntakeTest, MultiPacketCountBeyondThePacketsPresentDispatchesEmptyPackets)
{
    const std::string inner = V5(120, 21, 0, Le(111, 4));
    // One packet is present and three are promised. The two missing ones are dispatched as empty
    // packets, each adding a version error and a command error, hence two of both.
    ProcessServerDatagram(Bytes(V5(530, 20, 0, Multi(3, {inner}))));
    EXPECT_EQ(LinesContaining("USER_OFFLINE").size(), 1u);
    EXPECT_EQ(LinesContaining("Invalid Server Packet version 0").size(), 2u);
    EXPECT_EQ(LinesContaining("Command Unknown 0 0000").size(), 2u);
}

TEST_F(IntakeTest, MultiPacketCountWithoutAnyBytesStaysBounded)
{
    ProcessServerDatagram(Bytes(V5(530, 20, 0, "FF")));
    EXPECT_EQ(LinesContaining("UDPRecv - Multi Packet (255 Packet)").size(), 1u);
    EXPECT_EQ(LinesContaining("Invalid Server Packet version 0").size(), 255u);
    EXPECT_EQ(SessionLogLines().size(), 2u + 2u * 255u);
}

TEST_F(IntakeTest, MultiPacketInsideMultiPacketIsNotUnpackedAgain)
{
    // The nested packet is well formed, so nothing but the rule itself stops it. An inner command
    // 530 is reported as unrecognised instead of being opened, which keeps the handling one level
    // deep, and the notice inside it is never seen.
    const std::string nested = V5(530, 21, 0, Multi(1, {V5(120, 22, 0, Le(111, 4))}));
    ProcessServerDatagram(Bytes(V5(530, 20, 0, Multi(1, {nested}))));
    EXPECT_EQ(LinesContaining("Multi Packet").size(), 1u);
    EXPECT_TRUE(LinesContaining("USER_OFFLINE").empty());
    EXPECT_EQ(LinesContaining("UDPRecv - ERROR - Unrecognized Server Reply. Command "
                              "SRV_MULTI_PACKET")
                  .size(),
              1u);
}

TEST_F(IntakeTest, MultiPacketWithoutParametersCountsZero)
{
    // Here even the count byte is missing. It reads as zero, with the same outcome as an explicit
    // 00.
    ProcessServerDatagram(Bytes(V5(530, 20)));
    EXPECT_EQ(LinesContaining("UDPRecv"),
              std::vector<std::string>{"UDPRecv - Multi Packet (0 Packet)"});
}

// --- real datagrams: the sender check and the acknowledgements on the wire ---

using WireTest = IntakeTest;

TEST_F(WireTest, DatagramFromAnotherPortIsIgnoredEntirely)
{
    // The foreign datagram is sent first, so by the time the line for 777 shows, it has had its
    // chance to be read. Its absence from the log then means it was refused, not that it was late.
    ASSERT_TRUE(peer_.sendFromOtherPort(peer_.userOffline(666)));
    const icq5::Bytes fromServer = peer_.userOffline(777);
    ASSERT_TRUE(peer_.sendToClient(fromServer));
    ASSERT_TRUE(Handled("USER_OFFLINE 777"));
    ASSERT_TRUE(peer_.waitForPackets(1));

    EXPECT_TRUE(LinesContaining("666").empty());
    const auto acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(acks[0].verified()) << acks[0].decoded.reason;
    // The peer numbers its own packets, so the expected number is read back from the bytes it
    // sent. A match proves that the single acknowledgement answers 777 and not the foreign
    // datagram.
    EXPECT_EQ(acks[0].decoded.seq1, ParseServerHeader(ByteTextToHex(fromServer)).SeqNum1);
}

TEST_F(WireTest, MultiPacketIsAcknowledgedOnceWithItsOwnSequence)
{
    const icq5::Bytes multi = peer_.multi({peer_.userOffline(111), peer_.userOffline(222)});
    const std::int16_t multiSeq = ParseServerHeader(ByteTextToHex(multi)).SeqNum1;
    ASSERT_TRUE(peer_.sendToClient(multi));
    // Waits for the last inner packet, so both have been handled before the acknowledgements are
    // counted.
    ASSERT_TRUE(Handled("USER_OFFLINE 222"));
    ASSERT_TRUE(peer_.waitForPackets(1));

    const auto acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    // The parser holds the number as signed and the wire decoder as unsigned. Without the cast a
    // number above 32767 would compare unequal, such as -1 against 65535.
    EXPECT_EQ(acks[0].decoded.seq1, static_cast<std::uint16_t>(multiSeq));
    EXPECT_EQ(acks[0].decoded.seq2, 0);
}

TEST_F(WireTest, ServerAcknowledgementGetsNoAcknowledgement)
{
    ASSERT_TRUE(peer_.sendToClient(peer_.ack(12)));
    // There is nothing to wait for when no reply is expected, so a normal notice follows as a
    // marker. Once its acknowledgement has arrived, the count of one shows that packet 12 got
    // none.
    ASSERT_TRUE(peer_.sendToClient(peer_.userOffline(5)));
    ASSERT_TRUE(Handled("USER_OFFLINE 5"));
    ASSERT_TRUE(peer_.waitForPackets(1));
    EXPECT_EQ(LinesContaining("Server acknowledged packet 12").size(), 1u);
    EXPECT_EQ(Acks().size(), 1u);
}

TEST_F(WireTest, SenderMustMatchAddressAndPort)
{
    const ByteText datagram = Bytes(V5(120, 5, 0, Le(42, 4)));
    const std::uint16_t port = ServerEndpointPort();

    ProcessDatagram(datagram, QHostAddress("127.0.0.2"), port);
    ProcessDatagram(datagram, QHostAddress::LocalHost, static_cast<std::uint16_t>(port + 1));
    ProcessDatagram(datagram, QHostAddress::LocalHost, 0);
    ProcessDatagram(datagram, QHostAddress(), port);
    EXPECT_TRUE(SessionLogLines().empty());

    ProcessDatagram(datagram, QHostAddress("::ffff:127.0.0.1"), port);
    EXPECT_EQ(LinesContaining("USER_OFFLINE 42").size(), 1u);
}

} // namespace
