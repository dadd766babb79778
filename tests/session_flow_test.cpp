// SPDX-License-Identifier: GPL-3.0-or-later
// A session as the user lives it, through the real windows and a server on the loopback: the
// login dialog, Login and the server's answer, a status change, the keep-alive, Logout and a
// second login; and a login the server refuses.
#include "ClientTestHelpers.h"
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmUserPass.h"

#include <QAction>
#include <QHostAddress>
#include <QLineEdit>
#include <QNetworkInformation>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::uint16_t>;

// Plays whole sessions through the menu and dialogs, with the peer's packets delivered by hand and
// the client's taken back decoded. Each step takes the packets the client has just sent, checks
// them, and only then acknowledges them or moves on, so a later check sees new traffic alone.
// Random draws are queued ahead of a login whose session id and sequence numbers are checked,
// which makes those numbers predictable. Window texts, contact pictures and debug log lines are
// compared along the way.
const std::vector<int> ALL_OFFLINE(CONTACT_LIST_LAST_INDEX + 1, OFFLINE_IMAGE);

// The fake clock's 5 March 2001 09:04:07 in seconds since 1 January 1971: thirty years with
// eight leap days, January, February and four days of March.
constexpr std::uint32_t LOGIN_TIME =
    (30 * 365 + 8 + 31 + 28 + 4) * 86400U + 9 * 3600U + 4 * 60U + 7U;

// Draws for the session id and the starting sequence number of a login, and what they give.
constexpr double FIRST_SESSION_DRAW = 0.25;     // 268435455.75
constexpr double FIRST_SEQUENCE_DRAW = 0.125;   // 4095.875
// The fraction .25 lies below one half and the first session's .75 above it, so the pair tells
// rounding to nearest from always rounding down or up.
constexpr double SECOND_SESSION_DRAW = 0.75;    // 805306367.25
constexpr double SECOND_SEQUENCE_DRAW = 0.0625; // 2047.9375
// 268435455.75 rounded to the nearest whole number; cutting the fraction off would give 268435455.
constexpr std::uint32_t FIRST_SESSION = 268435456;
// 4095.875 rounds to 4096, and the login packet carries the number after it.
constexpr std::uint16_t FIRST_LOGIN_SEQ = 4097;
constexpr std::uint32_t SECOND_SESSION = 805306367;
// Found the same way: 2047.9375 rounds to 2048, plus one is 2049.
constexpr std::uint16_t SECOND_LOGIN_SEQ = 2049;

const QString PASSWORD = QStringLiteral("s3cret");

