// SPDX-License-Identifier: GPL-3.0-or-later
// The received-message window on the real widgets: one window collecting every message, the
// formats per type read back from the view's runs, and what is shown of raw bytes.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "UrlRecorder.h"

#include "messaging/PeerText.h"
#include "profile/Settings.h"
#include "protocol/send/UDPSend.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmMessageRecv.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Header and body colours as expected on a light theme. ColoursStayReadableOnADarkTheme covers the
// dark one, where both colours may differ from these.
const QColor kTeal(0x00, 0x80, 0x80);
const QColor kBlack(0, 0, 0);

// Date and time are fixed so that the expected texts stay constant. URL messages leave the text
// empty and fill UrlAddress and UrlDescription on the returned record instead.
MessageRecord Message(std::int32_t uin, std::int32_t type, std::string text = "")
{
    MessageRecord message;
    message.Uin = uin;
    message.MessageType = type;
    message.Text = std::move(text);
    message.DateText = "05-03-2001";
    message.TimeText = "09:04";
    return message;
}

class MessageRecvTest : public ::testing::Test
{
protected:
    // The window is reached through a global instance and would outlive the test, so it is deleted
    // here; deleting null is harmless. A closed window is no longer returned by Instance() but
    // still waits for its deferred delete, which the second call runs.
    void TearDown() override
    {
        delete frmMessageRecv::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Instance() is asked on each call rather than cached, so these helpers follow a window that
    // was deleted and reopened in mid-test. View() and Shown() need an open window, as they go
    // through the pointer unchecked.
    static frmMessageRecv* Window() { return frmMessageRecv::Instance(); }
    static RichTextView* View() { return Window()->View(); }
    static QString Shown() { return View()->PlainText(); }

    TestSeams fake;
};

TEST_F(MessageRecvTest, OpensOnTheFirstMessageAsDesigned)
{
    // No window exists before the first message; ShowReceivedMessage() is what creates it.
    EXPECT_EQ(frmMessageRecv::Instance(), nullptr);
    ShowReceivedMessage(Message(123, MSG_TEXT, "hi"));
    ASSERT_NE(Window(), nullptr);
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(Window()->windowTitle(), QStringLiteral("Message Received"));
    EXPECT_EQ(Window()->frameGeometry().size(), QSize(333, 248));
    EXPECT_NE(Window()->minimumSize(), Window()->maximumSize()); // sizable
    EXPECT_EQ(View()->objectName(), QStringLiteral("rtfMessage"));
    // Read-only: typing into it changes nothing.
    View()->setFocus();
    QTest::keyClicks(View(), QStringLiteral("typed"));
    QTest::keyClick(View(), Qt::Key_Return);
    QTest::keyClick(View(), Qt::Key_Backspace);
    // A message takes a header line, its body and a blank line, hence the two line breaks at the
    // end. The keys typed above must have left that unchanged.
    EXPECT_EQ(Shown(), QStringLiteral("123 says:\nhi\n\n"));
}

TEST_F(MessageRecvTest, TwoTextMessagesShareOneWindowOldestFirst)
{
    ShowReceivedMessage(Message(123, MSG_TEXT, "hi"));
    frmMessageRecv* first = Window();
    MessageRecord second = Message(456, MSG_TEXT, "yo");
    // Without leading zeros, unlike the defaults from Message(), so the status text checked below
    // proves that the strings are shown as received and not reformatted, and that they come from
    // the newer message.
    second.DateText = "5-3-2001";
    second.TimeText = "9:4";
    ShowReceivedMessage(second);

    EXPECT_EQ(Window(), first);
    EXPECT_EQ(Shown(), QStringLiteral("123 says:\nhi\n\n456 says:\nyo\n\n"));
    EXPECT_EQ(Window()->StatusPanelText(), QStringLiteral("Last message received at 5-3-2001 9:4"));
    // After the text and the colour, the two flags of a run are italic and bold: a header is teal
    // italic, a body is black bold. The blank lines between messages give no run.
    EXPECT_EQ(Runs(View()), (std::vector<Styled>{{QStringLiteral("123 says:"), kTeal, true, false},
                                                 {QStringLiteral("hi"), kBlack, false, true},
                                                 {QStringLiteral("456 says:"), kTeal, true, false},
                                                 {QStringLiteral("yo"), kBlack, false, true}}));
}

TEST_F(MessageRecvTest, UrlMessageShowsAddressAndDescriptionInBold)
{
    // The text stays empty here: for this type the window shows the address and the description,
    // under a header of their own.
    MessageRecord message = Message(123, MSG_URL);
    message.UrlAddress = "x/y";
    message.UrlDescription = "Home";
    ShowReceivedMessage(message);
    EXPECT_EQ(Shown(),
              QStringLiteral("123 send URL address:\nURL Address: x/y\nDescription: Home\n\n"));
    // Address and description share one format and still come back as two runs, because they are
    // separate paragraphs.
    EXPECT_EQ(Runs(View()),
              (std::vector<Styled>{{QStringLiteral("123 send URL address:"), kTeal, true, false},
                                   {QStringLiteral("URL Address: x/y"), kBlack, false, true},
                                   {QStringLiteral("Description: Home"), kBlack, false, true}}));
}

// Web, FTP and mail addresses open with the desktop's handler on a click, and show their target
// under the pointer; any other scheme, and what only looks like an address, stays text.
TEST_F(MessageRecvTest, LinksOpenWithTheDesktopsHandlerOtherSchemesStayText)
{
    // The click lands on the first character of `clicked`, so that character decides whether the
    // pointer is on the link. The punctuation around an address tests where the link ends: a
    // trailing comma, full stop or unmatched bracket is left out, while the balanced bracket in
    // A_(b) belongs to it.
    struct Case
    {
        const char* text;    // what the message says
        const char* clicked; // the part of it clicked
        const char* opened;  // nothing when empty
    };
    const Case cases[] = {
        {"see https://example.org/a?b=1, ok", "example", "https://example.org/a?b=1"},
        {"get ftp://ftp.example.org/pub/x.tgz now", "pub", "ftp://ftp.example.org/pub/x.tgz"},
        {"write to mailto:bob@example.org.", "bob", "mailto:bob@example.org"},
        {"(see http://example.org/wiki/A_(b))", "wiki", "http://example.org/wiki/A_(b)"},
        {"(at http://example.org/x)", "example", "http://example.org/x"},
        {"javascript:alert(document.cookie)", "alert", ""},
        {"file:///etc/passwd", "etc", ""},
        {"data:text/html,<b>x</b>", "html", ""},
        {"http:// is no address", "is no", ""},
        {"xhttp://example.org", "example", ""},
        {"ends in https://example.org/a", " https", ""}, // beside a link is not on it
    };
    // Collects the addresses that clicks open. It is declared outside the loop and lives to the
    // end of the test, so its list has to be emptied before each new check.
    UrlRecorder handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        handler.opened.clear();
        ShowReceivedMessage(Message(123, MSG_TEXT, c.text));
        // Flush() comes before the position lookups, so that the points computed below refer to a
        // view that already holds the new message.
        View()->Flush();
        const RichTextView::Position at = Find(View(), QString::fromLatin1(c.clicked));
        // A negative paragraph means the text was not found, and the rectangles below would then
        // mean nothing.
        ASSERT_GE(at.paragraph, 0);
        const QRect left = View()->PositionRect(at);
        const QRect right = View()->PositionRect({at.paragraph, at.offset + 1});
        // Halfway between the left edges of this character and the next, so the point is inside
        // the character and not on its border. For " https" this is the blank just before the
        // link, which is why that case opens nothing.
        const QPoint point((left.left() + right.left()) / 2, left.center().y());
        // The move is sent straight to the viewport with no button held, so link detection and
        // cursor shape can be checked without depending on the real pointer.
        QMouseEvent hover(QEvent::MouseMove, point, View()->viewport()->mapToGlobal(point),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(View()->viewport(), &hover);
        EXPECT_EQ(View()->LinkAt(point), QString::fromLatin1(c.opened));
        EXPECT_EQ(View()->viewport()->cursor().shape(),
                  *c.opened != 0 ? Qt::PointingHandCursor : Qt::IBeamCursor);
        if (*c.opened != 0) {
            // The pointer resting there shows where the link goes.
            QHelpEvent rest(QEvent::ToolTip, point, View()->viewport()->mapToGlobal(point));
            QCoreApplication::sendEvent(View()->viewport(), &rest);
            // The tooltip is read as HTML, so markup and escaped characters are resolved to plain
            // text before it is compared with the address.
            QTextDocument tip;
            tip.setHtml(QToolTip::text());
            EXPECT_EQ(tip.toPlainText(), QString::fromLatin1(c.opened));
        }
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, point);
        if (*c.opened != 0) {
            EXPECT_EQ(handler.opened, std::vector<QUrl>{QUrl(QString::fromLatin1(c.opened))});
        } else {
            // The streamed part is evaluated only when the expectation fails, that is, when the
            // list has an element, so front() is never called on an empty list.
            EXPECT_TRUE(handler.opened.empty()) << handler.opened.front().toString().toStdString();
        }
        // Section 1 is the line after the header. Turning part of a body into a link must not
        // alter, drop or add a character of it.
        EXPECT_EQ(Shown().section(QLatin1Char('\n'), 1, 1), QString::fromLatin1(c.text));
        // The next case has to start with an empty view: "example" occurs in several of the texts,
        // and Find() could otherwise hit a message from an earlier case.
        delete Window();
    }

