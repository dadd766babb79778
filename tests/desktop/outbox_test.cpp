// SPDX-License-Identifier: GPL-3.0-or-later
// A lost server, as a user on a real desktop meets it, with the real icq5d: this process is
// one client, on the real one-second timer, driven through its windows; a second run of this
// same program, with a profile of its own, is the other. The server is killed by its pid and
// started again on the same database and port.
#include "ClientTestHelpers.h"
#include "ServerProcess.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "messaging/Outbox.h"
#include "profile/HistoryStore.h"
#include "profile/Settings.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmUserPass.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <random>

namespace {

constexpr std::int32_t ME = 2001;
constexpr std::int32_t PEER = 2002;
const QString ME_PW = QStringLiteral("me-Secret1");
const QString PEER_PW = QStringLiteral("peer-Secret2");
const QString WHILE_DOWN = QStringLiteral("written while the server was down");
constexpr int LONG_WAIT_MS = 60000;

template <typename T> T* Child(QWidget* window, const char* name)
{
    T* child = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The peer's messages a conversation shows with this text, and their deliveries.
std::vector<Delivery> Shown(std::int32_t peer, const QString& text)
{
    std::vector<Delivery> states;
    if (const frmConversation* window = frmConversation::Find(peer)) {
        for (const HistoryEntry& entry : window->Shown()) {
            if (entry.Shown == text) {
                states.push_back(entry.State);
            }
        }
    }
    return states;
}

// One client as a user runs it: the login dialog, File > Login, the windows, the tray.
class Client
{
public:
    explicit Client(quint16 port)
    {
        StartLikeAUser(port, generator);
        DebugWindow()->Timer()->start(); // real seconds
        Settings settings = Settings::Load();
        settings.MessagesToConversation = true;
        EXPECT_TRUE(settings.Save());
        Conversations::Get().ApplyOptions(settings);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { Quit(); }

    void Start(std::int32_t uin, const QString& password)
    {
        main = AcceptLoginAs(uin, password);
        ASSERT_NE(main, nullptr);
    }

    void ChooseLogin() { Child<QAction>(main, "mnuLogin")->trigger(); }

    void LogIn()
    {
        ChooseLogin();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return main->StatusPanelText() == QLatin1String("ONLINE"); }, LONG_WAIT_MS));
    }

    void Say(std::int32_t to, const QString& text) { SayInConversation(to, text); }

    void Quit()
    {
        if (main != nullptr && (Live().ConnectionState != Disconnected || ReconnectPending())) {
            ChooseLogin();
        }
        for (frmConversation* window : frmConversation::All()) {
            delete window;
        }
        delete frmMessageRecv::Instance();
        delete frmICQMain::Instance();
        CloseProfile();
        RestartSession();
        // The program's own way out with a tray is another test's; this one leaves without.
        ShowTrayIcon(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main = nullptr;
    }

    frmICQMain* main = nullptr;
    std::mt19937 generator{std::random_device{}()};
};

// What the user sees say that the server does not answer: the tray's tooltip and the open
// conversation's line.
bool ToldNotAnswering(std::int32_t peer)
{
    const QSystemTrayIcon* tray = TrayIcon();
    const frmConversation* window = frmConversation::Find(peer);
    const QLabel* line = window ? window->findChild<QLabel*>(QStringLiteral("lblServer")) : nullptr;
    return tray != nullptr &&
           tray->toolTip().contains(QStringLiteral("not answering"), Qt::CaseInsensitive) &&
           line != nullptr && line->isVisible() &&
           line->text().contains(QStringLiteral("not answering"), Qt::CaseInsensitive);
}

// The other client's part, run as a process of its own: logged in after the server is back,
// it finds the message once, in its conversation and in its history.
void PlayPeer(quint16 port)
{
    InstallDefaultSeams();
    Live().seams.messageBox = [](const MessageBoxRequest& box) {
        std::fprintf(stderr, "box: %s\n", box.prompt.toLocal8Bit().constData());
    };
    Client peer(port);
    ASSERT_NO_FATAL_FAILURE(peer.Start(PEER, PEER_PW));
    ASSERT_NO_FATAL_FAILURE(peer.LogIn());
    ASSERT_TRUE(QTest::qWaitFor([] { return !Shown(ME, WHILE_DOWN).empty(); }, LONG_WAIT_MS));
    QTest::qWait(3000); // a second copy would be in by now
    EXPECT_EQ(Shown(ME, WHILE_DOWN).size(), 1U);
    EXPECT_EQ(Conversations::Get().History()->Count(ME), 1);
    peer.Quit();
}

TEST(OutboxPeer, Role)
{
    if (qEnvironmentVariableIsEmpty("QUILVANE_PEER_PORT")) {
        GTEST_SKIP() << "the other client's part: run by LostServer below";
    }
    PlayPeer(static_cast<quint16>(qEnvironmentVariableIntValue("QUILVANE_PEER_PORT")));
}

class LostServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
            << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
        ASSERT_TRUE(server.addUser(ME, ME_PW.toStdString()));
        ASSERT_TRUE(server.addUser(PEER, PEER_PW.toStdString()));
        ASSERT_TRUE(server.start());
    }

    void StartPeer(QProcess& process)
    {
        ASSERT_TRUE(peerHome.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILVANE_PEER_PORT"), QString::number(server.port()));
        for (const char* folder : {"config", "data", "state", "cache"}) {
            const QString path = peerHome.filePath(QLatin1String(folder));
            ASSERT_TRUE(QDir().mkpath(path));
            environment.insert(
                QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(folder).toUpper()), path);
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=OutboxPeer.Role")});
        ASSERT_TRUE(process.waitForStarted());
    }

    // Logged in, the peer saved as a contact, its conversation open.
    void Connect()
    {
        ASSERT_NO_FATAL_FAILURE(me.Start(ME, ME_PW));
        ASSERT_TRUE(AddSavedContact(PEER, QString()));
        ASSERT_NO_FATAL_FAILURE(me.LogIn());
        ASSERT_NE(frmConversation::Open(PEER), nullptr);
    }

    TestSeams fake; // the message box recorded; the clock is started again by the client
    ServerProcess server{QStringLiteral(ICQ5D_PATH)};
    Client me{0};
    QTemporaryDir peerHome;
};

