// SPDX-License-Identifier: GPL-3.0-or-later
// Under a window manager each dialog of the main window opens centred on it, is the active
// window and takes what the user types next in its first field; keys typed on the real X
// server (not posted to Qt) must land there.
#include "DesktopClient.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmUserPass.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr std::int32_t OWN_UIN = 4711;
// Centred as far as the window manager's frame lets a client know it.
constexpr int CENTRE_SLACK = 12;

struct Dialog
{
    const char* item;   // the main window's menu item that opens it
    const char* window; // its object name
    const char* field;  // the field that takes the keys, or nullptr for the first in order
};

void PrintTo(const Dialog& dialog, std::ostream* out)
{
    *out << dialog.window;
}

const Dialog DIALOGS[] = {
    {"mnuAddContact", "frmAddContact", "txtUIN"},  {"mnuSendMessage", "frmMessageSend", "txtUIN"},
    {"muListManager", "frmListsManager", nullptr}, {"mnuOptions", "frmOptions", nullptr},
    {"mnuHistory", "frmHistory", "txtSearch"},
};

QWidget* ShownWindow(const char* name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String(name) && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

class Dialogs : public ::testing::TestWithParam<Dialog>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
            << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
        Live().Session.Uin = OWN_UIN;
        OpenSavedContacts(OWN_UIN); // as the login dialog's OK does
        OpenMainWindow();
        main = frmICQMain::Instance();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        // Away from the screen's centre and corner, where a dialog placed by neither its owner
        // nor anything lands.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Framed(main).height() > main->height(); }, 5000));
        main->move(760, 200);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Framed(main).topLeft() == QPoint(760, 200); }, 5000));
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->isActiveWindow(); }, 5000));
    }

    void TearDown() override { CloseWindowsAndProfile(); }

    TestSeams fakes;
    frmICQMain* main = nullptr;
};

TEST_P(Dialogs, OpensCentredOnTheMainWindowWithTheKeyboardInItsFirstField)
{
    const Dialog& expected = GetParam();
    QAction* item = main->findChild<QAction*>(QLatin1String(expected.item));
    ASSERT_NE(item, nullptr);
    item->trigger();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = ShownWindow(expected.window)) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isActiveWindow(); }, 5000))
        << "not the active window";
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->window(), dialog);
    if (expected.field != nullptr) {
        EXPECT_EQ(focus->objectName(), QLatin1String(expected.field));
    }

    // Once the window manager framed and placed it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Framed(dialog).height() > dialog->height(); }, 5000));
    const QPoint centre = Framed(main).center();
    QPoint off;
    const bool centred = QTest::qWaitFor(
        [&] {
            off = Framed(dialog).center() - centre;
            return std::abs(off.x()) <= CENTRE_SLACK && std::abs(off.y()) <= CENTRE_SLACK;
        },
        5000);
    EXPECT_TRUE(centred) << "centre off by " << off.x() << "," << off.y() << " at "
                         << Framed(dialog).x() << "," << Framed(dialog).y();

    auto* field = qobject_cast<QLineEdit*>(focus);
    if (expected.field != nullptr && field != nullptr) {
        ASSERT_TRUE(Xdotool({QStringLiteral("type"), QStringLiteral("--delay"),
                             QStringLiteral("30"), QStringLiteral("1234")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == QStringLiteral("1234"); }, 5000))
            << "typed into the field: " << field->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, Dialogs, ::testing::ValuesIn(DIALOGS),
                         [](const ::testing::TestParamInfo<Dialog>& info) {
                             return std::string(info.param.window);
                         });

// The real program, driven with the keyboard only: Contacts > Add User from the main window,
// and what the user types next goes to the dialog, which stands centred on the main window.
TEST(AddUser, FromTheMenuTakesTheKeysAndStandsOnTheMainWindow)
{
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"));
    DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(client.Start());
    const QString main = client.Enter(QStringLiteral("2001"), QStringLiteral("secret"));
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(DesktopClient::Keys(main, {QStringLiteral("alt+c"), QStringLiteral("a")}));
    const QString dialog = client.Window(QStringLiteral("^Add New Contact$"));
    ASSERT_FALSE(dialog.isEmpty());

    QString focused;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Xdotool({QStringLiteral("getwindowfocus")}, &focused) && focused == dialog; },
        5000))
        << "the keys go to window " << focused.toStdString() << ", the main window is "
        << main.toStdString();
    // Both inside areas: their frames are alike, so their centres are as far apart as the
    // windows'.
    const DesktopClient::Geometry outer = DesktopClient::GeometryOf(main);
    const DesktopClient::Geometry inner = DesktopClient::GeometryOf(dialog);
    EXPECT_LE(std::abs((outer.x + outer.width / 2) - (inner.x + inner.width / 2)), CENTRE_SLACK);
    EXPECT_LE(std::abs((outer.y + outer.height / 2) - (inner.y + inner.height / 2)), CENTRE_SLACK);
}

// The first window after the debug window, with no main window yet: centred on the screen.
TEST(LoginDialog, OpensCentredOnTheScreenWithTheKeyboardInTheUinBox)
{
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"));
    TestSeams fakes;
    frmUserPass* dialog = OpenLoginDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isActiveWindow(); }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), dialog->UinBox());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Framed(dialog).height() > dialog->height(); }, 5000));
    const QPoint off = Framed(dialog).center() - dialog->screen()->availableGeometry().center();
    EXPECT_LE(std::abs(off.x()), CENTRE_SLACK);
    EXPECT_LE(std::abs(off.y()), CENTRE_SLACK);
    delete dialog;
}

} // namespace
