// SPDX-License-Identifier: GPL-3.0-or-later
// Two real clients talk through the real icq5d: this process is one, driven through its
// windows, and a second run of this same program, with a profile of its own, is the other. A
// small notification service of the test's own sits on the private session bus that
// tests/support/with-secret-service --no-keyring starts. Both clients quit and start again and
// find their history; one is killed outright and still finds the message it had shown.
#include "ClientTestHelpers.h"
#include "NotificationService.h"
#include "ScriptedClient.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "messaging/PeerText.h"
#include "profile/Settings.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmHistory.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmMessageSend.h"
#include "ui/windows/frmUserPass.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace icq5test;

namespace {

constexpr std::int32_t ME = 2001;
constexpr std::int32_t PEER = 2002;
const QString ME_PW = QStringLiteral("me-Secret1");
const QString PEER_PW = QStringLiteral("peer-Secret2");
constexpr int LONG_WAIT_MS = 20000;

bool WaitLong(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, LONG_WAIT_MS);
}

template <typename T> T* Child(QWidget* window, const char* name)
{
    T* child = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Texts and deliveries of what a conversation shows, oldest first: ">" own, "<" the peer's.
std::vector<std::string> Lines(const frmConversation* window)
{
    std::vector<std::string> lines;
    for (const HistoryEntry& entry : window->Shown()) {
        std::string line = (entry.Outgoing ? "> " : "< ") + entry.Shown.toStdString();
        if (entry.Outgoing) {
            line += entry.State == Delivery::Acknowledged ? " [acknowledged]"
                    : entry.State == Delivery::Sent       ? " [sent]"
                                                          : " [given up]";
        }
        lines.push_back(line);
    }
    return lines;
}

bool Shows(std::int32_t peer, const QString& text)
{
    const frmConversation* window = frmConversation::Find(peer);
    if (window == nullptr) {
        return false;
    }
    for (const HistoryEntry& entry : window->Shown()) {
        if (entry.Shown == text) {
            return true;
        }
    }
    return false;
}

// By its text: the answer to it may be in before the wait looks.
bool Acknowledged(std::int32_t peer, const QString& text)
{
    const frmConversation* window = frmConversation::Find(peer);
    if (window == nullptr) {
        return false;
    }
    for (const HistoryEntry& entry : window->Shown()) {
        if (entry.Outgoing && entry.Shown == text) {
            return entry.State == Delivery::Acknowledged;
        }
    }
    return false;
}

// What the client saw, for a failure's message.
std::string Seen(std::int32_t peer)
{
    std::string seen;
    if (const frmConversation* window = frmConversation::Find(peer)) {
        for (const std::string& line : Lines(window)) {
            seen += line + "\n";
        }
    }
    if (const HistoryStore* store = Conversations::Get().History()) {
        seen += "history error: " + store->Error().toStdString() + "\n";
    }
    const std::vector<std::string> log = DebugLogLines();
    for (std::size_t i = log.size() > 20 ? log.size() - 20 : 0; i < log.size(); ++i) {
        seen += log[i] + "\n";
    }
    return seen;
}

bool PeerOnline()
{
    const frmICQMain* main = frmICQMain::Instance();
    return main != nullptr && !main->ContactNodes(PEER).empty() &&
           frmICQMain::Picture(main->ContactNodes(PEER).front()) != OFFLINE_IMAGE;
}

// One client as a user runs it: the login dialog, File > Login, the windows.
class Client
{
public:
    explicit Client(quint16 port)
    {
        StartLikeAUser(port, generator);
        DebugWindow()->Timer()->stop();
    }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // A test that stopped half-way leaves nothing behind for the next.
    ~Client() { Quit(); }

    void Start(std::int32_t uin, const QString& password)
    {
        main = AcceptLoginAs(uin, password);
        ASSERT_NE(main, nullptr);
    }

    void LogIn()
    {
        Child<QAction>(main, "mnuLogin")->trigger();
        ASSERT_TRUE(WaitLong([&] { return main->StatusPanelText() == QLatin1String("ONLINE"); }));
    }

    void Say(std::int32_t to, const QString& text) { SayInConversation(to, text); }

    // Logout, then the end of the program as far as the profile goes.
    void Quit()
    {
        if (main != nullptr && Live().ConnectionState != Disconnected) {
            Child<QAction>(main, "mnuLogin")->trigger();
        }
        delete frmHistory::Instance();
        for (frmConversation* window : frmConversation::All()) {
            delete window;
        }
        delete frmMessageRecv::Instance();
        delete frmMessageSend::Instance();
        delete frmICQMain::Instance();
        CloseProfile();
        RestartSession();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main = nullptr;
    }

    frmICQMain* main = nullptr;
    std::mt19937 generator{std::random_device{}()};
};

const QString EMOJI_HELLO = QString::fromUtf8("Hi \U0001F600, \u65E5\u672C");
const QString EMOJI_REPLY =
    QString::fromUtf8("Back \U0001F44D \u0436\u0451\u043B\u0442\u044B\u0439");

// The contact saved and its conversation set to UTF-8, as the user chooses it there.
void TalkInUtf8With(std::int32_t peer)
{
    ASSERT_TRUE(AddSavedContact(peer, QString()));
    frmConversation* window = frmConversation::Open(peer);
    auto* codePage = Child<QComboBox>(window, "cboCodePage");
    ASSERT_TRUE(codePage->isEnabled());
    const int utf8 = codePage->findData(QStringLiteral("UTF-8"));
    ASSERT_GE(utf8, 0);
    codePage->setCurrentIndex(utf8);
    emit codePage->activated(utf8);
    ASSERT_EQ(ContactCodePage(peer), QStringLiteral("UTF-8"));
}

void SetOptions(bool toConversation, bool notifications)
{
    Settings settings = Settings::Load();
    settings.MessagesToConversation = toConversation;
    settings.DesktopNotifications = notifications;
    ASSERT_TRUE(settings.Save());
    Conversations::Get().ApplyOptions(settings);
}

// The other client's part, run as a process of its own by the test below.
void PlayPeer(const QString& role, quint16 port)
{
    // Not TestSeams: that would empty the profile this client keeps from one run to the next.
    InstallDefaultSeams();
    Live().seams.messageBox = [](const MessageBoxRequest& box) {
        std::fprintf(stderr, "box: %s\n", box.prompt.toLocal8Bit().constData());
    };
    Client peer(port);
    SetOptions(true, false);
    ASSERT_NO_FATAL_FAILURE(peer.Start(PEER, PEER_PW));
    if (role == QLatin1String("talk")) {
        ASSERT_NO_FATAL_FAILURE(peer.LogIn());
        ASSERT_TRUE(WaitLong([] { return Shows(ME, QStringLiteral("Hello firstword")); }));
        ASSERT_NO_FATAL_FAILURE(peer.Say(ME, QStringLiteral("Hi back")));
        ASSERT_TRUE(WaitLong([] { return Acknowledged(ME, QStringLiteral("Hi back")); }))
            << Seen(ME);
        ASSERT_TRUE(WaitLong([] { return Shows(ME, QStringLiteral("ping two")); })) << Seen(ME);
        ASSERT_NO_FATAL_FAILURE(peer.Say(ME, QStringLiteral("late reply")));
        ASSERT_TRUE(WaitLong([] { return Acknowledged(ME, QStringLiteral("late reply")); }))
            << Seen(ME);
        peer.Quit();
    } else if (role == QLatin1String("check")) {
        // Started again: the history without any network.
        const frmConversation* window = frmConversation::Open(ME);
        EXPECT_EQ(Lines(window),
                  (std::vector<std::string>{"< Hello firstword", "> Hi back [acknowledged]",
                                            "< ping two", "> late reply [acknowledged]"}));
        frmHistory* history = frmHistory::Open();
        history->Search(QStringLiteral("firstword"));
        ASSERT_EQ(history->Hits()->topLevelItemCount(), 1);
        history->OpenHit(history->Hits()->topLevelItem(0));
        EXPECT_EQ(frmConversation::Find(ME)->View()->SelectedText(),
                  QStringLiteral("Hello firstword"));
        peer.Quit();
    } else if (role == QLatin1String("crash")) {
        ASSERT_NO_FATAL_FAILURE(peer.LogIn());
        ASSERT_TRUE(WaitLong([] { return Shows(ME, QStringLiteral("kept through a crash")); }));
        // On the screen: the view paints at its next refresh.
        QTest::qWait(RichTextView::REFRESH_MS);
        std::printf("SHOWN\n");
        std::fflush(stdout);
        QTest::qWait(LONG_WAIT_MS); // killed here
    } else if (role == QLatin1String("emoji")) {
        ASSERT_NO_FATAL_FAILURE(TalkInUtf8With(ME));
        ASSERT_NO_FATAL_FAILURE(peer.LogIn());
        ASSERT_TRUE(WaitLong([] { return Shows(ME, EMOJI_HELLO); })) << Seen(ME);
        ASSERT_NO_FATAL_FAILURE(peer.Say(ME, EMOJI_REPLY));
        ASSERT_TRUE(WaitLong([] { return Acknowledged(ME, EMOJI_REPLY); })) << Seen(ME);
        peer.Quit();
    } else if (role == QLatin1String("after-crash")) {
        const frmConversation* window = frmConversation::Open(ME);
        ASSERT_FALSE(window->Shown().empty());
        EXPECT_EQ(window->Shown().back().Shown, QStringLiteral("kept through a crash"));
        peer.Quit();
    }
}

TEST(ConversationPeer, Role)
{
    const QString role = qEnvironmentVariable("QUILVANE_PEER_ROLE");
    if (role.isEmpty()) {
        GTEST_SKIP() << "the other client's part: run by TwoClients below";
    }
    PlayPeer(role, static_cast<quint16>(qEnvironmentVariableIntValue("QUILVANE_PEER_PORT")));
}

class TwoClients : public ::testing::Test
{
protected:
    TwoClients() : server(QStringLiteral(ICQ5D_PATH)) {}

    void SetUp() override
    {
        if (qEnvironmentVariable("QUILVANE_SECRET_SERVICE_MODE") != QLatin1String("no-keyring") ||
            !qEnvironmentVariable("QUILVANE_SECRET_SERVICE_UNAVAILABLE").isEmpty()) {
            GTEST_SKIP() << "needs the private session bus of tests/support/with-secret-service";
        }
        ASSERT_TRUE(peerHome.isValid());
        for (const char* folder : {"config", "data", "state", "cache"}) {
            ASSERT_TRUE(QDir().mkpath(peerHome.filePath(QLatin1String(folder))));
        }
        ASSERT_TRUE(server.addUser(ME, ME_PW.toStdString()));
        ASSERT_TRUE(server.addUser(PEER, PEER_PW.toStdString()));
        ASSERT_TRUE(server.start()) << ServerLog();
    }

    std::string ServerLog() { return server.log().join(QLatin1Char('\n')).toStdString(); }

    // The other client, with its own profile that outlives each of its runs.
    void StartPeer(QProcess& process, const char* role)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILVANE_PEER_ROLE"), QLatin1String(role));
        environment.insert(QStringLiteral("QUILVANE_PEER_PORT"), QString::number(server.port()));
        environment.insert(QStringLiteral("QUILVANE_SECRET_SERVICE_ROOT"), peerHome.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), peerHome.filePath("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), peerHome.filePath("data"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), peerHome.filePath("state"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), peerHome.filePath("cache"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=ConversationPeer.Role")});
        ASSERT_TRUE(process.waitForStarted());
    }

    void ExpectPeerPassed(QProcess& process)
    {
        ASSERT_TRUE(WaitLong([&] { return process.state() == QProcess::NotRunning; }))
            << process.readAll().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
    }

    bool Bold(std::int32_t uin) const
    {
        const frmICQMain* main = frmICQMain::Instance();
        if (main == nullptr || main->ContactNodes(uin).empty()) {
            return false;
        }
        return main->ContactNodes(uin).front()->font(0).bold();
    }

    QTemporaryDir peerHome;
    Icq5dProcess server;
};

