// SPDX-License-Identifier: GPL-3.0-or-later
// The received-message window's text view on its own, shown offscreen: paragraphs and runs as
// they were inserted, wrapping at the width, following the newest text only at the bottom,
// scrolling by keys, and selecting with the mouse into the real clipboard.
#include "ui/views/RichTextView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Position = RichTextView::Position;

// The size is set before showing and the events are then run, so the view has its real viewport
// width before a test measures lines or positions.
std::unique_ptr<RichTextView> Shown(int width, int height)
{
    auto view = std::make_unique<RichTextView>();
    view->resize(width, height);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// Paragraphs "line from" to "line to - 1", each ended, so the last paragraph is empty.
void Fill(RichTextView& view, int from, int to)
{
    // When an empty view is filled from 0, paragraph numbers equal line numbers. Fill(view, 0,
    // 100) gives paragraphs 0 to 99 with text and the empty paragraph 100.
    for (int i = from; i < to; ++i) {
        view.Append(QStringLiteral("line %1\r\n").arg(i));
    }
}

// The first paragraph whose start is wholly on the screen; -1 when none is.
int TopParagraph(const RichTextView& view)
{
    for (int p = 0; p < view.ParagraphCount(); ++p) {
        if (view.InView(Position{p, 0})) {
            return p;
        }
    }
    return -1;
}

// Searches from the end for the last paragraph whose start is on the screen, or gives -1. A
// paragraph that shows only its later lines is not counted.
int BottomParagraph(const RichTextView& view)
{
    for (int p = view.ParagraphCount() - 1; p >= 0; --p) {
        if (view.InView(Position{p, 0})) {
            return p;
        }
    }
    return -1;
}

// One pixel in from the left edge and halfway down the line, so the point lies on the character
// itself and not on the border with the one before or with another line. The result is in viewport
// coordinates.
QPoint PointAt(const RichTextView& view, Position position)
{
    const QRect rect = view.PositionRect(position);
    return QPoint(rect.left() + 1, rect.center().y());
}

// The event is built by hand so that it carries the left button as held, which is what makes a
// move a drag. It is delivered before the call returns, so the selection can be checked at once.
void DragTo(RichTextView& view, Position position)
{
    const QPoint point = PointAt(view, position);
    QMouseEvent move(QEvent::MouseMove, point, view.viewport()->mapToGlobal(point), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
}

TEST(RichTextView, EachKindOfBreakEndsAParagraph)
{
    struct Case
    {
        std::vector<QString> inserts;
        std::vector<QString> paragraphs;
    };
    // CR LF is one break, but LF CR is two, so "a\n\rb" has an empty paragraph in the middle.
    // Markup and entities stay as typed, and a view without insertions still has one empty
    // paragraph.
    const Case cases[] = {
        {{QStringLiteral("a\r\nb")}, {QStringLiteral("a"), QStringLiteral("b")}},
        {{QStringLiteral("a\rb")}, {QStringLiteral("a"), QStringLiteral("b")}},
        {{QStringLiteral("a\nb")}, {QStringLiteral("a"), QStringLiteral("b")}},
        {{QStringLiteral("a\n\rb")}, {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {{QStringLiteral("a\r\n\r\nb")}, {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {{QStringLiteral("\r\n")}, {QString(), QString()}},
        {{QStringLiteral("a"), QStringLiteral("b\r"), QStringLiteral("c")},
         {QStringLiteral("ab"), QStringLiteral("c")}},
        // Each insertion is read on its own, as the old control's were.
        {{QStringLiteral("a\r"), QStringLiteral("\nb")},
         {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {{QStringLiteral("<b>x</b> &amp;\ty")}, {QStringLiteral("<b>x</b> &amp;\ty")}},
        {{}, {QString()}},
    };
    for (const Case& c : cases) {
        // This view is never shown or sized, so the paragraphs must be available without any
        // layout.
        RichTextView view;
        QString all;
        for (const QString& text : c.inserts) {
            view.Append(text);
            all += text;
        }
        std::vector<QString> paragraphs;
        for (int p = 0; p < view.ParagraphCount(); ++p) {
            paragraphs.push_back(view.ParagraphText(p));
        }
        EXPECT_EQ(paragraphs, c.paragraphs) << all.toStdString();
        QStringList joined(c.paragraphs.begin(), c.paragraphs.end());
        // Whatever kind of break came in, the plain text has a single LF between paragraphs.
        EXPECT_EQ(view.PlainText(), joined.join(QLatin1Char('\n'))) << all.toStdString();
    }
}

TEST(RichTextView, RunsFollowTheInsertionFormat)
{
    RichTextView view;
    view.Append(QStringLiteral("plain "));
    view.SetInsertionBold(true);
    view.Append(QStringLiteral("bold"));
    view.Append(QStringLiteral(" still"));
    view.SetInsertionColour(QColor(0, 0x80, 0x80));
    view.Append(QStringLiteral("teal\r\nteal too"));
    view.SetInsertionColour(Qt::black);
    view.SetInsertionItalic(true);
    view.SetInsertionItalic(false); // back to a format used before
    view.Append(QStringLiteral("bold again\r\n\r\n"));
    view.SetInsertionBold(false);
    view.SetInsertionItalic(true);
    view.Append(QStringLiteral("slanted"));

    struct Expected
    {
        const char* text;
        QColor colour;
        bool italic;
        bool bold;
    };
    const QColor black(0, 0, 0);
    const QColor teal(0, 0x80, 0x80);
    // Insertions in the same format join into one run, as "bold" and " still" do. A paragraph
    // break always splits, so the teal text gives two runs, and the empty paragraph before
    // "slanted" gives none.
    const Expected expected[] = {
        {"plain ", black, false, false},    {"bold still", black, false, true},
        {"teal", teal, false, true},        {"teal too", teal, false, true},
        {"bold again", black, false, true}, {"slanted", black, true, false},
    };
    const std::vector<RichTextView::Run> runs = view.Runs();
    // The loop indexes the expected table by the run number, so the counts must agree before it
    // starts.
    ASSERT_EQ(runs.size(), std::size(expected));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].text, QString::fromLatin1(expected[i].text)) << i;
        EXPECT_EQ(runs[i].colour, expected[i].colour) << i;
        EXPECT_EQ(runs[i].italic, expected[i].italic) << i;
        EXPECT_EQ(runs[i].bold, expected[i].bold) << i;
    }
}

TEST(RichTextView, WrapsBetweenWordsAtTheWidth)
{
    auto view = Shown(200, 300);
    QString text;
    for (int i = 0; i < 30; ++i) {
        text += QStringLiteral("word%1 ").arg(i);
    }
    // Without the last space the end position comes directly after the final word.
    text.chop(1);
    view->Append(text);
    const int end = static_cast<int>(text.size());
    EXPECT_LT(view->PositionRect({0, 0}).y(), view->PositionRect({0, end}).y());
    int breaks = 0;
    // Runs through the position after the last character too, so the right edge of the whole text
    // is checked against the width.
    for (int i = 1; i <= end; ++i) {
        const QRect rect = view->PositionRect({0, i});
        EXPECT_LE(rect.right(), view->viewport()->width()) << i;
        // A change of height between two neighbouring positions means a line was broken there, and
        // the character before the break must then be a space.
        if (rect.y() != view->PositionRect({0, i - 1}).y()) {
            ++breaks;
            EXPECT_EQ(text[i - 1], QLatin1Char(' ')) << "broken inside a word at " << i;
        }
    }
    // Without some breaks the check inside the loop would never run and the test would prove
    // nothing.
    EXPECT_GT(breaks, 2);

    // Wider, it is one line again; a word longer than the width is broken anywhere.
    view->resize(2000, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->PositionRect({0, 0}).y(), view->PositionRect({0, end}).y());
    view->resize(200, 300);
    view->Append(QStringLiteral("\r\n") + QString(200, QLatin1Char('x')));
    // The 200 letters hold no space, so the only way to keep them within the width is to break
    // inside the word.
    EXPECT_LT(view->PositionRect({1, 0}).y(), view->PositionRect({1, 200}).y());
}

TEST(RichTextView, TabsAdvanceToTheNextStop)
{
    auto view = Shown(300, 100);
    view->Append(QStringLiteral("a\tb"));
    // Position 2 is the "b" after the tab. A single "a" is far narrower than 80 pixels, so
    // reaching that far takes a tab stop and not just the width of a space.
    EXPECT_GE(view->PositionRect({0, 2}).x(), 80);
}

TEST(RichTextView, NewestTextStaysInViewAtTheBottom)
{
    auto view = Shown(200, 120);
    QScrollBar* bar = view->verticalScrollBar();
    Fill(*view, 0, 100);
    // The scroll bar's range is brought up to date at a refresh and not by Append(), so the test
    // has to let the event loop run first.
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() > 0; }));
    EXPECT_TRUE(view->AtBottom());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view->InView({99, 0}));
    EXPECT_TRUE(view->InView({100, 0})); // the empty paragraph after the last break
    EXPECT_FALSE(view->InView({0, 0}));

    // Narrower, the bottom is still the bottom.
    view->resize(120, 90);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->InView({100, 0}));
    Fill(*view, 100, 101);
    // No event has been processed since the text was added, so InView() has to take account of
    // text still waiting for a refresh. The bar itself is given time to catch up below.
    EXPECT_TRUE(view->InView({100, 0}));
    EXPECT_TRUE(QTest::qWaitFor([bar] { return bar->value() == bar->maximum(); }));
}

