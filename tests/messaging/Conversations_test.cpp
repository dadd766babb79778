// SPDX-License-Identifier: GPL-3.0-or-later
// The conversations without a window: unread counts in the order they came, kept in the
// history across a close, the signals the windows listen to, and the stranger-window gap.
#include "messaging/Conversations.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <vector>

namespace {

QTime clockTime(9, 4, 7);

class ConversationsCore : public ::testing::Test
{
protected:
    ClientSession session; // fresh for each case

    void SetUp() override
    {
        saved_ = Live().seams;
        Live().seams.today = [] { return QDate(2001, 3, 5); };
        Live().seams.timeOfDay = [] { return clockTime; };
        clockTime = QTime(9, 4, 7);
    }
    void TearDown() override
    {
        Conversations::Get().CloseHistory();
        Live().seams = saved_;
    }

    static void Receive(std::int32_t peer, bool seen)
    {
        MessageRecord message;
        message.Uin = peer;
        message.MessageType = MSG_TEXT;
        message.Text = "hello";
        HistoryEntry entry = Conversations::Get().Incoming(message);
        Conversations::Get().Keep(entry, seen);
    }

    Seams saved_;
};

TEST_F(ConversationsCore, CountsUnreadPerPeerOldestFirstAndKeepsThemAcrossAClose)
{
    Conversations& conversations = Conversations::Get();
    conversations.OpenHistory(4001);
    QSignalSpy unread(&conversations, &Conversations::UnreadChanged);
    QSignalSpy added(&conversations, &Conversations::Added);

    Receive(1001, false);
    Receive(1002, false);
    Receive(1001, false);
    Receive(1003, true); // the user looks at it

    EXPECT_EQ(added.count(), 4);
    EXPECT_EQ(conversations.Unread(1001), 2);
    EXPECT_EQ(conversations.Unread(1002), 1);
    EXPECT_EQ(conversations.Unread(1003), 0);
    EXPECT_EQ(conversations.UnreadTotal(), 3);
    EXPECT_EQ(conversations.UnreadPeers(), (std::vector<std::int32_t>{1001, 1002}));
    conversations.MarkRead(1001);
    EXPECT_EQ(conversations.FirstUnreadPeer(), 1002);

    std::vector<std::pair<std::int32_t, int>> told;
    for (const QList<QVariant>& call : unread) {
        told.emplace_back(call.at(0).toInt(), call.at(1).toInt());
    }
    EXPECT_EQ(told, (std::vector<std::pair<std::int32_t, int>>{
                        {1001, 1}, {1002, 1}, {1001, 2}, {1001, 0}}));

    QSignalSpy closing(&conversations, &Conversations::HistoryClosing);
    conversations.CloseHistory();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(conversations.UnreadTotal(), 0);
    conversations.OpenHistory(4001);
    EXPECT_EQ(conversations.Unread(1002), 1);
    EXPECT_EQ(conversations.Unread(1001), 0);
}

TEST_F(ConversationsCore, AStrangerOpensOneWindowEachGapAndTheListAlways)
{
    Conversations& conversations = Conversations::Get();
    struct Step
    {
        QTime at;
        bool inList;
        bool opens;
    };
    const Step steps[] = {
        {QTime(10, 0, 0), false, true},     {QTime(10, 0, 9, 999), false, false}, // within the gap
        {QTime(10, 0, 9, 999), true, true}, // one in the list, and the gap stays
        {QTime(10, 0, 10), false, true},    // the gap gone by
        {QTime(9, 0, 0), false, true},      // a clock set back counts as time gone by
        {QTime(9, 0, 1), false, false},
    };
    for (const Step& step : steps) {
        clockTime = step.at;
        EXPECT_EQ(conversations.MayOpenStrangerWindow(step.inList), step.opens)
            << step.at.toString("hh:mm:ss.zzz").toStdString() << (step.inList ? " in list" : "");
    }
}

} // namespace