    // A drag that starts on a link selects, as anywhere else, and opens nothing.
    handler.opened.clear();
    ShowReceivedMessage(Message(123, MSG_TEXT, "at https://example.org/page today"));
    View()->Flush();
    const RichTextView::Position from = Find(View(), QStringLiteral("example"));
    // The small shift to the right moves the point off the character's edge and into the link, so
    // that the press really starts on it.
    const QPoint start = View()->PositionRect(from).center() + QPoint(2, 0);
    const QPoint end = View()->PositionRect(Find(View(), QStringLiteral("today"))).center();
    QTest::mousePress(View()->viewport(), Qt::LeftButton, {}, start);
    // A move has no button that caused it, so the first argument is NoButton; the left button is
    // passed as held, which is what makes this a drag and not a hover.
    QMouseEvent drag(QEvent::MouseMove, end, View()->viewport()->mapToGlobal(end), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(View()->viewport(), &drag);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, end);
    EXPECT_TRUE(handler.opened.empty());
    // Only the middle of the dragged stretch is compared. What is selected at its two ends depends
    // on where inside a character the press and the release fall.
    EXPECT_TRUE(View()->SelectedText().contains(QStringLiteral("org/page ")))
        << View()->SelectedText().toStdString();

    // In a URL message, the address is the link.
    handler.opened.clear();
    MessageRecord url = Message(123, MSG_URL);
    url.UrlAddress = "http://example.org/u";
    url.UrlDescription = "a page";
    ShowReceivedMessage(url);
    View()->Flush();
    const QPoint on = View()->PositionRect(Find(View(), QStringLiteral("org/u"))).center();
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, on + QPoint(2, 0));
    EXPECT_EQ(handler.opened, std::vector<QUrl>{QUrl(QStringLiteral("http://example.org/u"))});
}

