// SPDX-License-Identifier: GPL-3.0-or-later
// Every way of quitting the real program, with the system tray showing its icon: the program
// says goodbye to the server, ends with status 0, leaves no process behind and closes its history
// in order (SQLite folds the write-ahead log into the file and removes it only when the last
// connection closes).
#include "DesktopClient.h"
#include "ScriptedClient.h"
#include "ServerProcess.h"
#include "profile/Settings.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// Runs the real client as a process of its own against a server process made for each test, and
// judges it from outside: by its windows, its exit status, its child processes, the server's log
// and the history file. One suite runs the same body for each entry of a table of ways to quit;
// the other saves changed settings first and checks which closed window ends the program. The
// order is fixed: the server runs before the client, which gets its port as an argument, and
// settings are saved before the client starts. The number 2001 is also spelled out in window
// titles and log texts, so it must change there too.
constexpr std::uint32_t UIN = 2001;
constexpr std::uint32_t PEER = 2002;
// Used for the messages sent, acknowledged and stored, so the three checks stay in step when it
// changes.
constexpr int MESSAGES = 5;

QString HistoryFile()
{
    // With UIN 2001 this ends in /Quilvane/2001/history.sqlite, below the data folder of this test
    // process; the client must run with the same data folder for the two to meet.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quilvane/%1/history.sqlite").arg(UIN);
}

struct Way
{
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores only.
    const char* name;
    // Quits the logged-in client; false when the way itself could not be taken.
    std::function<bool(DesktopClient&)> quit;
};

// The peer's messages the history holds, read after the client ended.
int StoredFromPeer()
{
    // Stays -1 when the database does not open or the query fails, which tells a failure from an
    // empty history's 0.
    int count = -1;
    {
        // The inner block destroys the query and the handle before removeDatabase; Qt warns of a
        // connection still in use otherwise, and the open queries stop working.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(HistoryFile());
        // Read-only, so a missing history fails to open and gives -1 instead of being created
        // empty by the check.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT count(*) FROM messages WHERE peer = %1 AND "
                                          "outgoing = 0")
                               .arg(PEER)) &&
                query.next()) {
                count = query.value(0).toInt();
            }
        }
    }
    // Frees the name, so that a later call in the same process can add the connection again.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return count;
}

bool Signal(DesktopClient& client, int number)
{
    // True means only that the signal was sent; whether the client acts on it is for the caller to
    // wait for.
    return ::kill(static_cast<pid_t>(client.Pid()), number) == 0;
}

const Way WAYS[] = {
    {"FileClose",
     [](DesktopClient& client) {
         // Alt+F opens the File menu and C picks Close by its access key, so a changed access key
         // breaks this way.
         return DesktopClient::Keys(client.Window(QStringLiteral("^2001$")),
                                    {QStringLiteral("alt+f"), QStringLiteral("c")});
     }},
    {"CtrlQ",
     [](DesktopClient& client) {
         return DesktopClient::Keys(client.Window(QStringLiteral("^2001$")),
                                    {QStringLiteral("ctrl+q")});
     }},
    {"TrayClose",
     [](DesktopClient& client) {
         // The icon's menu, opened with the mouse as a user does; its Close by its access key.
         const QString icon = client.TrayIconWindow();
         // Button 3 is the right one, pressed 8 pixels inside the icon's window. The half second
         // before the C lets the menu come up, or the key would go elsewhere. Any failed step
         // makes the whole way false.
         return Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon,
                         QStringLiteral("8"), QStringLiteral("8")}) &&
                Xdotool({QStringLiteral("click"), QStringLiteral("3")}) &&

                Xdotool({QStringLiteral("sleep"), QStringLiteral("0.5"), QStringLiteral("key"),
                         QStringLiteral("c")});
     }},
    {"DebugWindowClosed",
     [](DesktopClient& client) {
         // The window manager's close.
         return DesktopClient::Keys(client.Window(QStringLiteral("^ICQ Debug Window$")),
                                    {QStringLiteral("alt+F4")});
     }},
    {"Sigterm", [](DesktopClient& client) { return Signal(client, SIGTERM); }},
    {"Sigint", [](DesktopClient& client) { return Signal(client, SIGINT); }},
    {"Sighup", [](DesktopClient& client) { return Signal(client, SIGHUP); }},
};

// Without this GoogleTest would print the parameter as raw bytes in its messages. It is found by
// being in the namespace of Way.
void PrintTo(const Way& way, std::ostream* out)
{
    *out << way.name;
}

// ASSERT_* returns from this function alone, which must therefore return void. Called from SetUp,
// a fatal failure here still keeps GoogleTest from running the test body.
void StartServer(ServerProcess& server)
{
    // A variable that is set holds the reason the desktop cannot be used; the test then fails with
    // that text and is not skipped.
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
        << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
    // Both accounts are there before the server starts, for the client and for the scripted peer.
    ASSERT_TRUE(server.addUser(UIN, "secret"));
    ASSERT_TRUE(server.addUser(PEER, "peer-pw"));
    ASSERT_TRUE(server.start());
}

