// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSeams.h"

#include "ui/views/RichTextView.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <map>

namespace {

// Checks the toolkit's helpers through what a caller can observe: sizes, rendered pixels, recorded
// message boxes, converted text and the formatted runs of a rich text view. The icon, window and
// text tests use real Qt objects, while message boxes go to a fake that records them. Two groups
// depend on the order of calls: the paint tests need the event loop to run after the windows are
// set up, and the rich text tests need the format to be set between ResetSelection and InsertText.
TEST(Twips, FifteenTwipsMakeAPixel)
{
    // The result is rounded to the nearest pixel: 7/15 gives 0 and 8/15 gives 1. Since 15 is odd,
    // a whole number of twips never falls exactly half way.
    const std::pair<int, int> cases[] = {{9120, 608}, {6720, 448}, {3150, 210}, {1230, 82},
                                         {285, 19},   {0, 0},      {15, 1},     {7, 0},
                                         {8, 1},      {-15, -1}};
    for (const auto& [twips, pixels] : cases) {
        EXPECT_EQ(Twips(twips), pixels) << twips;
    }
}

TEST(SetOuterSize, OuterSizeIsWhatWasAskedFor)
{
    QWidget window;
    // The window is shown first because the frame's size is part of frameGeometry and is not known
    // before the window system has added it. The content gets what is left of the 210 x 82.
    window.show();
    SetOuterSize(&window, QSize(210, 82));
    EXPECT_EQ(window.frameGeometry().size(), QSize(210, 82));
    SetOuterSize(nullptr, QSize(1, 1)); // no window, nothing happens
}

TEST(Icons, EveryIconRendersAPicture)
{
    const char* paths[] = {":/icons/quilvane.svg",
                           ":/icons/offline.svg",
                           ":/icons/online.svg",
                           ":/icons/state-connected.svg",
                           ":/icons/state-disconnected.svg",
                           ":/icons/state-logging-in.svg"};
    for (const char* path : paths) {
        const QIcon icon(QString::fromLatin1(path));
        ASSERT_FALSE(icon.isNull()) << path;
        const QImage image = icon.pixmap(16, 16).toImage();
        ASSERT_FALSE(image.isNull()) << path;
        // Something was drawn: an icon that failed to render is fully transparent.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // A pixel counts when it is more than half opaque, so faint edges don't help. At a
                // device ratio of 1 the picture has 256 pixels, and more than 40 of them must be
                // solid.
                opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        EXPECT_GT(opaque, 40) << path;
    }
    EXPECT_FALSE(ProgramIcon().isNull());
}

// The icon read at its first drawing draws what the file's own icon draws, at every size and
// scale, and is null where the file's is.
TEST(Icons, ADeferredIconDrawsWhatTheFilesIconDraws)
{
    const char* paths[] = {":/icons/quilvane.svg", ":/icons/state-logging-in.svg",
                           ":/icons/online-away.svg"};
    // 48 x 20 is not square, so it also compares how the two icons fit a picture into a shape that
    // is not its own.
    const QSize sizes[] = {{16, 16}, {32, 32}, {48, 20}};
    for (const char* name : paths) {
        const QString path = QString::fromLatin1(name);
        const QIcon deferred = DeferredIcon(path);
        const QIcon direct(path);
        EXPECT_FALSE(deferred.isNull()) << name;
        for (const QSize& size : sizes) {
            // At scale 2 the pixmap may hold twice the pixels each way for the same logical size,
            // which is why the device pixel ratio is compared as well as the size.
            for (const qreal scale : {1.0, 2.0}) {
                const QPixmap got = deferred.pixmap(size, scale);
                const QPixmap want = direct.pixmap(size, scale);
                EXPECT_EQ(got.size(), want.size()) << name << " " << scale;
                EXPECT_EQ(got.devicePixelRatio(), want.devicePixelRatio()) << name;
                EXPECT_EQ(got.toImage(), want.toImage()) << name << " " << size.width();
            }
            EXPECT_EQ(deferred.actualSize(size), direct.actualSize(size)) << name;
            // Painting is a separate way through the icon from asking for a pixmap, so it is
            // compared too. Both images must be cleared first: a new QImage holds undefined
            // pixels, and these would spoil the comparison.
            QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
            QImage expected(size, QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::transparent);
            expected.fill(Qt::transparent);
            QPainter onDrawn(&drawn);
            deferred.paint(&onDrawn, QRect(QPoint(0, 0), size));
            // The painter is ended before its image is compared, so that drawing is finished.
            onDrawn.end();
            QPainter onExpected(&expected);
            direct.paint(&onExpected, QRect(QPoint(0, 0), size));
            onExpected.end();
            EXPECT_EQ(drawn, expected) << name << " painted at " << size.width();
        }
        EXPECT_EQ(deferred.availableSizes(), direct.availableSizes()) << name;
    }
    // A missing file must already show in isNull, asked here of a new icon before anything has
    // been drawn from it.
    EXPECT_TRUE(DeferredIcon(QStringLiteral(":/icons/no-such-icon.svg")).isNull());
    EXPECT_TRUE(DeferredIcon(QStringLiteral(":/icons/no-such-icon.svg")).pixmap(16).isNull());
}

// Valid indices run from 1 to the number of pictures; 0, 3 and -1 give a null icon rather than a
// failure. Copies of a QIcon share their cache key, so equal keys show that the very icon added
// comes back.
TEST(ImageList, PicturesByOneBasedIndex)
{
    ImageList images;
    const QIcon first(QStringLiteral(":/icons/online.svg"));
    const QIcon second(QStringLiteral(":/icons/offline.svg"));
    images.Add(first);
    images.Add(second);
    EXPECT_EQ(images.Picture(1).cacheKey(), first.cacheKey());
    EXPECT_EQ(images.Picture(2).cacheKey(), second.cacheKey());
    EXPECT_TRUE(images.Picture(0).isNull());
    EXPECT_TRUE(images.Picture(3).isNull());
    EXPECT_TRUE(images.Picture(-1).isNull());
}

TEST(PanelStatusBar, NumberedPanelsAndTopEdge)
{
    QWidget window;
    // The window owns the bar as its parent and deletes it, so the test doesn't.
    auto* bar = new PanelStatusBar(3, &window);
    window.resize(300, 100);
    bar->setGeometry(0, 81, 300, 19);
    bar->SetPanelText(1, QStringLiteral("one"));
    bar->SetPanelText(3, QStringLiteral("three"));
    // Panels are numbered 1 to 3. Writes to 0, 4 and 9 are dropped and must not land in a
    // neighbouring panel, which the reads below confirm.
    bar->SetPanelText(0, QStringLiteral("ignored"));
    bar->SetPanelText(4, QStringLiteral("ignored"));
    const QIcon picture(QStringLiteral(":/icons/online.svg"));
    bar->SetPanelPicture(2, picture);
    bar->SetPanelPicture(9, picture);
    EXPECT_EQ(bar->PanelText(1), QStringLiteral("one"));
    EXPECT_EQ(bar->PanelText(2), QString());
    EXPECT_EQ(bar->PanelText(3), QStringLiteral("three"));
    EXPECT_EQ(bar->PanelText(4), QString());
    EXPECT_EQ(bar->PanelPicture(2).cacheKey(), picture.cacheKey());
    EXPECT_TRUE(bar->PanelPicture(1).isNull());
    // The top edge is the bar's y position in its window: 81 + 19 = 100 puts its bottom on the
    // window's lower edge.
    EXPECT_EQ(bar->TopEdge(), 81);
}

// The paints every window has had so far.
class PaintCount : public QObject
{
public:
    std::map<const QWidget*, int> paints;
    // Installed on the application, this sees events for all its objects before they do. The type
    // check makes the cast valid, and window() counts a child's paint for its top-level window.
    // Returning false lets the event go on, so counting does not stop the painting.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            ++paints[static_cast<QWidget*>(watched)->window()];
        }
        return false;
    }
};