TEST(RichTextView, ScrolledUpNewTextLeavesTheViewWhereItIs)
{
    auto view = Shown(200, 120);
    QScrollBar* bar = view->verticalScrollBar();
    Fill(*view, 0, 100);
    // Brings the layout and the bar up to date at once, without waiting for the refresh timer.
    view->Flush();

    bar->setValue(40); // the user drags the bar up
    EXPECT_FALSE(view->AtBottom());
    const int top = TopParagraph(*view);
    // The bar counts lines, and these short paragraphs take one line each, so value 40 puts
    // paragraph 40 at the top.
    EXPECT_EQ(top, 40);
    const QRect before = view->PositionRect({top, 0});
    const int maximum = bar->maximum();
    Fill(*view, 100, 150);
    // Waiting for the range to grow makes sure the new lines have been laid out. Otherwise the
    // position below would be unchanged merely because nothing had happened yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > maximum; }));
    EXPECT_EQ(view->PositionRect({top, 0}), before);
    EXPECT_EQ(bar->value(), 40);
    EXPECT_FALSE(view->InView({149, 0}));

    // Resizing keeps the same paragraph at the top.
    view->resize(160, 150);
    QCoreApplication::processEvents();
    EXPECT_EQ(TopParagraph(*view), top);

    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    // Reaching the end of the bar is enough to follow new text again. No separate call is needed.
    EXPECT_TRUE(view->AtBottom());
    Fill(*view, 150, 160);
    EXPECT_TRUE(view->InView({159, 0}));
}