// The client started against the server and, when asked, logged in.
void StartAgainst(ServerProcess& server, DesktopClient& client, bool logIn)
{
    // The port is asked of the running server, so no fixed number has to be free on the machine.
    ASSERT_TRUE(client.Start(
        {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port())}));
    // Leaves the client at its login dialog, with no session on the server.
    if (!logIn) {
        return;
    }
    ASSERT_TRUE(client.LogIn(QString::number(UIN), QStringLiteral("secret")))
        << client.ErrorOutput().toStdString();
    // The client's own view of the login is not enough: later steps count on the server having the
    // session too.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 logged in")))
        << server.log().join(QLatin1Char('\n')).toStdString();
}

// Each parameter gets a new fixture and with it a server whose log holds no goodbye yet. The
// server is a member and the client a local of the body, so the server outlives the client.
class Quit : public ::testing::TestWithParam<Way>
{
protected:
    void SetUp() override { StartServer(server); }

    ServerProcess server{QStringLiteral(ICQ5D_PATH)};
};

// Not parameterized, since these tests choose their own settings before they start the client.
class QuitWithoutDebugWindow : public ::testing::Test
{
protected:
    void SetUp() override { StartServer(server); }

    ServerProcess server{QStringLiteral(ICQ5D_PATH)};
};

TEST_P(Quit, EndsWithStatusZeroAndNothingLeft)
{
    DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
    StartAgainst(server, client, true);
    // A failed ASSERT_* in StartAgainst ends only that helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) {
        return;
    }
    // Checked for every way, not only for TrayClose, as all of them are meant to run with the icon
    // shown.
    ASSERT_FALSE(client.TrayIconWindow().isEmpty()) << "no tray icon to quit with";
    // Without a history now, the later check for a missing write-ahead log would pass for the
    // wrong reason.
    ASSERT_TRUE(QFileInfo::exists(HistoryFile()));
    icq5test::ScriptedClient peer(server.port(), PEER, "peer-pw");
    ASSERT_TRUE(peer.loginFully());
    for (int i = 0; i < MESSAGES; ++i) {
        peer.sendMessage(UIN, icq5::MSG_TEXT, "before the end " + std::to_string(i));
    }
    const QString acknowledged = QStringLiteral("UIN 2001 acknowledged SRV_ONLINE_MESSAGE");
    // All five acknowledgements must be in before quitting; a message still on its way could be
    // missing from the history through no fault of the quit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.countLog(acknowledged) == MESSAGES; }, 10000));
    // Taken while the client runs, because the children of an ended process can no longer be found
    // through it.
    const std::vector<qint64> children = client.Children();

    // False here means the way could not be taken, which is kept apart from a client that was told
    // to quit and stayed.
    ASSERT_TRUE(GetParam().quit(client));
    ASSERT_TRUE(client.Ended(20000)) << "still running";
    EXPECT_FALSE(client.Crashed()) << client.ErrorOutput().toStdString();
    EXPECT_EQ(client.ExitCode(), 0) << client.ErrorOutput().toStdString();
    for (const qint64 child : children) {
        EXPECT_FALSE(ProcessAlive(child)) << "process " << child << " outlived the client";
    }
    EXPECT_TRUE(server.waitForLog(QStringLiteral("ended: logged out"), 5000))
        << "no goodbye to the server";
    // This comes before StoredFromPeer, since opening a database in write-ahead mode can create
    // the file again.
    EXPECT_FALSE(QFileInfo::exists(HistoryFile() + QStringLiteral("-wal")))
        << "the history was not closed";
    EXPECT_EQ(StoredFromPeer(), MESSAGES);
}

// The names read like EveryWay/Quit.EndsWithStatusZeroAndNothingLeft/CtrlQ, so one way can be run
// by a filter.
INSTANTIATE_TEST_SUITE_P(EveryWay, Quit, ::testing::ValuesIn(WAYS),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return std::string(info.param.name);
                         });