TEST_F(LostServer, AMessageSentWhileTheServerIsKilledReachesThePeerOnceItIsBack)
{
    Live().ConfiguredServerPort = server.port();
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(server.stop(SIGKILL), -1);
    ASSERT_NO_FATAL_FAILURE(me.Say(PEER, WHILE_DOWN));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return Shown(PEER, WHILE_DOWN) == std::vector<Delivery>{Delivery::Waiting}; }, 15000));
    ASSERT_TRUE(server.restart());
    QProcess peer;
    ASSERT_NO_FATAL_FAILURE(StartPeer(peer));
    // No key pressed: the client logs in again and the outbox sends what waits.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return Shown(PEER, WHILE_DOWN) == std::vector<Delivery>{Delivery::Acknowledged}; },
        LONG_WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, LONG_WAIT_MS))
        << peer.readAll().toStdString();
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAll().toStdString();
    EXPECT_EQ(Conversations::Get().History()->Count(PEER), 1);
    EXPECT_TRUE(Conversations::Get().Unsent()->Entries().empty());
}

TEST_F(LostServer, AKilledServerIsShownNotAnsweringWithin15SecondsOfASend)
{
    Live().ConfiguredServerPort = server.port();
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_FALSE(ToldNotAnswering(PEER));
    ASSERT_EQ(server.stop(SIGKILL), -1);
    QElapsedTimer since;
    since.start();
    ASSERT_NO_FATAL_FAILURE(me.Say(PEER, QStringLiteral("anyone there?")));
    ASSERT_TRUE(QTest::qWaitFor([] { return ToldNotAnswering(PEER); }, 15000));
    std::printf("not answering shown %lld ms after the send\n",
                static_cast<long long>(since.elapsed()));
    EXPECT_LT(since.elapsed(), 15000);
}

TEST_F(LostServer, APortWhereNothingListensIsReportedWithin2Seconds)
{
    quint16 closed = 0;
    {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        closed = probe.localPort();
    }
    Live().ConfiguredServerPort = closed;
    ASSERT_NO_FATAL_FAILURE(me.Start(ME, ME_PW));
    const QString told = QStringLiteral("nothing answers at 127.0.0.1:%1").arg(closed);
    QElapsedTimer since;
    since.start();
    me.ChooseLogin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return me.main->StatusPanelText().startsWith(told); }, 2000))
        << me.main->StatusPanelText().toStdString();
    std::printf("refused port shown %lld ms after Login\n",
                static_cast<long long>(since.elapsed()));
    EXPECT_LT(since.elapsed(), 2000);
    EXPECT_TRUE(TrayIcon()->toolTip().contains(told));
    // The attempts go on by themselves; the user is not asked.
    EXPECT_TRUE(me.main->StatusPanelText().contains(QStringLiteral("reconnecting in")));
    EXPECT_TRUE(fake.boxes.empty());
}

} // namespace
