// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications on a private session bus (tests/support/with-secret-service --no-keyring
// starts one), with a small notification service of the test's own on it; and the client going
// on without them where no such service is.
#include "NotificationService.h"
#include "TestSeams.h"

#include "messaging/Notifier.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modNotify.h"
#include "ui/windows/frmMessageRecv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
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

// The service takes the name, and the client's own watcher has heard so (the bus tells both
// in one go).
bool Registered(QDBusConnection& bus, QObject& root)
{
    QDBusServiceWatcher watcher(QStringLiteral("org.freedesktop.Notifications"), bus,
                                QDBusServiceWatcher::WatchForRegistration);
    bool heard = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] { heard = true; });
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &root) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
           QTest::qWaitFor([&] { return heard; }, 5000);
}

TEST(Notifier, APeersTextIsToldAsTextWhetherOrNotTheServiceReadsMarkup)
{
    if (!Wrapped()) {
        GTEST_SKIP() << "needs the private session bus of tests/support/with-secret-service";
    }
    struct Case
    {
        std::int32_t type;
        std::string text; // of a text message, or the address of a URL
        QString escaped;
    };
    const std::vector<Case> cases = {
        {MSG_TEXT, "<b>x</b>", QStringLiteral("&lt;b&gt;x&lt;/b&gt;")},
        {MSG_TEXT, "<font size=7>big</font>",
         QStringLiteral("&lt;font size=7&gt;big&lt;/font&gt;")},
        {MSG_TEXT, "<img src=\"file:///etc/hostname\">",
         QStringLiteral("&lt;img src=\"file:///etc/hostname\"&gt;")},
        {MSG_TEXT, "a & b <c>", QStringLiteral("a &amp; b &lt;c&gt;")},
        {MSG_TEXT, "&lt;i&gt; stays", QStringLiteral("&amp;lt;i&amp;gt; stays")},
        {MSG_URL, "<a href=\"http://x\">y</a>",
         QStringLiteral("&lt;a href=\"http://x\"&gt;y&lt;/a&gt;")},
    };
    TestSeams fakes;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "body-markup" : "no body-markup");
        QObject root;
        auto* service = new NotificationService(&root);
        if (markup) {
            service->capabilities.append(QStringLiteral("body-markup"));
        }
        ASSERT_TRUE(Registered(bus, root));
        for (const Case& c : cases) {
            MessageRecord message;
            message.Uin = 4242;
            message.MessageType = c.type;
            (c.type == MSG_URL ? message.UrlAddress : message.Text) = c.text;
            emit Hub().MessageReceived(message);
            delete frmMessageRecv::Instance(); // so the next one is not seen there
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return service->shown.size() == cases.size(); }, 5000))
            << service->shown.size();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(service->shown[i].body,
                      markup ? cases[i].escaped : QString::fromLatin1(cases[i].text))
                << cases[i].text;
            EXPECT_EQ(service->shown[i].summary, QStringLiteral("4242"));
        }
        EXPECT_EQ(service->capabilityQuestions, 1);
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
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
