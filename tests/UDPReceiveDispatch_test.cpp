// SPDX-License-Identifier: GPL-3.0-or-later
// The dispatcher: one log line per reply, the actions of each reply in their order.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/windows/frmMessageRecv.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds a reply directly, without the header parser. The defaults describe a bare version 5
// reply, the version that draws no version error line. `params` is hex text, two digits per byte,
// so "0A00" stands for two bytes.
ServerPacket Packet(std::int16_t command, std::int16_t seq1 = 0, std::int32_t uin = 0,
                    HexString params = "", std::int16_t version = 5)
{
    ServerPacket p;
    p.Version = version;
    p.Command = command;
    p.SeqNum1 = seq1;
    p.Uin = uin;
    p.Parameters = std::move(params);
    return p;
}

// Keeps log order, so callers can use front() and back() for the first and last matching line.
std::vector<std::string> Lines(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : SessionLogLines()) {
        // rfind with start position 0 can match only at position 0, which makes it a starts-with
        // test that never scans the rest of the line.
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

// Position of the first line that starts with `prefix`; the line count when there is none.
std::size_t IndexOf(const std::string& prefix)
{
    // Held in one local vector so that begin() and end() below belong to the same object.
    const auto lines = SessionLogLines();
    return static_cast<std::size_t>(
        std::find_if(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }) -
        lines.begin());
}

// Compared as a whole line. The version 3 test expects it ahead of the line of the reply itself.
const std::string VERSION_3_LINE =
    "UDPRecv - ERROR - Invalid Server Packet version 3 received. Attempting to handle ...";

// Connected to a real peer over loopback, so whatever a reply sends really leaves.
class DispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Everything a test sends goes to peer_, so the tests can check packets as received and
        // not only what the log claims.
        ConnectToPeer(peer_, client_);
        // A fatal failure here makes GoogleTest skip the test body. Without the check, a wrong
        // endpoint would show up only later, as missing packets.
        ASSERT_EQ(ServerEndpointPort(), peer_.port());
    }
    void TearDown() override
    {
        // Runs while peer_ and client_ still exist, because members are destroyed only after
        // TearDown. Deleting the message window is harmless when a test never opened one, since
        // delete accepts null.
        DisconnectOwnSocket(client_);
        delete frmMessageRecv::Instance();
        // Delivers pending deleteLater() requests at once, so that no half-dead widget is carried
        // into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits for `count` packets but returns every command the peer holds. One packet too many
    // therefore makes the caller's comparison fail just as one too few does.
    std::vector<std::uint16_t> SentCommands(std::size_t count)
    {
        peer_.waitForPackets(count);
        std::vector<std::uint16_t> commands;
        for (const ReceivedPacket& p : peer_.packets()) {
            // Each packet must also pass the peer's verification. The decoder's reason is printed
            // when it does not.
            EXPECT_TRUE(p.verified()) << p.decoded.reason;
            commands.push_back(p.decoded.command);
        }
        return commands;
    }

    // Members are destroyed in reverse order: the client socket first, then the peer, and the
    // seams last, so the replacements stay in place until both sockets are gone.
    TestSeams seams_;
    LoopbackPeer peer_;
    QUdpSocket client_;
};

// One reply and the exact UDPRecv lines it must leave. An empty recvLines means the reply must be
// silent, as for the two search replies.
struct LogCase
{
    const char* name;
    std::int16_t command;
    std::vector<std::string> recvLines;
    // Most rows run as an online client. The refusals set LoggingIn, because outside a login they
    // are logged as ignored.
    std::int32_t state = Connected;
};

class DispatchLogTest : public DispatchTest, public ::testing::WithParamInterface<LogCase>
{
};

TEST_P(DispatchLogTest, WritesTheRepliesLine)
{
    // The state is set before dispatching because the same command can log differently in
    // different states: SRV_WRONG_PASSWORD gives "Wrong Password" while logging in and "ignored"
    // when connected.
    const LogCase& c = GetParam();
    Live().ConnectionState = c.state;
    DispatchServerPacket(Packet(c.command, 12, 123456));
    // Compares the whole filtered list, so a second UDPRecv line fails the test. Lines with other
    // prefixes, such as those of answers sent, are left to the tests below.
    EXPECT_EQ(Lines("UDPRecv"), c.recvLines);
}