TEST(RichTextView, KeysScrollByLinesPagesAndToEitherEnd)
{
    auto view = Shown(200, 160);
    Fill(*view, 0, 100);
    view->Flush();
    view->setFocus();

    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(TopParagraph(*view), 0);
    EXPECT_FALSE(view->AtBottom());
    // Already at the top, so the key must change nothing.
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(TopParagraph(*view), 0);
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(TopParagraph(*view), 1);
    QTest::keyClick(view.get(), Qt::Key_Down);
    QTest::keyClick(view.get(), Qt::Key_Up);
    // Two steps down and one up from paragraph 0 end at 1, the starting point for the paging
    // below.
    EXPECT_EQ(TopParagraph(*view), 1);

    // A page goes on by more than a line, but shows no line for the first time out of sight.
    const int lastBefore = BottomParagraph(*view);
    QTest::keyClick(view.get(), Qt::Key_PageDown);
    EXPECT_GT(TopParagraph(*view), 2);
    EXPECT_LE(TopParagraph(*view), lastBefore);
    // A page up undoes a page down exactly, so reading back and forth does not drift.
    QTest::keyClick(view.get(), Qt::Key_PageUp);
    EXPECT_EQ(TopParagraph(*view), 1);

    QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(view->AtBottom());
    EXPECT_TRUE(view->InView({100, 0}));
    QTest::keyClick(view.get(), Qt::Key_Down); // nothing below the bottom
    EXPECT_TRUE(view->AtBottom());
    QTest::keyClick(view.get(), Qt::Key_PageUp);
    EXPECT_FALSE(view->AtBottom());
    EXPECT_FALSE(view->InView({100, 0}));
    // The limit of 100 presses ends the loop even if paging gets stuck. The check after it then
    // reports the failure.
    for (int i = 0; i < 100 && !view->AtBottom(); ++i) {
        QTest::keyClick(view.get(), Qt::Key_PageDown);
    }
    EXPECT_TRUE(view->AtBottom());
}

TEST(RichTextView, TheWheelScrollsByLines)
{
    auto view = Shown(200, 160);
    Fill(*view, 0, 100);
    view->Flush();
    view->ScrollToTop();
    // Qt gives wheel angles in eighths of a degree, and a usual notch is 15 degrees, hence 120. A
    // negative value turns towards the user and scrolls down.
    const auto turn = [&view](int degrees8) {
        const QPoint at(10, 10);
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, degrees8),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
    };
    // The number of lines per notch is a setting of the application, so it is asked for and not
    // assumed.
    const int lines = QApplication::wheelScrollLines();
    turn(-120); // one notch towards the user: down
    EXPECT_EQ(TopParagraph(*view), lines);
    turn(-60); // half a notch waits for the other half
    EXPECT_EQ(TopParagraph(*view), lines);
    turn(-60);
    EXPECT_EQ(TopParagraph(*view), 2 * lines);
    // Two notches away from the user take back the two scrolled so far, ending at the top.
    turn(240);
    EXPECT_EQ(TopParagraph(*view), 0);
}

