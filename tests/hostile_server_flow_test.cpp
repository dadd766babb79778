// SPDX-License-Identifier: GPL-3.0-or-later
// A server on the loopback that hands out a UIN nobody asked for, or addresses its packets to
// another UIN than the session's: the client acknowledges what it received and follows none of
// it, through the real windows.
#include "ClientTestHelpers.h"
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::uint16_t>;

constexpr std::uint32_t OWN_UIN = 123456;
constexpr std::uint32_t STRANGER = 654321;
const QString PASSWORD = QStringLiteral("s3cret");

std::uint16_t ServerSeq(const icq5::Bytes& packet)
{
    return icq5::DecodeServerPacket(packet).header.seq1;
}

std::uint32_t ContactUin(int index)
{
    return static_cast<std::uint32_t>(Live().ContactList[static_cast<std::size_t>(index)]);
}

std::size_t LinesWith(const std::string& fragment)
{
    const std::vector<std::string> lines = DebugLogLines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        }));
}

class HostileServerTest : public FlowTest
{
protected:
    // The client answers the packet with its acknowledgement and nothing else: a packet that
    // has no answer of its own follows, and its acknowledgement comes next.
    void DeliverExpectingOnlyItsAck(const icq5::Bytes& packet)
    {
        Deliver(packet);
        const std::vector<icq5::DecodedClientPacket> acks = Sent(1);
        ASSERT_EQ(CommandsOf(acks), Commands{icq5::CMD_ACK});
        EXPECT_EQ(acks[0].seq1, ServerSeq(packet));
        const icq5::Bytes quiet = peer.packet(icq5::SRV_X1);
        Deliver(quiet);
        const std::vector<icq5::DecodedClientPacket> next = Sent(1);
        ASSERT_EQ(CommandsOf(next), Commands{icq5::CMD_ACK});
        EXPECT_EQ(next[0].seq1, ServerSeq(quiet));
    }

    // Logged in as OWN_UIN: Login chosen and the server's acknowledgement of it taken in.
    icq5::DecodedClientPacket StartLogin()
    {
        AcceptLoginDialog(QString::number(OWN_UIN), PASSWORD);
        Choose("mnuLogin");
        const std::vector<icq5::DecodedClientPacket> login = Sent(1);
        EXPECT_EQ(CommandsOf(login), Commands{icq5::CMD_LOGIN});
        if (login.empty()) {
            return {};
        }
        Deliver(peer.ack(login[0].seq1));
        return login[0];
    }

    void ExpectStillOwnSession(const icq5::DecodedClientPacket& login)
    {
        EXPECT_EQ(Live().Session.Uin, static_cast<std::int32_t>(OWN_UIN));
        EXPECT_EQ(static_cast<std::uint32_t>(Live().Session.SessionId), login.sessionId);
        EXPECT_EQ(mainWindow->windowTitle(), QString::number(OWN_UIN));
    }
};

TEST_F(HostileServerTest, AnUnaskedNewUinMovesTheUserNowhere)
{
    const icq5::DecodedClientPacket login = StartLogin();

    // As the answer to the login: the login still waits for its reply.
    peer.addressTo(777777);
    DeliverExpectingOnlyItsAck(peer.packet(icq5::SRV_NEW_UIN));
    peer.addressTo(std::nullopt);
    EXPECT_EQ(Live().ConnectionState, LoggingIn);
    ExpectStillOwnSession(login);
    EXPECT_EQ(LinesWith("UDPRecv - SRV_NEW_UIN for UIN 777777 ignored: no new UIN was asked for"),
              1U);
    EXPECT_EQ(LinesWith("Send Login Packet"), 1U);

    Deliver(peer.loginReply());
    Acknowledge(Sent(5));
    ASSERT_EQ(Live().ConnectionState, Connected);

    // Online, in a header of this session or of the UIN it names.
    for (const std::uint32_t named : {OWN_UIN, 888888U}) {
        peer.addressTo(named);
        DeliverExpectingOnlyItsAck(peer.packet(icq5::SRV_NEW_UIN));
        peer.addressTo(std::nullopt);
        EXPECT_EQ(Live().ConnectionState, Connected) << named;
        EXPECT_EQ(StatusPanel(), QStringLiteral("ONLINE")) << named;
        ExpectStillOwnSession(login);
    }
    EXPECT_EQ(LinesWith("Send Login Packet"), 1U);
    EXPECT_EQ(LinesWith("UDPSock - Connection Closed"), 0U);
}