TEST(AfterWindowsPainted, RunsOnceWhenEveryShownWindowHasPaintedOrHasWaitedLongEnough)
{
    // Says what becomes of the second window; the first is always shown, and firstGone decides
    // whether it is deleted early.
    enum class Second {
        Drawn,
        NeverDrawn, // shown, but its updates are off
        NotShown,
        Closed, // deleted before it could paint
    };
    // latestMs is the longest time to wait for paints, and runs is how often the callback must
    // have run after 400 ms. When the first window is deleted the callback never runs, even though
    // its 100 ms pass within the wait.
    const struct
    {
        const char* what;
        Second second;
        bool firstGone;
        int latestMs;
        int runs;
    } cases[] = {
        // A latest time far beyond the test's wait shows that the paints, not the timer, ran it.
        {"both paint", Second::Drawn, false, 600000, 1},
        {"one never paints", Second::NeverDrawn, false, 100, 1},
        {"one not shown", Second::NotShown, false, 600000, 1},
        {"one closed before painting", Second::Closed, false, 600000, 1},
        {"the first gone first", Second::Drawn, true, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PaintCount count;
        qApp->installEventFilter(&count);
        auto* first = new QWidget;
        first->resize(120, 60);
        first->show();
        auto* second = new QWidget;
        second->resize(80, 40);
        if (c.second == Second::NeverDrawn) {
            // Updates are switched off before the window is shown, so that showing it cannot cause
            // a paint. Just the 100 ms limit can then bring the callback.
            second->setUpdatesEnabled(false);
        }
        if (c.second != Second::NotShown) {
            second->show();
        }
        int runs = 0;
        int firstPaints = 0;
        int secondPaints = 0;
        AfterWindowsPainted(
            {first, second},
            [&] {
                // The paints are noted at the moment of the call, since later ones would hide a
                // callback that came too early. The windows are captured by reference: a deleted
                // second window is null by then, and its count reads as 0.
                ++runs;
                firstPaints = count.paints[first];
                secondPaints = count.paints[second];
            },
            c.latestMs);
        // The deletions come after AfterWindowsPainted has been given the windows but before the
        // event loop runs, so they happen while it is waiting.
        if (c.second == Second::Closed) {
            delete second;
            second = nullptr;
        }
        if (c.firstGone) {
            delete first;
            first = nullptr;
        }
        // Paints and timers need the event loop, which qWait runs. 400 ms is well past the 100 ms
        // limit and far short of the 600000 ms one.
        QTest::qWait(400);
        EXPECT_EQ(runs, c.runs);
        if (runs > 0) {
            EXPECT_GE(firstPaints, 1);
            // The second window must have painted in the case where it can, and must not have in
            // the others, so the callback waited for neither a hidden nor a deleted window.
            EXPECT_EQ(secondPaints >= 1, c.second == Second::Drawn);
        }
        qApp->removeEventFilter(&count);
        // A window deleted above has been set to null, and deleting null does nothing.
        delete first;
        delete second;
    }
}

TEST(ShowMessage, GoesThroughTheSeamWithTheProgramNameAsDefaultTitle)
{
    // The fake takes the place of the real box, which would wait for a user and hold up the test.
    TestSeams fakes;
    ShowMessage(QStringLiteral("You need to be at least connected to use this function"));
    ShowMessage(QStringLiteral("Wrong"), QStringLiteral("Login Error"), true);
    ASSERT_EQ(fakes.boxes.size(), 2U);
    EXPECT_EQ(fakes.boxes[0].prompt,
              QStringLiteral("You need to be at least connected to use this function"));
    EXPECT_EQ(fakes.boxes[0].title, QStringLiteral("Quilvane ICQ"));
    EXPECT_FALSE(fakes.boxes[0].warningIcon);
    EXPECT_EQ(fakes.boxes[1].title, QStringLiteral("Login Error"));
    EXPECT_TRUE(fakes.boxes[1].warningIcon);
}

TEST(Latin1, EveryByteRoundTripsAndWiderCharactersAreRefused)
{
    std::string all;
    // The counter is an int because an 8-bit one could never reach 256 to end the loop. Byte 0 is
    // included, so the conversions must go by length and not stop at a zero.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const QString text = FromLatin1(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text.at(0).unicode(), 0);
    EXPECT_EQ(text.at(255).unicode(), 0xFF);
    EXPECT_EQ(ToLatin1(text), all);

    QChar offending;
    // The accented letter is U+00E9 and fits in one byte; the euro sign, U+20AC, does not. The
    // whole conversion then gives no result, and the character that stopped it is reported.
    EXPECT_EQ(ToLatin1(QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC x"), &offending), std::nullopt);
    EXPECT_EQ(offending, QChar(0x20AC));
    // A null string counts as empty text, not as a refused conversion.
    EXPECT_EQ(ToLatin1(QString()), std::string());
}

TEST(ToolkitColour, LowByteRedHighByteBlue)
{
    EXPECT_EQ(ToolkitColour(0x808000), QColor(0, 0x80, 0x80));
    EXPECT_EQ(ToolkitColour(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(ToolkitColour(0xFF0000), QColor(0, 0, 255));
    EXPECT_EQ(ToolkitColour(0xFFFFFF), QColor(255, 255, 255));
    // The top byte, AB, is ignored. The rest gives red 56, green 34 and blue 12, three different
    // values that would show any swap.
    EXPECT_EQ(ToolkitColour(0xAB123456), QColor(0x56, 0x34, 0x12));
}

TEST(RichTextInsertion, InsertsAtTheEndWithTheFormatSetBefore)
{
    RichTextView view;
    view.Append(QStringLiteral("earlier"));
    // This selects characters 1 and 2 of "earlier", that is "ar". Inserting must neither replace
    // this text nor change the selection, which is read again below.
    view.Select({0, 1}, {0, 3}); // the user selected somewhere

    ResetSelection(&view);
    InsertText(&view, QStringLiteral("\r\n"));
    // A format change affects just the text inserted after it, so each piece is given its colour
    // and style first and they are taken back afterwards.
    SetInsertionColour(&view, 0x808000);
    SetInsertionItalic(&view, true);
    InsertText(&view, QStringLiteral("123 says:\r\n"));
    SetInsertionItalic(&view, false);
    SetInsertionColour(&view, 0);
    SetInsertionBold(&view, true);
    InsertText(&view, QStringLiteral("<b>hi</b>\r\n\r\n"));
    SetInsertionBold(&view, false);

    // The breaks make five paragraphs: "earlier", the two lines of text, and two empty ones from
    // the double break at the end.
    ASSERT_EQ(view.ParagraphCount(), 5);
    EXPECT_EQ(view.ParagraphText(0), QStringLiteral("earlier"));
    EXPECT_EQ(view.ParagraphText(1), QStringLiteral("123 says:"));
    EXPECT_EQ(view.ParagraphText(2), QStringLiteral("<b>hi</b>")); // shown, not interpreted
    EXPECT_EQ(view.ParagraphText(3), QString());
    EXPECT_EQ(view.SelectedText(), QStringLiteral("ar"));

    const std::vector<RichTextView::Run> runs = view.Runs();
    // Empty paragraphs add no run, so there are three: the earlier text and the two inserted
    // lines.
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[1].text, QStringLiteral("123 says:"));
    EXPECT_TRUE(runs[1].italic);
    EXPECT_FALSE(runs[1].bold);
    EXPECT_EQ(runs[1].colour, QColor(0, 0x80, 0x80));
    EXPECT_EQ(runs[2].text, QStringLiteral("<b>hi</b>"));
    EXPECT_FALSE(runs[2].italic);
    EXPECT_TRUE(runs[2].bold);
    EXPECT_EQ(runs[2].colour, QColor(0, 0, 0));
}

// Putting the insertion point at the end takes the format of the text there, whatever was set
// after that text went in.
TEST(RichTextInsertion, ResetSelectionTakesTheFormatAtTheEnd)
{
    RichTextView view;
    SetInsertionBold(&view, true);
    SetInsertionColour(&view, 0x0000FF);
    InsertText(&view, QStringLiteral("loud\r\n"));
    // These changes come after the text and have none of their own, so ResetSelection drops them:
    // "next" comes out bold and red like "loud". A caller must therefore set the format after
    // ResetSelection, not before.
    SetInsertionBold(&view, false);
    SetInsertionColour(&view, 0);
    ResetSelection(&view);
    InsertText(&view, QStringLiteral("next"));
    const std::vector<RichTextView::Run> runs = view.Runs();
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[1].text, QStringLiteral("next"));
    EXPECT_TRUE(runs[1].bold);
    EXPECT_EQ(runs[1].colour, QColor(255, 0, 0));
}

} // namespace
