// SPDX-License-Identifier: GPL-3.0-or-later
// Send primitives and session commands, checked on the wire: every datagram goes through a
// real socket to a loopback endpoint and is decoded by the server library's own decoder.
#include "ClientTestHelpers.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"

#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"

#include <QDate>
#include <QTime>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Drives the client's send functions and reads back what the peer received, comparing header
// numbers, parameter bytes, log lines and the shared state behind Live(). Fakes supply the random
// draws and the clock, so that expected values can be worked out by hand. A send can move
// Session.SeqNum1 and SeqNum2 on and enter the datagram in Reliability; the tests pin which
// commands skip which of these steps. Datagrams are read with One(peer) or drained with Take(peer)
// before the next check, so that each check sees its own datagram.
std::string Hex(const std::string& bytes)
{
    return icq5::ToHex(bytes);
}

// The constructor sets what the tests start from: empty resend state, a peer to send to, and a
// known UIN, password and local address. It leaves the sequence counters alone, so a test that
// depends on them sets SeqNum1 and SeqNum2 itself or starts with SendLogin, which picks new ones.
class SendTest : public ::testing::Test
{
protected:
    SendTest()
    {
        Live().Reliability = ReliabilityState{};
        ConnectToPeer(peer);
        Live().Session.Uin = 12345678;
        Live().Session.Password = "pw-Zq9x";
        Live().LocalIp = "192.168.0.1";
    }

    // Members are built in this order and destroyed in reverse, so the fakes exist before the peer
    // and outlast it. Both are ready when the constructor body calls ConnectToPeer.
    TestSeams fakes;
    LoopbackPeer peer;
};

TEST_F(SendTest, SequenceNumbersWalkThroughLoginLogin1KeepAliveAndNextCommand)
{
    // The first draw makes the session ID, the second the starting sequence: 500/32767 scaled by
    // 32767 is 500, and the login itself adds one, giving 501.
    fakes.draws = {0.25, 500.0 / 32767.0};
    SendLogin();
    const auto login = One(peer);
    EXPECT_EQ(login.command, icq5::CMD_LOGIN);
    EXPECT_EQ(login.seq1, 501);
    EXPECT_EQ(login.seq2, 2);
    EXPECT_EQ(login.sessionId, 268435456U); // 0.25 x 1073741823 = ...455.75
    EXPECT_EQ(Live().ConnectionState, LoggingIn);

    SendLogin1();
    const auto login1 = One(peer);
    EXPECT_EQ(login1.command, icq5::CMD_LOGIN_1);
    EXPECT_EQ(login1.seq1, 502);
    EXPECT_EQ(login1.seq2, 3);

    // A keep-alive takes the next first number but carries 0 as its second and leaves SeqNum2 at
    // 3. The status change after it therefore gets 504 and 4, with no gap in either count.
    SendKeepAlive();
    const auto keepAlive = One(peer);
    EXPECT_EQ(keepAlive.command, icq5::CMD_KEEP_ALIVE);
    EXPECT_EQ(keepAlive.seq1, 503);
    EXPECT_EQ(keepAlive.seq2, 0);
    EXPECT_EQ(Live().Session.SeqNum2, 3);

    SendStatusChange(0);
    const auto status = One(peer);
    EXPECT_EQ(status.seq1, 504);
    EXPECT_EQ(status.seq2, 4);

    // All four commands, the keep-alive included, wait in the resend table under their first
    // sequence number, each counted as sent once.
    for (int seq = 501; seq <= 504; ++seq) {
        EXPECT_EQ(Live().Reliability.ResendTable[seq].Attempts, 1) << seq;
    }
    EXPECT_EQ(login.sessionId, status.sessionId);
    EXPECT_EQ(login.uin, 12345678U);
}