icq5::Ipv4 LocalAddress()
{
    const quint32 address = QHostAddress(QString::fromStdString(Live().LocalIp)).toIPv4Address();
    return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

// Compares each parsed field of a login with what a client going online must send. A failed ASSERT
// here leaves only this helper, and the calling test goes on. Both logins of a test are held to
// the same LOGIN_TIME, so clock ticks between them must not move the time the client reads.
void ExpectLoginBlock(const icq5::DecodedClientPacket& login, const std::string& password)
{
    const icq5::LoginBlock block = icq5::ParseLoginBlock(login.parameters);
    ASSERT_TRUE(block.ok()) << block.error;
    // The exact length also catches surplus bytes that the parser might pass over: a password of 6
    // characters makes 42 bytes.
    EXPECT_EQ(login.parameters.size(), 36 + password.size());
    EXPECT_EQ(block.time, LOGIN_TIME);
    EXPECT_EQ(block.port, 0U);
    EXPECT_EQ(block.password, password);
    EXPECT_EQ(block.fixed1, 0x98U);
    EXPECT_EQ(block.ip, LocalAddress());
    EXPECT_EQ(block.loginFlag, 1);
    EXPECT_EQ(block.status, 0U);
    EXPECT_EQ(block.fixed2, 3U);
    EXPECT_EQ(block.fixed3, 0U);
    EXPECT_EQ(block.fixed4, 0x00980010U);
}

// Builds the whole log line, so it can be compared for equality inside an expected list of lines.
std::string Acknowledged(std::uint32_t seq)
{
    return "UDPRecv - Server acknowledged packet " + std::to_string(seq);
}

// Adds the queued draws of the first login to the shared flow fixture. The order matters: the
// session id takes the first draw and the starting sequence number the second, so swapping them
// would change both expected constants.
class SessionFlowTest : public FlowTest
{
protected:
    void DrawFirstSession()
    {
        fake.draws.push_back(FIRST_SESSION_DRAW);
        fake.draws.push_back(FIRST_SEQUENCE_DRAW);
    }
};

// Follows one login step by step, from the dialog through the menu command and the server's reply
// to the acknowledged lists, checking windows, packets and log at each stage.
TEST_F(SessionFlowTest, LoginFromTheDialogToConnected)
{
    // Must come before the login is chosen, since that is when the expected session id and
    // sequence number are settled.
    DrawFirstSession();
    AcceptLoginDialog(QStringLiteral("123456"), PASSWORD);

    // Accepting the dialog opens the main window and sends nothing.
    EXPECT_TRUE(LoginDialog() == nullptr || !LoginDialog()->isVisible());
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_EQ(mainWindow->windowTitle(), QStringLiteral("123456"));
    EXPECT_EQ(Pictures(), ALL_OFFLINE);
    EXPECT_EQ(StatusPanel(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(DebugLogLines().empty());

    Choose("mnuLogin");
    EXPECT_EQ(Item("mnuLogin")->text(), QStringLiteral("&Logout"));
    EXPECT_EQ(Live().ConnectionState, LoggingIn);
    // From the first login on, the network coming back cuts a reconnection's wait short.
    EXPECT_NE(QNetworkInformation::instance(), nullptr);
    const std::vector<icq5::DecodedClientPacket> login = Sent(1);
    ASSERT_EQ(CommandsOf(login), Commands{icq5::CMD_LOGIN});
    EXPECT_EQ(login[0].version, 5);
    EXPECT_EQ(login[0].uin, 123456U);
    EXPECT_EQ(login[0].sessionId, FIRST_SESSION);
    EXPECT_EQ(login[0].seq1, FIRST_LOGIN_SEQ);
    // The second number starts at 2 on a login and rises by one with each of the four numbered
    // packets that follow it.
    EXPECT_EQ(login[0].seq2, 2);
    ExpectLoginBlock(login[0], PASSWORD.toStdString());

    ClockTick();
    EXPECT_EQ(StatePanel(), QStringLiteral("Login/Registering..."));
    EXPECT_EQ(StatePicture(), 3);

    // The acknowledgement of the login packet and the login reply are separate packets; the
    // acknowledgement alone brings none of the answers checked below.
    Deliver(peer.ack(login[0].seq1));
    Deliver(peer.loginReply({192, 168, 0, 5}));
    const std::vector<icq5::DecodedClientPacket> answers = Sent(5);
    // The order is part of the check: the reply is acknowledged first, then come the four packets
    // that complete the login.
    ASSERT_EQ(CommandsOf(answers),
              (Commands{icq5::CMD_ACK, icq5::CMD_LOGIN_1, icq5::CMD_CONTACT_LIST,
                        icq5::CMD_VIS_LIST, icq5::CMD_INVIS_LIST}));
    EXPECT_EQ(answers[0].seq1, 1); // the login reply's own number
    EXPECT_EQ(answers[0].seq2, 0);
    // Starts at 1 to pass over the acknowledgement, which is numbered after the server's packet.
    // The rest continue from the login: i = 1 expects 4098 and 3, i = 4 expects 4101 and 6.
    for (std::size_t i = 1; i < answers.size(); ++i) {
        EXPECT_EQ(std::size_t{answers[i].seq1}, FIRST_LOGIN_SEQ + i) << i;
        EXPECT_EQ(std::size_t{answers[i].seq2}, 2 + i) << i;
    }
    for (const icq5::DecodedClientPacket& packet : answers) {
        EXPECT_EQ(packet.sessionId, FIRST_SESSION);
        EXPECT_EQ(packet.uin, 123456U);
    }
    // The contact list holds signed numbers and the packet unsigned ones, so the list is copied
    // into a vector of the packet's type before comparing.
    EXPECT_EQ(icq5::ParseUinList(answers[2].parameters).uins,
              std::vector<std::uint32_t>(Live().ContactList.begin(), Live().ContactList.end()));
    // With nobody on the visible or the invisible list, each packet still goes out, carrying a
    // single zero byte.
    EXPECT_EQ(answers[3].parameters, std::string(1, '\0'));
    EXPECT_EQ(answers[4].parameters, std::string(1, '\0'));
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(StatusPanel(), QStringLiteral("ONLINE"));
    EXPECT_TRUE(fake.boxes.empty());

    // The debug window follows at its next tick.
    EXPECT_EQ(StatePanel(), QStringLiteral("Login/Registering..."));
    Acknowledge(answers);
    ClockTick();
    EXPECT_EQ(StatePanel(), QStringLiteral("Connected"));
    EXPECT_EQ(StatePicture(), 1);

    const std::vector<std::string> lines = DebugLogLines();
    // The whole log in order, so an extra, missing or repeated line fails. Five packets were
    // answered to the server but only four acknowledgements are logged, because the CMD_ACK itself
    // gets none.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "UDPSock - Connecting to 127.0.0.1:" + std::to_string(peer.port()) + " ...",
                  "UDPSend - Send Login Packet for UIN 123456", Acknowledged(FIRST_LOGIN_SEQ),
                  "UDPSend - CMD_ACK for server reply 1",
                  "UDPRecv - Login Successful, UIN 123456 IP192.168.0.5",
                  "UDPSend - Send Login 1 Packet", "UDPSend - Send Contact List",
                  "UDPSend - Send Visible List", "UDPSend - Send Invisible List",
                  Acknowledged(FIRST_LOGIN_SEQ + 1), Acknowledged(FIRST_LOGIN_SEQ + 2),
                  Acknowledged(FIRST_LOGIN_SEQ + 3), Acknowledged(FIRST_LOGIN_SEQ + 4)}));
    // The password travels in the login packet but must not show up in any log line.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(PASSWORD.toStdString()), std::string::npos) << line;
    }
}

