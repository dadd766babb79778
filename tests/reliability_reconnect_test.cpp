// SPDX-License-Identifier: GPL-3.0-or-later
// A session the user asked for, against the real icq5d: lost and got back by itself, given up
// only by the user, never fought over with another login of the same UIN, and every failure
// told.
#include "protocol/session/ClientSession.h"
#include "reliability_harness.h"

#include "Icq5Commands.h"

#include "protocol/reliability/UDPQueue.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QTest>

#include <algorithm>
#include <memory>

namespace {

using namespace reliability;
using icq5test::ScriptedClient;

const QString RECONNECTING = QString::fromUtf8("Connection lost \u2014 reconnecting in ");

class ReconnectTest : public ServedClient
{
protected:
    QString MainPanel() const { return frmICQMain::Instance()->StatusPanelText(); }
    QString StatePanel() const { return DebugWindow()->StatusBar()->PanelText(3); }

    // The picture of the saved contact's node.
    int PeerPicture() const
    {
        const auto& nodes = frmICQMain::Instance()->ContactNodes(PEER_UIN);
        return nodes.empty() ? 0 : frmICQMain::Picture(nodes.back());
    }

    std::unique_ptr<ScriptedClient> PeerOnline()
    {
        auto peer = std::make_unique<ScriptedClient>(server.port(), PEER_UIN, PEER_PASSWORD);
        EXPECT_TRUE(peer->loginFully());
        return peer;
    }

    // Logged in with the peer saved as a contact, and the peer online.
    void Connect()
    {
        ASSERT_TRUE(StartServer());
        OpenClient();
        ASSERT_TRUE(AddSavedContact(PEER_UIN, QStringLiteral("Peer")));
        peer = PeerOnline();
        ASSERT_TRUE(LogIn());
        ASSERT_TRUE(TickUntil([&] { return PeerPicture() == ONLINE_IMAGE; }, 50));
        // Every packet of the login acknowledged, on a slow machine too: what waits for an
        // answer from now on is what the test sends.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return std::all_of(Live().Reliability.ResendTable.begin(),
                                   Live().Reliability.ResendTable.end(),
                                   [](const ResendEntry& entry) { return entry.Attempts == 0; });
            },
            10000));
    }

    // The server stops answering (a machine gone, a network cut): the next packet goes
    // unanswered, and 120 ticks later the session is lost.
    void LoseTheServer()
    {
        server.pause();
        MenuItem("mnuStatusAway")->trigger();
        ASSERT_TRUE(TickUntil([] { return Live().ConnectionState == Disconnected; }, 130));
    }

    // The server killed: its port answers the next packet with "port unreachable", which
    // ends the session at once.
    void KillTheServer()
    {
        ASSERT_EQ(server.stop(SIGKILL), -1); // a kill is no normal exit
        MenuItem("mnuStatusAway")->trigger();
        ASSERT_TRUE(QTest::qWaitFor([] { return Live().ConnectionState == Disconnected; }, 2000));
    }

    QString NothingAnswers() const
    {
        return QStringLiteral("nothing answers at 127.0.0.1:%1").arg(server.port());
    }

    int LoginsSentIn(int ticks)
    {
        const int before = CountLogged("Send Login Packet");
        Tick(ticks);
        return CountLogged("Send Login Packet") - before;
    }

    std::unique_ptr<ScriptedClient> peer;
};

