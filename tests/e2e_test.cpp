// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: the real client, its windows offscreen and driven through their widgets, against
// the real icq5d as a child process on a free loopback port with a temporary database; a
// scripted protocol-level client plays the other user.
//
// Every wait is for something the client or the server does in answer to a real datagram, and
// is bounded. The client's clock does not tick on its own here: nothing below depends on a
// resend or a keep-alive.
#include "ScriptedClient.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "profile/ContactStore.h"
#include "profile/Settings.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmListsManager.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmMessageSend.h"
#include "ui/windows/frmUserPass.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

using namespace icq5test;

namespace {

constexpr std::uint32_t ME = 2001;   // the user of the real client
constexpr std::uint32_t PEER = 2002; // the scripted client
constexpr std::uint32_t NOBODY = 2999;
constexpr std::uint32_t ECHO = 1000;
const QString ME_PW = QStringLiteral("m3-Secret");
const std::string PEER_PW = "peer-pw";

const QString LOGIN_ERROR_PROMPT =
    QStringLiteral("The following error has occured during login:\r\n\r\n"
                   "Unable to connect to the ICQ network.\r\n"
                   "Possible reason is wrong password or uin.");

template <typename T> T* Child(QWidget* window, const char* name)
{
    T* child = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(child, nullptr) << name;
    return child;
}

void Type(QWidget* box, const QString& text)
{
    box->setFocus();
    QTest::keyClicks(box, text);
}

void Click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

bool WaitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, WAIT_MS);
}

QString Received()
{
    frmMessageRecv* window = frmMessageRecv::Instance();
    return window ? window->View()->PlainText() : QString();
}

QString ReceivedPanel()
{
    frmMessageRecv* window = frmMessageRecv::Instance();
    return window ? window->StatusPanelText() : QString();
}