// Carries a logged-in session through a status change, a keep-alive and a logout, then logs in
// again to show that the new session starts with its own numbers and the online status.
TEST_F(SessionFlowTest, StatusKeepAliveLogoutAndASecondLogin)
{
    DrawFirstSession();
    LogIn(QStringLiteral("123456"), PASSWORD);
    ClearDebugLog();
    // Holds the last first-number used, 4101 here. Each check of a new packet raises it inside the
    // comparison, so the status change expects 4102, the keep-alive 4103 and the farewell 4104; a
    // packet added in between needs its own step.
    std::uint16_t seq = FIRST_LOGIN_SEQ + 4; // the invisible list was the last

    Choose("mnuStatusAway");
    const std::vector<icq5::DecodedClientPacket> status = Sent(1);
    ASSERT_EQ(CommandsOf(status), Commands{icq5::CMD_CHANGE_STATUS});
    EXPECT_EQ(icq5::ParseChangeStatus(status[0].parameters).value,
              std::uint32_t{icq5::STATUS_AWAY});
    EXPECT_EQ(status[0].seq1, ++seq);
    // The invisible list had 6, and the status change takes the next.
    EXPECT_EQ(status[0].seq2, 7);
    EXPECT_EQ(StatusPanel(), QStringLiteral("AWAY"));
    // Without this acknowledgement the packet would still be waiting during the ticks below, and a
    // resend would break the check that they send nothing.
    Acknowledge(status);

    // The keep-alive goes out at the 111th tick that finds the session connected.
    for (int tick = 1; tick <= 110; ++tick) {
        ClockTick();
        // Fatal, so that an early packet stops the loop at the tick that sent it instead of
        // failing on every later one.
        ASSERT_TRUE(Sent().empty()) << "tick " << tick;
    }
    ClockTick();
    const std::vector<icq5::DecodedClientPacket> keepAlive = Sent(1);
    ASSERT_EQ(CommandsOf(keepAlive), Commands{icq5::CMD_KEEP_ALIVE});
    EXPECT_EQ(keepAlive[0].seq1, ++seq);
    // The keep-alive takes a new first number but carries 0 as its second, as the farewell below
    // does.
    EXPECT_EQ(keepAlive[0].seq2, 0);
    Acknowledge(keepAlive);
    // Every packet was acknowledged, so the ticks resent nothing.
    EXPECT_EQ(DebugLogLines(), (std::vector<std::string>{
                                   "UDPSend - Change user status to AWAY", Acknowledged(seq - 1),
                                   "UDPSend - CMD_KEEP_ALIVE", Acknowledged(seq)}));

    const std::int32_t friendUin = Live().ContactList[2];
    // Brings one contact online, so that the logout has a picture to set back; with all contacts
    // offline already, the later check would prove nothing.
    Deliver(peer.userOnline(static_cast<std::uint32_t>(friendUin)));
    // Takes the client's answer to the notice out of the way, leaving the farewell as the only
    // packet after the logout.
    Sent(1);
    ASSERT_EQ(Pictures()[2], ONLINE_IMAGE);
    ClearDebugLog();

    // The same menu item that logged in now logs out, as its text had changed to Logout.
    Choose("mnuLogin");
    const std::vector<icq5::DecodedClientPacket> farewell = Sent(1);
    ASSERT_EQ(CommandsOf(farewell), Commands{icq5::CMD_SEND_TEXT_CODE});
    EXPECT_EQ(icq5::ParseTextCode(farewell[0].parameters).text, "B_USER_DISCONNECTED");
    EXPECT_EQ(farewell[0].seq1, ++seq);
    EXPECT_EQ(farewell[0].seq2, 0);
    // The farewell is logged before the socket closes, which is the order it needs to leave at
    // all. The line break at the end of the last entry belongs to the logged text.
    EXPECT_EQ(DebugLogLines(),
              (std::vector<std::string>{"UDPSend - Send Text Code : B_USER_DISCONNECTED",
                                        "UDPSock - Connection Closed",
                                        "UDPSend - UDP Sock Disconnected\r\n"}));
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(Pictures(), ALL_OFFLINE);
    EXPECT_EQ(StatusPanel(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(Item("mnuLogin")->text(), QStringLiteral("&Login"));
    // A whole turn of the wheel later nothing has been resent or logged.
    for (int tick = 1; tick <= 60; ++tick) {
        ClockTick();
    }
    EXPECT_EQ(StatePanel(), QStringLiteral("Disconnected"));
    EXPECT_EQ(StatePicture(), 2);
    EXPECT_TRUE(Sent().empty());
    // Still the three logout lines, as the log was not cleared after them.
    EXPECT_EQ(DebugLogLines().size(), 3U);

    // A second login draws afresh. Its values differ from the first pair, so a session id or
    // number carried over from the old session would fail below.
    fake.draws.push_back(SECOND_SESSION_DRAW);
    fake.draws.push_back(SECOND_SEQUENCE_DRAW);
    Choose("mnuLogin");
    EXPECT_EQ(Item("mnuLogin")->text(), QStringLiteral("&Logout"));
    EXPECT_EQ(Live().ConnectionState, LoggingIn);
    const std::vector<icq5::DecodedClientPacket> second = Sent(1);
    ASSERT_EQ(CommandsOf(second), Commands{icq5::CMD_LOGIN});
    EXPECT_EQ(second[0].uin, 123456U);
    EXPECT_EQ(second[0].sessionId, SECOND_SESSION);
    EXPECT_EQ(second[0].seq1, SECOND_LOGIN_SEQ);
    // Back to 2, although the first session had already reached 7.
    EXPECT_EQ(second[0].seq2, 2);
    // Away was only announced; the login announces the own status, online.
    ExpectLoginBlock(second[0], PASSWORD.toStdString());

    Deliver(peer.ack(second[0].seq1));
    Deliver(peer.loginReply());
    const std::vector<icq5::DecodedClientPacket> answers = Sent(5);
    ASSERT_EQ(CommandsOf(answers),
              (Commands{icq5::CMD_ACK, icq5::CMD_LOGIN_1, icq5::CMD_CONTACT_LIST,
                        icq5::CMD_VIS_LIST, icq5::CMD_INVIS_LIST}));
    // The numbering goes on from the second login's own start, 2050 here.
    EXPECT_EQ(answers[1].seq1, SECOND_LOGIN_SEQ + 1);
    EXPECT_EQ(answers[1].sessionId, SECOND_SESSION);
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(StatusPanel(), QStringLiteral("ONLINE"));
}

// Has the server refuse a login, then checks the error box, the way back to the dialog and a new
// attempt. No draws are queued, so the login's number is read from the packet instead of being
// compared with a constant.
TEST_F(SessionFlowTest, WrongPasswordShowsTheLoginErrorAndSendsNoList)
{
    AcceptLoginDialog(QStringLiteral("123456"), QStringLiteral("wrong"));
    Choose("mnuLogin");
    const std::vector<icq5::DecodedClientPacket> login = Sent(1);
    ASSERT_EQ(CommandsOf(login), Commands{icq5::CMD_LOGIN});
    EXPECT_EQ(icq5::ParseLoginBlock(login[0].parameters).password, "wrong");

    Deliver(peer.ack(login[0].seq1));
    Deliver(peer.packet(icq5::SRV_WRONG_PASSWORD));
    const std::vector<icq5::DecodedClientPacket> answers = Sent(1);
    ASSERT_EQ(CommandsOf(answers), Commands{icq5::CMD_ACK});
    EXPECT_EQ(answers[0].seq1, 1);
    // The refusal is acknowledged and nothing else follows, neither lists nor a farewell.
    EXPECT_TRUE(Sent().empty());

    // A fatal failure inside a helper ends only the helper; this wrapper makes it end the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(ExpectLoginErrorBox(fake.boxes));
    // Back to disconnected, without a farewell, and to the login dialog with the UIN kept.
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(Item("mnuLogin")->text(), QStringLiteral("&Login"));
    EXPECT_EQ(StatusPanel(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(Pictures(), ALL_OFFLINE);
    EXPECT_EQ(DebugLogLines(),
              (std::vector<std::string>{
                  "UDPSock - Connecting to 127.0.0.1:" + std::to_string(peer.port()) + " ...",
                  "UDPSend - Send Login Packet for UIN 123456", Acknowledged(login[0].seq1),
                  "UDPSend - CMD_ACK for server reply 1", "UDPRecv - Wrong Password",
                  "UDPSock - Connection Closed"}));
    ClockTick();
    EXPECT_EQ(StatePanel(), QStringLiteral("Disconnected"));
    frmUserPass* dialog = LoginDialog();
    // Fatal, because the lines below reach through the pointer.
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->UinBox()->text(), QStringLiteral("123456"));
    EXPECT_TRUE(dialog->PasswordBox()->text().isEmpty());

    // The right password this time: the same main window logs in.
    dialog->PasswordBox()->setText(QStringLiteral("right"));
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    // Accepting the dialog already replaces the stored password, before any login is chosen.
    EXPECT_EQ(Live().Session.Password, "right");
    Choose("mnuLogin");
    const std::vector<icq5::DecodedClientPacket> again = Sent(1);
    ASSERT_EQ(CommandsOf(again), Commands{icq5::CMD_LOGIN});
    // Read from the packet itself, this shows that the new password reaches the server and not the
    // refused one.
    EXPECT_EQ(icq5::ParseLoginBlock(again[0].parameters).password, "right");
}

} // namespace