TEST_F(ReconnectTest, AKilledServerThatComesBackFindsTheClientBackWithItsContacts)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(KillTheServer());
    const QString reconnecting = NothingAnswers() + QString::fromUtf8(" \u2014 reconnecting in ");
    EXPECT_EQ(MainPanel(), reconnecting + QStringLiteral("5 s"));
    Tick();
    EXPECT_EQ(MainPanel(), reconnecting + QStringLiteral("4 s"));
    EXPECT_EQ(StatePanel(), reconnecting + QStringLiteral("4 s"));
    EXPECT_EQ(PeerPicture(), OFFLINE_IMAGE);

    // The server is back; so is the other user, and then the client, by itself.
    ASSERT_TRUE(server.restart());
    peer = PeerOnline();
    ClearDebugLog();
    ASSERT_TRUE(TickUntil(
        [] { return Live().ConnectionState == Connected && Logged("Acknowleged UDP_SRV_X2"); },
        400));
    EXPECT_TRUE(Logged("UDPQueu - Connected again"));
    EXPECT_TRUE(Logged("UDP - Adding user to contact list 2002"));
    EXPECT_TRUE(TickUntil([&] { return PeerPicture() == ONLINE_IMAGE; }, 50));
    EXPECT_EQ(MainPanel(), QStringLiteral("ONLINE"));
    EXPECT_EQ(MenuItem("mnuLogin")->text(), QStringLiteral("&Logout"));
    EXPECT_FALSE(MenuItem("mnuReconnect")->isVisible());
}

TEST_F(ReconnectTest, ASilentServerIsLostAfterTheResendsAndSaidNotToAnswerMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    server.pause();
    MenuItem("mnuStatusAway")->trigger();
    const QString notAnswering =
        QStringLiteral("the server at 127.0.0.1:%1 is not answering").arg(server.port());
    Tick(29);
    EXPECT_EQ(MainPanel(), QStringLiteral("AWAY")); // two resends: not yet
    Tick();                                         // the third
    EXPECT_EQ(MainPanel(), notAnswering);
    EXPECT_EQ(Live().ConnectionState, Connected); // the session is kept meanwhile
    EXPECT_TRUE(Logged("UDPQueu - Resending packet"));
    // It answers again before the give-up: the panel says the status again.
    server.resume();
    ASSERT_TRUE(TickUntil([&] { return MainPanel() != notAnswering; }, 20));
    EXPECT_EQ(MainPanel(), QStringLiteral("AWAY"));
    EXPECT_EQ(Live().ConnectionState, Connected);
    // Silent for good: after 120 seconds, the session is lost and waited for.
    ASSERT_NO_FATAL_FAILURE(LoseTheServer());
    EXPECT_EQ(MainPanel(), RECONNECTING + QStringLiteral("5 s"));
}

TEST_F(ReconnectTest, TheAttemptsWaitLongerEachTimeAndReconnectNowSkipsTheWait)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(LoseTheServer());
    // Each attempt is a login the dead server never answers, given up after 120 seconds.
    EXPECT_EQ(LoginsSentIn(5), 1);
    EXPECT_EQ(LoginsSentIn(120), 0);
    EXPECT_EQ(MainPanel(), RECONNECTING + QStringLiteral("10 s"));
    EXPECT_EQ(LoginsSentIn(10), 1);
    EXPECT_EQ(LoginsSentIn(120), 0);
    EXPECT_EQ(MainPanel(), RECONNECTING + QStringLiteral("20 s"));

    MenuItem("mnuReconnect")->trigger();
    EXPECT_EQ(CountLogged("Logging in again, attempt 3"), 1);
    EXPECT_EQ(Live().ConnectionState, LoggingIn);
}

TEST_F(ReconnectTest, LogoutDuringTheWaitStopsTheAttempts)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(LoseTheServer());
    ASSERT_EQ(MenuItem("mnuLogin")->text(), QStringLiteral("&Logout"));
    ChooseLoginToggle();
    EXPECT_EQ(MenuItem("mnuLogin")->text(), QStringLiteral("&Login"));
    EXPECT_EQ(MainPanel(), QStringLiteral("OFFLINE"));
    Tick();
    EXPECT_EQ(StatePanel(), QStringLiteral("Disconnected"));
    EXPECT_EQ(LoginsSentIn(400), 0);
    EXPECT_TRUE(fakes.boxes.empty());
}

