// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications on a private session bus (tests/support/with-secret-service --no-keyring
// starts one), with a small notification service of the test's own on it; and the client going
// on without them where no such service is.
#include "NotificationService.h"
#include "TestSeams.h"

#include "notify/Notifier.h"
#include "session/modNotify.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool Wrapped()
{
    return qEnvironmentVariable("QUILVANE_SECRET_SERVICE_MODE") == QLatin1String("no-keyring") &&
           qEnvironmentVariable("QUILVANE_SECRET_SERVICE_UNAVAILABLE").isEmpty();
}

bool Logged(const std::string& fragment)
{
    const std::vector<std::string> lines = DebugLogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(fragment) != std::string::npos;
    });
}

TEST(Notifier, ConnectedAgainReachesTheDesktopsNotificationService)
{
    if (!Wrapped()) {
        GTEST_SKIP() << "needs the private session bus of tests/support/with-secret-service";
    }
    TestSeams fakes;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    QObject root;
    auto* service = new NotificationService(&root);
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &root));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    emit Hub().Reconnected(); // as the login reply after a lost session does
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->shown.empty(); }, 5000));
    ASSERT_EQ(service->shown.size(), 1U);
    EXPECT_EQ(service->shown[0].app, QStringLiteral("Quilvane ICQ"));
    EXPECT_EQ(service->shown[0].summary, QStringLiteral("Connected again"));
    EXPECT_FALSE(Logged("No desktop notification service"));

    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

TEST(Notifier, WithoutAServiceTheClientGoesOnAndSaysSoOnce)
{
    // Here no service holds the name: on the private bus with nothing registered, or with no
    // bus at all when run by hand. The bus's word that the last test's service left comes
    // through the event loop.
    QTest::qWait(200);
    TestSeams fakes;
    Notify(QStringLiteral("one"), QStringLiteral("first"));
    Notify(QStringLiteral("two"), QStringLiteral("second"));
    const std::vector<std::string> lines = DebugLogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("No desktop notification service") !=
                                       std::string::npos;
                            }),
              1);
}

} // namespace