TEST_F(MessageRecvTest, AddedNoticeIsOneTealItalicLineWithoutBold)
{
    // The text carries two fields separated by 0xFE, and neither may appear in the notice. The
    // literal is split because the f of "first" is a hex digit and would be read as part of the
    // escape.
    ShowReceivedMessage(Message(123, MSG_ADDED,
                                "nick\xFE"
                                "first"));
    EXPECT_EQ(Shown(), QStringLiteral("123 added you to his/her contact list\n\n"));
    EXPECT_EQ(Runs(View()), (std::vector<Styled>{{QStringLiteral("123 added you to his/her contact "
                                                                 "list"),
                                                  kTeal, true, false}}));
}

TEST_F(MessageRecvTest, OtherTypesShowTheNotHandledLine)
{
    // Two named types without a format of their own, an unassigned-looking number and a negative
    // one all take the same path. The body is not shown, and the window is deleted each time so
    // that the view holds just one line.
    for (const std::int32_t type : {MSG_AUTH_REQUEST, MSG_CONTACTS, 13, -1}) {
        delete frmMessageRecv::Instance();
        ShowReceivedMessage(Message(77, type, "body"));
        const QString line = QStringLiteral("77 sends you a different type of message that is not "
                                            "currently handled in this version of Quilvane ICQ "
                                            "Client.");
        EXPECT_EQ(Shown(), line + QStringLiteral("\n\n")) << type;
        EXPECT_EQ(Runs(View()), (std::vector<Styled>{{line, kTeal, true, false}})) << type;
    }
}