// Commands without a name appear as the number followed by its two bytes, low byte first: 999 is
// 0x03E7, hence "Unknown 999 E703". A minus sign takes the place of the space before the number,
// hence "Unknown-1 FFFF".
std::vector<std::string> Unrecognized(const std::string& name)
{
    return {"UDPRecv - ERROR - Unrecognized Server Reply. Command " + name};
}

// The `name` of each row becomes part of the test name, so it must be unique within the list.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchLogTest,
    ::testing::Values(
        LogCase{"x1", SRV_X1, {"UDPRecv - Acknowleged UDP_SRV_X1"}},
        LogCase{"x2", SRV_X2, {"UDPRecv - Acknowleged UDP_SRV_X2"}},
        LogCase{"info", SRV_INFO_REPLY, {"UDPRecv - Info Request reply received"}},
        LogCase{"ext_info", SRV_EXT_INFO_REPLY, {"UDPRecv - Extended info Request reply received"}},
        LogCase{"meta", SRV_META_USER, {"UDPRecv - Meta User info Request reply received"}},
        LogCase{"wrong_password", SRV_WRONG_PASSWORD, {"UDPRecv - Wrong Password"}, LoggingIn},
        LogCase{"invalid_uin", SRV_INVALID_UIN, {"UDPRecv - Invalid UIN"}, LoggingIn},
        LogCase{"wrong_password_online",
                SRV_WRONG_PASSWORD,
                {"UDPRecv - SRV_WRONG_PASSWORD ignored: no login is under way"}},
        LogCase{"invalid_uin_online",
                SRV_INVALID_UIN,
                {"UDPRecv - SRV_INVALID_UIN ignored: no login is under way"}},
        LogCase{"user_found", SRV_USER_FOUND, {}}, LogCase{"end_of_search", SRV_END_OF_SEARCH, {}},
        LogCase{"unknown_999", 999, Unrecognized("Unknown 999 E703")},
        LogCase{"unknown_negative", -1, Unrecognized("Unknown-1 FFFF")},
        LogCase{"query", SRV_QUERY, Unrecognized("SRV_QUERY")},
        LogCase{"new_user", SRV_NEW_USER, Unrecognized("SRV_NEW_USER")},
        LogCase{"update_ext", SRV_UPDATE_EXT, Unrecognized("SRV_UPDATE_EXT")},
        LogCase{"system_message", SRV_SYSTEM_MESSAGE, Unrecognized("SRV_SYSTEM_MESSAGE")},
        LogCase{"update", SRV_UPDATE, Unrecognized("SRV_UPDATE")},
        LogCase{"auth_update", SRV_AUTH_UPDATE, Unrecognized("SRV_AUTH_UPDATE")},
        LogCase{"multi_packet", SRV_MULTI_PACKET, Unrecognized("SRV_MULTI_PACKET")},
        LogCase{"rand_user", SRV_RAND_USER, Unrecognized("SRV_RAND_USER")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, UnrecognizedRepliesChangeNothing)
{
    Live().ConnectionState = Connected;
    // Two commands that have names and one that has none: a known name alone must not lead to any
    // action.
    for (std::int16_t command : {SRV_QUERY, SRV_SYSTEM_MESSAGE, std::int16_t{999}}) {
        // Carries five bytes of parameters, so the test also covers a payload that could be
        // mistaken for something to act on.
        DispatchServerPacket(Packet(command, 3, 123456, "0102030405"));
    }
    EXPECT_EQ(Live().ConnectionState, Connected);
    // Neither an answer nor a socket event may be logged. Together with the unchanged state this
    // shows that the reply ended at its log line.
    EXPECT_TRUE(Lines("UDPSend").empty());
    EXPECT_TRUE(Lines("UDPSock").empty());
}

TEST_F(DispatchTest, AcknowledgementClearsTheResendEntry)
{
    // Two entries are queued so that the test can tell clearing one entry from clearing the table.
    QueuePacket("packet twelve", 12, 1);
    QueuePacket("packet thirteen", 13, 1);
    DispatchServerPacket(Packet(SRV_ACK, 12));

    // The whole log is compared here, which also shows that an acknowledgement is not answered.
    EXPECT_EQ(SessionLogLines(),
              std::vector<std::string>{"UDPRecv - Server acknowledged packet 12"});
    // A cleared entry has no attempts and no packet text. Its neighbour 13 must keep its single
    // attempt, or it would never be sent again.
    EXPECT_EQ(Live().Reliability.ResendTable[12].Attempts, 0);
    EXPECT_TRUE(Live().Reliability.ResendTable[12].Packet.empty());
    EXPECT_EQ(Live().Reliability.ResendTable[13].Attempts, 1);
    // The first packet of the two is the newest the server is known to have taken.
    EXPECT_EQ(Live().Reliability.NewestAcknowledged, Live().Reliability.ResendTable[13].Serial - 1);
}

TEST_F(DispatchTest, AcknowledgementAboveSignedRangeClearsItsUnsignedEntry)
{
    // 40000 does not fit a signed 16-bit number and becomes 40000 - 65536 = -25536. The resend
    // table must still be indexed with the unsigned value.
    QueuePacket("high", static_cast<std::int16_t>(40000), 1);
    DispatchServerPacket(Packet(SRV_ACK, static_cast<std::int16_t>(40000)));
    EXPECT_EQ(Live().Reliability.ResendTable[40000].Attempts, 0);
    // The log shows the signed form, again with the minus sign in place of the space. Only the
    // table index is unsigned.
    EXPECT_EQ(Lines("UDPRecv"),
              std::vector<std::string>{"UDPRecv - Server acknowledged packet-25536"});
}

TEST_F(DispatchTest, OtherVersionLogsTheVersionFirstThenActsAsUsual)
{
    QueuePacket("packet", 12, 1);
    // The last argument makes this a version 3 packet. The error line is a warning only: the
    // acknowledgement still has to clear entry 12.
    DispatchServerPacket(Packet(SRV_ACK, 12, 0, "", 3));
    EXPECT_EQ(SessionLogLines(), (std::vector<std::string>{
                                     VERSION_3_LINE, "UDPRecv - Server acknowledged packet 12"}));
    EXPECT_EQ(Live().Reliability.ResendTable[12].Attempts, 0);
}

TEST_F(DispatchTest, UnknownVersionPacketIsNamedAsCommandZero)
{
    // Goes through the real header parser. The words are low byte first, so the version is 9. The
    // following word 0A00 is not taken as the command, and the second line names command 0 with
    // bytes 0000.
    DispatchServerPacket(ParseServerHeader("0900"
                                           "0A00"
                                           "0C00"));
    EXPECT_EQ(SessionLogLines(),
              (std::vector<std::string>{
                  "UDPRecv - ERROR - Invalid Server Packet version 9 received. Attempting to "
                  "handle ...",
                  "UDPRecv - ERROR - Unrecognized Server Reply. Command Unknown 0 0000"}));
}

TEST_F(DispatchTest, OfflineMessagesDoneIsAnsweredAfterItsLine)
{
    DispatchServerPacket(Packet(SRV_X2));
    // The order matters to anyone reading the log: the reply comes first and what it caused comes
    // after.
    EXPECT_LT(IndexOf("UDPRecv - Acknowleged UDP_SRV_X2"),
              IndexOf("UDPSend - Send Got Message (CMD_ACK_MESSAGES)"));
    // The log line alone does not prove that anything left, so the packet is also read at the
    // peer.
    EXPECT_EQ(SentCommands(1), std::vector<std::uint16_t>{icq5::CMD_ACK_MESSAGES});
}

TEST_F(DispatchTest, LoginReplyConnectsThenSendsLoginOneAndTheLists)
{
    Live().ConnectionState = LoggingIn;
    // Starts at a value other than zero so that the reset checked below is visible. A countdown
    // left running would start another login while already connected.
    Live().Reliability.LoginRetryCountdown = 4;
    // The first four bytes are the client's own address in reading order: C0, A8, 00, 05 is
    // 192.168.0.5.
    DispatchServerPacket(Packet(SRV_LOGIN_REPLY, 3, 123456,
                                "C0A80005"
                                "0000"));

    EXPECT_EQ(Live().ReportedIp, "192.168.0.5");
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(Live().Reliability.LoginRetryCountdown, 0);
    const std::size_t logged = IndexOf("UDPRecv - Login Successful, UIN 123456 IP192.168.0.5");
    const std::size_t loginOne = IndexOf("UDPSend - Send Login 1 Packet");
    const std::size_t contacts = IndexOf("UDPSend - Send Contact List");
    // IndexOf gives the line count for a missing line, so this proves the contact list line is
    // there. The two comparisons that follow then prove the same for the earlier lines as well as
    // their order.
    ASSERT_LT(contacts, SessionLogLines().size());
    EXPECT_LT(logged, loginOne);
    EXPECT_LT(loginOne, contacts);
    EXPECT_TRUE(seams_.boxes.empty());
    // The exact sequence on the wire: the login packet first, then the contact, visible and
    // invisible lists.
    EXPECT_EQ(SentCommands(4),
              (std::vector<std::uint16_t>{icq5::CMD_LOGIN_1, icq5::CMD_CONTACT_LIST,
                                          icq5::CMD_VIS_LIST, icq5::CMD_INVIS_LIST}));
}

TEST_F(DispatchTest, LoginReplyWithShortParametersPadsTheAddress)
{
    struct Case
    {
        HexString params;
        std::string ip;
    };
    for (const Case& c :
         {Case{"C0A8", "192.168.0.0"}, Case{"", "0.0.0.0"}, Case{"0A000001FF", "10.0.0.1"}}) {
        SCOPED_TRACE(c.params);
        // Cleared in every round, because front() below must be the line of this round and not of
        // the first one.
        ClearDebugLog();
        DispatchServerPacket(Packet(SRV_LOGIN_REPLY, 1, 7, c.params));
        EXPECT_EQ(Live().ReportedIp, c.ip);
        EXPECT_EQ(Lines("UDPRecv").front(), "UDPRecv - Login Successful, UIN 7 IP" + c.ip);
    }
}

TEST_F(DispatchTest, LoginReplyTakesTheOwnAddressFromWhereItIsPlausible)
{
    struct Case
    {
        const char* name;
        HexString params;
        std::string ip;
    };
    // The address at the start wins when it is plausible. Otherwise the four bytes at offset 12
    // are used, if they are complete and plausible. If they are not, the start is used after all:
    // 8C000000 is then shown as 140.0.0.0.
    const Case cases[] = {
        {"at the start, more after it",
         "C0A80005"
         "0000",
         "192.168.0.5"},
        {"at the start, a plausible address at 12 too",
         "C0A80005"
         "0000000000000000"
         "0A000009"
         "0000",
         "192.168.0.5"},
        {"at 12 after a small number",
         "8C000000"
         "0000000000000000"
         "C0A80005"
         "0000",
         "192.168.0.5"},
        {"at 12 after zeros, nothing after it",
         "00000000"
         "0100000002000000"
         "0A000009",
         "10.0.0.9"},
        {"a small number and nothing plausible at 12",
         "8C000000"
         "0000000000000000"
         "0A000000",
         "140.0.0.0"},
        {"a small number, too short for an address at 12",
         "8C000000"
         "0000000000000000"
         "0A00",
         "140.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearDebugLog();
        // Every round ends connected, so the login state has to be put back before the next reply.
        Live().ConnectionState = LoggingIn;
        DispatchServerPacket(Packet(SRV_LOGIN_REPLY, 1, 7, c.params));
        EXPECT_EQ(Live().ReportedIp, c.ip);
        EXPECT_EQ(Lines("UDPRecv").front(), "UDPRecv - Login Successful, UIN 7 IP" + c.ip);
        EXPECT_EQ(Live().ConnectionState, Connected);
        // Even an implausible address must not stop the login or bother the user with a message
        // box.
        EXPECT_TRUE(seams_.boxes.empty());
    }
}

TEST_F(DispatchTest, LoginRefusalsShowTheFailureAndEndTheAttempt)
{
    for (std::int16_t command : {SRV_WRONG_PASSWORD, SRV_INVALID_UIN}) {
        SCOPED_TRACE(command);
        // The boxes pile up in the seam, so they are emptied to let each refusal be held to
        // exactly one.
        seams_.boxes.clear();
        Live().ConnectionState = LoggingIn;
        // Again a nonzero start, to show that a refusal cancels a retry that was already counting
        // down. Retrying with the same login would only be refused again.
        Live().Reliability.LoginRetryCountdown = 9;
        DispatchServerPacket(Packet(command, 4));

        // The server holds no session: back to disconnected, without a farewell.
        EXPECT_EQ(Live().ConnectionState, Disconnected);
        EXPECT_EQ(AttachedUdpSocket()->state(), QAbstractSocket::UnconnectedState);
        EXPECT_EQ(Live().Reliability.LoginRetryCountdown, 0);
        // Fatal on purpose: the checks below index the first box, which must exist.
        ASSERT_EQ(seams_.boxes.size(), 1u);
        EXPECT_EQ(seams_.boxes[0].title, "Login Error");
        EXPECT_TRUE(seams_.boxes[0].warningIcon);
        EXPECT_EQ(seams_.boxes[0].prompt,
                  QString("The following error has occured during login:\r\n\r\n") +
                      LOGIN_FAILURE_TEXT);
        EXPECT_EQ(Lines("UDPSock").back(), "UDPSock - Connection Closed");
    }
    // Checked after both refusals: neither may send anything, whereas a disconnect from a running
    // session does send a farewell.
    EXPECT_TRUE(Lines("UDPSend").empty());
}

TEST_F(DispatchTest, TryAgainSchedulesTheRetryInsteadOfRelogging)
{
    Live().ConnectionState = LoggingIn;
    DispatchServerPacket(Packet(SRV_TRY_AGAIN, 5));
    // Only a running countdown is required, so the length of the wait can change without touching
    // this test.
    EXPECT_GT(Live().Reliability.LoginRetryCountdown, 0);
    EXPECT_EQ(Lines("UDPRecv - SRV_TRY_AGAIN Server is busy").size(), 1u);
    EXPECT_TRUE(Lines("UDPSend").empty());
    EXPECT_TRUE(Lines("UDPSock").empty());
    // The login stays under way while it waits. Falling back to Disconnected would give up the
    // attempt that the countdown is meant to repeat.
    EXPECT_EQ(Live().ConnectionState, LoggingIn);
    peer_.poll();
    // Confirms at the peer that no new login went out at once, which a busy server would have to
    // turn away again.
    EXPECT_TRUE(peer_.packets().empty());
}

TEST_F(DispatchTest, GoAwayDisconnectsBeforeItsLine)
{
    Live().ConnectionState = Connected;
    DispatchServerPacket(Packet(SRV_GO_AWAY, 6));
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    const auto lines = SessionLogLines();
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "UDPRecv - SRV_GO_AWAY, disconnected from server");
    // size() - 1 is the position of the last line. A missing line would yield size(), so being
    // smaller proves both that the line was written and that it came before the final one.
    EXPECT_LT(IndexOf("UDPSock - Connection Closed"), lines.size() - 1);
    EXPECT_LT(IndexOf("UDPSend - UDP Sock Disconnected"), lines.size() - 1);
    // Here the farewell does reach the peer, which means it has to be sent before the socket is
    // closed.
    EXPECT_EQ(SentCommands(1), std::vector<std::uint16_t>{icq5::CMD_SEND_TEXT_CODE});
}

// The two ways a server ends a session: it knows none of ours (log in again, as after a
// loss), or it throws the user out (told, never taken back).
struct SessionEndCase
{
    const char* name;
    std::int16_t command;
    std::string line;
    // Also decides the rest of the expectation: true means a scheduled reconnect and no box, false
    // means a box and no reconnect.
    bool reconnects;
};

class SessionEndTest : public DispatchTest, public ::testing::WithParamInterface<SessionEndCase>
{
};

TEST_P(SessionEndTest, EndsTheSessionAndReconnectsOrTells)
{
    const SessionEndCase& c = GetParam();
    Live().ConnectionState = Connected;
    // The session starts out as wanted, so that the false expected after SRV_FORCE_DISCONNECT must
    // come from the reply itself.
    Live().Reliability.SessionWanted = true;
    DispatchServerPacket(Packet(c.command, 6));
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(Lines("UDPRecv"), std::vector<std::string>{"UDPRecv - " + c.line});
    EXPECT_LT(IndexOf("UDPSend - UDP Sock Disconnected"), IndexOf("UDPRecv - " + c.line));
    EXPECT_EQ(ReconnectPending(), c.reconnects);
    // The first reconnect waits for the first entry of the delay table. Zero stands for no
    // reconnect planned.
    EXPECT_EQ(Live().Reliability.ReconnectCountdown, c.reconnects ? RECONNECT_DELAYS[0] : 0);
    EXPECT_EQ(Live().Reliability.SessionWanted, c.reconnects);
    if (c.reconnects) {
        EXPECT_TRUE(seams_.boxes.empty());
    } else {
        ASSERT_EQ(seams_.boxes.size(), 1U);
        // Only the beginning of the text is fixed, so whatever follows it may change freely.
        EXPECT_TRUE(seams_.boxes[0].prompt.startsWith(
            QStringLiteral("The server ended the session, most likely because your UIN logged "
                           "in from another place.")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SessionEndTest,
    ::testing::Values(SessionEndCase{"go_away", SRV_GO_AWAY,
                                     "SRV_GO_AWAY, disconnected from server", true},
                      SessionEndCase{"force_disconnect", SRV_FORCE_DISCONNECT,
                                     "SRV_FORCE_DISCONNECT, disconnected from server", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that answers a login elsewhere with SRV_GO_AWAY sends it again as soon as this
// client is back: the second time is told, so two clients never take turns for good.
TEST_F(DispatchTest, GoAwaySoonAfterComingBackFromOneIsTold)
{
    struct Case
    {
        std::uint64_t ticksAfterLogin;
        bool told;
    };
    // The two cases sit on either side of the limit: one tick short of GO_AWAY_AGAIN_WITHIN still
    // counts as soon and is told, while exactly that many ticks is late enough to reconnect again.
    for (const Case c : {Case{GO_AWAY_AGAIN_WITHIN - 1, true}, Case{GO_AWAY_AGAIN_WITHIN, false}}) {
        seams_.boxes.clear();
        // Drops a reconnect that the previous case may have left pending. Otherwise the check
        // after the first SRV_GO_AWAY could pass on that old one.
        StopReconnecting();
        Live().Reliability.SessionWanted = true;
        Live().ConnectionState = Connected;
        DispatchServerPacket(Packet(SRV_GO_AWAY, 6));
        // The first SRV_GO_AWAY must lead to a reconnect, or the second one would not test a
        // return at all.
        ASSERT_TRUE(ReconnectPending());
        LoggedIn(); // the attempt got in
        Live().ConnectionState = Connected;
        // Moves the tick counter on by hand instead of waiting, which makes the limit exact.
        Live().Reliability.TicksElapsed += c.ticksAfterLogin;
        DispatchServerPacket(Packet(SRV_GO_AWAY, 7));
        EXPECT_EQ(seams_.boxes.size(), c.told ? 1U : 0U) << c.ticksAfterLogin;
        EXPECT_EQ(ReconnectPending(), !c.told) << c.ticksAfterLogin;
    }
}

TEST_F(DispatchTest, AnUnaskedNewUinIsLoggedAndChangesNothing)
{
    // Differs from the 777 in the reply, so taking over the new number would show.
    Live().Session.Uin = 1;
    Live().ConnectionState = Connected;
    DispatchServerPacket(Packet(SRV_NEW_UIN, 7, 777));
    EXPECT_EQ(Live().Session.Uin, 1);
    EXPECT_EQ(Live().ConnectionState, Connected);
    // The full log is compared: one line saying why the reply was ignored, and no trace of an
    // answer.
    EXPECT_EQ(SessionLogLines(),
              std::vector<std::string>{
                  "UDPRecv - SRV_NEW_UIN for UIN 777 ignored: no new UIN was asked for"});
    peer_.poll();
    EXPECT_TRUE(peer_.packets().empty());
}

TEST_F(DispatchTest, NoticesAndMessagesReachTheirHandlers)
{
    // 40E20100 is low byte first, 0x0001E240 or 123456. One reply of each kind is sent without
    // checking details, which the message and notice tests cover.
    DispatchServerPacket(Packet(SRV_USER_OFFLINE, 1, 0, "40E20100"));
    DispatchServerPacket(Packet(SRV_STATUS_UPDATE, 1, 0,
                                "40E20100"
                                "0100"));
    // UIN 123 (7B), type 1, length 3 and the bytes 68 69 00, which are "hi" with its closing zero.
    DispatchServerPacket(Packet(SRV_ONLINE_MESSAGE, 1, 0,
                                "7B000000"
                                "0100"
                                "0300"
                                "686900"));
    // The same message with the moment of sending between UIN and type: D107 is the year 2001,
    // followed by month 3, day 5, 9 hours and 4 minutes.
    DispatchServerPacket(Packet(SRV_OFFLINE_MESSAGE, 1, 0,
                                "7B000000"
                                "D107"
                                "03"
                                "05"
                                "09"
                                "04"
                                "0100"
                                "0300"
                                "686900"));
    EXPECT_EQ(Lines("UDPRecv"),
              (std::vector<std::string>{"UDPRecv - USER_OFFLINE 123456",
                                        "UDPRecv - USER_STATUS 123456 change status to AWAY",
                                        "UDPRecv - SRV_ONLINE_MESSAGE received",
                                        "UDPRecv - SRV_OFFLINE_MESSAGE received"}));
}

} // namespace
