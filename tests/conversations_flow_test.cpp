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
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::uint16_t>;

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
std::int64_t Keep(std::int32_t peer, const QString& text, bool outgoing = false)
{
    HistoryEntry entry;
    entry.Peer = peer;
    entry.Outgoing = outgoing;
    entry.MessageType = icq5::MSG_TEXT;
    entry.SentAt = QDateTime(QDate(2000, 1, 1), QTime(12, 0), Qt::UTC);
    entry.Text = text.toLatin1();
    entry.Shown = text;
    entry.State = outgoing ? Delivery::Acknowledged : Delivery::None;
    return Store().Append(entry);
}

class ConversationsFlowTest : public FlowTest
{
protected:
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
        Sent(1); // the acknowledgement
    }

    bool Bold(std::uint32_t uin) const
    {
        const std::vector<QTreeWidgetItem*>& nodes =
            mainWindow->ContactNodes(static_cast<std::int32_t>(uin));
        EXPECT_FALSE(nodes.empty()) << uin;
        return !nodes.empty() && nodes.front()->font(0).bold();
    }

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
    EXPECT_EQ(kept[0].SentAt.toLocalTime(), QDateTime(fake.date, fake.time));
    EXPECT_TRUE(kept[0].Unread);
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 1);
    EXPECT_TRUE(Bold(from));
    EXPECT_FALSE(Bold(ContactUin(4)));

    // Double-click or Enter on the node: the conversation, read.
    QTreeWidgetItem* node = mainWindow->ContactNodes(static_cast<std::int32_t>(from)).front();
    emit Tree()->itemActivated(node, 0);
    frmConversation* window = frmConversation::Find(static_cast<std::int32_t>(from));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Texts(window), std::vector<QString>{QStringLiteral("first words")});
    EXPECT_TRUE(window->View()->PlainText().contains(QStringLiteral("first words")));
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(from)), 0);
    EXPECT_FALSE(Bold(from));
    EXPECT_TRUE(Store().Unread().empty());

    // Open, it takes the next one in at its end.
    Receive(from, "second words");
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
    EXPECT_EQ(kept[0].SentAt.toLocalTime(), QDateTime(QDate(1999, 12, 31), QTime(23, 58)));
}

// The date and time a message carries, padded or not, and every form that names no moment,
// which takes the arrival instead; a message of the current minute keeps its seconds.
TEST(SentTimeOf, ReadsTheCarriedMinuteOrTakesTheArrival)
{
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
    EXPECT_TRUE(window->View()->PlainText().contains(QStringLiteral(" - sent")));

    // The server's acknowledgement marks it, in the window and in the history.
    Acknowledge(sent);
    EXPECT_EQ(window->Shown()[0].State, Delivery::Acknowledged);
    EXPECT_TRUE(window->View()->PlainText().contains(QStringLiteral("acknowledged by the server")));
    EXPECT_EQ(Store().Page(to, 0, 10)[0].State, Delivery::Acknowledged);

    // One the session ends before the server took it waits for the next.
    QTest::keyClicks(input, QStringLiteral("lost"));
    QTest::keyClick(input, Qt::Key_Enter);
    sent = Sent(1);
    ASSERT_EQ(CommandsOf(sent), Commands{icq5::CMD_SEND_MESSAGE});
    Choose("mnuLogin"); // Logout
    ASSERT_EQ(window->Shown().size(), 2U);
    EXPECT_EQ(window->Shown()[1].State, Delivery::Waiting);
    EXPECT_TRUE(window->View()->PlainText().contains(QStringLiteral(" - waiting")));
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
    ASSERT_EQ(CommandsOf(sent), Commands{icq5::CMD_SEND_MESSAGE});
    EXPECT_EQ(icq5::ParseSendMessage(sent[0].parameters).targetUin, 4244U);
    // Clicked twice on purpose, it sends twice.
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdSend"), Qt::LeftButton);
    EXPECT_EQ(CommandsOf(Sent(1)), Commands{icq5::CMD_SEND_MESSAGE});
    dialog->close();
}

