// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "profile/Settings.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/toolkit/modNotifyWindows.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

// A window made afresh, as start-up makes it.
ICQControl* FreshWindow()
{
    StartTransport();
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

    // The transport's clock and socket, made at start-up, are what the window shows.
    QTimer* timer = window->Timer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->objectName(), QStringLiteral("tmrControl"));
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());

    QUdpSocket* udp = window->Udp();
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->objectName(), QStringLiteral("UDP"));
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
    // Grows and shrinks the window, down to a very small one. With a bar 19 pixels high, a height
    // of 200 puts the bar at 181 to 199 and gives the log rows 0 to 180.
    for (const QSize size : {QSize(300, 200), QSize(608, 448), QSize(120, 60)}) {
        window->resize(size);
        PanelStatusBar* bar = window->StatusBar();
        // QRect::bottom() is top + height - 1, the last pixel row inside the rectangle, hence the
        // - 1 on the window's height.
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
    // Each state differs from the one before in both picture and text, so a panel that failed to
    // update would show up at the next step.
    const std::pair<int, const char*> states[] = {
        {2, "Disconnected"}, {1, "Connected"}, {3, "Login/Registering..."}};
    for (const auto& [picture, text] : states) {
        ShowTickPanels("Timer : 7", "KeepAlive Timer : 42", picture, text);
        EXPECT_EQ(bar->PanelText(1), QStringLiteral("Timer : 7"));
        EXPECT_EQ(bar->PanelText(2), QStringLiteral("KeepAlive Timer : 42"));
        EXPECT_EQ(bar->PanelText(3), QString::fromLatin1(text));
        // Copies of an icon share their cache key, so equal keys show that it is the same picture
        // without comparing pixels.
        EXPECT_EQ(bar->PanelPicture(3).cacheKey(), window->Images()->Picture(picture).cacheKey());
    }
}

TEST(ICQControl, ClosingWhileConnectedDisconnectsFirst)
{
    TestSeams fakes;
    ICQControl* window = DebugWindow();
    Live().ConnectionState = Connected;
    window->close();
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    const std::vector<std::string> lines = DebugLogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "UDPSock - Connection Closed"), lines.end());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(DebugWindow(false), nullptr);
    // The socket stays the transport's, closed.
    ASSERT_NE(AttachedUdpSocket(), nullptr);
    EXPECT_EQ(AttachedUdpSocket()->state(), QAbstractSocket::UnconnectedState);
}

TEST(ICQControl, ClosingWhileNotConnectedSendsNothing)
{
    for (const std::int32_t state : {0, 2}) {
        TestSeams fakes;
        Live().ConnectionState = state;
        DebugWindow()->close();
        EXPECT_TRUE(DebugLogLines().empty()) << state;
        EXPECT_EQ(Live().ConnectionState, state);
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
    // LineCount() counts what is stored, while rowCount() is what the view has been told of. The
    // two differ until Flush() announces the new lines in one go.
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
    // Without a range to scroll, the next check would compare 0 with 0 and prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The scroll position counts rows. First row plus the whole rows that fit must come to 200, so
    // the last line ends the view; the division drops a partly visible row.
    EXPECT_EQ(view->FirstVisibleRow() + view->viewport()->height() / view->RowHeight(), 200);

    // Row 10 is well away from the bottom, so the 50 lines that follow must leave the position
    // alone. Going back to the maximum below takes up following again.
    bar->setValue(10);
    Fill(50);
    log->Flush();
    EXPECT_EQ(bar->value(), 10);

    bar->setValue(bar->maximum());
    Fill(1);
    log->Flush();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    // Reads the count and sets it back to 0 in one step, so each call reports just the paints
    // since the last one.
    int Take() { return std::exchange(count_, 0); }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        // Returning false passes the event on, so the widget still paints itself while being
        // counted.
        count_ += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }

private:
    int count_ = 0;
};

TEST(DebugLogView, ScrollBarRepaintsOnlyWhenItsHandleMoves)
{
    TestSeams fakes;
    DebugLogView* view = FreshWindow()->LogView();
    QScrollBar* bar = view->verticalScrollBar();
    PaintCounter barPaints(bar);
    PaintCounter linePaints(view->viewport());
    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool barPainted;
    };
    const auto lines = [view](int count) {
        // The count is captured by value because the returned function runs later, when the
        // parameter of the outer call is gone.
        return [view, count] {
            Fill(count);
            view->Model()->Flush();
        };
    };
    // The steps build on each other and must run in this order. The filled lines come to 80, 160,
    // 20160 and 20260: from 80 to 160 the handle visibly shrinks, but from 20160 on it is already
    // at its smallest, so 100 more lines change neither its size nor its place at the bottom.
    const Step steps[] = {
        {"more lines than fit: the bar and its handle appear", lines(80), true},
        {"twice as many: the handle shrinks", lines(80), true},
        {"a long log: the smallest handle, at the bottom", lines(20000), true},
        {"more lines at the bottom: nothing moves", lines(100), false},
        {"scrolled to the top: the handle moves up", [bar] { bar->setValue(0); }, true},
        {"more lines while at the top: nothing moves", lines(100), false},
        {"scrolled down a little", [bar] { bar->setValue(bar->maximum() / 2); }, true},
    };
    for (const Step& step : steps) {
        step.change();
        // Repaints are queued, not done at once, so without this both counters would be read too
        // early.
        QCoreApplication::processEvents();
        EXPECT_GT(linePaints.Take(), 0) << step.what; // the screen did catch up
        EXPECT_EQ(barPaints.Take() > 0, step.barPainted) << step.what;
    }
}