// The block is checked twice: field by field through the decoder, then as raw bytes, so that a
// mistake shared by the encoder and the decoder would still show.
TEST_F(SendTest, LoginBlockCarriesEveryFieldInItsPlace)
{
    // 11021 days of 86400 seconds give 952214400, and 09:04:07 adds 32647. The two half-second
    // cases show the rounding: 47.5 goes up to 48 and 48.5 goes down to 48, while one millisecond
    // more gives 49.
    struct Case
    {
        QTime time;
        std::uint32_t expected; // seconds since 1 January 1971, local
    };
    // 2001-03-05 is day 11021 after 1971-01-01; halves go to even.
    const Case cases[] = {
        {QTime(0, 0, 0), 952214400U},      {QTime(9, 4, 7), 952247047U},
        {QTime(9, 4, 7, 500), 952247048U}, {QTime(9, 4, 8, 500), 952247048U},
        {QTime(9, 4, 8, 501), 952247049U},
    };
    Live().LocalIp = "10.20.30.40";
    Live().OwnStatus = 256;
    Live().LoginFlag = 1;
    for (const Case& c : cases) {
        fakes.date = QDate(2001, 3, 5);
        fakes.time = c.time;
        SendLogin();
        const auto packet = One(peer);
        ASSERT_TRUE(packet.ok()) << packet.reason;
        // The block takes 36 bytes without a password, and "pw-Zq9x" adds 7.
        EXPECT_EQ(packet.parameters.size(), 36U + 7U);
        const icq5::LoginBlock block = icq5::ParseLoginBlock(packet.parameters);
        ASSERT_TRUE(block.ok()) << block.error;
        // The time is compared in local terms: the fake date and time go into the count of seconds
        // with no time zone shift.
        EXPECT_EQ(block.time, c.expected) << c.time.toString("hh:mm:ss.zzz").toStdString();
        EXPECT_EQ(block.port, 0U);
        EXPECT_EQ(block.password, "pw-Zq9x");
        EXPECT_EQ(block.ip, (icq5::Ipv4{10, 20, 30, 40}));
        EXPECT_EQ(block.loginFlag, 1);
        EXPECT_EQ(block.status, 256U);
        EXPECT_TRUE(block.fixedPartsExpected());
        // Raw layout: the password item and the fixed parts, byte for byte.
        EXPECT_EQ(Hex(packet.parameters.substr(8)), "0800"
                                                    "70772D5A713978"
                                                    "00"
                                                    "98000000"
                                                    "0A141E28"
                                                    "01"
                                                    "00010000"
                                                    "03000000"
                                                    "00000000"
                                                    "10009800");
    }
}

// With no password the item still has its length and terminator: the length is 1, for the zero
// byte alone, so the bytes are 01 00 00. The 36 bytes are 8 for time and port, 3 for this item and
// 25 for what follows.
TEST_F(SendTest, EmptyPasswordGivesThe36ByteBlock)
{
    Live().Session.Password.clear();
    SendLogin();
    const auto packet = One(peer);
    ASSERT_EQ(packet.parameters.size(), 36U);
    EXPECT_EQ(Hex(packet.parameters.substr(8, 3)), "010000");
    EXPECT_EQ(icq5::ParseLoginBlock(packet.parameters).password, "");
}

TEST_F(SendTest, LoginSessionIdAndStartingSequenceUseTheirFullRanges)
{
    // Draws just under 1 reach the top of both ranges because the products are rounded, not cut
    // off: 0.9999999999 x 1073741823 is about 1073741822.89 and becomes 1073741823.
    fakes.draws = {0.9999999999, 0.9999999999};
    SendLogin();
    const auto high = One(peer);
    EXPECT_EQ(high.sessionId, 1073741823U);
    EXPECT_EQ(high.seq1, 32768); // 32767 + 1 wraps into the unsigned upper half
    EXPECT_EQ(Live().Reliability.ResendTable[32768].Attempts, 1);

    // Draws of 0 give the bottom of both ranges: session ID 0, and sequence 1 because the login
    // adds one to the starting 0.
    fakes.draws = {0.0, 0.0};
    SendLogin();
    const auto low = One(peer);
    EXPECT_EQ(low.sessionId, 0U);
    EXPECT_EQ(low.seq1, 1);
}

