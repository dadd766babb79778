// SPDX-License-Identifier: GPL-3.0-or-later
// Conversations as the user meets them, through the real windows and a server on the loopback:
// each message kept in the history as it happens, shown in its contact's conversation with its
// delivery, counted unread until seen; older pages as the user scrolls up; the search.
#include "ClientTestHelpers.h"
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include "profile/HistoryStore.h"
#include "profile/Settings.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmHistory.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmMessageSend.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::uint16_t>;

// Looks a child up by its object name. A null window and a missing child end alike: the test is
// marked failed under the name asked for, and null comes back. The check does not stop the test,
// so callers that use the result at once need the name to match.
template <typename W> W* Find(QWidget* window, const char* name)
{
    W* widget = window ? window->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// What the window system delivers for a double click: press, release, double click, release.
void DoubleClick(QWidget* widget)
{
    const QPoint at = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    // QTest::mouseClick has already sent the first press and release. The double-click event is
    // built by hand and sent straight to the widget, with the left button both as the cause and as
    // still held, so the release after it completes the second click.
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &twice);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

std::uint32_t ContactUin(int index)
{
    return static_cast<std::uint32_t>(Live().ContactList[static_cast<std::size_t>(index)]);
}

HistoryStore& Store()
{
    return WrittenHistory();
}

// A message kept earlier, as the history holds one.
std::int64_t Keep(std::int32_t peer, const QString& text, bool outgoing = false,
                  const QDateTime& sentAt = QDateTime(QDate(2000, 1, 1), QTime(12, 0), Qt::UTC))
{
    HistoryEntry entry;
    entry.Peer = peer;
    entry.Outgoing = outgoing;
    entry.MessageType = icq5::MSG_TEXT;
    entry.SentAt = sentAt;
    entry.Text = text.toLatin1();
    entry.Shown = text;
    entry.State = outgoing ? Delivery::Acknowledged : Delivery::None;
    return Store().Append(entry);
}

class ConversationsFlowTest : public FlowTest
{
protected:
    // The tooltips of the own messages' delivery marks, oldest first.
    static QStringList DeliveryTips(const frmConversation* window)
    {
        // The others are the times': a date ending in hh:mm:ss.
        return TipsOf(window->View())
            .filter(QRegularExpression(QStringLiteral("^(?!.*\\d\\d:\\d\\d:\\d\\d$)")));
    }

    // The texts of the messages a conversation shows, oldest first.
    static std::vector<QString> Texts(const frmConversation* window)
    {
        std::vector<QString> texts;
        for (const HistoryEntry& entry : window->Shown()) {
            texts.push_back(entry.Shown);
        }
        return texts;
    }

    void Receive(std::uint32_t from, const std::string& text)
    {
        Deliver(peer.onlineMessage(from, icq5::MSG_TEXT, text));
        // Takes the client's acknowledgement off the list of sent packets. Left there, it would
        // turn up in the next Sent call, where the tests compare the exact commands.
        Sent(1); // the acknowledgement
    }

    bool Bold(std::uint32_t uin) const
    {
        const std::vector<QTreeWidgetItem*>& nodes =
            mainWindow->ContactNodes(static_cast<std::int32_t>(uin));
        EXPECT_FALSE(nodes.empty()) << uin;
        // A contact can have more than one node; the first one's font in column 0 is what counts
        // here. The emptiness test is repeated because the expectation above does not return, and
        // front() needs a node.
        return !nodes.empty() && nodes.front()->font(0).bold();
    }

    // Changes one switch, chosen by member pointer, and leaves the other settings as they were
    // saved. Saving alone does not reach the running client; ApplyOptions does that, so the change
    // holds for the very next message. A failed save leaves this helper only, and the test goes
    // on.
    void SetOption(bool Settings::*option, bool value)
    {
        Settings settings = Settings::Load();
        settings.*option = value;
        ASSERT_TRUE(settings.Save());
        Conversations::Get().ApplyOptions(settings);
    }
};

TEST_F(ConversationsFlowTest, AMessageIsKeptCountedUnreadAndReadInItsConversation)
{
    LogIn();
    const std::uint32_t from = ContactUin(3);
    Receive(from, "first words");

    // The first version's window shows it, and the history keeps it at once.
    ASSERT_NE(frmMessageRecv::Instance(), nullptr);
    EXPECT_TRUE(
        frmMessageRecv::Instance()->View()->PlainText().contains(QStringLiteral("first words")));
    const std::vector<HistoryEntry> kept = Store().Page(static_cast<std::int32_t>(from), 0, 10);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].Text, QByteArray("first words"));
    EXPECT_FALSE(kept[0].Outgoing);
    // An online message brings no time of its own here, so it is kept under the fixture's clock.
    // The store's moment is turned to local time because the fixture's date and time are local.
    EXPECT_EQ(kept[0].SentAt.toLocalTime(), QDateTime(fake.date, fake.time));
    EXPECT_TRUE(kept[0].Unread);
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 1);
    EXPECT_TRUE(Bold(from));
    // A second contact without messages shows that the bold font follows each contact's own count.
    EXPECT_FALSE(Bold(ContactUin(4)));

    // Double-click or Enter on the node: the conversation, read.
    QTreeWidgetItem* node = mainWindow->ContactNodes(static_cast<std::int32_t>(from)).front();
    // The signal is emitted directly because which gesture activates an item in Qt depends on the
    // platform's style.
    emit Tree()->itemActivated(node, 0);
    frmConversation* window = frmConversation::Find(static_cast<std::int32_t>(from));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Texts(window), std::vector<QString>{QStringLiteral("first words")});
    EXPECT_TRUE(window->View()->PlainText().contains(QStringLiteral("first words")));
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 0);
    EXPECT_FALSE(Bold(from));
    // Reading has to reach the store as well as the count in memory: the next start takes its
    // unread counts from the store.
    EXPECT_TRUE(Store().Unread().empty());

    // Open, it takes the next one in at its end.
    Receive(from, "second words");
    // The window pointer from before is used again: the message is added to the open window, with
    // no need to open it anew.
    EXPECT_EQ(Texts(window), (std::vector<QString>{QStringLiteral("first words"),
                                                   QStringLiteral("second words")}));
}