// With the debug window not opened at start: Tools > Debug Window shows it, the window manager's
// close hides it while the session goes on, and File > Close ends the program with a goodbye.
TEST_F(QuitWithoutDebugWindow, ToolsShowsItItsCloseHidesItAndFileCloseEnds)
{
    Settings settings;
    settings.DebugWindowAtStart = false;
    // The file is the only path from these settings to the client, which is another process.
    ASSERT_TRUE(settings.Save());
    DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
    StartAgainst(server, client, true);
    if (HasFatalFailure()) {
        return;
    }
    const QString debugTitle = QStringLiteral("^ICQ Debug Window$");
    EXPECT_TRUE(client.Windows(debugTitle).isEmpty()) << "the debug window opened at start";
    const QString main = client.Window(QStringLiteral("^2001$"));
    ASSERT_FALSE(main.isEmpty());

    // The second round shows that a debug window closed once can be opened and closed again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(DesktopClient::Keys(main, {QStringLiteral("alt+t"), QStringLiteral("d")}));
        const QString debug = client.Window(debugTitle);
        ASSERT_FALSE(debug.isEmpty()) << "Tools > Debug Window showed nothing";
        ASSERT_TRUE(DesktopClient::Keys(debug, {QStringLiteral("alt+F4")}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.Windows(debugTitle).isEmpty(); }, 10000))
            << "the debug window stayed";
        // Waits a full second for an end that must not come; asking at once could miss a program
        // about to quit.
        EXPECT_FALSE(client.Ended(1000)) << "closing the debug window ended the program";
    }
    // Two closings of the debug window must have left the session alone, so the goodbye awaited
    // below can only come from File > Close.
    EXPECT_EQ(server.countLog(QStringLiteral("ended: logged out")), 0);

    ASSERT_TRUE(DesktopClient::Keys(main, {QStringLiteral("alt+f"), QStringLiteral("c")}));
    ASSERT_TRUE(client.Ended(20000)) << "still running";
    EXPECT_FALSE(client.Crashed()) << client.ErrorOutput().toStdString();
    EXPECT_EQ(client.ExitCode(), 0) << client.ErrorOutput().toStdString();
    EXPECT_TRUE(server.waitForLog(QStringLiteral("ended: logged out"), 5000))
        << "no goodbye to the server";
}

// With neither the debug window nor a tray icon, the last window closed leaves nothing to come
// back to: the program ends.
TEST_F(QuitWithoutDebugWindow, LastWindowClosedEndsWithNothingToComeBackTo)
{
    struct Case
    {
        const char* name;
        bool logIn;
        // A pattern for the title: the login dialog and the logged-in main window are told apart
        // by it.
        const char* window; // closed with the window manager's close
    };
    const Case cases[] = {{"login dialog", false, "^Quilvane ICQ$"},
                          {"main window, logged in", true, "^2001$"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.DebugWindowAtStart = false;
        settings.TrayIcon = false;
        // Saved in each round, so the second case does not rest on what the first client left in
        // the file.
        ASSERT_TRUE(settings.Save());
        DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
        // Both cases share one server and its log, so the goodbye is looked for as a rise in the
        // count: from 0 before the start, 1 is enough.
        const int goodbyes = server.countLog(QStringLiteral("ended: logged out"));
        StartAgainst(server, client, c.logIn);
        if (HasFatalFailure()) {
            return;
        }
        const QString window = client.Window(QString::fromLatin1(c.window));
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(DesktopClient::Keys(window, {QStringLiteral("alt+F4")}));
        ASSERT_TRUE(client.Ended(20000)) << "still running with nothing shown";
        EXPECT_FALSE(client.Crashed()) << client.ErrorOutput().toStdString();
        EXPECT_EQ(client.ExitCode(), 0) << client.ErrorOutput().toStdString();
        // The login dialog case never had a session, so no goodbye is expected of it.
        if (c.logIn) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return server.countLog(QStringLiteral("ended: logged out")) > goodbyes; },
                5000))
                << "no goodbye to the server";
        }
    }
}

// A window still shown keeps the program while the main window closes: nothing typed there is
// lost, and closing it then ends the program.
TEST_F(QuitWithoutDebugWindow, AWindowStillShownKeepsTheProgramUntilItCloses)
{
    Settings settings;
    settings.DebugWindowAtStart = false;
    settings.TrayIcon = false;
    ASSERT_TRUE(settings.Save());
    DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
    StartAgainst(server, client, false);
    // Enter gives the main window's id, which the later key presses need.
    const QString main = client.Enter(QString::number(UIN), QStringLiteral("secret"));
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(DesktopClient::Keys(main, {QStringLiteral("alt+c"), QStringLiteral("m")}));
    const QString dialog = client.Window(QStringLiteral("^Sending Message$"));
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(DesktopClient::Keys(main, {QStringLiteral("alt+F4")}));
    // The main window must be gone first; otherwise the next check could pass just because the
    // close was not handled yet.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return client.Windows(QStringLiteral("^2001$")).isEmpty(); }, 10000));
    EXPECT_FALSE(client.Ended(1500)) << "the program ended with the send dialog open";
    // The dialog is now the last window, and with no icon and no debug window its closing has to
    // end the program.
    ASSERT_TRUE(DesktopClient::Keys(dialog, {QStringLiteral("alt+F4")}));
    ASSERT_TRUE(client.Ended(20000)) << "still running with nothing shown";
    EXPECT_EQ(client.ExitCode(), 0) << client.ErrorOutput().toStdString();
}

} // namespace