TEST_F(SendTest, TheSessionsNumbersCannotBeForetoldFromTheGeneratedContacts)
{
    // The real generator and the real secure source, under a clock that stands still: the
    // generated contacts come out the same from the same seed, the session's numbers do not.
    InstallDefaultSeams();
    // The clock is fixed only after the default seams are installed, since installing them
    // afterwards would put the real clock back. With the same time in each run,
    // SeedRandomFromClock gives the same seed.
    Live().seams.today = [] { return QDate(2001, 3, 5); };
    Live().seams.timeOfDay = [] { return QTime(9, 4, 7, 250); };
    std::vector<ContactListArray> lists;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> sessions;
    for (int run = 0; run < 4; ++run) {
        SeedRandomFromClock();
        ContactListArray list{};
        for (std::int32_t& uin : list) {
            uin = static_cast<std::int32_t>(NextRandom() * 100663296.0);
        }
        lists.push_back(list);
        // The login follows the contact draws in each run. Were its numbers taken from the seeded
        // generator, they would repeat from run to run just as the lists do.
        SendLogin();
        const auto login = One(peer);
        sessions.emplace_back(login.sessionId, login.seq1);
    }
    for (int run = 1; run < 4; ++run) {
        EXPECT_EQ(lists[run], lists[0]);
    }
    // std::unique only finds equal neighbours, hence the sort. It returns the end only when no two
    // of the four pairs are equal; with some 2^45 possible pairs, a chance match can be ruled out
    // in practice.
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(std::unique(sessions.begin(), sessions.end()), sessions.end());
}

TEST_F(SendTest, LoginOpensTheSocketThenSendsThenLogs)
{
    ClearDebugLog();
    SendLogin();
    const std::vector<std::string> lines = SessionLogLines();
    ASSERT_EQ(lines.size(), 2U);
    // Only the start of the line is compared, because the peer's port follows the address. rfind
    // with position 0 returns 0 exactly when the line begins with the text.
    EXPECT_EQ(lines[0].rfind("UDPSock - Connecting to 127.0.0.1:", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1], "UDPSend - Send Login Packet for UIN 12345678");
}

TEST_F(SendTest, ThePasswordReachesNoLogLine)
{
    Live().Session.Password = "Hunter2-secret";
    SendLogin();
    SendLogin1();
    ReloginWithNewUin(777);
    Disconnect();
    // Looking for a part of the password also catches a line that holds it cut short or inside
    // other text. The check after the loop keeps the test from passing merely because nothing was
    // logged.
    for (const std::string& line : SessionLogLines()) {
        EXPECT_EQ(line.find("Hunter2"), std::string::npos) << line;
    }
    EXPECT_FALSE(SessionLogLines().empty());
}

// The scale here is 2147483647, twice the session ID's range and one more. The top case comes to
// about 2147483646.9998, which rounds to 7FFFFFFF and is sent low byte first as FFFFFF7F.
TEST_F(SendTest, RandomParameterIsTheDrawScaledAndRoundedHalfToEven)
{
    struct Case
    {
        double draw;
        std::string params;
    };
    const Case cases[] = {
        {0.0, "00000000"},
        {0.5, "00000040"}, // 1073741823.5 rounds to the even 1073741824
        {0.9999999999999, "FFFFFF7F"},
    };
    for (const Case& c : cases) {
        fakes.draws = {c.draw};
        SendCommand(CMD_LOGIN_1, false, 0);
        EXPECT_EQ(Hex(One(peer).parameters), c.params) << c.draw;
    }
}

// The counters move on before the packet is built, so the packet carries the new values: 100 and 5
// become 101 and 6, both on the wire and in the session. The table entry is filed under the new
// first number, 101.
TEST_F(SendTest, NextSequenceRuleAdvancesBothCountersAndQueues)
{
    Live().Session.SeqNum1 = 100;
    Live().Session.SeqNum2 = 5;
    SendCommand(CMD_ACK_MESSAGES, false, 0);
    const auto packet = One(peer);
    EXPECT_EQ(packet.seq1, 101);
    EXPECT_EQ(packet.seq2, 6);
    EXPECT_EQ(Live().Session.SeqNum1, 101);
    EXPECT_EQ(Live().Session.SeqNum2, 6);
    EXPECT_EQ(Live().Reliability.ResendTable[101].Attempts, 1);
}