TEST_F(MessageRecvTest, FormatsDoNotLeakFromOneMessageToTheNext)
{
    // A notice, a text message and a notice again cover both changes of format: from teal italic
    // to the bold black body, and from that body back to a header without bold.
    ShowReceivedMessage(Message(1, MSG_ADDED));
    ShowReceivedMessage(Message(2, MSG_TEXT, "t"));
    ShowReceivedMessage(Message(3, MSG_ADDED));
    EXPECT_EQ(Runs(View()),
              (std::vector<Styled>{
                  {QStringLiteral("1 added you to his/her contact list"), kTeal, true, false},
                  {QStringLiteral("2 says:"), kTeal, true, false},
                  {QStringLiteral("t"), kBlack, false, true},
                  {QStringLiteral("3 added you to his/her contact list"), kTeal, true, false}}));
}

TEST_F(MessageRecvTest, MarkupIsShownLiterally)
{
    // Holds HTML tags, an HTML entity and RTF control words, so the comparison fails if the view
    // interprets any of them.
    const std::string text = "<b>bold?</b> &amp; {\\rtf1 \\b x}";
    ShowReceivedMessage(Message(5, MSG_TEXT, text));
    EXPECT_EQ(Shown(), QStringLiteral("5 says:\n") + QString::fromLatin1(text.c_str()) +
                           QStringLiteral("\n\n"));
}

TEST_F(MessageRecvTest, RawBytesShowAsTextWithoutStrayGlyphs)
{
    // The text is a std::string because some cases contain a zero byte. Those are built with an
    // explicit length: from a plain literal, "a\0b" would end after the a.
    struct Case
    {
        std::string text;
        QString shown;
    };
    // Zero bytes and other control characters disappear, while a tab stays. CR LF, a lone CR and a
    // lone LF each become one line break, so "one\r\ntwo" shows two lines with no empty one
    // between them.
    const Case cases[] = {
        {std::string("hi\0", 3), QStringLiteral("hi")},
        {std::string("a\0b", 3), QStringLiteral("ab")},
        {"one\r\ntwo", QStringLiteral("one\ntwo")},
        {"one\rtwo\nthree", QStringLiteral("one\ntwo\nthree")},
        {"bell\x07 del\x7F!", QStringLiteral("bell del!")},
        // What peers on Windows send: the bytes their code page gives 0x80-0x9F.
        {"\x80 5 \x93quoted\x94 \x96 \x85 \x99",
         QString::fromUtf8("\u20AC 5 \u201Cquoted\u201D \u2013 \u2026 \u2122")},
        {"gaps\x81\x8D\x8F\x90\x9D!", QStringLiteral("gaps!")}, // none there either
        {"tab\there", QStringLiteral("tab\there")},
        {"caf\xE9 \xFE", QString::fromUtf8("caf\u00E9 \u00FE")},
    };
    for (const Case& c : cases) {
        delete frmMessageRecv::Instance();
        MessageRecord message = Message(9, MSG_TEXT, c.text);
        ShowReceivedMessage(message);
        EXPECT_EQ(Shown(), QStringLiteral("9 says:\n") + c.shown + QStringLiteral("\n\n"))
            << c.text;
        EXPECT_EQ(message.Text, c.text); // the record keeps every byte
    }
}

