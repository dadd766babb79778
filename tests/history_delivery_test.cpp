// SPDX-License-Identifier: GPL-3.0-or-later
// A received message and its acknowledgement, with the history in the way: the server hears
// CMD_ACK (and, for offline messages, CMD_ACK_MESSAGES) only once the message is in the file
// or kept in memory, a copy it resends meanwhile changes nothing, and a history that cannot
// be opened at all is told at start-up. Also the bounded windows: senders not in the list open
// at most one new conversation window each ten seconds of the clock seam.
#include "ClientTestHelpers.h"
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include "profile/HistoryStore.h"
#include "profile/Settings.h"
#include "protocol/send/UDPSend.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmICQMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t OWN = 123456;

using Commands = std::vector<std::uint16_t>;

int LogLinesContaining(const std::string& text)
{
    const std::vector<std::string> lines = DebugLogLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&text](const auto& line) {
        return line.find(text) != std::string::npos;
    }));
}

class HistoryDeliveryTest : public FlowTest
{
protected:
    void TearDown() override
    {
        if (locker_.state() != QProcess::NotRunning) {
            locker_.closeWriteChannel();
            locker_.waitForFinished(5000);
        }
        FlowTest::TearDown();
    }

    // Another process holds the history's write lock: every write waits, then fails.
    void Lock()
    {
        locker_.start(QStringLiteral(HISTORY_WRITER_PATH),
                      {QString::number(OWN), QStringLiteral("--lock")});
        ASSERT_TRUE(locker_.waitForStarted(5000));
        ASSERT_TRUE(locker_.waitForReadyRead(10000));
        ASSERT_EQ(locker_.readLine().trimmed(), QByteArray("locked"));
    }

    void Unlock()
    {
        locker_.closeWriteChannel();
        ASSERT_TRUE(locker_.waitForFinished(5000));
    }

    static int Kept()
    {
        HistoryKeeper* keeper = Conversations::Get().Keeper();
        return keeper != nullptr ? keeper->KeptCount() : -1;
    }

    static bool NoticeShown(QWidget* window)
    {
        const auto* notice = window->findChild<QLabel*>(QStringLiteral("lblHistoryNotice"));
        return notice != nullptr && !notice->isHidden() &&
               notice->text().startsWith(QStringLiteral("History cannot be saved: "));
    }

    QProcess locker_;
};