bool LogHas(const std::string& line)
{
    const std::vector<std::string> lines = DebugLogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class EndToEnd : public ::testing::Test
{
protected:
    EndToEnd() : server(QStringLiteral(ICQ5D_PATH)) {}

    void SetUp() override
    {
        ASSERT_TRUE(server.addUser(ME, ME_PW.toStdString()));
        ASSERT_TRUE(server.addUser(PEER, PEER_PW));
        ASSERT_TRUE(server.start()) << ServerLog();

        // Real draws, so that every login has its own session id and sequence numbers.
        Live().seams.nextRandom = [this] {
            return static_cast<double>(generator()) / 4294967296.0;
        };
        Live().seams.secureRandom = Live().seams.nextRandom;
        Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
        Live().ConfiguredServerPort = server.port();

        // Start-up as the program does it: the debug window, then the login dialog.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        DebugWindow()->Timer()->stop();
        ASSERT_NE(OpenLoginDialog(), nullptr);
    }

    void TearDown() override
    {
        if (frmMessageRecv* window = frmMessageRecv::Instance()) {
            window->close();
        }
        if (frmMessageSend* window = frmMessageSend::Instance()) {
            window->close();
        }
        if (frmAddContact* window = frmAddContact::Instance()) {
            window->close();
        }
        if (frmICQMain* window = frmICQMain::Instance()) {
            window->close(); // says goodbye to the server
        }
        if (frmUserPass* dialog = LoginDialog()) {
            dialog->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::string ServerLog() { return server.log().join(QLatin1Char('\n')).toStdString(); }

    // Types into the login dialog and presses OK; the main window opens, nothing is sent yet.
    void EnterLogin(std::uint32_t uin, const QString& password)
    {
        frmUserPass* dialog = LoginDialog();
        ASSERT_NE(dialog, nullptr);
        Type(Child<QLineEdit>(dialog, "txtUIN"), QString::number(uin));
        Type(Child<QLineEdit>(dialog, "txtPass"), password);
        Click(Child<QPushButton>(dialog, "cmdOK"));
        main = frmICQMain::Instance();
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->windowTitle(), QString::number(uin));
        EXPECT_EQ(main->ContactTree()->topLevelItemCount(), CONTACT_LIST_LAST_INDEX + 1);
        EXPECT_EQ(main->StatusPanelText(), QStringLiteral("OFFLINE"));
    }

    void Choose(const char* item)
    {
        QAction* action = Child<QAction>(main, item);
        ASSERT_NE(action, nullptr);
        action->trigger();
    }

    // File > Login, then the wait until the status panel shows the outcome of a good login.
    void LogInFromMenu()
    {
        Choose("mnuLogin");
        ASSERT_TRUE(WaitFor([&] { return main->StatusPanelText() == QLatin1String("ONLINE"); }))
            << ServerLog();
        EXPECT_EQ(Live().ConnectionState, Connected);
    }

    void LogIn(std::uint32_t uin, const QString& password)
    {
        EnterLogin(uin, password);
        if (!HasFatalFailure()) {
            LogInFromMenu();
        }
    }

    void AddContact(std::uint32_t uin)
    {
        Choose("mnuAddContact");
        frmAddContact* dialog = frmAddContact::Instance();
        ASSERT_NE(dialog, nullptr);
        Type(Child<QLineEdit>(dialog, "txtUIN"), QString::number(uin));
        Click(Child<QPushButton>(dialog, "cmdAdd"));
        EXPECT_EQ(dialog->StatusPanelText(),
                  QString::number(uin) + QStringLiteral(" were added to the contact list"));
        dialog->close();
    }

    // The picture of the node that was added last for this UIN, checked against the icon that
    // the tree really shows; 0 when there is no such node.
    int Picture(std::uint32_t uin) const
    {
        const QList<QTreeWidgetItem*> nodes =
            main->ContactTree()->findItems(QString::number(uin), Qt::MatchExactly);
        if (nodes.isEmpty()) {
            return 0;
        }
        const QTreeWidgetItem* node = nodes.back();
        const int picture = frmICQMain::Picture(node);
        const auto* images = main->findChild<ImageList*>(QStringLiteral("imgList"));
        EXPECT_EQ(node->icon(0).cacheKey(), images->Picture(picture).cacheKey());
        return picture;
    }

    bool WaitForPicture(std::uint32_t uin, int picture)
    {
        return WaitFor([&] { return Picture(uin) == picture; });
    }

    frmMessageSend* OpenSendDialog(const char* item, std::uint32_t to, int tab)
    {
        Choose(item);
        frmMessageSend* dialog = frmMessageSend::Instance();
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr) {
            return nullptr;
        }
        auto* uin = Child<QLineEdit>(dialog, "txtUIN");
        uin->clear();
        Type(uin, QString::number(to));
        auto* tabs = Child<QTabBar>(dialog, "TabStrip");
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
        EXPECT_EQ(tabs->currentIndex(), tab);
        return dialog;
    }

    void SendText(std::uint32_t to, const QString& text)
    {
        frmMessageSend* dialog = OpenSendDialog("mnuSendMessage", to, 0);
        ASSERT_NE(dialog, nullptr);
        auto* message = Child<QPlainTextEdit>(dialog, "txtMessage");
        message->clear();
        Type(message, text);
        Click(Child<QPushButton>(dialog, "cmdSend"));
    }

    void SendUrl(std::uint32_t to, const QString& address, const QString& description)
    {
        frmMessageSend* dialog = OpenSendDialog("mnuSendURL", to, 1);
        ASSERT_NE(dialog, nullptr);
        Type(Child<QLineEdit>(dialog, "txtURLAdd"), address);
        Type(Child<QLineEdit>(dialog, "txtURLDesc"), description);
        Click(Child<QPushButton>(dialog, "cmdSend"));
    }

    std::unique_ptr<ScriptedClient> Peer(const std::vector<std::uint32_t>& contacts = {ME})
    {
        auto peer = std::make_unique<ScriptedClient>(server.port(), PEER, PEER_PW);
        EXPECT_TRUE(peer->loginFully(contacts)) << ServerLog();
        return peer;
    }

    TestSeams fake;
    Icq5dProcess server;
    std::mt19937 generator{20010305};
    frmICQMain* main = nullptr;
};

TEST_F(EndToEnd, EchoAccountComesOnlineAndAnswersTextAndUrl)
{
    ASSERT_NO_FATAL_FAILURE(LogIn(ME, ME_PW));
    ASSERT_NO_FATAL_FAILURE(AddContact(ECHO));
    EXPECT_EQ(main->ContactTree()->topLevelItemCount(), CONTACT_LIST_LAST_INDEX + 2);
    ASSERT_TRUE(WaitForPicture(ECHO, ONLINE_IMAGE)) << ServerLog();
    EXPECT_TRUE(LogHas("UDPRecv - USER_ONLINE 1000 set status to ONLINE"));

    ASSERT_NO_FATAL_FAILURE(SendText(ECHO, QStringLiteral("Hello, echo")));
    ASSERT_TRUE(WaitFor([] { return Received().contains(QLatin1String("Hello, echo")); }))
        << ServerLog();
    ASSERT_NO_FATAL_FAILURE(SendUrl(ECHO, QStringLiteral("http://127.0.0.1/quilvane"),
                                    QStringLiteral("The project page")));
    ASSERT_TRUE(WaitFor([] { return Received().contains(QLatin1String("Description")); }))
        << ServerLog();

    // Both answers in one window, in order, each with its header and a blank line after it.
    EXPECT_EQ(Received().toStdString(), "1000 says:\n"
                                        "Hello, echo\n"
                                        "\n"
                                        "1000 send URL address:\n"
                                        "URL Address: http://127.0.0.1/quilvane\n"
                                        "Description: The project page\n"
                                        "\n");
    // Online messages carry no time; the client's clock stamps them.
    EXPECT_EQ(ReceivedPanel(), QStringLiteral("Last message received at 05-03-2001 09:04"));
    EXPECT_EQ(server.countLog(QStringLiteral("echo account answers UIN 2001")), 2);

    for (const std::string& line : DebugLogLines()) {
        ASSERT_EQ(line.find(ME_PW.toStdString()), std::string::npos) << line;
    }
}

TEST_F(EndToEnd, TwoUsersSeeEachOtherAndTalk)
{
    const auto peer = Peer();
    ASSERT_NO_FATAL_FAILURE(LogIn(ME, ME_PW));

    // The other user sees the client come online ...
    const auto online = peer->takeAbout(icq5::SRV_USER_ONLINE, ME);
    ASSERT_TRUE(online) << ServerLog();
    EXPECT_EQ(ReadUserOnline(*online).status, icq5::STATUS_ONLINE);
    // ... and the client sees the other user, once it is on the contact list.
    ASSERT_NO_FATAL_FAILURE(AddContact(PEER));
    ASSERT_TRUE(WaitForPicture(PEER, ONLINE_IMAGE)) << ServerLog();

    ASSERT_NO_FATAL_FAILURE(SendText(PEER, QStringLiteral("Hi from the window")));
    const auto relayed = peer->take(icq5::SRV_ONLINE_MESSAGE);
    ASSERT_TRUE(relayed) << ServerLog();
    const Message toPeer = ReadOnlineMessage(*relayed);
    EXPECT_EQ(toPeer.from, ME);
    EXPECT_EQ(toPeer.type, icq5::MSG_TEXT);
    EXPECT_EQ(toPeer.body, "Hi from the window");

    peer->sendMessage(ME, icq5::MSG_TEXT, "Hi from the script");
    ASSERT_TRUE(WaitFor([] { return !Received().isEmpty(); })) << ServerLog();
    EXPECT_EQ(Received().toStdString(), "2002 says:\nHi from the script\n\n");

    // A status chosen in the menu reaches the other user.
    Choose("mnuStatusOccupied");
    EXPECT_EQ(main->StatusPanelText(), QStringLiteral("OCCUPIED"));
    const auto busy = peer->takeAbout(icq5::SRV_STATUS_UPDATE, ME);
    ASSERT_TRUE(busy) << ServerLog();
    EXPECT_EQ(ReadStatusUpdate(*busy), icq5::STATUS_OCCUPIED);

    // The other user's status reaches the client: online, but away.
    peer->sendStatus(icq5::STATUS_AWAY);
    ASSERT_TRUE(WaitFor([] { return LogHas("UDPRecv - USER_STATUS 2002 change status to AWAY"); }))
        << ServerLog();
    EXPECT_EQ(Picture(PEER), AWAY_IMAGE);
    peer->logout();
    ASSERT_TRUE(WaitForPicture(PEER, OFFLINE_IMAGE)) << ServerLog();
}

struct RefusedLogin
{
    const char* name;
    std::uint32_t uin;
    QString password;
};

void PrintTo(const RefusedLogin& c, std::ostream* os)
{
    *os << c.name;
}

class EndToEndRefused : public EndToEnd, public ::testing::WithParamInterface<RefusedLogin>
{
};

TEST_P(EndToEndRefused, ShowsTheLoginErrorBoxAndStaysOffline)
{
    const RefusedLogin& c = GetParam();
    const auto peer = Peer();
    ASSERT_NO_FATAL_FAILURE(EnterLogin(c.uin, c.password));
    Choose("mnuLogin");
    ASSERT_TRUE(WaitFor([&] { return !fake.boxes.empty(); })) << ServerLog();

    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].title, QStringLiteral("Login Error"));
    EXPECT_EQ(fake.boxes[0].prompt, LOGIN_ERROR_PROMPT);
    EXPECT_TRUE(fake.boxes[0].warningIcon);
    EXPECT_EQ(main->StatusPanelText(), QStringLiteral("OFFLINE"));
    // Back to the start: disconnected, Login offered, the login dialog open with the UIN kept
    // and the password to type again.
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(Child<QAction>(main, "mnuLogin")->text(), QStringLiteral("&Login"));
    frmUserPass* again = LoginDialog();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->UinBox()->text(), QString::number(c.uin));
    EXPECT_TRUE(again->PasswordBox()->text().isEmpty());

    // Nobody saw the refused user come online: the other user's next answer from the server
    // would have come after that notice.
    ASSERT_TRUE(peer->waitForAck(peer->sendKeepAlive()));
    EXPECT_EQ(peer->queued(icq5::SRV_USER_ONLINE), 0);
    for (const std::string& line : DebugLogLines()) {
        ASSERT_EQ(line.find(c.password.toStdString()), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndRefused,
                         ::testing::Values(RefusedLogin{"WrongPassword", ME,
                                                        QStringLiteral("not-m3-Secret")},
                                           RefusedLogin{"UnknownUin", NOBODY, ME_PW}),
                         [](const auto& info) { return std::string(info.param.name); });

class EndToEndOffline : public EndToEnd, public ::testing::WithParamInterface<bool>
{
};

TEST_P(EndToEndOffline, MessageSentWhileLoggedOutArrivesAtTheNextLoginOnce)
{
    const bool restart = GetParam();
    const auto peer = Peer();
    ASSERT_NO_FATAL_FAILURE(LogIn(ME, ME_PW));
    ASSERT_TRUE(peer->takeAbout(icq5::SRV_USER_ONLINE, ME)) << ServerLog();

    Choose("mnuLogin"); // now Logout
    EXPECT_EQ(Child<QAction>(main, "mnuLogin")->text(), QStringLiteral("&Login"));
    EXPECT_EQ(main->StatusPanelText(), QStringLiteral("OFFLINE"));
    ASSERT_TRUE(peer->takeAbout(icq5::SRV_USER_OFFLINE, ME)) << ServerLog();

    const QDateTime before = QDateTime::currentDateTime();
    peer->sendMessage(ME, icq5::MSG_TEXT, "Call me when you are back");
    ASSERT_TRUE(server.waitForLog(QStringLiteral("to UIN 2001 stored offline"))) << ServerLog();
    const QDateTime after = QDateTime::currentDateTime();
    if (restart) {
        const quint16 port = server.port();
        EXPECT_EQ(server.stop(), 0);
        // Same port, same database file: the client needs no new settings.
        ASSERT_TRUE(
            server.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)}))
            << ServerLog();
        ASSERT_EQ(server.port(), port);
    }

    ASSERT_NO_FATAL_FAILURE(LogInFromMenu());
    ASSERT_TRUE(WaitFor([] { return !Received().isEmpty(); })) << ServerLog();
    EXPECT_EQ(Received().toStdString(), "2002 says:\nCall me when you are back\n\n");
    // The panel shows when the message reached the server, to the minute.
    const QString panel = ReceivedPanel();
    const QString prefix = QStringLiteral("Last message received at ");
    ASSERT_TRUE(panel.startsWith(prefix)) << panel.toStdString();
    const QDateTime stored =
        QDateTime::fromString(panel.mid(prefix.size()), QStringLiteral("d-M-yyyy H:m"));
    ASSERT_TRUE(stored.isValid()) << panel.toStdString();
    const auto minute = [](QDateTime t) {
        t.setTime(QTime(t.time().hour(), t.time().minute()));
        return t;
    };
    EXPECT_GE(stored, minute(before));
    EXPECT_LE(stored, minute(after));

    // The client confirmed the delivery, so the next login brings nothing.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 confirmed 1 offline messages")))
        << ServerLog();
    frmMessageRecv::Instance()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Choose("mnuLogin");
    ClearDebugLog();
    ASSERT_NO_FATAL_FAILURE(LogInFromMenu());
    ASSERT_TRUE(WaitFor([] { return LogHas("UDPRecv - Acknowleged UDP_SRV_X2"); }));
    EXPECT_EQ(frmMessageRecv::Instance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndOffline, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "AcrossAServerRestart" : "SameServer");
                         });