TEST_F(ConversationsFlowTest, OlderPagesComeAsTheUserScrollsUp)
{
    AcceptLoginDialog(QStringLiteral("123456"), QStringLiteral("pw"));
    const std::int32_t with = 5151;
    const int total = 2 * frmConversation::PAGE_MESSAGES + 20;
    for (int i = 0; i < total; ++i) {
        ASSERT_NE(Keep(with, QStringLiteral("message %1").arg(i), i % 3 == 0), 0);
    }
    frmConversation* window = frmConversation::Open(with);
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
    for (const Step step :
         {Step{false, 2 * frmConversation::PAGE_MESSAGES}, Step{true, total}, Step{false, total}}) {
        const int expected = step.expected;
        QScrollBar* bar = window->View()->verticalScrollBar();
        if (step.wheel) {
            const QSignalBlocker quiet(bar);
            bar->setValue(bar->minimum());
            QWidget* viewport = window->View()->viewport();
            const QPointF at(viewport->rect().center());
            QWheelEvent up(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
        } else {
            bar->setValue(bar->minimum());
        }
        QCoreApplication::processEvents();
        std::vector<QString> texts;
        for (const HistoryEntry& entry : window->Shown()) {
            texts.push_back(entry.Shown);
        }
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(expected));
        for (int i = 0; i < expected; ++i) {
            EXPECT_EQ(texts[static_cast<std::size_t>(i)],
                      QStringLiteral("message %1").arg(total - expected + i));
        }
    }
    EXPECT_FALSE(window->LoadOlder());
}

TEST_F(ConversationsFlowTest, TheOptionSendsNewMessagesToTheSendersConversation)
{
    LogIn();
    SetOption(&Settings::MessagesToConversation, true);
    const std::uint32_t stranger = 7777;
    Receive(stranger, "who am I");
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
    EXPECT_TRUE(InContactList(static_cast<std::int32_t>(stranger)));
    EXPECT_FALSE(add->isVisible());
}

TEST_F(ConversationsFlowTest, BoldOffLeavesTheTreeAsItWas)
{
    LogIn();
    SetOption(&Settings::BoldUnread, false);
    Receive(ContactUin(1), "quiet");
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
    EXPECT_EQ(TrayToolTip(), QStringLiteral("Quilvane ICQ - ONLINE"));
    // The user is in the main window, not in the window the messages go to.
    for (const auto& [from, text] :
         std::vector<std::pair<int, std::string>>{{6, "one"}, {7, "two"}, {6, "three"}}) {
        mainWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
        Receive(ContactUin(from), text);
    }
    EXPECT_EQ(TrayToolTip(), QStringLiteral("Quilvane ICQ - ONLINE\n3 unread messages"));

    ActivateTray();
    frmConversation* window = frmConversation::Find(static_cast<std::int32_t>(ContactUin(6)));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(TrayToolTip(), QStringLiteral("Quilvane ICQ - ONLINE\n1 unread message"));
    ActivateTray();
    EXPECT_NE(frmConversation::Find(static_cast<std::int32_t>(ContactUin(7))), nullptr);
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

TEST_F(ConversationsFlowTest, TheHistoryOutlivesTheRun)
{
    LogIn();
    Receive(ContactUin(5), "remember me");
    CloseProfile(); // as the program's end does
    EXPECT_EQ(Conversations::Get().History(), nullptr);
    OpenSavedContacts(123456);
    FillContactTree();
    EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(ContactUin(5))), 1);
    EXPECT_TRUE(Bold(ContactUin(5)));
    frmConversation* window = frmConversation::Open(static_cast<std::int32_t>(ContactUin(5)));
    ASSERT_EQ(window->Shown().size(), 1U);
    EXPECT_EQ(window->Shown()[0].Shown, QStringLiteral("remember me"));
}

} // namespace