TEST_F(HistoryDeliveryTest, AResendWhileTheMessageIsStoredIsNeitherAcknowledgedNorShownAgain)
{
    LogIn();
    Lock();
    const auto from = static_cast<std::uint32_t>(Live().ContactList[2]);
    const icq5::Bytes message = peer.onlineMessage(from, icq5::MSG_TEXT, "only once");
    const std::uint16_t sequence = peer.nextServerSeq() - 1;
    Deliver(message);
    Deliver(message); // the server's resend, before the history answered
    const std::vector<icq5::DecodedClientPacket> first = Sent(1);
    ASSERT_EQ(CommandsOf(first), Commands{icq5::CMD_ACK});
    EXPECT_EQ(first[0].seq1, sequence);
    // The history answered (kept, the file being locked) before the acknowledgement left.
    EXPECT_EQ(Kept(), 1);
    EXPECT_EQ(LogLinesContaining("came again and its message is still being stored"), 1);
    EXPECT_EQ(LogLinesContaining("SRV_ONLINE_MESSAGE received"), 1);

    // A resend after the acknowledgement was lost: acknowledged at once, as before.
    Unlock();
    Deliver(message);
    const std::vector<icq5::DecodedClientPacket> again = Sent(1);
    ASSERT_EQ(CommandsOf(again), Commands{icq5::CMD_ACK});
    EXPECT_EQ(again[0].seq1, sequence);
    EXPECT_EQ(LogLinesContaining("came again and was already handled"), 1);
    EXPECT_EQ(LogLinesContaining("SRV_ONLINE_MESSAGE received"), 1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(HistoryDeliveryTest, OfflineMessagesAreConfirmedOnlyOnceTheHistoryAnswered)
{
    LogIn();
    Lock();
    icq5::OfflineMessage offline;
    offline.fromUin = static_cast<std::uint32_t>(Live().ContactList[1]);
    offline.year = 2001;
    offline.month = 3;
    offline.day = 4;
    offline.hour = 22;
    offline.minute = 15;
    offline.body = "while you were away";
    Deliver(peer.offlineMessage(offline));
    offline.body = "and once more";
    Deliver(peer.offlineMessage(offline));
    Deliver(peer.packet(icq5::SRV_X2));
    // SRV_X2 itself carries no message; the deletion waits for both messages' acknowledgements.
    const std::vector<icq5::DecodedClientPacket> answers = Sent(4);
    EXPECT_EQ(CommandsOf(answers),
              (Commands{icq5::CMD_ACK, icq5::CMD_ACK, icq5::CMD_ACK, icq5::CMD_ACK_MESSAGES}));
    ASSERT_EQ(answers.size(), 4U);
    EXPECT_EQ(answers[0].seq1, peer.nextServerSeq() - 1); // the SRV_X2
    EXPECT_EQ(Kept(), 2);
    EXPECT_TRUE(NoticeShown(mainWindow));
}

TEST_F(HistoryDeliveryTest, AHistoryThatCannotBeOpenedIsToldAtStartAndItsMessagesKept)
{
    // Where the file should be, a folder: SQLite cannot open it, whatever the user's rights.
    ASSERT_TRUE(QDir().mkpath(HistoryStore::PathFor(OWN)));
    LogIn();
    const auto told = std::find_if(fake.boxes.begin(), fake.boxes.end(), [](const auto& box) {
        return box.prompt.startsWith(QStringLiteral("The message history could not be opened: "));
    });
    ASSERT_NE(told, fake.boxes.end());
    EXPECT_TRUE(told->prompt.endsWith(QStringLiteral("New messages are kept until you quit.")));
    EXPECT_TRUE(NoticeShown(mainWindow));

    Deliver(peer.onlineMessage(static_cast<std::uint32_t>(Live().ContactList[2]), icq5::MSG_TEXT,
                               "kept anyway"));
    EXPECT_EQ(CommandsOf(Sent(1)), Commands{icq5::CMD_ACK});
    EXPECT_EQ(Kept(), 1);
    EXPECT_TRUE(Conversations::Get().History()->Search(QStringLiteral("kept anyway"), 10).empty());
}

TEST_F(HistoryDeliveryTest, WhatIsQueuedIsWrittenBeforeTheProfileCloses)
{
    LogIn();
    MessageRecord record;
    record.Uin = Live().ContactList[2];
    record.MessageType = icq5::MSG_TEXT;
    record.Text = "the last words";
    SendMessageThroughServer(record);
    CloseProfile(); // every way of quitting ends here

    const HistoryStore file(OWN);
    ASSERT_TRUE(file.IsOpen()) << file.Error().toStdString();
    const std::vector<HistoryEntry> page = file.Page(Live().ContactList[2], 0, 10);
    ASSERT_EQ(page.size(), 1U);
    EXPECT_EQ(page[0].Text, QByteArray("the last words"));
    EXPECT_TRUE(page[0].Outgoing);
}

TEST_F(HistoryDeliveryTest, PagesShowTheKeptMessagesAmongTheStoredInOrder)
{
    HistoryKeeper keeper(OWN, {});
    std::vector<std::int64_t> ids;
    auto add = [&](int n) {
        HistoryEntry entry;
        entry.Peer = 77;
        entry.MessageType = icq5::MSG_TEXT;
        entry.Text = QByteArray::number(n);
        entry.Shown = QString::number(n);
        keeper.Add(entry);
        ids.push_back(entry.Id);
    };
    add(1);
    add(2);
    add(3);
    keeper.Drain();
    Lock();
    add(4);
    add(5);
    keeper.Drain();
    ASSERT_EQ(keeper.KeptCount(), 2);
    ASSERT_EQ(keeper.Reader()->Count(77), 3);

    struct Case
    {
        const char* what;
        std::vector<HistoryEntry> page;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"newest four", keeper.Page(77, 0, 4), {2, 3, 4, 5}},
        {"before the last", keeper.Page(77, ids[4], 10), {1, 2, 3, 4}},
        {"two before the first kept", keeper.Page(77, ids[3], 2), {2, 3}},
        {"two from the second", keeper.PageFrom(77, ids[1], 2), {2, 3}},
        {"from the third on", keeper.PageFrom(77, ids[2], 10), {3, 4, 5}},
        {"another peer", keeper.Page(78, 0, 10), {}},
    };
    for (const Case& c : cases) {
        std::vector<int> shown;
        for (const HistoryEntry& entry : c.page) {
            shown.push_back(entry.Text.toInt());
            EXPECT_EQ(entry.Kept, entry.Text.toInt() >= 4) << c.what << ": " << shown.back();
        }
        EXPECT_EQ(shown, c.shown) << c.what;
    }
}

class StrangerWindowsTest : public FlowTest
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        LogIn();
        Settings settings = Settings::Load();
        settings.MessagesToConversation = true;
        settings.TrayIcon = false;
        Conversations::Get().ApplyOptions(settings);
    }

    void Receive(std::uint32_t from, const std::string& text)
    {
        Deliver(peer.onlineMessage(from, icq5::MSG_TEXT, text));
        Sent(1);
    }

    void Later(int seconds) { fake.time = fake.time.addSecs(seconds); }

    static bool WindowFor(std::uint32_t uin)
    {
        return frmConversation::Find(static_cast<std::int32_t>(uin)) != nullptr;
    }

    QLabel* Waiting() const
    {
        return mainWindow->findChild<QLabel*>(QStringLiteral("lblStrangersWaiting"));
    }
};