// A paragraph several screens tall is read line by line, not only its top and its end.
TEST(RichTextView, AParagraphTallerThanTheViewCanBeReadWhole)
{
    auto view = Shown(200, 100);
    view->Append(QStringLiteral("before\r\n"));
    QString text;
    // Where each word starts within the paragraph: word 0 at 0, word 1 at 6, since "word0 " has
    // six characters.
    std::vector<int> words;
    for (int i = 0; i < 100; ++i) {
        words.push_back(static_cast<int>(text.size()));
        text += QStringLiteral("word%1 ").arg(i);
    }
    view->Append(text);
    view->Flush();
    // Following the newest text shows the end of the tall paragraph, with its beginning scrolled
    // out above.
    EXPECT_TRUE(view->InView({1, static_cast<int>(text.size())}));
    EXPECT_FALSE(view->InView({1, 0}));

    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    std::vector<bool> seen(words.size(), false);
    // What is visible is noted before each key press, so the screen after the last press is not
    // recorded here. The final check looks at that screen itself. The limit of 200 steps ends a
    // view that never reaches its bottom.
    for (int step = 0; step < 200 && !view->AtBottom(); ++step) {
        for (std::size_t w = 0; w < words.size(); ++w) {
            seen[w] = seen[w] || view->InView({1, words[w]});
        }
        QTest::keyClick(view.get(), Qt::Key_Down);
    }
    EXPECT_TRUE(view->AtBottom());
    for (std::size_t w = 0; w < words.size(); ++w) {
        EXPECT_TRUE(seen[w] || view->InView({1, words[w]})) << "word " << w << " never shown";
    }
}

TEST(RichTextView, MouseSelectsAcrossParagraphsAndCopyTakesThePlainText)
{
    auto view = Shown(300, 200);
    view->Append(QStringLiteral("alpha beta\r\ngamma\r\ndelta"));
    QWidget* port = view->viewport();

    // Position 6 is the "b" of "beta", so the selection begins in the middle of the first
    // paragraph.
    QTest::mousePress(port, Qt::LeftButton, {}, PointAt(*view, {0, 6}));
    DragTo(*view, {2, 2});
    QTest::mouseRelease(port, Qt::LeftButton, {}, PointAt(*view, {2, 2}));
    EXPECT_EQ(view->SelectionStart(), (Position{0, 6}));
    EXPECT_EQ(view->SelectionEnd(), (Position{2, 2}));
    EXPECT_EQ(view->SelectedText(), QStringLiteral("beta\ngamma\nde"));

    // Emptied first, so that text left from earlier cannot make the check pass.
    QGuiApplication::clipboard()->clear();
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("beta\ngamma\nde"));

    // Shift and a click extends from where the last click began.
    QTest::mouseClick(port, Qt::LeftButton, {}, PointAt(*view, {1, 0}));
    // A plain click drops the selection but leaves its place as the anchor for the click with
    // Shift that follows.
    EXPECT_FALSE(view->HasSelection());
    // Position 5 is after the last letter of "delta", so the whole word is taken.
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, PointAt(*view, {2, 5}));
    EXPECT_EQ(view->SelectedText(), QStringLiteral("gamma\ndelta"));

    // Position 8 is inside "beta". The word is selected up to its edges, without the space before
    // it.
    QTest::mouseDClick(port, Qt::LeftButton, {}, PointAt(*view, {0, 8}));
    EXPECT_EQ(view->SelectedText(), QStringLiteral("beta"));

    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->SelectedText(), QStringLiteral("alpha beta\ngamma\ndelta"));
    view->Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("alpha beta\ngamma\ndelta"));
}

TEST(RichTextView, TextArrivingDuringASelectionGoesToTheEnd)
{
    auto view = Shown(300, 200);
    view->Append(QStringLiteral("alpha beta\r\ngamma\r\n"));
    QWidget* port = view->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, PointAt(*view, {0, 0}));
    DragTo(*view, {1, 3});
    view->SetInsertionBold(true);
    // The button is still down here. The new text must neither replace the selection nor go in at
    // the mouse.
    view->Append(QStringLiteral("new"));
    EXPECT_EQ(view->PlainText(), QStringLiteral("alpha beta\ngamma\nnew"));
    EXPECT_EQ(view->SelectedText(), QStringLiteral("alpha beta\ngam"));
    // The drag goes on from its old anchor and reaches into the paragraph that arrived meanwhile.
    DragTo(*view, {2, 1});
    QTest::mouseRelease(port, Qt::LeftButton, {}, PointAt(*view, {2, 1}));
    EXPECT_EQ(view->SelectedText(), QStringLiteral("alpha beta\ngamma\nn"));
    // Turning bold on while text is selected applies to what is inserted next and not to the
    // selection, so the first run stays plain.
    EXPECT_TRUE(view->Runs().back().bold);
    EXPECT_FALSE(view->Runs().front().bold);
}

