// SPDX-License-Identifier: GPL-3.0-or-later
// The contact menu from the keyboard on a real X display, the keys as X delivers them: one
// press opens one menu, whose item works.
#include "DesktopClient.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Trigger
{
    const char* name;
    const char* key;
};

void PrintTo(const Trigger& trigger, std::ostream* out)
{
    *out << trigger.name;
}

class ContactMenu : public ::testing::TestWithParam<Trigger>
{
};

TEST_P(ContactMenu, OneKeyOpensOneMenuWhoseItemWorks)
{
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
        << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
    DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(client.Start());
    const QString main = client.Enter(QStringLiteral("2001"), QStringLiteral("secret"));
    ASSERT_FALSE(main.isEmpty()) << client.ErrorOutput().toStdString();
    const QStringList before = client.Windows(QString());
    const auto added = [&] {
        QStringList windows = client.Windows(QString());
        windows.removeIf([&](const QString& window) { return before.contains(window); });
        return windows;
    };

    // The first generated contact and its menu.
    ASSERT_TRUE(DesktopClient::Keys(main, {QStringLiteral("Down"), QLatin1String(GetParam().key)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !added().isEmpty(); }, 10000)) << "no menu";
    // Its Send Message.
    ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("m")}));
    const QString dialog = client.Window(QStringLiteral("^Sending Message$"));
    ASSERT_FALSE(dialog.isEmpty()) << "the menu's Send Message opened nothing";
    // Only the dialog stays: no second menu stands open behind the first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return added() == QStringList{dialog}; }, 5000))
        << added().join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keys, ContactMenu,
                         ::testing::Values(Trigger{"MenuKey", "Menu"},
                                           Trigger{"ShiftF10", "shift+F10"}),
                         [](const ::testing::TestParamInfo<Trigger>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