TEST_F(StrangerWindowsTest, OneNewWindowInTenSecondsTheRestWaitUnreadAndOpenOnDemand)
{
    // A flood at one moment: the first opens a window, the others wait.
    for (std::uint32_t uin = 9001; uin <= 9005; ++uin) {
        Receive(uin, "hello from " + std::to_string(uin));
    }
    EXPECT_TRUE(WindowFor(9001));
    for (std::uint32_t uin = 9002; uin <= 9005; ++uin) {
        EXPECT_FALSE(WindowFor(uin)) << uin;
        EXPECT_EQ(Conversations::Get().Unread(static_cast<std::int32_t>(uin)), 1) << uin;
    }
    // The open one may be read already, where the platform gives it the focus.
    const int unread = Conversations::Get().UnreadTotal();
    EXPECT_GE(unread, 4);
    EXPECT_TRUE(TrayToolTip().contains(QStringLiteral("%1 unread messages").arg(unread)));
    // A contact of the list is never held back, and opens no stranger's turn.
    const auto contact = static_cast<std::uint32_t>(Live().ContactList[4]);
    Receive(contact, "a friend");
    EXPECT_TRUE(WindowFor(contact));

    // A second message from a waiting stranger waits with the first.
    Later(9);
    Receive(9002, "still here");
    EXPECT_FALSE(WindowFor(9002));
    EXPECT_EQ(Conversations::Get().Unread(9002), 2);
    QCoreApplication::processEvents();
    ASSERT_NE(Waiting(), nullptr);
    EXPECT_FALSE(Waiting()->isHidden());
    EXPECT_TRUE(Waiting()->text().contains(QStringLiteral("5 unread messages")))
        << Waiting()->text().toStdString();

    // Ten seconds after the last one opened, the next stranger may open one.
    Later(1);
    Receive(9006, "ten seconds on");
    EXPECT_TRUE(WindowFor(9006));
    Receive(9007, "right after");
    EXPECT_FALSE(WindowFor(9007));

    // On demand: the main window's line opens the one that waited longest.
    emit Waiting()->linkActivated(QStringLiteral("open"));
    EXPECT_TRUE(WindowFor(9002));
    frmConversation* opened = frmConversation::Find(9002);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Shown().size(), 2U);
}

TEST_F(StrangerWindowsTest, AClockSetBackDoesNotHoldWindowsBackForever)
{
    Receive(9101, "first");
    EXPECT_TRUE(WindowFor(9101));
    Later(-3600);
    Receive(9102, "an hour earlier by the clock");
    EXPECT_TRUE(WindowFor(9102));
    Receive(9103, "at once after");
    EXPECT_FALSE(WindowFor(9103));
}

} // namespace