TEST_F(HostileServerTest, ALoginReplyForAnotherUinIsNotTheAnswer)
{
    const icq5::DecodedClientPacket login = StartLogin();
    peer.addressTo(STRANGER);
    const icq5::Bytes forged = peer.loginReply({10, 0, 0, 9});
    peer.addressTo(std::nullopt);
    DeliverExpectingOnlyItsAck(forged);
    EXPECT_EQ(Live().ConnectionState, LoggingIn);
    EXPECT_EQ(StatusPanel(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(LinesWith("UDPRecv - SRV_LOGIN_REPLY for UIN 654321, not for this session's UIN "
                        "123456, was ignored"),
              1U);
    EXPECT_EQ(LinesWith("Login Successful"), 0U);
    ExpectStillOwnSession(login);

    // The same reply under the same sequence number, addressed to this session, is the answer:
    // the copy that was ignored is not remembered as handled.
    icq5::DecodedServerPacket decoded = icq5::DecodeServerPacket(forged);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    decoded.header.uin = OWN_UIN;
    Deliver(icq5::BuildServerPacket(decoded.header, decoded.parameters));
    const std::vector<icq5::DecodedClientPacket> answers = Sent(5);
    EXPECT_EQ(CommandsOf(answers),
              (Commands{icq5::CMD_ACK, icq5::CMD_LOGIN_1, icq5::CMD_CONTACT_LIST,
                        icq5::CMD_VIS_LIST, icq5::CMD_INVIS_LIST}));
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(Live().ReportedIp, "10.0.0.9");
}

TEST_F(HostileServerTest, LoginOneNeverAcknowledgedIsResentAndDroppedWithoutAWord)
{
    StartLogin();
    Deliver(peer.loginReply());
    std::vector<icq5::DecodedClientPacket> sent = Sent(5);
    ASSERT_EQ(CommandsOf(sent).at(1), icq5::CMD_LOGIN_1);
    const std::uint16_t loginOne = sent[1].seq1;
    int loginOnes = 0;
    int textCodes = 0;
    // The server acknowledges everything but CMD_LOGIN_1, keep-alives too, for two give-ups'
    // time: the session goes on and nothing the user sees says the server is not answering.
    for (int tick = 1; tick <= 2 * ATTEMPT_GIVE_UP * RESEND_DELAY_TICKS; ++tick) {
        std::vector<icq5::DecodedClientPacket> taken;
        for (const icq5::DecodedClientPacket& packet : sent) {
            loginOnes += packet.command == icq5::CMD_LOGIN_1 ? 1 : 0;
            textCodes += packet.command == icq5::CMD_SEND_TEXT_CODE ? 1 : 0;
            if (packet.command != icq5::CMD_LOGIN_1) {
                taken.push_back(packet);
            }
        }
        Acknowledge(taken);
        ClockTick();
        sent = Sent();
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << tick;
        ASSERT_EQ(StatusPanel(), QStringLiteral("ONLINE")) << "tick " << tick;
        ASSERT_FALSE(TrayToolTip().contains(QStringLiteral("not answering"))) << "tick " << tick;
    }
    EXPECT_EQ(loginOnes, 11);
    EXPECT_EQ(textCodes, 1);
    for (int attempt = 1; attempt < ATTEMPT_GIVE_UP; ++attempt) {
        const std::string line =
            attempt == ATTEMPT_TEXT_CODE
                ? "UDPQueu - After 6 unsuccesful resend attempt, we send 'B_MESSAGE_ACK'."
                : "UDPQueu - Resending packet" + SignPaddedNumber(loginOne) + " (Attempt" +
                      SignPaddedNumber(attempt) + ")";
        EXPECT_EQ(LinesWith(line), 1U) << line;
    }
    EXPECT_EQ(LinesWith("UDPQueu - After 12 unsuccesful resend attempt, packet" +
                        SignPaddedNumber(loginOne) +
                        " dropped: the server is alive but never acknowledged it"),
              1U);
    EXPECT_EQ(LinesWith("we decide to disconnect"), 0U);
}

TEST_F(HostileServerTest, NoticesAndMessagesForAnotherUinChangeNothing)
{
    LogIn(QString::number(OWN_UIN), PASSWORD);
    Deliver(peer.userOnline(ContactUin(4)));
    Sent(1);
    std::vector<int> pictures(CONTACT_LIST_LAST_INDEX + 1, OFFLINE_IMAGE);
    pictures[4] = ONLINE_IMAGE;
    ASSERT_EQ(Pictures(), pictures);

    icq5::OfflineMessage stored;
    stored.fromUin = ContactUin(2);
    stored.year = 2001;
    stored.month = 3;
    stored.day = 4;
    stored.body = "kept for you";
    peer.addressTo(STRANGER);
    const std::vector<icq5::Bytes> forged = {
        peer.userOffline(ContactUin(4)), peer.statusUpdate(ContactUin(4), icq5::STATUS_AWAY),
        peer.userOnline(ContactUin(5)),  peer.onlineMessage(ContactUin(3), icq5::MSG_TEXT, "hello"),
        peer.offlineMessage(stored),
    };
    const icq5::Bytes innerForged = peer.userOnline(ContactUin(6));
    peer.addressTo(std::nullopt);
    const icq5::Bytes innerOwn = peer.userOnline(ContactUin(7));
    for (const icq5::Bytes& packet : forged) {
        DeliverExpectingOnlyItsAck(packet);
    }
    // In one multi-packet, each inner packet is judged by its own header.
    DeliverExpectingOnlyItsAck(peer.multi({innerForged, innerOwn}));
    pictures[7] = ONLINE_IMAGE;
    EXPECT_EQ(Pictures(), pictures);
    EXPECT_EQ(frmMessageRecv::Instance(), nullptr);
    EXPECT_EQ(Conversations::Get().UnreadTotal(), 0);
    EXPECT_EQ(LinesWith("for UIN 654321, not for this session's UIN 123456, was ignored"),
              forged.size() + 1);

    // The same message addressed to this session is shown.
    Deliver(peer.onlineMessage(ContactUin(3), icq5::MSG_TEXT, "hello"));
    Sent(1);
    ASSERT_NE(frmMessageRecv::Instance(), nullptr);
    EXPECT_EQ(Conversations::Get().UnreadTotal(), 1);
}

} // namespace

// A server refuses a login forged with this client's address as its source, and the refusal
// comes here: once the session is up it answers nothing this client asked.
TEST_F(HostileServerTest, ARefusalOnceOnlineEndsNothing)
{
    const icq5::DecodedClientPacket login = StartLogin();
    Deliver(peer.loginReply());
    Acknowledge(Sent(5));
    ASSERT_EQ(Live().ConnectionState, Connected);

    for (const auto& [command, name] : {std::pair{icq5::SRV_WRONG_PASSWORD, "SRV_WRONG_PASSWORD"},
                                        std::pair{icq5::SRV_INVALID_UIN, "SRV_INVALID_UIN"},
                                        std::pair{icq5::SRV_TRY_AGAIN, "SRV_TRY_AGAIN"}}) {
        DeliverExpectingOnlyItsAck(peer.packet(command));
        EXPECT_EQ(Live().ConnectionState, Connected) << name;
        EXPECT_EQ(StatusPanel(), QStringLiteral("ONLINE")) << name;
        EXPECT_EQ(LinesWith(std::string("UDPRecv - ") + name + " ignored: no login is under way"),
                  1U);
        ExpectStillOwnSession(login);
    }
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_EQ(LinesWith("Send Login Packet"), 1U);
    EXPECT_EQ(LinesWith("UDPSock - Connection Closed"), 0U);
}