TEST(DebugLogView, SelectedLinesCopyWithCtrlC)
{
    TestSeams fakes;
    DebugLogView* view = DebugWindow()->LogView();
    Fill(3);
    view->Model()->Flush();
    // Scrolled to the top, row n starts at n * h pixels, which the click positions below rely on.
    view->verticalScrollBar()->setValue(0);

    const int h = view->RowHeight();
    // Half a row height is the middle of row 0, and 2 * h + h / 2 the middle of row 2. With rows
    // of 16 pixels the clicks land at 8 and 40. The second one holds Shift and so extends the
    // selection from the first.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, h / 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(5, 2 * h + h / 2));
    EXPECT_EQ(view->SelectionFirst(), 0);
    EXPECT_EQ(view->SelectionLast(), 2);

    // Emptied first, so text left from an earlier copy cannot make the check pass.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("(05 Mar 09:04:07)UDPRecv - line 0\n"
                             "(05 Mar 09:04:07)UDPRecv - line 1\n"
                             "(05 Mar 09:04:07)UDPRecv - line 2"));

    // Shift+Up moves the end that was clicked last, from row 2 to row 1, while the start stays on
    // row 0.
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
    // Rows 0 to 4 are selected, so a selection kept after clearing would point at lines that no
    // longer exist. First row -1 stands for no selection.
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
    // Colours are given with red in the lowest byte: 0x0000FF is red, and 0x808000 is blue 0x80,
    // green 0x80 and no red, which gives teal. Lines already stored keep their colour when it
    // changes.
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
    // The flag true starts a new entry and false continues the last one, so these three insertions
    // make one entry. The "\r" here and the "\n" that opens the next text count as a single break;
    // taken separately they would leave an empty line between "abcdef" and "ghi". A lone "\n" or
    // "\r" also ends a line.
    log.Insert("def\r", false);
    log.Insert("\nghi\nj\rk", false);
    ASSERT_EQ(log.LineCount(), 4);
    EXPECT_EQ(log.LineText(0), "abcdef");
    EXPECT_EQ(log.LineText(1), "ghi");
    EXPECT_EQ(log.LineText(2), "j");
    EXPECT_EQ(log.LineText(3), "k");
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"abcdef\r\nghi\nj\rk"});
    // Breaks take no room, also one split over two insertions.
    EXPECT_EQ(log.LongestLine(), 6);
}

TEST(DebugLogModel, LinesLongerThanAChunkAndManyLinesStayIntact)
{
    DebugLogModel log;
    // 600 KiB is more than twice a 256 KiB chunk, so this line cannot fit in one of ordinary size.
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
    // Checks a sample of 21 rows. Two lines were inserted before them, so row i is on line i + 2.
    for (int i = 0; i < 20000; i += 997) {
        EXPECT_EQ(log.LineText(i + 2), "row " + std::to_string(i));
    }
    EXPECT_EQ(log.LongestLine(), static_cast<int>(longLine.size()));
    // Valid lines are 0 to 20001. An index past either end gives an empty text.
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
    // Each line is 80 characters and a two-byte break, so the limit is 246 bytes a line, or
    // 12,300,000 in all, bookkeeping included.
    EXPECT_LE(log.StoredBytes(), 3U * 82U * LINES);
}

// Lines of exactly 256 bytes with their break, so that a 256 KiB chunk holds 1024 of them.
constexpr int LINES_PER_CHUNK = 1024;

std::string Row(int i)
{
    std::string text = "row " + std::to_string(i) + " ";
    // The number in front makes each row's text different, so lines that shifted by even one place
    // would be noticed.
    text.resize(254, '.');
    return text;
}