TEST_F(SendTest, AckUsesTheServerSequenceAndIsNeverQueued)
{
    Live().Session.SeqNum1 = 40;
    Live().Session.SeqNum2 = 9;
    // The value -1 checks the signed edge: it travels as 65535, and the table lookup needs the
    // same unsigned cast to stay inside the array.
    const std::int16_t sequences[] = {7, 300, -1};
    for (const std::int16_t seq : sequences) {
        ClearDebugLog();
        SendAck(seq);
        const auto packet = One(peer);
        EXPECT_EQ(packet.command, icq5::CMD_ACK);
        EXPECT_EQ(packet.seq1, static_cast<std::uint16_t>(seq));
        EXPECT_EQ(packet.seq2, 0);
        EXPECT_EQ(Live().Reliability.ResendTable[static_cast<std::uint16_t>(seq)].Attempts, 0);
        ASSERT_EQ(SessionLogLines().size(), 1U);
        // The log gives a number that is not negative a leading space where the minus sign would
        // stand: "reply 7", but "reply-1".
        EXPECT_EQ(SessionLogLines()[0], "UDPSend - CMD_ACK for server reply" +
                                            std::string(seq < 0 ? "" : " ") + std::to_string(seq));
    }
    EXPECT_EQ(Live().Session.SeqNum1, 40);
    EXPECT_EQ(Live().Session.SeqNum2, 9);
    // An acknowledgement must leave no trace in the wheel either, or it would count as something
    // waiting to be sent again.
    for (const WheelSlot& slot : Live().Reliability.TimingWheel) {
        EXPECT_EQ(slot.EntryCount, 0);
    }
}

// The text has 19 characters, so its length field is 20 with the terminator (1400, low byte
// first). Length, text, terminator and the closing two bytes make 2 + 19 + 1 + 2 = 24.
TEST_F(SendTest, TextCodeAdvancesSeq1OnlyAndIsNotQueued)
{
    Live().Session.SeqNum1 = 70;
    Live().Session.SeqNum2 = 3;
    SendTextCode("B_USER_DISCONNECTED");
    const auto packet = One(peer);
    EXPECT_EQ(packet.command, icq5::CMD_SEND_TEXT_CODE);
    EXPECT_EQ(packet.seq1, 71);
    EXPECT_EQ(packet.seq2, 0);
    EXPECT_EQ(Live().Session.SeqNum1, 71);
    EXPECT_EQ(Live().Session.SeqNum2, 3);
    EXPECT_EQ(Hex(packet.parameters), "1400" + Hex("B_USER_DISCONNECTED") + "00" + "0500");
    EXPECT_EQ(packet.parameters.size(), 24U);
    EXPECT_EQ(Live().Reliability.ResendTable[71].Attempts, 0);
    EXPECT_TRUE(Logged("UDPSend - Send Text Code : B_USER_DISCONNECTED"));
}

// nextRule tells the two numbering rules apart. When true, both counters advance and 10 and 20
// become 11 and 21; when false, the packet carries 0 as its second number and SeqNum2 stays at 20.
// The command is queued in both cases.
TEST_F(SendTest, CommandsWithoutDataSendRandomBytesAndLogTheirLine)
{
    struct Case
    {
        void (*send)();
        std::uint16_t command;
        const char* log;
        bool nextRule;
    };
    const Case cases[] = {
        {SendLogin1, icq5::CMD_LOGIN_1, "UDPSend - Send Login 1 Packet", true},
        {SendAckMessages, icq5::CMD_ACK_MESSAGES, "UDPSend - Send Got Message (CMD_ACK_MESSAGES)",
         true},
        {SendKeepAlive, icq5::CMD_KEEP_ALIVE, "UDPSend - CMD_KEEP_ALIVE", false},
    };
    for (const Case& c : cases) {
        Live().Session.SeqNum1 = 10;
        Live().Session.SeqNum2 = 20;
        ClearDebugLog();
        c.send();
        const auto packet = One(peer);
        EXPECT_EQ(packet.command, c.command);
        EXPECT_EQ(packet.parameters.size(), 4U);
        EXPECT_EQ(packet.seq1, 11);
        EXPECT_EQ(packet.seq2, c.nextRule ? 21 : 0);
        EXPECT_EQ(Live().Session.SeqNum2, c.nextRule ? 21 : 20);
        EXPECT_EQ(Live().Reliability.ResendTable[11].Attempts, 1);
        EXPECT_EQ(SessionLogLines(), std::vector<std::string>{c.log});
        // Each case uses table slot 11, so the table is emptied here; a 1 left by one case could
        // otherwise satisfy the next.
        Live().Reliability = ReliabilityState{};
    }
}