TEST_F(ConversationsFlowTest, AnOfflineMessageKeepsTheServersDateAndTime)
{
    LogIn();
    icq5::OfflineMessage message;
    message.fromUin = ContactUin(2);
    message.year = 1999;
    message.month = 12;
    message.day = 31;
    message.hour = 23;
    message.minute = 58;
    message.body = icq5::Bytes("kept for you");
    Deliver(peer.offlineMessage(message));
    Sent(1);
    const std::vector<HistoryEntry> kept =
        Store().Page(static_cast<std::int32_t>(message.fromUin), 0, 10);
    ASSERT_EQ(kept.size(), 1U);
    // The packet has no seconds, so 23:58 is compared as 23:58:00.
    EXPECT_EQ(kept[0].SentAt.toLocalTime(), QDateTime(QDate(1999, 12, 31), QTime(23, 58)));
}

// The date and time a message carries, padded or not, and every form that names no moment,
// which takes the arrival instead; a message of the current minute keeps its seconds.
TEST(SentTimeOf, ReadsTheCarriedMinuteOrTakesTheArrival)
{
    // The seconds and milliseconds are not zero on purpose. With a plain 10:20:00, keeping the
    // seconds of the current minute could not be told from dropping them.
    const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30, 400)).toUTC();
    const auto local = [](int y, int m, int d, int h, int min) {
        return QDateTime(QDate(y, m, d), QTime(h, min)).toUTC();
    };
    struct Case
    {
        const char* date;
        const char* time;
        QDateTime expected;
    };
    // The rows differ in how they fail: 31 February is no day, 24:00 no time, "5-1" has a part too
    // few and "5-1-2026-3" one too many. An empty part reads as 0, which makes "5--2026" month 0
    // and so the arrival, while "9:" is minute 0 and valid. "04-03-2026 10:20" is the minute of
    // now, so the result is 10:20:30.400, not 10:20:00.
    const Case cases[] = {
        {"31-12-1999", "23:58", local(1999, 12, 31, 23, 58)},
        {"5-1-2026", "9:7", local(2026, 1, 5, 9, 7)},
        {"05-01-2026", "09:07", local(2026, 1, 5, 9, 7)},
        {"04-03-2026", "10:20", now},
        {"31-02-2026", "10:00", now},
        {"5-1-2026", "24:00", now},
        {"5-1", "9:7", now},
        {"5-1-2026-3", "9:7", now},
        {"5--2026", "9:7", now},
        {"x5-1-2026", "9:7", now},
        {"5-1-2026", "9:", local(2026, 1, 5, 9, 0)}, // an empty part reads as 0
        {"", "", now},
    };
    for (const Case& c : cases) {
        MessageRecord message;
        message.DateText = c.date;
        message.TimeText = c.time;
        EXPECT_EQ(SentTimeOf(message, now), c.expected) << c.date << " " << c.time;
    }
}

