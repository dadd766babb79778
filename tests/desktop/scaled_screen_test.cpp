// SPDX-License-Identifier: GPL-3.0-or-later
// Run at QT_SCALE_FACTOR=2 on the session's 1280x800 screen (640x400 in the windows' own
// pixels, less the panel): every window opens inside the screen, frame and all, and Options
// keeps OK and Cancel in sight.
#include "DesktopClient.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "Icq5Commands.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmUserPass.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Opens each window of a table inside the test process itself and compares its place, frame
// included, with the part of the screen that is free for windows. The fixture sets the user's
// number, opens the saved contacts and then the main window, which many entries need for its menu.
// Each entry returns the opened window or null; the test then waits for it to be exposed, framed
// and in place before it looks at the buttons. The scale factor has to come from the environment,
// since Qt reads it when the application is made.
constexpr std::int32_t OWN_UIN = 4712;

struct Opening
{
    // Also the name of the test case, so it must be unique among the entries.
    const char* window; // its object name
    // Gets the main window, which some entries do not use; null means that nothing opened.
    std::function<QWidget*(frmICQMain* main)> open;
};

void PrintTo(const Opening& opening, std::ostream* out)
{
    *out << opening.window;
}

// Triggers a menu item by its object name and looks for the window it opened. The search does not
// wait, so the item must show its window before trigger() returns and must not block until the
// window closes.
QWidget* ByMenu(frmICQMain* main, const char* item, const char* window)
{
    auto* action = main->findChild<QAction*>(QLatin1String(item));
    EXPECT_NE(action, nullptr) << item;
    action->trigger();
    for (QWidget* shown : QApplication::topLevelWidgets()) {
        // The name alone is not enough: a window that was closed but not deleted is still among
        // the top-level widgets.
        if (shown->objectName() == QLatin1String(window) && shown->isVisible()) {
            return shown;
        }
    }
    return nullptr;
}

const Opening OPENINGS[] = {
    {"ICQControl",
     [](frmICQMain*) {
         ICQControl* window = DebugWindow();
         window->show();
         return window;
     }},
    {"frmUserPass", [](frmICQMain*) { return OpenLoginDialog(); }},
    {"frmICQMain", [](frmICQMain* main) { return main; }},
    {"frmAddContact",
     [](frmICQMain* main) { return ByMenu(main, "mnuAddContact", "frmAddContact"); }},
    {"frmMessageSend",
     [](frmICQMain* main) { return ByMenu(main, "mnuSendMessage", "frmMessageSend"); }},
    {"frmListsManager",
     [](frmICQMain* main) { return ByMenu(main, "muListManager", "frmListsManager"); }},
    {"frmOptions", [](frmICQMain* main) { return ByMenu(main, "mnuOptions", "frmOptions"); }},
    {"frmHistory", [](frmICQMain* main) { return ByMenu(main, "mnuHistory", "frmHistory"); }},
    {"frmConversation", [](frmICQMain*) { return frmConversation::Open(1000); }},
    {"frmMessageRecv",
     [](frmICQMain*) {
         // This window is opened by a message to show and not by a menu item; Instance() then
         // gives the window to check.
         MessageRecord message;
         message.Uin = 1000;
         message.MessageType = icq5::MSG_TEXT;
         message.Text = "hello";
         ShowReceivedMessage(message);
         return frmMessageRecv::Instance();
     }},
};

// Every entry starts with a newly opened main window and profile, so no window of an earlier entry
// is in the way.
class ScaledScreen : public ::testing::TestWithParam<Opening>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
            << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
        // Too late to set here, as the application already runs; a wrong environment fails the
        // test at once.
        ASSERT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray("2"));
        // The number is set before the contacts and the main window are opened, so both belong to
        // the same user.
        Live().Session.Uin = OWN_UIN;
        OpenSavedContacts(OWN_UIN);
        OpenMainWindow();
        main = frmICQMain::Instance();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    }

    // The test body closes nothing, so the window it opened goes here together with the main one.
    void TearDown() override { CloseWindowsAndProfile(); }

    // As a member it is made before SetUp and destroyed after TearDown, so it is in place for as
    // long as windows are open.
    TestSeams fakes;
    frmICQMain* main = nullptr;
};

TEST_P(ScaledScreen, TheWindowOpensInsideTheScreenFrameAndAll)
{
    QWidget* window = GetParam().open(main);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // At a ratio of 1 the windows would have twice the room each way and the check would prove
    // little.
    ASSERT_EQ(window->devicePixelRatio(), 2.0);
    // The window manager adds the frame some time after the window is shown. Measured too early, a
    // window could seem to fit whose title bar does not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Framed(window).height() > window->height(); }, 5000));
    // A pixel of slack: the frame's size in the screen's pixels is rounded to the windows'.
    const QRect screen = window->screen()->availableGeometry().adjusted(-1, -1, 1, 1);
    // Set inside the wait below, so the failure message shows the last place tried.
    QRect framed;
    // The window manager may still move it into place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(framed = Framed(window)); }, 3000))
        << "the screen has " << screen.width() << "x" << screen.height() << " at " << screen.x()
        << "," << screen.y() << "; the window takes " << framed.width() << "x" << framed.height()
        << " at " << framed.x() << "," << framed.y();
    // Windows without these buttons pass the loop untouched; where one exists it must be visible
    // and wholly on the screen.
    for (const char* button : {"cmdOK", "cmdCancel"}) {
        if (auto* shown = window->findChild<QPushButton*>(QLatin1String(button))) {
            // The button's corner is turned into global coordinates, the same ones the screen's
            // rectangle uses.
            const QRect place(shown->mapToGlobal(QPoint()), shown->size());
            EXPECT_TRUE(shown->isVisible() && screen.contains(place))
                << button << " at " << place.x() << "," << place.y();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AtScale2, ScaledScreen, ::testing::ValuesIn(OPENINGS),
                         [](const ::testing::TestParamInfo<Opening>& info) {
                             return std::string(info.param.window);
                         });

} // namespace