TEST_F(TwoClients, TalkQuitStartAgainAndFindTheirHistory)
{
    TestSeams fake;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    QObject root;
    auto* service = new NotificationService(&root);
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &root));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    QProcess other;
    ASSERT_NO_FATAL_FAILURE(StartPeer(other, "talk"));
    Client me(server.port());
    ASSERT_NO_FATAL_FAILURE(me.Start(ME, ME_PW));
    ASSERT_TRUE(AddSavedContact(PEER, QString()));
    ASSERT_NO_FATAL_FAILURE(me.LogIn());
    // The other client is online before the first message, so it goes through at once.
    ASSERT_TRUE(WaitLong(PeerOnline)) << ServerLog();

    // Enter on the contact's node opens its conversation.
    QTreeWidget* tree = me.main->ContactTree();
    tree->setCurrentItem(me.main->ContactNodes(PEER).front());
    emit tree->itemActivated(tree->currentItem(), 0);
    ASSERT_NE(frmConversation::Find(PEER), nullptr);
    ASSERT_NO_FATAL_FAILURE(me.Say(PEER, QStringLiteral("Hello firstword")));
    ASSERT_TRUE(WaitLong([] { return Shows(PEER, QStringLiteral("Hi back")); }))
        << other.readAll().toStdString();
    EXPECT_EQ(Lines(frmConversation::Find(PEER)),
              (std::vector<std::string>{"> Hello firstword [acknowledged]", "< Hi back"}));
    // Read once the conversation is the active window (a busy machine may activate it only
    // after the answer came).
    frmConversation::Find(PEER)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frmConversation::Find(PEER)));
    EXPECT_EQ(Conversations::Get().Unread(PEER), 0);

    // Closed, the conversation still gets what is sent from the send dialog ...
    delete frmConversation::Find(PEER);
    Child<QAction>(me.main, "mnuSendMessage")->trigger();
    frmMessageSend* dialog = frmMessageSend::Instance();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(Child<QLineEdit>(dialog, "txtUIN"), QString::number(PEER));
    QTest::keyClicks(Child<QPlainTextEdit>(dialog, "txtMessage"), QStringLiteral("ping two"));
    QTest::mouseClick(Child<QPushButton>(dialog, "cmdSend"), Qt::LeftButton);
    dialog->close();

    // ... and the answer to it makes the contact bold and is told on the desktop.
    ASSERT_TRUE(WaitLong([] { return Conversations::Get().Unread(PEER) == 1; }))
        << other.readAll().toStdString();
    EXPECT_TRUE(Bold(PEER));
    ASSERT_NE(frmMessageRecv::Instance(), nullptr); // where the first version shows it
    ASSERT_TRUE(WaitLong([&] {
        return std::any_of(service->shown.begin(), service->shown.end(),
                           [](const NotificationService::Shown& shown) {
                               return shown.body == QLatin1String("late reply");
                           });
    }));
    const NotificationService::Shown told = service->shown.back();
    EXPECT_EQ(told.summary, QString::number(PEER));
    EXPECT_EQ(told.body, QStringLiteral("late reply"));
    EXPECT_TRUE(told.actions.contains(QStringLiteral("default")));

    // A click on the notification opens the conversation, which reads it.
    QDBusMessage click = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    click << told.id << QStringLiteral("default");
    ASSERT_TRUE(bus.send(click));
    ASSERT_TRUE(WaitLong([] { return frmConversation::Find(PEER) != nullptr; }));
    EXPECT_EQ(Conversations::Get().Unread(PEER), 0);
    EXPECT_FALSE(Bold(PEER));
    ExpectPeerPassed(other);

    // Both quit and start again: the history is there, in order, with its marks.
    me.Quit();
    ASSERT_NO_FATAL_FAILURE(me.Start(ME, ME_PW));
    EXPECT_EQ(Lines(frmConversation::Open(PEER)),
              (std::vector<std::string>{"> Hello firstword [acknowledged]", "< Hi back",
                                        "> ping two [acknowledged]", "< late reply"}));
    frmHistory* history = frmHistory::Open();
    history->Search(QStringLiteral("firstword"));
    ASSERT_EQ(history->Hits()->topLevelItemCount(), 1);
    EXPECT_EQ(history->Hits()->topLevelItem(0)->text(0), QStringLiteral("to 2002"));
    QProcess again;
    ASSERT_NO_FATAL_FAILURE(StartPeer(again, "check"));
    ExpectPeerPassed(again);
    me.Quit();

    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