TEST_F(ConversationsFlowTest, OwnMessagesShowWhatBecameOfThem)
{
    LogIn();
    const std::int32_t to = 4242;
    frmConversation* window = frmConversation::Open(to);
    ASSERT_NE(window, nullptr);
    ConversationInput* input = window->Input();

    // Shift+Enter breaks the line, Enter sends; the counter counts a break as two.
    QTest::keyClicks(input, QStringLiteral("one"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input, QStringLiteral("two"));
    EXPECT_EQ(Find<QLabel>(window, "lblCount")->text(), QStringLiteral("8 / 450"));
    EXPECT_TRUE(Sent().empty());
    QTest::keyClick(input, Qt::Key_Return);
    std::vector<icq5::DecodedClientPacket> sent = Sent(1);
    ASSERT_EQ(CommandsOf(sent), Commands{icq5::CMD_SEND_MESSAGE});
    const icq5::SendMessageBlock first = icq5::ParseSendMessage(sent[0].parameters);
    EXPECT_EQ(first.targetUin, 4242U);
    EXPECT_EQ(first.body, icq5::Bytes("one\r\ntwo"));
    EXPECT_TRUE(input->toPlainText().isEmpty());
    ASSERT_EQ(window->Shown().size(), 1U);
    EXPECT_EQ(window->Shown()[0].State, Delivery::Sent);
    EXPECT_EQ(DeliveryTips(window), QStringList{QStringLiteral("Sent")});

    // The server's acknowledgement marks it, in the window and in the history.
    Acknowledge(sent);
    EXPECT_EQ(window->Shown()[0].State, Delivery::Acknowledged);
    EXPECT_EQ(DeliveryTips(window), QStringList{QStringLiteral("Acknowledged by the server")});
    EXPECT_EQ(Store().Page(to, 0, 10)[0].State, Delivery::Acknowledged);

    // One the session ends before the server took it waits for the next.
    QTest::keyClicks(input, QStringLiteral("lost"));
    QTest::keyClick(input, Qt::Key_Enter);
    sent = Sent(1);
    ASSERT_EQ(CommandsOf(sent), Commands{icq5::CMD_SEND_MESSAGE});
    Choose("mnuLogin"); // Logout
    ASSERT_EQ(window->Shown().size(), 2U);
    EXPECT_EQ(window->Shown()[1].State, Delivery::Waiting);
    EXPECT_EQ(DeliveryTips(window), (QStringList{QStringLiteral("Acknowledged by the server"),
                                                 QStringLiteral("Waiting to be sent")}));
    EXPECT_EQ(Store().Page(to, 0, 10)[1].State, Delivery::Waiting);
    EXPECT_EQ(Store().Page(to, 0, 10)[0].State, Delivery::Acknowledged);
}

TEST_F(ConversationsFlowTest, ADoubleClickOnSendSendsOneMessage)
{
    LogIn();
    frmConversation* conversation = frmConversation::Open(4243);
    QTest::keyClicks(conversation->Input(), QStringLiteral("once"));
    DoubleClick(Find<QPushButton>(conversation, "cmdSend"));
    EXPECT_EQ(CommandsOf(Sent(1)), Commands{icq5::CMD_SEND_MESSAGE});

    frmMessageSend::Open();
    frmMessageSend* dialog = frmMessageSend::Instance();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(Find<QLineEdit>(dialog, "txtUIN"), QStringLiteral("4244"));
    QTest::keyClicks(Find<QPlainTextEdit>(dialog, "txtMessage"), QStringLiteral("once too"));
    DoubleClick(Find<QPushButton>(dialog, "cmdSend"));
    QTest::qWait(100); // a second packet would be on the loopback by now
    const std::vector<icq5::DecodedClientPacket> sent = Sent(1);
    // The whole list is compared, not just its first entry, so a second packet from the double
    // click fails here.
    ASSERT_EQ(CommandsOf(sent), Commands{icq5::CMD_SEND_MESSAGE});
    EXPECT_EQ(icq5::ParseSendMessage(sent[0].parameters).targetUin, 4244U);
    // Clicked twice on purpose, it sends twice.
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdSend"), Qt::LeftButton);
    // Nothing is typed in between: the send dialog keeps its text after sending, where the
    // conversation's input empties.
    EXPECT_EQ(CommandsOf(Sent(1)), Commands{icq5::CMD_SEND_MESSAGE});
    dialog->close();
}

TEST_F(ConversationsFlowTest, OlderPagesComeAsTheUserScrollsUp)
{
    // Accepting the login dialog opens the profile, which is all this test needs; no session with
    // the server is started.
    AcceptLoginDialog(QStringLiteral("123456"), QStringLiteral("pw"));
    const std::int32_t with = 5151;
    // Two full pages and a rest of 20, so the last load is a short page and there is a definite
    // end to run into.
    const int total = 2 * frmConversation::PAGE_MESSAGES + 20;
    for (int i = 0; i < total; ++i) {
        ASSERT_NE(Keep(with, QStringLiteral("message %1").arg(i), i % 3 == 0), 0);
    }
    frmConversation* window = frmConversation::Open(with);
    // Small enough that a page does not fit, which gives the scroll bar a range to move in. The
    // events are processed so that the new size has taken effect before the position is checked.
    window->resize(400, 300);
    QCoreApplication::processEvents();
    ASSERT_EQ(window->Shown().size(), static_cast<std::size_t>(frmConversation::PAGE_MESSAGES));
    EXPECT_EQ(window->Shown().back().Shown, QStringLiteral("message %1").arg(total - 1));
    EXPECT_TRUE(window->View()->AtBottom());

    // The top of the view brings the page before it, by the scroll bar or by the wheel turned
    // on where the bar cannot move further, with no gap and no repeat.
    struct Step
    {
        bool wheel;
        int expected;
    };
    // With pages of 50 there are 120 messages: the window opens with 50, the bar brings it to 100,
    // the wheel to 120, and the last step finds nothing older and stays at 120.
    for (const Step step :
         {Step{false, 2 * frmConversation::PAGE_MESSAGES}, Step{true, total}, Step{false, total}}) {
        const int expected = step.expected;
        QScrollBar* bar = window->View()->verticalScrollBar();
        if (step.wheel) {
            // Moving the bar to the top would itself load a page. With its signals blocked until
            // the end of this branch, only the wheel event can be what loads it.
            const QSignalBlocker quiet(bar);
            bar->setValue(bar->minimum());
            QWidget* viewport = window->View()->viewport();
            const QPointF at(viewport->rect().center());
            // An angle of +120 is one notch upwards.
            QWheelEvent up(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
        } else {
            // A Qt scroll bar signals only a change of value, so this way of loading works when
            // the bar is not already at its minimum.
            bar->setValue(bar->minimum());
        }
        QCoreApplication::processEvents();
        std::vector<QString> texts;
        for (const HistoryEntry& entry : window->Shown()) {
            texts.push_back(entry.Shown);
        }
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(expected));
        for (int i = 0; i < expected; ++i) {
            // The window holds the newest messages, so its first text moves back with each load.
            // With 120 in all and 100 shown, texts[0] is "message 20" and texts[99] is "message
            // 119".
            EXPECT_EQ(texts[static_cast<std::size_t>(i)],
                      QStringLiteral("message %1").arg(total - expected + i));
        }
    }
    EXPECT_FALSE(window->LoadOlder());
}

// A day begins under its own separator, one side's messages in a row under one header, each
// with its time (the full date and time under the pointer) and an own one with its delivery mark;
// a message that arrives is shown as the same page drawn anew would show it.
TEST_F(ConversationsFlowTest, DaysHaveSeparatorsAndASidesMessagesInARowOneHeader)
{
    LogIn();
    const std::int32_t with = 6161;
    ASSERT_TRUE(AddSavedContact(with, QStringLiteral("Ann")));
    const auto at = [](int day, int hour, int minute) {
        return QDateTime(QDate(2000, 1, day), QTime(hour, minute), Qt::LocalTime).toUTC();
    };
    ASSERT_NE(Keep(with, QStringLiteral("a"), false, at(1, 23, 58)), 0);
    ASSERT_NE(Keep(with, QStringLiteral("b\r\nsecond line"), false, at(1, 23, 59)), 0);
    ASSERT_NE(Keep(with, QStringLiteral("c"), true, at(1, 23, 59)), 0);
    ASSERT_NE(Keep(with, QStringLiteral("d"), true, at(2, 0, 1)), 0);
    ASSERT_NE(Keep(with, QStringLiteral("e"), false, at(2, 0, 2)), 0);
    ASSERT_NE(Keep(with, QStringLiteral("f"), true, at(2, 0, 3)), 0);
    frmConversation* window = frmConversation::Open(with);
    window->View()->Flush();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ann - Conversation"));
    const QString acknowledged = QStringLiteral(" \u2713\u2713");
    EXPECT_EQ(
        window->View()->PlainText().split(QLatin1Char('\n')),
        (QStringList{QStringLiteral("\u2014 Saturday 1 January 2000 \u2014"), "Ann", "23:58  a",
                     "23:59  b", "second line", "", "You", "23:59  c" + acknowledged, "",
                     QStringLiteral("\u2014 Sunday 2 January 2000 \u2014"), "You",
                     "00:01  d" + acknowledged, "", "Ann", "00:02  e", "", "You",
                     "00:03  f" + acknowledged, ""}));

    // Under the pointer: the full date and time, what became of it.
    RichTextView* view = window->View();
    const RichTextView::Position time = Find(view, QStringLiteral("23:58"));
    view->ScrollTo(time);
    view->Flush();
    const QPoint onTime = view->PositionRect({time.paragraph, 1}).center();
    EXPECT_EQ(view->TipAt(onTime), QStringLiteral("Saturday 1 January 2000, 23:58:00"));
    const RichTextView::Position mark = Find(view, QStringLiteral("d \u2713"));
    view->ScrollTo(mark);
    view->Flush();
    const QRect markLeft = view->PositionRect({mark.paragraph, mark.offset + 2});
    const QRect markRight = view->PositionRect({mark.paragraph, mark.offset + 3});
    EXPECT_EQ(view->TipAt({(markLeft.left() + markRight.left()) / 2, markLeft.center().y()}),
              QStringLiteral("Acknowledged by the server"));

    // Selectable and copyable as text.
    view->Select(Find(view, QStringLiteral("b")),
                 {Find(view, QStringLiteral("second")).paragraph, 6});
    view->Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("b\nsecond"));

    // Two of the own in a row today: a new day, one header; drawn anew, the same.
    QTest::keyClicks(window->Input(), QStringLiteral("g"));
    QTest::keyClick(window->Input(), Qt::Key_Return);
    QTest::keyClicks(window->Input(), QStringLiteral("h"));
    QTest::keyClick(window->Input(), Qt::Key_Return);
    Sent(2);
    window->View()->Flush();
    const QDateTime sent = window->Shown().back().SentAt.toLocalTime();
    const QStringList shown = window->View()->PlainText().split(QLatin1Char('\n'));
    ASSERT_GE(shown.size(), 6);
    EXPECT_EQ(shown.mid(shown.size() - 6, 3),
              (QStringList{
                  "", QStringLiteral("\u2014 %1 \u2014").arg(frmConversation::DayText(sent.date())),
                  "You"}));
    EXPECT_EQ(shown.mid(shown.size() - 3),
              (QStringList{sent.toString(QStringLiteral("hh:mm")) + "  g \u2713",
                           sent.toString(QStringLiteral("hh:mm")) + "  h \u2713", ""}));
    const QString appended = window->View()->PlainText();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frmConversation* again = frmConversation::Open(with);
    again->View()->Flush();
    EXPECT_EQ(again->View()->PlainText(), appended);

    // The contact's status, as the server tells it.
    Deliver(peer.userOnline(static_cast<std::uint32_t>(with)));
    Sent(1);
    EXPECT_EQ(Find<QLabel>(again, "lblStatus")->text(), QStringLiteral("Status: ") + StatusText(0));
    Deliver(peer.userOffline(static_cast<std::uint32_t>(with)));
    Sent(1);
    EXPECT_EQ(Find<QLabel>(again, "lblStatus")->text(),
              QStringLiteral("Status: ") + StatusText(-1));
}

