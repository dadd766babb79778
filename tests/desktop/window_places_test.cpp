// SPDX-License-Identifier: GPL-3.0-or-later
// A conversation window reopens where the user left it, under a window manager that would
// otherwise place it anew; a place no screen shows any more is not taken.
#include "DesktopClient.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/windows/frmConversation.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr std::int32_t OWN_UIN = 4711;
constexpr std::int32_t PEER = 2002;

class WindowPlaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
            << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
        Live().Session.Uin = OWN_UIN;
        OpenSavedContacts(OWN_UIN);
    }
    void TearDown() override { CloseProfile(); }

    // Opened, and framed and placed by the window manager.
    static frmConversation* OpenFramed()
    {
        frmConversation* window = frmConversation::Open(PEER);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(
            QTest::qWaitFor([window] { return Framed(window).height() > window->height(); }, 5000));
        return window;
    }

    // Closed as the user closes it: the window goes.
    static void Close(frmConversation* window)
    {
        QPointer<frmConversation> closing = window;
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(closing.isNull());
    }

    TestSeams fakes;
};

TEST_F(WindowPlaces, AConversationReopensWhereItWasLeft)
{
    frmConversation* window = OpenFramed();
    // Somewhere the window manager would not choose for a new window.
    const QRect left(97, 143, 440, 370);
    ASSERT_NE(window->geometry(), left);
    window->setGeometry(left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == left; }, 5000));
    Close(window);

    window = OpenFramed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->geometry() == left; }, 5000))
        << "reopened at " << window->geometry().x() << "," << window->geometry().y() << " "
        << window->geometry().width() << "x" << window->geometry().height() << ", left at "
        << left.x() << "," << left.y() << " " << left.width() << "x" << left.height();
    Close(window);
}

TEST_F(WindowPlaces, APlaceOffEveryScreenIsNotTaken)
{
    frmConversation* window = OpenFramed();
    const QRect first = window->geometry();
    // As a screen that is gone now left it in the settings.
    window->setGeometry(QRect(QPoint(5000, 3000), first.size()));
    Close(window);
    QWidget probe;
    EXPECT_FALSE(RestorePlace(&probe, QStringLiteral("conversation-%1").arg(PEER)));

    window = OpenFramed();
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(Framed(window).topLeft()))
        << Framed(window).x() << "," << Framed(window).y();
    Close(window);
}

} // namespace