// The menu offers Copy only once something is selected; Select All selects everything.
TEST(RichTextView, ContextMenuCopiesAndSelectsAll)
{
    auto view = Shown(300, 200);
    view->Append(QStringLiteral("alpha beta\r\ngamma"));
    QStringList offered;
    // Starts as true so that the first menu has to turn it off. A menu without a Copy entry would
    // leave it true and fail the check.
    bool copyEnabled = true;
    // The menu runs its own event loop while the event is being sent, so the choice is queued
    // beforehand and made from inside that loop. The captured references stay valid because
    // sendEvent() returns only after the menu has closed.
    const auto openAndChoose = [&](const QString& choice) {
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            offered.clear();
            for (QAction* action : menu->actions()) {
                offered << action->text();
                if (action->text() == QStringLiteral("&Copy")) {
                    copyEnabled = action->isEnabled();
                }
                // A disabled entry is not triggered, so choosing Copy without a selection would do
                // nothing.
                if (action->text() == choice && action->isEnabled()) {
                    action->trigger();
                }
            }
            // Ends the menu's event loop. If it stayed open, sendEvent() would not return and the
            // test would hang.
            menu->close();
        });
        const QPoint at(20, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
    };

    openAndChoose(QStringLiteral("Select &All"));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("&Copy"), QStringLiteral("Select &All")}));
    EXPECT_FALSE(copyEnabled);
    EXPECT_EQ(view->SelectedText(), QStringLiteral("alpha beta\ngamma"));

    QGuiApplication::clipboard()->clear();
    openAndChoose(QStringLiteral("&Copy"));
    // The second menu was opened with everything selected by the first, so the order of the two
    // calls matters.
    EXPECT_TRUE(copyEnabled);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("alpha beta\ngamma"));
}

TEST(RichTextView, AssistiveTechnologyReadsTextSelectionAndPlaces)
{
    auto view = Shown(300, 200);
    view->Append(QStringLiteral("alpha "));
    view->SetInsertionBold(true);
    view->SetInsertionColour(QColor(0, 0x80, 0x80));
    view->Append(QStringLiteral("beta\r\ngamma"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().readOnly);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("alpha beta\ngamma"));
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    // Ten characters in the first paragraph, one for the break and five in the second make 16.
    // Offset 11 is therefore the start of "gamma", and the range 6 to 13 spans the break.
    EXPECT_EQ(text->characterCount(), 16);
    EXPECT_EQ(text->text(6, 13), QStringLiteral("beta\nga"));

    // Both directions are tried: a selection made through the interface shows in the view, and one
    // made in the view is read back through the interface.
    text->setSelection(0, 11, 16);
    EXPECT_EQ(view->SelectedText(), QStringLiteral("gamma"));
    view->Select({0, 1}, {0, 3});
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->selectionCount(), 1);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 3));

    // The offsets are the first letter, one inside the bold run and one in the second paragraph.
    // Each is turned into a rectangle and a point in it back into an offset, which must be the
    // same.
    for (const int offset : {0, 7, 13}) {
        const QRect rect = text->characterRect(offset);
        EXPECT_GT(rect.width(), 1) << offset;
        EXPECT_EQ(text->offsetAtPoint(rect.topLeft() + QPoint(1, rect.height() / 2)), offset)
            << offset;
    }
    EXPECT_EQ(text->attributes(7, &start, &end),
              QStringLiteral("font-style:normal;font-weight:bold;color:rgb(0,128,128);"));
    // The bold run covers 6 to 9 and the end is exclusive, so it stops before the paragraph break
    // at offset 10.
    EXPECT_EQ(std::pair(start, end), std::pair(6, 10));
}

TEST(RichTextView, ScreenCatchesUpAtTheRefreshNotAtEveryAppend)
{
    auto view = Shown(200, 100);
    QScrollBar* bar = view->verticalScrollBar();
    Fill(*view, 0, 50);
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() > 0; }));
    // Waits well past one interval, so that the next append counts as the first after a pause and
    // not as one held back by an earlier refresh.
    QTest::qWait(3 * RichTextView::REFRESH_MS); // a quiet spell
    const int filled = bar->maximum();

    Fill(*view, 50, 60);
    EXPECT_EQ(bar->maximum(), filled); // nothing measured while appending
    // The first change after the quiet spell shows at the next turn of the event loop.
    QCoreApplication::processEvents();
    QElapsedTimer sinceRefresh;
    sinceRefresh.start();
    const int first = bar->maximum();
    // Ten more one-line paragraphs move the end of the bar by ten.
    EXPECT_EQ(first, filled + 10);

    Fill(*view, 60, 100);
    QCoreApplication::processEvents();
    // On a slow machine the interval may already be over, and a second refresh would then be
    // right. The check is skipped in that case so that it cannot fail by timing.
    if (sinceRefresh.elapsed() < RichTextView::REFRESH_MS) {
        EXPECT_EQ(bar->maximum(), first) << "refreshed again within the interval";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == filled + 50; }));
}

