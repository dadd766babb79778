// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSeams.h"

#include "diagnostics/ICQControl.h"
#include "diagnostics/modDebug.h"
#include "session/modMainTransport.h"
#include "ui/WindowToolkit.h"
#include "ui/modNotifyWindows.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

// A window made afresh, as start-up makes it.
ICQControl* FreshWindow()
{
    delete DebugWindow(false);
    return DebugWindow();
}

TEST(ICQControl, WindowAsStartUpOpensIt)
{
    TestSeams fakes;
    ICQControl* window = FreshWindow();

    EXPECT_EQ(window->windowTitle(), QStringLiteral("ICQ Debug Window"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_EQ(window->windowType(), Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window->frameGeometry().size(), QSize(608, 448));

    EXPECT_EQ(window->findChild<DebugLogView*>(QStringLiteral("rtfDebug")), window->LogView());
    EXPECT_EQ(window->findChild<PanelStatusBar*>(QStringLiteral("stbarControl")),
              window->StatusBar());
    EXPECT_EQ(window->StatusBar()->PanelCount(), 3);
    EXPECT_EQ(window->StatusBar()->height(), 19);

    ImageList* images = window->findChild<ImageList*>(QStringLiteral("imgList"));
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->Count(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(images->Picture(i).pixmap(16, 16).isNull()) << i;
    }

    QTimer* timer = window->findChild<QTimer*>(QStringLiteral("tmrControl"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());

    QUdpSocket* udp = window->findChild<QUdpSocket*>(QStringLiteral("UDP"));
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(AttachedUdpSocket(), udp);
    EXPECT_EQ(udp->state(), QAbstractSocket::UnconnectedState);
    QTcpSocket* tcp = window->findChild<QTcpSocket*>(QStringLiteral("TCP"));
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(tcp->localPort(), 0);
    window->Timer()->stop();
}

TEST(ICQControl, LoadWritesTheBannerInWhiteThenABlankLine)
{
    TestSeams fakes;
    ICQControl* window = FreshWindow();
    window->Timer()->stop();
    DebugLogModel* log = window->LogModel();

    ASSERT_EQ(log->LineCount(), 2);
    EXPECT_EQ(log->LineText(0), DebugBanner());
    EXPECT_EQ(log->LineText(1), "");
    EXPECT_EQ(log->LineColour(0), QColor(Qt::white));
    EXPECT_NE(DebugBanner().find("Quilvane ICQ"), std::string::npos);
    EXPECT_NE(DebugBanner().find("developers"), std::string::npos);

    WriteDebugLog("UDPSend", "next");
    EXPECT_EQ(log->LineText(2), "(05 Mar 09:04:07)UDPSend - next");
}

TEST(ICQControl, ResizeKeepsTheStatusBarAtTheBottomAndTheLogAboveIt)
{
    TestSeams fakes;
    ICQControl* window = DebugWindow();
    for (const QSize size : {QSize(300, 200), QSize(608, 448), QSize(120, 60)}) {
        window->resize(size);
        PanelStatusBar* bar = window->StatusBar();
        EXPECT_EQ(bar->geometry().bottom(), window->height() - 1);
        EXPECT_EQ(bar->width(), window->width());
        EXPECT_EQ(window->LogView()->geometry(), QRect(0, 0, window->width(), bar->TopEdge()));
    }
}

TEST(ICQControl, TickPanelsShowTextsAndTheChosenPicture)
{
    TestSeams fakes;
    ICQControl* window = DebugWindow();
    PanelStatusBar* bar = window->StatusBar();
    const std::pair<int, const char*> states[] = {
        {2, "Disconnected"}, {1, "Connected"}, {3, "Login/Registering..."}};
    for (const auto& [picture, text] : states) {
        ShowTickPanels("Timer : 7", "KeepAlive Timer : 42", picture, text);
        EXPECT_EQ(bar->PanelText(1), QStringLiteral("Timer : 7"));
        EXPECT_EQ(bar->PanelText(2), QStringLiteral("KeepAlive Timer : 42"));
        EXPECT_EQ(bar->PanelText(3), QString::fromLatin1(text));
        EXPECT_EQ(bar->PanelPicture(3).cacheKey(), window->Images()->Picture(picture).cacheKey());
    }
}

TEST(ICQControl, ClosingWhileConnectedDisconnectsFirst)
{
    TestSeams fakes;
    ICQControl* window = DebugWindow();
    ConnectionState = Connected;
    window->close();
    EXPECT_EQ(ConnectionState, Disconnected);
    const std::vector<std::string> lines = DebugLogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "UDPSock - Connection Closed"), lines.end());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(DebugWindow(false), nullptr);
    EXPECT_EQ(AttachedUdpSocket(), nullptr);
}

TEST(ICQControl, ClosingWhileNotConnectedSendsNothing)
{
    for (const std::int32_t state : {0, 2}) {
        TestSeams fakes;
        ConnectionState = state;
        DebugWindow()->close();
        EXPECT_TRUE(DebugLogLines().empty()) << state;
        EXPECT_EQ(ConnectionState, state);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// --- the log view ---

void Fill(int lines)
{
    for (int i = 0; i < lines; ++i) {
        WriteDebugLog("UDPRecv", "line" + SignPaddedNumber(i));
    }
}

TEST(DebugLogView, ViewCatchesUpAtTheRefreshNotAtEveryLine)
{
    TestSeams fakes;
    DebugLogModel* log = DebugWindow()->LogModel();
    Fill(3);
    EXPECT_EQ(log->LineCount(), 3);
    EXPECT_EQ(log->rowCount(), 0);
    EXPECT_EQ(DebugLogLines().size(), 3U);
    log->Flush();
    EXPECT_EQ(log->rowCount(), 3);
}

TEST(DebugLogView, FollowsTheNewestLineOnlyWhileAtTheBottom)
{
    TestSeams fakes;
    DebugLogView* view = DebugWindow()->LogView();
    DebugLogModel* log = view->Model();
    QScrollBar* bar = view->verticalScrollBar();

    Fill(200);
    log->Flush();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view->FirstVisibleRow() + view->viewport()->height() / view->RowHeight(), 200);

    bar->setValue(10);
    Fill(50);
    log->Flush();
    EXPECT_EQ(bar->value(), 10);

    bar->setValue(bar->maximum());
    Fill(1);
    log->Flush();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(DebugLogView, SelectedLinesCopyWithCtrlC)
{
    TestSeams fakes;
    DebugLogView* view = DebugWindow()->LogView();
    Fill(3);
    view->Model()->Flush();
    view->verticalScrollBar()->setValue(0);

    const int h = view->RowHeight();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, h / 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(5, 2 * h + h / 2));
    EXPECT_EQ(view->SelectionFirst(), 0);
    EXPECT_EQ(view->SelectionLast(), 2);

    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("(05 Mar 09:04:07)UDPRecv - line 0\n"
                             "(05 Mar 09:04:07)UDPRecv - line 1\n"
                             "(05 Mar 09:04:07)UDPRecv - line 2"));

    QTest::keyClick(view, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(view->SelectedText(), QStringLiteral("(05 Mar 09:04:07)UDPRecv - line 0\n"
                                                   "(05 Mar 09:04:07)UDPRecv - line 1"));
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->SelectionFirst(), 0);
    EXPECT_EQ(view->SelectionLast(), 2);
}

TEST(DebugLogView, ClearingForgetsLinesAndSelection)
{
    TestSeams fakes;
    DebugLogView* view = DebugWindow()->LogView();
    Fill(5);
    view->Model()->Flush();
    view->SelectAll();
    ClearDebugLog();
    EXPECT_EQ(view->Model()->LineCount(), 0);
    EXPECT_EQ(view->SelectionFirst(), -1);
    EXPECT_TRUE(DebugLogLines().empty());
    view->grab(); // painting an empty log is fine
}

TEST(DebugLogModel, ColoursFollowTheInsertionColour)
{
    DebugLogModel log;
    log.SetInsertionColour(0xFFFFFF);
    log.Insert("white\r\n", true);
    log.SetInsertionColour(0x0000FF);
    log.Insert("red\r\nstill red\r\n", true);
    log.SetInsertionColour(0x808000);
    log.Insert("teal", true);
    EXPECT_EQ(log.LineColour(0), QColor(255, 255, 255));
    EXPECT_EQ(log.LineColour(1), QColor(255, 0, 0));
    EXPECT_EQ(log.LineColour(2), QColor(255, 0, 0));
    EXPECT_EQ(log.LineColour(3), QColor(0, 0x80, 0x80));
}

TEST(DebugLogModel, TextWithoutABreakLeavesTheLineOpen)
{
    DebugLogModel log;
    log.Insert("abc", true);
    log.Insert("def\r", false);
    log.Insert("\nghi\nj\rk", false);
    ASSERT_EQ(log.LineCount(), 4);
    EXPECT_EQ(log.LineText(0), "abcdef");
    EXPECT_EQ(log.LineText(1), "ghi");
    EXPECT_EQ(log.LineText(2), "j");
    EXPECT_EQ(log.LineText(3), "k");
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"abcdef\r\nghi\nj\rk"});
}