TEST_F(MessageRecvTest, BytesShowInTheCodePageUsedWithPeersAndTheRecordKeepsThem)
{
    struct Case
    {
        const char* codePage;
        std::string text;
        std::string address;
        std::string description;
        QString shown; // the text, then the URL message's two lines
    };
    // The byte 0xFE in the address shows what the code page changes: the same byte reads as ю, Ч,
    // ţ or þ. In the last case 0x81 has no character in windows-1252 and is dropped, so three
    // bytes show as two characters.
    const Case cases[] = {
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2!", "x/\xFE", "\xC4\xEE\xEC",
         QString::fromUtf8("Привет!\n\n9 send URL address:\nURL Address: x/ю\nDescription: Дом")},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4!", "x/\xFE", "\xE4\xCF\xCD",
         QString::fromUtf8("Привет!\n\n9 send URL address:\nURL Address: x/Ч\nDescription: Дом")},
        // A C1 control stays hidden.
        {"ISO-8859-2",
         "\xA3\xF3"
         "d\xBC\x85",
         "x/\xFE",
         "\xA3\xF3"
         "d\xBC",
         QString::fromUtf8("Łódź\n\n9 send URL address:\nURL Address: x/ţ\nDescription: Łódź")},
        {"windows-1252", "\x97\x80\x81", "x/\xFE", "\x93\xA3\x94",
         QString::fromUtf8("—€\n\n9 send URL address:\nURL Address: x/þ\nDescription: “£”")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        delete frmMessageRecv::Instance();
        // Set before either message is shown, so that both are read in the code page of this case.
        SetPeerCodePage(QString::fromLatin1(c.codePage));
        MessageRecord text = Message(9, MSG_TEXT, c.text);
        ShowReceivedMessage(text);
        MessageRecord url = Message(9, MSG_URL);
        url.UrlAddress = c.address;
        url.UrlDescription = c.description;
        ShowReceivedMessage(url);
        EXPECT_EQ(Shown(), QStringLiteral("9 says:\n") + c.shown + QStringLiteral("\n\n"));
        EXPECT_EQ(text.Text, c.text);
        EXPECT_EQ(url.UrlAddress, c.address);
        EXPECT_EQ(url.UrlDescription, c.description);
    }
}

TEST_F(MessageRecvTest, ClosingDiscardsTheTextAndTheNextMessageOpensAnEmptyWindow)
{
    ShowReceivedMessage(Message(1, MSG_TEXT, "old"));
    Window()->close();
    EXPECT_EQ(frmMessageRecv::Instance(), nullptr); // even before the deferred delete runs
    // The closed window may still be waiting for its deletion at this point. The new message must
    // open a fresh window and not revive the old one with its text.
    ShowReceivedMessage(Message(2, MSG_TEXT, "new"));
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Shown(), QStringLiteral("2 says:\nnew\n\n"));
}