// Message Received heads a message with the nickname once the contact has one; the UIN as the
// first version did otherwise.
TEST_F(ConversationsFlowTest, MessageReceivedNamesTheSenderByItsNickname)
{
    LogIn();
    ASSERT_TRUE(AddSavedContact(7171, QStringLiteral("Bob")));
    ASSERT_TRUE(AddSavedContact(7272, QString()));
    Receive(7171, "from a named one");
    Receive(7272, "from an unnamed one");
    Receive(7373, "from a stranger");
    ASSERT_NE(frmMessageRecv::Instance(), nullptr);
    const QString shown = frmMessageRecv::Instance()->View()->PlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Bob says:\nfrom a named one")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("7272 says:\nfrom an unnamed one")));
    EXPECT_TRUE(shown.contains(QStringLiteral("7373 says:\nfrom a stranger")));
}

// Every colour the conversation draws with reads at a contrast of at least 4.5:1 on light and
// dark themes: headers, times, marks, separators, hints and texts.
TEST_F(ConversationsFlowTest, EveryColourOfTheConversationReadsOnLightAndDarkThemes)
{
    LogIn();
    const std::int32_t with = 7474;
    ASSERT_NE(Keep(with, QStringLiteral("hello https://example.org"), false), 0);
    ASSERT_NE(Keep(with, QStringLiteral("mine"), true), 0);
    HistoryEntry misread;
    misread.Peer = with;
    misread.MessageType = icq5::MSG_TEXT;
    misread.SentAt = QDateTime(QDate(2000, 1, 2), QTime(8, 0), Qt::UTC);
    misread.Text = QByteArray("\xC5\xF9\xB8 \xF0\xE0\xE7"); // Cyrillic, read as Windows-1252
    misread.Shown = QString::fromLatin1(misread.Text);
    ASSERT_GT(Store().Append(misread), 0);
    ForEachTheme([&](const Theme& theme) {
        frmConversation* window = frmConversation::Open(with);
        window->View()->Flush();
        const QString shown = window->View()->PlainText();
        ASSERT_TRUE(shown.contains(QStringLiteral("choose another code page")))
            << shown.toStdString();
        for (const RichTextView::Run& run : window->View()->Runs()) {
            EXPECT_GE(ContrastRatio(run.colour, theme.base), 4.5)
                << run.text.toStdString() << " in " << run.colour.name().toStdString();
        }
        delete window;
    });
}