// The profile across a restart, against the real server: contacts added and named in one run
// are in the tree of the next and are announced at every login, so presence keeps working
// after logging out and in again.
TEST_F(EndToEnd, SavedContactsSurviveARestartAndAreAnnouncedAtEveryLogin)
{
    constexpr std::uint32_t THIRD = 2003;
    ASSERT_TRUE(server.addUser(THIRD, "third-pw"));

    // First start, empty profile: the first version's dialog and window.
    EXPECT_TRUE(Child<QLineEdit>(LoginDialog(), "txtUIN")->text().isEmpty());
    ASSERT_NO_FATAL_FAILURE(LogIn(ME, ME_PW));
    ASSERT_NO_FATAL_FAILURE(AddContact(PEER));
    ASSERT_NO_FATAL_FAILURE(AddContact(THIRD));
    // The nickname, in the Lists Manager.
    Choose("muListManager");
    frmListsManager* lists = frmListsManager::Instance();
    ASSERT_NE(lists, nullptr);
    auto* saved = Child<QTreeWidget>(lists, "tvwSaved");
    ASSERT_EQ(saved->topLevelItemCount(), 2);
    saved->setCurrentItem(saved->topLevelItem(0));
    auto* nickname = Child<QLineEdit>(lists, "txtNewNickname");
    nickname->clear();
    Type(nickname, QStringLiteral("Peer"));
    Click(Child<QPushButton>(lists, "cmdRename"));
    lists->close();
    const auto nodeOf = [this](std::uint32_t uin) -> QTreeWidgetItem* {
        const auto& nodes = main->ContactNodes(static_cast<std::int32_t>(uin));
        return nodes.empty() ? nullptr : nodes.back();
    };
    ASSERT_NE(nodeOf(PEER), nullptr);
    EXPECT_EQ(nodeOf(PEER)->text(0), QStringLiteral("Peer"));

    // Quit, and start again with the same profile: nothing of the run is left but the files.
    main->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CloseProfile();
    RestartSession();
    Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
    Live().ConfiguredServerPort = server.port();
    const auto peer = Peer();
    frmUserPass* dialog = OpenLoginDialog();
    EXPECT_EQ(Child<QLineEdit>(dialog, "txtUIN")->text(), QString::number(ME));
    Type(Child<QLineEdit>(dialog, "txtPass"), ME_PW);
    Click(Child<QPushButton>(dialog, "cmdOK"));
    main = frmICQMain::Instance();
    ASSERT_NE(main, nullptr);
    QTreeWidget* tree = main->ContactTree();
    ASSERT_EQ(tree->topLevelItemCount(), CONTACT_LIST_LAST_INDEX + 3);
    EXPECT_EQ(tree->topLevelItem(11)->text(0), QStringLiteral("Peer"));
    EXPECT_EQ(tree->topLevelItem(11)->toolTip(0), QStringLiteral("UIN 2002, OFFLINE"));
    EXPECT_EQ(tree->topLevelItem(12)->text(0), QStringLiteral("2003"));

    // The login tells the server about both, after the list it always sends.
    ClearDebugLog();
    ASSERT_NO_FATAL_FAILURE(LogInFromMenu());
    ASSERT_TRUE(WaitFor([] { return LogHas("UDP - Adding user to contact list 2003"); }));
    EXPECT_TRUE(LogHas("UDP - Adding user to contact list 2002"));
    ASSERT_TRUE(WaitFor([&] { return frmICQMain::Picture(nodeOf(PEER)) == ONLINE_IMAGE; }))
        << ServerLog();
    EXPECT_EQ(nodeOf(PEER)->toolTip(0), QStringLiteral("UIN 2002, ONLINE"));

    // Log out, the other user logs out, log in again: shown offline, and heard of again.
    Choose("mnuLogin");
    EXPECT_EQ(frmICQMain::Picture(nodeOf(PEER)), OFFLINE_IMAGE);
    ASSERT_TRUE(peer->waitForAck(peer->logout()));
    ASSERT_NO_FATAL_FAILURE(LogInFromMenu());
    ASSERT_TRUE(WaitFor([] { return LogHas("UDPRecv - Acknowleged UDP_SRV_X2"); }));
    EXPECT_EQ(frmICQMain::Picture(nodeOf(PEER)), OFFLINE_IMAGE);
    const auto back = Peer();
    ASSERT_TRUE(WaitFor([&] { return frmICQMain::Picture(nodeOf(PEER)) == ONLINE_IMAGE; }))
        << ServerLog();

    // No password in the settings or the contacts file.
    for (const QString& path : {Settings::FilePath(), ContactStore::PathFor(ME)}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_FALSE(file.readAll().contains(ME_PW.toLatin1())) << path.toStdString();
    }
}

} // namespace