TEST_F(MessageRecvTest, NewMessagesGoToTheEndWhereverTheUserClicked)
{
    ShowReceivedMessage(Message(1, MSG_TEXT, "first"));
    // The user selects part of the bold body: neither place nor format may follow.
    const RichTextView::Position body = Find(View(), QStringLiteral("irs"));
    // Paragraph 0 is the header and paragraph 1 the body, so the selection made below lies in bold
    // text.
    ASSERT_EQ(body.paragraph, 1);
    View()->Select(body, RichTextView::Position{body.paragraph, body.offset + 3});
    ShowReceivedMessage(Message(2, MSG_TEXT, "second"));
    EXPECT_EQ(Shown(), QStringLiteral("1 says:\nfirst\n\n2 says:\nsecond\n\n"));
    // Runs 0 and 1 are the header and body of the first message, so run 2 is the header just
    // added. It must have the header format, not the bold of the selection.
    EXPECT_EQ(Runs(View())[2], (Styled{QStringLiteral("2 says:"), kTeal, true, false}));
    EXPECT_EQ(View()->SelectedText(), QStringLiteral("irs")); // and the selection stays
}

TEST_F(MessageRecvTest, NewestMessageStaysInView)
{
    for (int i = 0; i < 60; ++i) {
        ShowReceivedMessage(Message(i, MSG_TEXT, "line"));
    }
    // The text is taller than the view, which the scroll bar shows within a refresh.
    EXPECT_TRUE(QTest::qWaitFor([] { return View()->verticalScrollBar()->maximum() > 0; }));
    const RichTextView::Position newest = Find(View(), QStringLiteral("59 says:"));
    ASSERT_GE(newest.paragraph, 0);
    EXPECT_TRUE(View()->InView(newest)) << "newest out of view";
    // "0 says:" is also the end of "10 says:", so the check for paragraph 0 confirms that the
    // match is the first message and that it was kept at the top.
    const RichTextView::Position oldest = Find(View(), QStringLiteral("0 says:"));
    EXPECT_EQ(oldest.paragraph, 0); // oldest first
    // The oldest header must have scrolled out of the visible area, which shows that the view
    // really moved and does not merely have everything in sight.
    EXPECT_FALSE(View()->viewport()->rect().intersects(View()->PositionRect(oldest)));
}

// The newest messages stay, as many as the settings file says, and at least 100.
TEST_F(MessageRecvTest, KeepsTheNewestMessagesTheSettingsAskFor)
{
    struct Case
    {
        const char* file;
        int kept;
    };
    // An empty file or a value that is no number gives the default of 10000, and a number below
    // 100 is raised to 100.
    const Case cases[] = {
        {"", 10000},
        {"[messages]\nkept=100\n", 100},
        {"[messages]\nkept=5\n", 100},
        {"[messages]\nkept=250\n", 250},
        {"[messages]\nkept=many\n", 10000},
    };
    constexpr int MESSAGES = 1500;
    // About 600 characters a message: a chunk of the view holds some 100 of them.
    const auto body = [](int i) { return std::to_string(i) + std::string(596, 'x'); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        delete frmMessageRecv::Instance();
        ClearTestProfile();
        // The settings must be in place before the first message opens the window. Opening a file
        // for writing does not create its folder, so the path is made first, and close() writes
        // out the buffer.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Settings::FilePath()).absolutePath()));
        QFile file(Settings::FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.file);
        file.close();

        for (int i = 0; i < MESSAGES; ++i) {
            ShowReceivedMessage(Message(i, MSG_TEXT, body(i)));
        }
        const int kept = View()->BlockCount();
        // A block is one message. With the default of 10000 all 1500 messages must still be there,
        // hence the smaller of the two numbers.
        EXPECT_GE(kept, std::min(c.kept, MESSAGES));
        // Old messages may go a chunk at a time, so somewhat more than asked for can remain: with
        // kept=100, from 100 to 210 messages pass.
        EXPECT_LE(kept, c.kept + 110);
        QString expected;
        // The expected text starts from the number of messages actually kept. If 180 are left, it
        // runs from message 1320 to 1499, which proves that the oldest ones were dropped, without
        // gaps.
        for (int i = MESSAGES - kept; i < MESSAGES; ++i) {
            expected += QString::number(i) + QStringLiteral(" says:\n") +
                        QString::fromStdString(body(i)) + QStringLiteral("\n\n");
        }
        EXPECT_EQ(Shown(), expected);
        View()->Flush();
        EXPECT_TRUE(View()->InView({View()->ParagraphCount() - 1, 0})); // the end, at the bottom
    }
}