TEST_F(ConversationsFlowTest, TheOptionSendsNewMessagesToTheSendersConversation)
{
    LogIn();
    SetOption(&Settings::MessagesToConversation, true);
    const std::uint32_t stranger = 7777;
    Receive(stranger, "who am I");
    // With the option on, the conversation takes the place of the receive window instead of
    // opening beside it.
    EXPECT_EQ(frmMessageRecv::Instance(), nullptr);
    frmConversation* window = frmConversation::Find(static_cast<std::int32_t>(stranger));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Shown().size(), 1U);

    // Not in the list: the conversation offers to add it.
    auto* add = Find<QPushButton>(window, "cmdAddContact");
    ASSERT_TRUE(add->isVisible());
    QTest::mouseClick(add, Qt::LeftButton);
    const std::vector<icq5::DecodedClientPacket> added = Sent(1);
    ASSERT_EQ(CommandsOf(added), Commands{icq5::CMD_ADD_TO_LIST});
    EXPECT_EQ(icq5::ParseAddToList(added[0].parameters).value, stranger);
    // Adding has two halves, the packet to the server and the entry in the client's own list. The
    // button goes by the list, so it disappears in the window that is already open.
    EXPECT_TRUE(InContactList(static_cast<std::int32_t>(stranger)));
    EXPECT_FALSE(add->isVisible());
}