// Blocks as the received-message window writes them: a header, a body and a blank line. The
// two texts take 64 characters, so a chunk of 64 Ki characters holds 1024 blocks exactly.
constexpr int BLOCKS_PER_CHUNK = 1024;

// The number takes eight digits and " says:" six characters, so ten dots fill it up to 24. The
// fixed width is what makes the chunk arithmetic exact.
QString Header(int i)
{
    return QStringLiteral("%1 says:").arg(i, 8, 10, QLatin1Char('0')).leftJustified(24, u'.');
}

// "message 7" has nine characters and gets 31 dashes to make 40. Changing this width or the
// header's would make BLOCKS_PER_CHUNK wrong.
QString Body(int i)
{
    return QStringLiteral("message %1").arg(i).leftJustified(40, u'-');
}

// Neighbouring blocks differ in colour, and the colour tells which block a run came from: block
// 2048 gives red 0 and green 8. The pattern repeats only after 65536 blocks.
QColor BlockColour(int i)
{
    return QColor(i % 256, (i / 256) % 256, 7);
}

void AddBlocks(RichTextView& view, int from, int to)
{
    for (int i = from; i < to; ++i) {
        // Comes before the block's text, so that the header and body after it belong to the new
        // block. Each block makes three paragraphs, the header, the body and an empty one.
        view.StartBlock();
        view.SetInsertionColour(BlockColour(i));
        view.Append(Header(i) + QStringLiteral("\r\n"));
        view.Append(Body(i) + QStringLiteral("\r\n\r\n"));
    }
}

TEST(RichTextView, KeepsTheNewestBlocksAndLetsTheOldestGoAChunkAtATime)
{
    struct Case
    {
        int kept;
        int blocks;
    };
    // With 100 kept, 1100 blocks lose nothing, since only 75 follow the first chunk when the last
    // block starts. 1200 lose 1024, and 3000 lose 2048. With 1500 kept, 5000 lose 3072. A limit of
    // 0 keeps all.
    const Case cases[] = {{100, 90},   {100, 1100},  {100, 1200},
                          {100, 3000}, {1500, 5000}, {0, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kept) + " kept of " + std::to_string(c.blocks));
        auto view = Shown(300, 200);
        view->SetKeptBlocks(c.kept);
        AddBlocks(*view, 0, c.blocks);
        // Each new block first lets go of the whole chunks whose blocks are no longer needed:
        // those followed by at least `kept` blocks, never the newest chunk's.
        int dropped = 0;
        // Works out the expected result independently of the view. Here `before` is the number of
        // blocks already there when the next one starts. The first chunk goes at 1124, as 1124 -
        // 1024 = 100.
        for (int before = 0; before < c.blocks; ++before) {
            while (c.kept > 0 && dropped / BLOCKS_PER_CHUNK < (before - 1) / BLOCKS_PER_CHUNK &&
                   before - dropped - BLOCKS_PER_CHUNK >= c.kept) {
                dropped += BLOCKS_PER_CHUNK;
            }
        }
        ASSERT_EQ(view->BlockCount(), c.blocks - dropped);
        QString expected;
        for (int i = dropped; i < c.blocks; ++i) {
            expected += Header(i) + u'\n' + Body(i) + QStringLiteral("\n\n");
        }
        ASSERT_EQ(view->PlainText(), expected);
        const std::vector<RichTextView::Run> runs = view->Runs();
        // Header and body give one run each, and the empty paragraph gives none.
        ASSERT_EQ(runs.size(), static_cast<std::size_t>(2 * (c.blocks - dropped)));
        EXPECT_EQ(runs.front().text, Header(dropped));
        EXPECT_EQ(runs.front().colour, BlockColour(dropped));
        EXPECT_EQ(runs.back().colour, BlockColour(c.blocks - 1));

        // Offsets for assistive technology count from the first character kept.
        EXPECT_EQ(view->CharacterCount(), expected.size());
        const int body = static_cast<int>(expected.indexOf(Body(c.blocks - 1)));
        // The text ends with the body, the blank paragraph and the empty one after the last break,
        // so the body is third from the end.
        EXPECT_EQ(view->PositionOf(body), (Position{view->ParagraphCount() - 3, 0}));
        // The whole first header, one character for the break and three into the body: 24 + 1 + 3
        // = 28.
        EXPECT_EQ(view->OffsetOf(Position{1, 3}), Header(dropped).size() + 4);

        view->Flush();
        EXPECT_TRUE(view->AtBottom());
        EXPECT_TRUE(view->InView({view->ParagraphCount() - 1, 0}));
        // Painting the view exercises the drawing after chunks have gone. The picture itself is
        // not compared.
        view->grab();
    }
}

