// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the main window with the system tray showing the icon: by default the session ends,
// with the option the session goes on; in both the tray's "Show the main window" brings the
// window back.
#include "DesktopClient.h"
#include "ServerProcess.h"
#include "profile/Settings.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Starts the real client against a server process, logs in, then closes the main window and brings
// it back through the tray icon, twice in a row. The same body runs with the option off and on;
// the server's log tells whether the session ended. The option is saved before the client starts,
// and the login is seen in that log before the first close.
constexpr std::uint32_t UIN = 2001;
const QString LOGGED_OUT = QStringLiteral("ended: logged out");

struct Mode
{
    const char* name;
    // Goes into KeepOnlineInTray and decides how many logouts the log may hold at the end: 0 when
    // true, 1 when false.
    bool keepOnline;
};

void PrintTo(const Mode& mode, std::ostream* out)
{
    *out << mode.name;
}

// The tray icon's menu opened with the mouse, its first item chosen from the keyboard.
bool ChooseFirstTrayItem(const DesktopClient& client)
{
    // An empty id means no icon, and then xdotool is not run at all. After the right click the
    // menu gets half a second to open; Down marks its first item and Return chooses it, so the
    // order of the menu matters here.
    const QString icon = client.TrayIconWindow();
    return !icon.isEmpty() &&
           Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon,
                    QStringLiteral("8"), QStringLiteral("8")}) &&
           Xdotool({QStringLiteral("click"), QStringLiteral("3")}) &&
           Xdotool({QStringLiteral("sleep"), QStringLiteral("0.5"), QStringLiteral("key"),
                    QStringLiteral("Down"), QStringLiteral("Return")});
}

// Each mode has its own server, so the logouts counted at the end are those of one client.
class TrayMainWindow : public ::testing::TestWithParam<Mode>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
            << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
        ASSERT_TRUE(server.addUser(UIN, "secret"));
        ASSERT_TRUE(server.start());
    }

    ServerProcess server{QStringLiteral(ICQ5D_PATH)};
};

TEST_P(TrayMainWindow, ClosedMainWindowComesBackFromTheTray)
{
    Settings settings;
    settings.KeepOnlineInTray = GetParam().keepOnline;
    ASSERT_TRUE(settings.Save());
    DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(client.Start(
        {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port())}));
    ASSERT_TRUE(client.LogIn(QString::number(UIN), QStringLiteral("secret")))
        << client.ErrorOutput().toStdString();
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 logged in")));
    ASSERT_FALSE(client.TrayIconWindow().isEmpty()) << "no tray icon";
    const QString title = QStringLiteral("^2001$");

    // The second round shows that a window brought back can be closed and brought back again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QString main = client.Window(title);
        ASSERT_FALSE(main.isEmpty()) << "no main window";
        ASSERT_TRUE(DesktopClient::Keys(main, {QStringLiteral("alt+F4")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.Windows(title).isEmpty(); }, 10000))
            << "the main window stayed";
        // The logout is given 1.5 seconds to appear wrongly. With the option off only the first
        // close has a session to end, so the second round expects no new goodbye.
        if (GetParam().keepOnline) {
            EXPECT_FALSE(server.waitForLog(LOGGED_OUT, 1500)) << "the session ended";
        } else if (round == 0) {
            EXPECT_TRUE(server.waitForLog(LOGGED_OUT, 5000)) << "no goodbye to the server";
        }
        // Asks for the state now, without waiting; the waits above have given a wrong exit some
        // time to happen.
        EXPECT_FALSE(client.Ended(0)) << "closing the main window ended the program";

        ASSERT_TRUE(ChooseFirstTrayItem(client));
        EXPECT_FALSE(client.Window(title).isEmpty()) << "the tray did not bring it back";
    }
    // With the option off the count is 1 although the window was closed twice: showing it again
    // did not start a session that the second close then ended.
    EXPECT_EQ(server.countLog(LOGGED_OUT), GetParam().keepOnline ? 0 : 1);
}

// The names end in /LogsOut and /KeepsOnline, taken from the first field.
INSTANTIATE_TEST_SUITE_P(Modes, TrayMainWindow,
                         ::testing::Values(Mode{"LogsOut", false}, Mode{"KeepsOnline", true}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