TEST(DebugLogModel, LinesLongerThanAChunkAndManyLinesStayIntact)
{
    DebugLogModel log;
    const std::string longLine(600 * 1024, 'x');
    log.Insert("short\r\n", true);
    log.Insert(longLine + "\r\n", true);
    std::string expectedTail;
    for (int i = 0; i < 20000; ++i) {
        log.Insert("row " + std::to_string(i) + "\r\n", true);
    }
    ASSERT_EQ(log.LineCount(), 20002);
    EXPECT_EQ(log.LineText(0), "short");
    EXPECT_EQ(log.LineText(1), longLine);
    for (int i = 0; i < 20000; i += 997) {
        EXPECT_EQ(log.LineText(i + 2), "row " + std::to_string(i));
    }
    EXPECT_EQ(log.LongestLine(), static_cast<int>(longLine.size()));
    EXPECT_EQ(log.LineText(20002), "");
    EXPECT_EQ(log.LineText(-1), "");
}

TEST(DebugLogModel, StorageStaysWithinThreeTimesTheCharacters)
{
    DebugLogModel log;
    const std::string text(80, 'a');
    constexpr int LINES = 50000;
    for (int i = 0; i < LINES; ++i) {
        log.Insert(text + "\r\n", true);
    }
    EXPECT_LE(log.StoredBytes(), 3U * 82U * LINES);
}

} // namespace