// The counters are signed 16-bit values but travel, and index the table, as unsigned ones. 32767 +
// 1 wraps to -32768 in the session, which is 32768 on the wire.
TEST_F(SendTest, SequenceNumbersWrapAsSixteenBitsAndIndexTheTableUnsigned)
{
    Live().Session.SeqNum1 = 32767;
    Live().Session.SeqNum2 = 32767;
    SendLogin1();
    const auto first = One(peer);
    EXPECT_EQ(first.seq1, 32768);
    EXPECT_EQ(first.seq2, 32768);
    EXPECT_EQ(Live().Reliability.ResendTable[32768].Attempts, 1);

    // From -1, or 65535 unsigned, the next number is 0. Zero is not skipped: it is sent and has
    // its own table entry.
    Live().Session.SeqNum1 = -1;
    SendKeepAlive();
    EXPECT_EQ(One(peer).seq1, 0);
    EXPECT_EQ(Live().Session.SeqNum1, 0);
    EXPECT_EQ(Live().Reliability.ResendTable[0].Attempts, 1);
}

TEST_F(SendTest, StatusChangeSendsTheCodeAndLogsItsName)
{
    // The code goes out as four bytes, low byte first, so 256 becomes 00 01 00 00.
    SendStatusChange(256);
    const auto packet = One(peer);
    EXPECT_EQ(packet.command, icq5::CMD_CHANGE_STATUS);
    EXPECT_EQ(Hex(packet.parameters), "00010000");
    EXPECT_TRUE(Logged("UDPSend - Change user status to INVISIBLE"));

    SendStatusChange(2);
    EXPECT_EQ(Hex(One(peer).parameters), "02000000");
    EXPECT_TRUE(Logged("UDPSend - Change user status to "));
}

// A single UIN is sent as four bytes with no count in front, unlike the lists: 555 is 0x22B, hence
// 2B 02 00 00.
TEST_F(SendTest, AddToListSendsOneUinUnderItsOwnTag)
{
    SendAddToList(555);
    const auto packet = One(peer);
    EXPECT_EQ(packet.command, icq5::CMD_ADD_TO_LIST);
    EXPECT_EQ(Hex(packet.parameters), "2B020000");
    EXPECT_TRUE(Logged("UDP - Adding user to contact list 555"));
}

TEST_F(SendTest, UinListsCarryACountByteAndLittleEndianEntries)
{
    // Eleven entries make 1 + 11 x 4 = 45 bytes. The second, 100663295, is 0x05FFFFFF, and its
    // bytes FF FF FF 05 show the order; the last is the largest signed 32-bit value.
    const UinList contacts = {1, 100663295, 3, 4, 5, 6, 7, 8, 9, 10, 2147483647};
    SendContactList(contacts);
    const auto list = One(peer);
    EXPECT_EQ(list.command, icq5::CMD_CONTACT_LIST);
    ASSERT_EQ(list.parameters.size(), 45U);
    EXPECT_EQ(Hex(list.parameters.substr(0, 9)), "0B"
                                                 "01000000"
                                                 "FFFFFF05");
    const icq5::UinList decoded = icq5::ParseUinList(list.parameters);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.uins, (std::vector<std::uint32_t>(contacts.begin(), contacts.end())));

    // With no list given, a packet is still sent, holding just a count of zero.
    SendVisibleList(std::nullopt);
    const auto visible = One(peer);
    EXPECT_EQ(visible.command, icq5::CMD_VIS_LIST);
    EXPECT_EQ(Hex(visible.parameters), "00");

    SendInvisibleList(std::nullopt);
    const auto invisible = One(peer);
    EXPECT_EQ(invisible.command, icq5::CMD_INVIS_LIST);
    EXPECT_EQ(Hex(invisible.parameters), "00");

    EXPECT_EQ(SessionLogLines(), (std::vector<std::string>{"UDPSend - Send Contact List",
                                                           "UDPSend - Send Visible List",
                                                           "UDPSend - Send Invisible List"}));
}