TEST(RichTextView, WhenTheTopGoesTheBottomStaysAtTheBottomAndAnyOtherPlaceKeepsItsText)
{
    auto view = Shown(300, 200);
    view->SetKeptBlocks(100);
    // Block `i` starts at this paragraph while blocks from `first` on are kept.
    const auto paragraphOf = [](int i, int first) { return 3 * (i - first); };

    // The second chunk goes when 2148 blocks are there, and the third would need 3172, so 3150
    // stops short of it.
    AddBlocks(*view, 0, 3150); // blocks 2048 on are kept
    view->Flush();
    EXPECT_TRUE(view->AtBottom());
    ASSERT_EQ(view->ParagraphText(0), Header(2048));

    // Scrolled up to block 3100, with its header and body selected.
    const int watched = 3100;
    // Block 3100 is 1052 blocks below the first one kept, which makes it paragraph 3156.
    view->ScrollTo(Position{paragraphOf(watched, 2048), 0});
    view->Flush();
    ASSERT_FALSE(view->AtBottom());
    const int top = TopParagraph(*view);
    const QString shown = view->ParagraphText(top);
    view->Select(Position{paragraphOf(watched, 2048), 0},
                 Position{paragraphOf(watched, 2048) + 1, 7});
    const QString selected = view->SelectedText();
    ASSERT_EQ(selected, Header(watched) + u'\n' + Body(watched).left(7));

    // Passing 3172 blocks lets the third chunk go. Block 3100 is not in it, so what is watched and
    // selected survives, though its paragraph numbers fall by 3 * 1024.
    AddBlocks(*view, 3150, 3250); // blocks 2048 to 3071 go
    view->Flush();
    ASSERT_EQ(view->ParagraphText(0), Header(3072));
    EXPECT_FALSE(view->AtBottom());
    // Compared by text and not by paragraph number, because the same text now has a smaller
    // number.
    EXPECT_EQ(view->ParagraphText(TopParagraph(*view)), shown);
    EXPECT_EQ(view->SelectedText(), selected);
    QGuiApplication::clipboard()->clear();
    view->Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);
    view->grab();

    // Once the block itself goes, the oldest text kept is at the top and nothing is selected.
    AddBlocks(*view, 3250, 4300);
    view->Flush();
    ASSERT_EQ(view->ParagraphText(0), Header(4096));
    // At 4196 blocks the chunk with block 3100 goes as well. There is no text left to hold on to,
    // so the view settles on the first paragraph.
    EXPECT_EQ(TopParagraph(*view), 0);
    EXPECT_FALSE(view->HasSelection());

    view->ScrollToBottom();
    // One more chunk goes at 5220 blocks, this time with the view at the bottom, where it has to
    // stay.
    AddBlocks(*view, 4300, 5300);
    view->Flush();
    EXPECT_TRUE(view->AtBottom());
    EXPECT_TRUE(view->InView({view->ParagraphCount() - 1, 0}));
    EXPECT_EQ(view->ParagraphText(view->ParagraphCount() - 3), Body(5299));
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The two runs have opposite italic and bold settings, so they differ in format though they share
// a colour. The breaks are part of the text, as they are for Append().
std::vector<RichTextView::Run> BlockRuns(int i)
{
    return {
        RichTextView::Run{Header(i) + QStringLiteral("\r\n"), BlockColour(i), true, false, {}, {}},
        RichTextView::Run{
            Body(i) + QStringLiteral("\r\n\r\n"), BlockColour(i), false, true, {}, {}}};
}

// The text PlainText() should give for blocks `from` to `to - 1`, with each CR LF turned into one
// LF.
QString BlockText(int from, int to)
{
    QString text;
    for (int i = from; i < to; ++i) {
        text += Header(i) + u'\n' + Body(i) + QStringLiteral("\n\n");
    }
    return text;
}