TEST_F(ReconnectTest, ASessionEndedForALoginElsewhereIsToldAndNotTakenBack)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The same UIN logs in from another place, a client too: sent away, it logs in again at
    // once. Whatever the server sends the one it sends away, the two must not take turns.
    auto elsewhere = std::make_unique<ScriptedClient>(server.port(), CLIENT_UIN, CLIENT_PASSWORD);
    ASSERT_TRUE(elsewhere->loginFully());
    int comebacks = 0;
    const auto keepTheOtherIn = [&] {
        if (comebacks < 3 && (elsewhere->queued(icq5::SRV_GO_AWAY) > 0 ||
                              elsewhere->queued(icq5::SRV_FORCE_DISCONNECT) > 0)) {
            ++comebacks;
            elsewhere =
                std::make_unique<ScriptedClient>(server.port(), CLIENT_UIN, CLIENT_PASSWORD);
            EXPECT_TRUE(elsewhere->loginFully());
        }
    };
    ASSERT_TRUE(TickUntil(
        [&] {
            keepTheOtherIn();
            return !fakes.boxes.empty();
        },
        200));
    ASSERT_EQ(fakes.boxes.size(), 1U);
    EXPECT_TRUE(fakes.boxes[0].prompt.startsWith(
        QStringLiteral("The server ended the session, most likely because your UIN logged in "
                       "from another place.")));
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(MenuItem("mnuLogin")->text(), QStringLiteral("&Login"));
    EXPECT_LE(comebacks, 1);
    // The other login keeps its session: this client never takes it back by itself.
    EXPECT_EQ(LoginsSentIn(200), 0);
    EXPECT_TRUE(elsewhere->waitForAck(elsewhere->sendKeepAlive()));
}

TEST_F(ReconnectTest, ALoginTheServerNeverAnswersIsToldInThePanelThenInABox)
{
    ASSERT_TRUE(StartServer());
    OpenClient();
    server.pause();
    ClearDebugLog();
    MenuItem("mnuLogin")->trigger();
    const QString notAnswering =
        QStringLiteral("the server at 127.0.0.1:%1 is not answering").arg(server.port());
    Tick(29);
    EXPECT_NE(MainPanel(), notAnswering); // two resends: not yet
    Tick();                               // the third
    EXPECT_EQ(MainPanel(), notAnswering);
    EXPECT_TRUE(fakes.boxes.empty());
    ASSERT_TRUE(TickUntil([] { return Live().ConnectionState == Disconnected; }, 90));
    ASSERT_EQ(fakes.boxes.size(), 1U);
    EXPECT_TRUE(fakes.boxes[0].prompt.startsWith(
        QStringLiteral("The server at 127.0.0.1:%1 is not answering.").arg(server.port())));
    EXPECT_EQ(MainPanel(), QStringLiteral("OFFLINE"));
    // The user's own login is not tried again behind the user's back.
    EXPECT_EQ(LoginsSentIn(100), 0);
    server.resume();
}

TEST_F(ReconnectTest, ABusyServerHoldingAStaleSessionIsWaitedOut)
{
    // Eight refusals, as a server that still holds a crashed client's session gives them: the
    // ninth login, five minutes on, gets in.
    ASSERT_TRUE(StartServer({"--try-again", "8"}));
    OpenClient();
    MenuItem("mnuLogin")->trigger();
    ASSERT_TRUE(TickUntil(
        [&] { return MainPanel().startsWith(QStringLiteral("server busy, retrying in ")); }, 20));
    EXPECT_EQ(MenuItem("mnuLogin")->text(), QStringLiteral("&Logout"));
    ASSERT_TRUE(TickUntil([] { return Live().ConnectionState == Connected; }, 600));
    EXPECT_TRUE(fakes.boxes.empty());
    EXPECT_EQ(server.countLog(QStringLiteral("answered with SRV_TRY_AGAIN")), 8);
}

} // namespace