TEST_F(ConversationsFlowTest, BoldOffLeavesTheTreeAsItWas)
{
    LogIn();
    SetOption(&Settings::BoldUnread, false);
    Receive(ContactUin(1), "quiet");
    // The option governs the font only. Counting goes on, which is why switching it back on below
    // makes the contact bold without a new message.
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(ContactUin(1))), 1);
    EXPECT_FALSE(Bold(ContactUin(1)));
    SetOption(&Settings::BoldUnread, true);
    EXPECT_TRUE(Bold(ContactUin(1)));
}

TEST_F(ConversationsFlowTest, TheSearchFindsWordsAndOpensTheConversationAtTheHit)
{
    AcceptLoginDialog(QStringLiteral("123456"), QStringLiteral("pw"));
    Keep(6001, QStringLiteral("a needle here"));
    for (int i = 0; i < 3 * frmConversation::PAGE_MESSAGES; ++i) {
        Keep(6001, QStringLiteral("hay %1").arg(i));
    }
    Keep(6002, QStringLiteral("another needle"), true);
    Keep(6002, QStringLiteral("NEAR(\"*"));

    frmHistory* history = frmHistory::Open();
    history->Search(QStringLiteral("needle"));
    QTreeWidget* hits = history->Hits();
    ASSERT_EQ(hits->topLevelItemCount(), 2);
    EXPECT_EQ(hits->topLevelItem(0)->text(0), QStringLiteral("to 6002")); // newest first
    EXPECT_EQ(hits->topLevelItem(1)->text(0), QStringLiteral("6001"));
    EXPECT_TRUE(hits->topLevelItem(1)->text(2).contains(QStringLiteral("needle")))
        << hits->topLevelItem(1)->text(2).toStdString();
    // Words that look like query syntax are only words.
    history->Search(QStringLiteral("NEAR(\"*"));
    EXPECT_EQ(hits->topLevelItemCount(), 1);

    // The start of a word finds it; a URL hit shows its address; markup in a message is text.
    HistoryEntry url;
    url.Peer = 6003;
    url.MessageType = icq5::MSG_URL;
    url.SentAt = QDateTime(QDate(2000, 1, 1), QTime(12, 0), Qt::UTC);
    url.Url = "http://example.org/<i>";
    url.Shown = QStringLiteral("<b>Examples</b> &amp; more");
    ASSERT_GT(Store().Append(url), 0);
    history->Search(QStringLiteral("exam"));
    ASSERT_EQ(hits->topLevelItemCount(), 1);
    EXPECT_EQ(hits->topLevelItem(0)->text(2),
              QStringLiteral("http://example.org/<i> \u2014 <b>Examples</b> &amp; more"));
    QTextDocument tip;
    tip.setHtml(hits->topLevelItem(0)->toolTip(2));
    EXPECT_EQ(tip.toPlainText(),
              QStringLiteral("http://example.org/<i> \u2014 <b>Examples</b> &amp; more"));

    // The hit 150 messages back: its conversation opens there, the message selected.
    history->Search(QStringLiteral("needle"));
    history->OpenHit(hits->topLevelItem(1));
    frmConversation* window = frmConversation::Find(6001);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->View()->SelectedText(), QStringLiteral("a needle here"));
    EXPECT_EQ(window->Shown().front().Shown, QStringLiteral("a needle here"));

    // Ctrl+F inside the conversation searches it alone.
    frmConversation* other = frmConversation::Open(6002);
    other->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other));
    QTest::keyClick(other->Input(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(other->FindBox()->isVisible());
    QTest::keyClicks(other->FindBox(), QStringLiteral("needle"));
    QTest::keyClick(other->FindBox(), Qt::Key_Return);
    EXPECT_EQ(other->View()->SelectedText(), QStringLiteral("another needle"));
    EXPECT_EQ(Find<QLabel>(other, "lblFound")->text(), QStringLiteral("1 of 1"));
    history->close();
}

TEST_F(ConversationsFlowTest, TheTrayCountsUnreadAndItsClickOpensTheOldestConversation)
{
    LogIn();
    ASSERT_TRUE(AddSavedContact(7171, QStringLiteral("Bob")));
    ASSERT_TRUE(AddSavedContact(7272, QString()));
    EXPECT_EQ(TrayToolTip(), QStringLiteral("Quilvane ICQ - ONLINE"));
    // The user is in the main window, not in the window the messages go to. The first sender
    // has fewer messages and the higher UIN: neither decides the order, the oldest does.
    for (const auto& [from, text] : std::vector<std::pair<std::uint32_t, std::string>>{
             {7272, "one"}, {7171, "two"}, {7171, "three"}}) {
        mainWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
        Receive(from, text);
    }
    EXPECT_EQ(TrayToolTip(),
              QStringLiteral("Quilvane ICQ - ONLINE\n3 unread messages\n7272: 1\nBob: 2"));

    ActivateTray();
    frmConversation* window = frmConversation::Find(7272);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(frmConversation::Find(7171), nullptr);
    EXPECT_EQ(TrayToolTip(), QStringLiteral("Quilvane ICQ - ONLINE\n2 unread messages\nBob: 2"));
    ActivateTray();
    EXPECT_NE(frmConversation::Find(7171), nullptr);
    EXPECT_EQ(TrayToolTip(), QStringLiteral("Quilvane ICQ - ONLINE"));

    // The menu: the main window shown or hidden, the status, log in or out, close.
    QMenu menu;
    FillTrayMenu(&menu);
    std::vector<QString> items;
    for (const QAction* action : menu.actions()) {
        if (action->isVisible() && !action->isSeparator()) {
            items.push_back(action->text());
        }
    }
    EXPECT_EQ(items, (std::vector<QString>{QStringLiteral("&Hide the main window"),
                                           QStringLiteral("My &Status"), QStringLiteral("&Logout"),
                                           QStringLiteral("&Close")}));
    menu.actions().at(2)->trigger(); // Logout, as the main window's own item does
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(TrayToolTip(), QStringLiteral("Quilvane ICQ - Offline"));
}

// Read in Message Received, a message waits unread no longer: not in the count, the bold
// node, the history's mark or the tray, whose click then opens no conversation for it.
TEST_F(ConversationsFlowTest, AMessageReadInMessageReceivedIsNoLongerUnread)
{
    LogIn();
    const std::uint32_t from = ContactUin(3);
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
    Receive(from, "read me there");
    frmMessageRecv* received = frmMessageRecv::Instance();
    ASSERT_NE(received, nullptr);
    ASSERT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 1);
    ASSERT_TRUE(Bold(from));
    ASSERT_TRUE(TrayToolTip().contains(QStringLiteral("1 unread message")));

    // The user goes from the main window to Message Received.
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
    ASSERT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 1);
    received->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(received));
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 0);
    EXPECT_FALSE(Bold(from));
    EXPECT_EQ(TrayToolTip(), QStringLiteral("Quilvane ICQ - ONLINE"));
    const std::vector<HistoryEntry> kept = Store().Page(static_cast<std::int32_t>(from), 0, 10);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_FALSE(kept[0].Unread);
    ActivateTray();
    EXPECT_EQ(frmConversation::Find(static_cast<std::int32_t>(from)), nullptr);

    // A later one, while the user is elsewhere, is unread until a click in the text.
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
    Receive(from, "and this one");
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 1);
    QTest::mouseClick(received->View()->viewport(), Qt::LeftButton);
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 0);
    EXPECT_FALSE(Bold(from));
}

TEST_F(ConversationsFlowTest, TheHistoryOutlivesTheRun)
{
    LogIn();
    Receive(ContactUin(5), "remember me");
    CloseProfile(); // as the program's end does
    EXPECT_EQ(Conversations::Get().History(), nullptr);
    // Has to be the number the run above logged in with, since it picks the profile to open.
    OpenSavedContacts(123456);
    // Filled after the profile is open, so that the nodes take their bold font from the counts
    // read back out of the history.
    FillContactTree();
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(ContactUin(5))), 1);
    EXPECT_TRUE(Bold(ContactUin(5)));
    frmConversation* window = frmConversation::Open(static_cast<std::int32_t>(ContactUin(5)));
    ASSERT_EQ(window->Shown().size(), 1U);
    EXPECT_EQ(window->Shown()[0].Shown, QStringLiteral("remember me"));
}

} // namespace
