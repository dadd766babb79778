// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol library on its own: no widgets, no QApplication, no platform plugin. A real
// socket talks to a real icq5d child process, and everything the protocol does is heard through
// the session's signals alone.
#include "ServerProcess.h"
#include "protocol/session/ClientSession.h"

#include "protocol/receive/UDPReceive.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "protocol/session/modNotify.h"

#include <QCoreApplication>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The same account is registered with the server and then used for the login, so the number and
// password must agree in both places.
constexpr std::int32_t OWN_UIN = 2001;
constexpr const char* OWN_PASSWORD = "core-2001";
constexpr std::int32_t ECHO_UIN = 1000;

// Everything the hub told, in order.
struct Heard
{
    std::vector<std::string> logLines; // "TAG - text"
    std::vector<std::string> outcomes;
    std::vector<std::int32_t> states;
    std::vector<UserStatusRecord> statuses;
    std::vector<MessageRecord> messages;
    int allOffline = 0;
};

// The lambdas hold heard by reference, so it must stay alive as long as signals can still arrive.
// The connections end with context.
void Listen(Heard& heard, QObject* context)
{
    // The hub is looked up once, at the call, and the connections stay with that object; the test
    // therefore makes its session before it calls Listen.
    ClientSession* hub = &Hub();
    QObject::connect(hub, &ClientSession::LogWritten, context, [&heard](const LogLine& line) {
        // Tag and text are joined into a string of their own, giving lines such as "UDPSend - Send
        // Contact List" that the checks compare whole.
        heard.logLines.push_back(std::string(line.Tag) + " - " + std::string(line.Text));
    });
    QObject::connect(hub, &ClientSession::LoginOutcome, context,
                     [&heard](const std::string& text) { heard.outcomes.push_back(text); });
    QObject::connect(hub, &ClientSession::ConnectionStateChanged, context,
                     [&heard](std::int32_t state) { heard.states.push_back(state); });
    QObject::connect(
        hub, &ClientSession::ContactStatusChanged, context,
        [&heard](const UserStatusRecord& record) { heard.statuses.push_back(record); });
    QObject::connect(hub, &ClientSession::MessageReceived, context,
                     [&heard](const MessageRecord& message) { heard.messages.push_back(message); });
    QObject::connect(hub, &ClientSession::AllContactsOffline, context,
                     [&heard] { ++heard.allOffline; });
}

// Matches a complete line, not a part of one, so a changed tag or wording in the log makes the
// check fail.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ProtocolCore, LogsInHearsTheEchoOnlineGetsItsAnswerAndLogsOut)
{
    // Nothing here can have made a widget application.
    ASSERT_STREQ(QCoreApplication::instance()->metaObject()->className(), "QCoreApplication");

    ServerProcess server(QStringLiteral(ICQ5D_PATH));
    ASSERT_TRUE(server.addUser(OWN_UIN, OWN_PASSWORD));
    ASSERT_TRUE(server.start());

    ClientSession session; // fresh, for this case alone
    QObject context;
    Heard heard;
    Listen(heard, &context);
    QUdpSocket socket;
    AttachUdpSocket(&socket);

    Live().Session.Uin = OWN_UIN;
    Live().Session.Password = OWN_PASSWORD;
    Live().ServerHost = QStringLiteral("127.0.0.1");
    // The port is asked for only once the server has started, and the login below goes to it.
    Live().ServerPort = server.port();
    Live().LocalIp = "127.0.0.1";
    Live().ContactList.fill(0);
    Live().ContactList[0] = ECHO_UIN;

    SendLogin();
    // No events are processed between SendLogin and this check, so the state change has to be
    // signalled within the call itself.
    EXPECT_EQ(heard.states, std::vector<std::int32_t>{LoggingIn});
    const auto echoOnline = [&heard] {
        return std::any_of(heard.statuses.begin(), heard.statuses.end(),
                           [](const UserStatusRecord& r) { return r.Uin == ECHO_UIN; });
    };
    // The login's outcome and the contact's status come as separate signals, so the wait takes
    // them in either order. Stopping here on a timeout also keeps front() below from reading an
    // empty vector.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.outcomes.empty() && echoOnline(); }, 10000));
    EXPECT_EQ(heard.outcomes, std::vector<std::string>{""});
    EXPECT_EQ(heard.states, (std::vector<std::int32_t>{LoggingIn, Connected}));
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_NE(heard.statuses.front().Status, -1);
    EXPECT_TRUE(Contains(heard.logLines, "UDPSend - Send Contact List"));
    EXPECT_TRUE(Contains(heard.logLines, "UDPRecv - USER_ONLINE 1000 set status to ONLINE"));

    MessageRecord message;
    message.Uin = ECHO_UIN;
    message.MessageType = MSG_TEXT;
    message.Text = "from the core alone";
    SendMessageThroughServer(message);
    ASSERT_TRUE(QTest::qWaitFor([&heard] { return !heard.messages.empty(); }, 10000));
    // Uin names the other side in both directions: the receiver in the message sent, the sender in
    // the one heard.
    EXPECT_EQ(heard.messages.front().Uin, ECHO_UIN);
    EXPECT_EQ(heard.messages.front().MessageType, MSG_TEXT);
    // Only the first 19 characters, the length of the text sent, are compared, so the reply may
    // carry more after them; a shorter reply fails the check.
    EXPECT_EQ(heard.messages.front().Text.substr(0, message.Text.size()), message.Text);
    EXPECT_TRUE(Contains(heard.logLines, "UDPRecv - SRV_ONLINE_MESSAGE received"));

    Disconnect();
    EXPECT_EQ(heard.allOffline, 1);
    EXPECT_EQ(heard.states.back(), Disconnected);
    // The server is a separate process, so its side of the logout is waited for in its log, while
    // the client's own signals are checked straight after Disconnect.
    EXPECT_TRUE(server.waitForLog(QStringLiteral("ended: logged out")));

    // The socket is local to this test, so it is detached before it goes out of scope.
    AttachUdpSocket(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Made before the application, so it outlives the routines that end the application.
    ClientSession session;
    // The test reads QCoreApplication::instance() and waits on events, so the application must
    // exist before the tests run, and its class must be exactly this one.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