// Both set the other to UTF-8 in the conversation: emoji and any script go both ways, and
// show as typed, with no hint of a wrong code page.
TEST_F(TwoClients, EmojiGoBothWaysBetweenClientsSetToUtf8)
{
    TestSeams fake;
    QProcess other;
    ASSERT_NO_FATAL_FAILURE(StartPeer(other, "emoji"));
    Client me(server.port());
    ASSERT_NO_FATAL_FAILURE(me.Start(ME, ME_PW));
    ASSERT_NO_FATAL_FAILURE(TalkInUtf8With(PEER));
    ASSERT_NO_FATAL_FAILURE(me.LogIn());
    ASSERT_TRUE(WaitLong(PeerOnline)) << ServerLog();
    ASSERT_NO_FATAL_FAILURE(me.Say(PEER, EMOJI_HELLO));
    ASSERT_TRUE(WaitLong([] { return Shows(PEER, EMOJI_REPLY); }))
        << Seen(PEER) << other.readAll().toStdString();
    EXPECT_TRUE(Acknowledged(PEER, EMOJI_HELLO)) << Seen(PEER);
    const RichTextView* view = frmConversation::Find(PEER)->View();
    EXPECT_GE(Find(view, EMOJI_REPLY).paragraph, 0) << view->PlainText().toStdString();
    EXPECT_FALSE(view->PlainText().contains(QStringLiteral("choose another code page")));
    EXPECT_TRUE(fake.boxes.empty()) << fake.boxes.front().prompt.toStdString();
    ExpectPeerPassed(other);
    me.Quit();
}

TEST_F(TwoClients, AMessageShownBeforeTheClientIsKilledIsInItsHistory)
{
    TestSeams fake;
    QProcess other;
    ASSERT_NO_FATAL_FAILURE(StartPeer(other, "crash"));
    Client me(server.port());
    ASSERT_NO_FATAL_FAILURE(me.Start(ME, ME_PW));
    ASSERT_TRUE(AddSavedContact(PEER, QString()));
    ASSERT_NO_FATAL_FAILURE(me.LogIn());
    ASSERT_TRUE(WaitLong(PeerOnline)) << ServerLog();
    ASSERT_NO_FATAL_FAILURE(me.Say(PEER, QStringLiteral("kept through a crash")));
    ASSERT_TRUE(WaitLong([&] { return other.readAll().contains("SHOWN"); }));
    other.kill(); // SIGKILL: nothing of the client's own ending runs
    ASSERT_TRUE(other.waitForFinished());
    QProcess after;
    ASSERT_NO_FATAL_FAILURE(StartPeer(after, "after-crash"));
    ExpectPeerPassed(after);
    me.Quit();
}

} // namespace