TEST_F(SendTest, AListLongerThanItsCountByteIsRefusedWithoutSending)
{
    // The parentheses matter: they make 255 copies of 42, where braces would make a list of the
    // two numbers 255 and 42.
    const UinList full(255, 42);
    SendContactList(full);
    const auto packet = One(peer);
    EXPECT_EQ(packet.parameters.size(), 1U + 4U * 255U);
    // Plain char may be signed, and the byte 255 would then compare as -1; hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(packet.parameters[0]), 255);

    ClearDebugLog();
    // A count of 256 would wrap to 0 in its one byte. The refusal must come before the counter
    // moves, otherwise the session would skip a sequence number that was never sent.
    const std::int16_t seq1 = Live().Session.SeqNum1;
    SendContactList(UinList(256, 42));
    EXPECT_TRUE(Take(peer).empty());
    EXPECT_EQ(Live().Session.SeqNum1, seq1);
    ASSERT_EQ(SessionLogLines().size(), 1U);
    EXPECT_EQ(SessionLogLines()[0],
              "UDPSend - UIN list of 256 entries not sent: one packet holds at most 255");
}

TEST_F(SendTest, DisconnectClearsTheWheelSaysGoodbyeClosesAndLogsInOrder)
{
    SendLogin();
    SendStatusChange(1);
    // The login and the status change are drained here, so that the next datagram read is the
    // farewell. Both have been queued, which gives Disconnect something to clear from the wheel.
    Take(peer);
    ClearDebugLog();

    // The farewell takes a sequence number without being queued, so the status change waits in the
    // table one below SeqNum1, which is why that entry is looked up as SeqNum1 - 1.
    Disconnect();
    const auto farewell = One(peer);
    EXPECT_EQ(farewell.command, icq5::CMD_SEND_TEXT_CODE);
    EXPECT_EQ(icq5::ParseTextCode(farewell.parameters).text, "B_USER_DISCONNECTED");
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    for (const WheelSlot& slot : Live().Reliability.TimingWheel) {
        EXPECT_EQ(slot.EntryCount, 0);
        EXPECT_TRUE(slot.SeqList.empty());
    }
    // The waiting entries keep their attempts; only their wheel groups are gone.
    EXPECT_EQ(Live()
                  .Reliability.ResendTable[static_cast<std::uint16_t>(Live().Session.SeqNum1 - 1)]
                  .Attempts,
              1);
    // The order of the lines shows that the farewell goes out before the socket is closed; the
    // other way round it would have no open socket to leave by.
    const std::vector<std::string> lines = SessionLogLines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "UDPSend - Send Text Code : B_USER_DISCONNECTED");
    EXPECT_EQ(lines[1], "UDPSock - Connection Closed");
    EXPECT_EQ(lines[2], "UDPSend - UDP Sock Disconnected\r\n");
}

TEST_F(SendTest, DisconnectWithoutAnyLoginStillRunsEveryStep)
{
    // Closing the socket first and then clearing the log leaves just the lines that Disconnect
    // itself causes.
    UdpClose();
    ClearDebugLog();
    Disconnect();
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    // The farewell goes to a closed socket (the transport may say so); every step still runs.
    std::vector<std::string> steps;
    for (const std::string& line : SessionLogLines()) {
        if (line.rfind("UDPSock - Send failed", 0) != 0) {
            steps.push_back(line);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"UDPSend - Send Text Code : B_USER_DISCONNECTED",
                                               "UDPSock - Connection Closed",
                                               "UDPSend - UDP Sock Disconnected\r\n"}));
}

// A new login under another UIN keeps the password already in the session. The new UIN is checked
// in the packet's header, in the session and in the log.
TEST_F(SendTest, ReloginWithNewUinSendsALoginForTheNewUin)
{
    SendLogin();
    Take(peer);
    ReloginWithNewUin(424242);
    const auto login = One(peer);
    EXPECT_EQ(login.command, icq5::CMD_LOGIN);
    EXPECT_EQ(login.uin, 424242U);
    EXPECT_EQ(icq5::ParseLoginBlock(login.parameters).password, "pw-Zq9x");
    EXPECT_EQ(Live().Session.Uin, 424242);
    EXPECT_TRUE(Logged("UDPSend - Send Login Packet for UIN 424242"));
}

} // namespace
