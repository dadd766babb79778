// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop the other tests of this folder stand on: each part there, and the profile kept
// away from the user's. A part missing fails here, not as a skip: scripts/setup installs them
// all, so a missing one is a broken set-up that would hide what the other tests check.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

QString Root()
{
    return QString::fromLocal8Bit(qgetenv("QUILVANE_DESKTOP_ROOT"));
}

class DesktopSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Root().isEmpty()) << "run under tests/support/with-desktop-session";
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
            << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
    }
};

TEST_F(DesktopSession, RunsOnItsOwnXServer)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

TEST_F(DesktopSession, HasASystemTray)
{
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
}

TEST_F(DesktopSession, WindowManagerFramesAndActivatesAWindow)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Only a window manager puts a frame around a top-level window and gives it the focus.
    // (QTest's QTRY_ macros report to QTest's own log, which fails no test here.)
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.frameGeometry().height() > window.geometry().height(); }, 5000));
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 5000));
}

TEST_F(DesktopSession, NotificationDaemonAndSecretServiceAreOnAPrivateBus)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    EXPECT_TRUE(
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    EXPECT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")));
    EXPECT_TRUE(qgetenv("DBUS_SESSION_BUS_ADDRESS").contains(Root().toLocal8Bit()));
}

TEST_F(DesktopSession, ProfileFoldersAreTemporary)
{
    for (const auto location : {QStandardPaths::HomeLocation, QStandardPaths::AppConfigLocation,
                                QStandardPaths::AppDataLocation}) {
        EXPECT_TRUE(QStandardPaths::writableLocation(location).startsWith(Root()))
            << QStandardPaths::writableLocation(location).toStdString();
    }
}

} // namespace