TEST(DebugLogModel, KeepsTheNewestLinesAndLetsTheOldestGoAChunkAtATime)
{
    struct Case
    {
        int kept;
        int lines;
    };
    // The cases lie on both sides of the limits. With 1000 kept, 2000 lines lose nothing, as
    // dropping a chunk would leave 976; 2048 lines lose one chunk and keep 1024. A limit of 0
    // means that nothing is let go.
    const Case cases[] = {{1000, 900},  {1000, 2000},  {1000, 2048}, {1000, 5000},
                          {2048, 4097}, {1500, 10240}, {0, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kept) + " kept of " + std::to_string(c.lines));
        DebugLogModel log;
        log.SetKeptLines(c.kept);
        for (int i = 0; i < c.lines; ++i) {
            // A new colour every 700 lines, so runs start inside chunks.
            log.SetInsertionColour(static_cast<std::uint32_t>(i / 700 + 1));
            log.Insert(Row(i) + "\r\n", true);
        }
        // Whole chunks go while what follows them is still enough; the newest never goes.
        const int newestChunk = (c.lines - 1) / LINES_PER_CHUNK;
        int dropped = 0;
        // For 2048 kept of 4097, the first chunk leaves 3073 and the second 2049, both enough; a
        // third would leave 1025, so dropped ends at 2048.
        while (c.kept > 0 && dropped / LINES_PER_CHUNK < newestChunk &&
               c.lines - dropped - LINES_PER_CHUNK >= c.kept) {
            dropped += LINES_PER_CHUNK;
        }
        ASSERT_EQ(log.DroppedLines(), dropped);
        ASSERT_EQ(log.LineCount(), c.lines - dropped);
        for (int row = 0; row < log.LineCount(); ++row) {
            // ASSERT ends the test at the first wrong row instead of reporting thousands of them.
            // Row numbers start again at 0 after a drop, so text and colour are both looked up by
            // the original number, dropped + row.
            ASSERT_EQ(log.LineText(row), Row(dropped + row)) << row;
            ASSERT_EQ(log.LineColour(row), QColor(ToolkitColour((dropped + row) / 700 + 1))) << row;
        }
        const std::vector<std::string> entries = log.Entries();
        // Each insertion began an entry of its own, so entries must go together with their lines.
        // An entry is given without its closing break.
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(c.lines - dropped));
        EXPECT_EQ(entries.front(), Row(dropped));
        // What is let go is given back: the text of the lines kept and at most one chunk more.
        EXPECT_LE(log.StoredBytes(),
                  static_cast<std::size_t>(c.lines - dropped + LINES_PER_CHUNK) * (256 + 12));
    }
}

TEST(DebugLogView, WhenTheTopGoesTheBottomStaysAtTheBottomAndAnyOtherPlaceKeepsItsLines)
{
    TestSeams fakes;
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Settings::FilePath()).absolutePath()));
        // The file is closed at the end of this block, so its contents are written out before the
        // new window is made and takes its limit from them.
        QFile file(Settings::FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[debug]\nkeptLines=1000\n");
    }
    ICQControl* window = FreshWindow();
    DebugLogModel* log = window->LogModel();
    DebugLogView* view = window->LogView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_EQ(log->KeptLines(), 1000);

    int written = 0;
    const auto fill = [&](int lines) {
        // The end is worked out once, since written itself advances in the loop. It carries on
        // across calls, so row texts keep counting up through the whole test.
        for (int end = written + lines; written < end; ++written) {
            log->Insert(Row(written) + "\r\n", true);
        }
        log->Flush();
    };
    // The row that Row(r) is on now: two banner lines came first.
    const auto rowOf = [&](int r) { return r + 2 - static_cast<int>(log->DroppedLines()); };

    fill(4000);
    ASSERT_GT(log->DroppedLines(), 0);
    EXPECT_TRUE(view->AtBottom());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view->FirstVisibleRow() + view->viewport()->height() / view->RowHeight(),
              log->LineCount());

    // Scrolled up, with lines selected: the top goes, the same lines stay shown and selected.
    const int shown = 3100;
    // Puts the first selected line two rows below the top of the view, which is where it is looked
    // for after the drop.
    bar->setValue(rowOf(shown) - 2);
    view->SelectRows(rowOf(shown), rowOf(shown + 2));
    const QString selected = view->SelectedText();
    ASSERT_EQ(selected.toStdString(), Row(shown) + "\n" + Row(shown + 1) + "\n" + Row(shown + 2));
    const std::int64_t droppedBefore = log->DroppedLines();
    // Some 4200 lines less a third chunk of about 1024 still leave over 1000, so that chunk goes.
    // Row 3100 lies beyond it and survives, though on a much lower row number; scroll position and
    // selection must both move down by the number of lines dropped.
    fill(200);
    ASSERT_GT(log->DroppedLines(), droppedBefore);
    EXPECT_FALSE(view->AtBottom());
    EXPECT_EQ(std::string(log->LineText(view->FirstVisibleRow() + 2)), Row(shown));
    EXPECT_EQ(view->SelectedText(), selected);
    QGuiApplication::clipboard()->clear();
    view->Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);

    // Once those lines are gone too, the view shows the oldest kept and nothing is selected.
    fill(3 * LINES_PER_CHUNK);
    EXPECT_EQ(view->FirstVisibleRow(), 0);
    // The dropped count includes the two banner lines. Row 0 therefore holds the text numbered two
    // less than that count.
    EXPECT_EQ(std::string(log->LineText(0)), Row(static_cast<int>(log->DroppedLines()) - 2));
    EXPECT_EQ(view->SelectionFirst(), -1);
    view->grab();

    // Back at the bottom, the view must follow the newest line even while whole chunks go from the
    // top.
    bar->setValue(bar->maximum());
    fill(2 * LINES_PER_CHUNK);
    EXPECT_TRUE(view->AtBottom());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(std::string(log->LineText(log->LineCount() - 1)), Row(written - 1));
    // Removes the window with its limit of 1000 lines, so that a later test does not get it back
    // from DebugWindow().
    delete window;
}

} // namespace
