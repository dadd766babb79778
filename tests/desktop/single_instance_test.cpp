// SPDX-License-Identifier: GPL-3.0-or-later
// One client per profile: a second start of the real program on a profile in use says so,
// brings the running client's window forward and ends; a client killed without a chance to
// clean up does not keep the next one from starting.
#include "DesktopClient.h"

#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString LOGIN_DIALOG = QStringLiteral("^Quilvane ICQ$");

class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
            << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
    }
};

TEST_F(SingleInstance, ASecondStartBringsTheFirstForwardAndEnds)
{
    DesktopClient first{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(first.Start());
    const QString dialog = first.Window(LOGIN_DIALOG);
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(Xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), dialog}));
    ASSERT_TRUE(first.Windows(LOGIN_DIALOG).isEmpty()) << "still shown after minimizing";

    DesktopClient second{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.Ended(15000)) << "a second client runs on the profile";
    EXPECT_FALSE(second.Crashed());
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_TRUE(second.ErrorOutput().contains(QStringLiteral("in use")))
        << second.ErrorOutput().toStdString();

    EXPECT_EQ(first.Window(LOGIN_DIALOG, 5000), dialog) << "the first client's dialog is hidden";
    QString active;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Xdotool({QStringLiteral("getactivewindow")}, &active) && active == dialog; },
        5000))
        << "active: " << active.toStdString();

    // Printing its version needs no profile.
    DesktopClient version{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(version.Start({QStringLiteral("--version")}));
    ASSERT_TRUE(version.Ended(15000));
    EXPECT_EQ(version.ExitCode(), 0);
    EXPECT_FALSE(version.ErrorOutput().contains(QStringLiteral("in use")));
}

TEST_F(SingleInstance, ARunningClientThatDoesNotAnswerIsNamedAndNotJoined)
{
    DesktopClient first{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(first.Start());
    ASSERT_FALSE(first.Window(LOGIN_DIALOG).isEmpty());
    // Its socket is open once its windows are shown; then it hangs.
    DesktopClient probe{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(probe.Start());
    ASSERT_TRUE(probe.Ended(15000));
    ASSERT_EQ(::kill(static_cast<pid_t>(first.Pid()), SIGSTOP), 0);

    DesktopClient second{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(second.Start());
    const bool ended = second.Ended(15000);
    ::kill(static_cast<pid_t>(first.Pid()), SIGCONT);
    ASSERT_TRUE(ended) << "a second client runs on the profile";
    EXPECT_EQ(second.ExitCode(), 3);
    EXPECT_TRUE(second.ErrorOutput().contains(
        QStringLiteral("in use by process %1, which does not answer").arg(first.Pid())))
        << second.ErrorOutput().toStdString();
}

TEST_F(SingleInstance, AKilledClientDoesNotKeepTheNextFromStarting)
{
    DesktopClient killed{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(killed.Start());
    ASSERT_FALSE(killed.Window(LOGIN_DIALOG).isEmpty());
    ASSERT_EQ(::kill(static_cast<pid_t>(killed.Pid()), SIGKILL), 0);
    ASSERT_TRUE(killed.Ended(10000));

    DesktopClient next{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(next.Start());
    EXPECT_FALSE(next.Window(LOGIN_DIALOG).isEmpty()) << next.ErrorOutput().toStdString();
    EXPECT_FALSE(next.Ended(500)) << next.ErrorOutput().toStdString();
    // And it answers the start after it, the socket the killed one left notwithstanding.
    DesktopClient third{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(third.Start());
    ASSERT_TRUE(third.Ended(15000));
    EXPECT_EQ(third.ExitCode(), 0) << third.ErrorOutput().toStdString();
}

} // namespace