// Older messages put back before the first one read exactly as if they had been appended.
TEST(RichTextView, OlderBlocksPutBeforeTheFirstReadAsIfAppended)
{
    // The reference: the same 60 blocks appended in order to a view of the same size. The other
    // view reaches them from the middle outwards.
    auto appended = Shown(300, 200);
    for (int i = 0; i < 60; ++i) {
        appended->StartBlock();
        for (const RichTextView::Run& run : BlockRuns(i)) {
            appended->SetInsertionColour(run.colour);
            appended->SetInsertionItalic(run.italic);
            appended->SetInsertionBold(run.bold);
            appended->Append(run.text);
        }
    }

    auto view = Shown(300, 200);
    for (int i = 50; i < 60; ++i) {
        view->StartBlock();
        // Called between StartBlock() and the text, where it might disturb a block that has begun
        // but is still empty.
        view->PrependBlocks({}); // nothing to put in changes nothing
        for (const RichTextView::Run& run : BlockRuns(i)) {
            view->SetInsertionColour(run.colour);
            view->SetInsertionItalic(run.italic);
            view->SetInsertionBold(run.bold);
            view->Append(run.text);
        }
    }
    view->Flush();
    // Scrolled up, with the header of block 55 selected.
    view->ScrollTo(Position{3 * 5, 0});
    view->Flush();
    ASSERT_FALSE(view->AtBottom());
    const QString shown = view->ParagraphText(TopParagraph(*view));
    view->Select(Position{3 * 5, 0}, Position{3 * 5, 8});
    ASSERT_EQ(view->SelectedText(), Header(55).left(8));

    // The pages go in from the newest to the oldest, 40 to 49 first and 0 to 9 last, because each
    // lands above all that is there. Within a page the blocks stay in ascending order.
    for (int page = 40; page >= 0; page -= 10) {
        std::vector<std::vector<RichTextView::Run>> blocks;
        for (int i = page; i < page + 10; ++i) {
            blocks.push_back(BlockRuns(i));
        }
        view->PrependBlocks(blocks);
    }
    view->Flush();
    EXPECT_EQ(view->PlainText(), BlockText(0, 60));
    EXPECT_EQ(view->PlainText(), appended->PlainText());
    // Equal plain text would not show a lost or merged format, so the runs are compared field by
    // field as well.
    const auto runs = view->Runs();
    const auto expectedRuns = appended->Runs();
    ASSERT_EQ(runs.size(), expectedRuns.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        EXPECT_EQ(runs[r].text, expectedRuns[r].text) << r;
        EXPECT_EQ(runs[r].colour, expectedRuns[r].colour) << r;
        EXPECT_EQ(runs[r].italic, expectedRuns[r].italic) << r;
        EXPECT_EQ(runs[r].bold, expectedRuns[r].bold) << r;
    }
    EXPECT_EQ(view->BlockCount(), 60);
    EXPECT_EQ(view->ParagraphCount(), appended->ParagraphCount());
    EXPECT_EQ(view->CharacterCount(), appended->CharacterCount());
    // Paragraph 31 is the body of block 10, which was put in later. Its offset must lead back to
    // the same place, so both conversions have to count the older text.
    EXPECT_EQ(view->PositionOf(view->OffsetOf(Position{31, 5})), (Position{31, 5}));
    // 150 paragraphs have gone in above, yet the same text is at the top of the screen and the
    // same characters are selected.
    EXPECT_EQ(view->ParagraphText(TopParagraph(*view)), shown);
    EXPECT_EQ(view->SelectedText(), Header(55).left(8));
    view->grab();

    // They count towards the limit and are the first to go.
    view->SetKeptBlocks(20);
    view->ScrollToBottom();
    AddBlocks(*view, 60, 100); // blocks 50 on share one chunk, the newest
    view->Flush();
    // Although the limit is 20, fifty blocks remain, since the newest chunk is not let go and a
    // chunk is not cut in two.
    EXPECT_EQ(view->ParagraphText(0), Header(50));
    EXPECT_EQ(view->PlainText(), BlockText(50, 100));
    EXPECT_TRUE(view->AtBottom());
    EXPECT_TRUE(view->InView({view->ParagraphCount() - 1, 0}));
}

// Into an empty view, and appending after it.
TEST(RichTextView, OlderBlocksGoIntoAnEmptyViewAndNewTextFollowsThem)
{
    auto view = Shown(300, 200);
    // Works without StartBlock() or any appended text before it, and the blocks keep the order of
    // the list.
    view->PrependBlocks({BlockRuns(1), BlockRuns(2)});
    EXPECT_EQ(view->PlainText(), BlockText(1, 3));
    EXPECT_EQ(view->BlockCount(), 2);
    AddBlocks(*view, 3, 5);
    EXPECT_EQ(view->PlainText(), BlockText(1, 5));
    // Two blocks put in and two appended. The empty paragraph the view began with does not count
    // as a block.
    EXPECT_EQ(view->BlockCount(), 4);
    view->Flush();
    // The view was at its bottom from the start, so it follows to the end of the newer text.
    EXPECT_TRUE(view->InView({view->ParagraphCount() - 1, 0}));
}

} // namespace