TEST_F(MessageRecvTest, AnOpenWindowIsNotReshown)
{
    ShowReceivedMessage(Message(1, MSG_TEXT, "a"));
    // The user's choice to minimize the window must survive the next message; showing the window
    // again for each one would undo it.
    Window()->showMinimized();
    ShowReceivedMessage(Message(2, MSG_TEXT, "b"));
    EXPECT_TRUE(Window()->isMinimized());
}

TEST_F(MessageRecvTest, ViewFillsTheAreaAboveTheStatusBarAfterMinimizeAndResize)
{
    ShowReceivedMessage(Message(1, MSG_TEXT, "a"));
    auto expectFilled = [](const char* when) {
        // Window state and size changes take effect through events, so these are processed before
        // any geometry is read.
        QCoreApplication::processEvents();
        const QRect view = View()->geometry();
        const QRect bar = Window()->findChild<QStatusBar*>(QStringLiteral("stBar"))->geometry();
        EXPECT_EQ(view.topLeft(), QPoint(0, 0)) << when;
        EXPECT_EQ(view.width(), Window()->width()) << when;
        // QRect::bottom() is the last row inside the rectangle, so one is added: a view ending at
        // row 199 meets a bar starting at row 200, with neither gap nor overlap.
        EXPECT_EQ(view.bottom() + 1, bar.top()) << when;
        EXPECT_EQ(bar.bottom() + 1, Window()->height()) << when;
    };
    Window()->showMinimized();
    Window()->showNormal();
    expectFilled("restored");
    Window()->resize(500, 400);
    expectFilled("larger");
    // The expectations use the window's actual size, so they hold even if the window does not
    // shrink as far as asked.
    Window()->resize(120, 40);
    expectFilled("smaller");
}

// A dark desktop theme: the body takes the theme's text colour and the header a teal light
// enough to read; a light one keeps the colours as given.
TEST_F(MessageRecvTest, ColoursStayReadableOnADarkTheme)
{
    ForEachTheme([&](const Theme& theme) {
        ShowReceivedMessage(Message(1000, MSG_TEXT, "hello"));
        const std::vector<Styled> runs = Runs(View());
        ASSERT_EQ(runs.size(), 2U);
        // The lightness of the background decides which rule applies: the given colours unchanged
        // on a light one, readable replacements on a dark one.
        if (theme.base.lightnessF() > 0.5) {
            EXPECT_EQ(runs[0].colour, kTeal);
            EXPECT_EQ(runs[1].colour, kBlack);
        } else {
            // 4.5 is the usual minimum contrast for normal text. The given teal reaches only about
            // 4.4 even on pure black, so it has to be lightened to pass.
            EXPECT_GE(ContrastRatio(runs[0].colour, theme.base), 4.5)
                << runs[0].colour.name().toStdString();
            EXPECT_EQ(runs[1].colour, theme.text);
            EXPECT_GE(ContrastRatio(runs[1].colour, theme.base), 4.5);
        }
        // The window is removed inside the callback so that the next theme gets a new one, with
        // its colours chosen under that theme and just two runs in the view.
        delete frmMessageRecv::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
}

TEST(ContrastRatio, MatchesTheKnownFigures)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance: 1.05 / 0.05 gives 21
    // for black and white, and equal colours give 1. Teal has a luminance of about 0.17, so 1.05 /
    // 0.22 gives 4.77.
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(0x00, 0x80, 0x80), Qt::white), 4.77, 0.01);
}

} // namespace
