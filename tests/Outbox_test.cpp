// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox's rules, without a window: what waits and what goes, in which order and when,
// what leaves it, and that it all survives a restart. The client talks to a real peer on the
// loopback, so "sent" means a datagram the peer decoded.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "messaging/Outbox.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

constexpr std::int32_t OWN = 4711;

MessageRecord Text(std::int32_t to, const std::string& text)
{
    MessageRecord message;
    message.Uin = to;
    message.MessageType = MSG_TEXT;
    message.Text = text;
    return message;
}

const QDateTime AT(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);

std::vector<std::string> Texts(const std::vector<OutboxEntry>& entries)
{
    std::vector<std::string> texts;
    for (const OutboxEntry& entry : entries) {
        texts.push_back(entry.Message.Text);
    }
    return texts;
}

class OutboxTest : public ::testing::Test
{
protected:
    void SetUp() override { ConnectToPeer(peer, own); }
    void TearDown() override { DisconnectOwnSocket(own); }

    // A login as far as the outbox cares: the reply, then the lists out and the outcome told.
    void LogIn()
    {
        SetConnectionState(Connected);
        ReportLoginOutcome("");
    }

    // The commands and message texts the peer got, in order: "list" for the three lists.
    std::vector<std::string> Arrived(std::size_t expected)
    {
        std::vector<std::string> arrived;
        for (const ReceivedPacket& packet : WaitFor(expected)) {
            if (packet.decoded.command == icq5::CMD_SEND_MESSAGE) {
                const icq5::Bytes body = icq5::ParseSendMessage(packet.decoded.parameters).body;
                arrived.push_back(
                    std::to_string(icq5::ParseSendMessage(packet.decoded.parameters).targetUin) +
                    ":" + std::string(body.begin(), body.end()));
            } else {
                arrived.push_back("list");
            }
        }
        return arrived;
    }

    std::vector<ReceivedPacket> WaitFor(std::size_t expected)
    {
        peer.waitForPackets(taken + expected, 2000);
        std::vector<ReceivedPacket> fresh(peer.packets().begin() + static_cast<long>(taken),
                                          peer.packets().end());
        taken = peer.packets().size();
        return fresh;
    }

    // The server acknowledges the packet, over the wire, and the client takes it in.
    void Acknowledge(std::uint16_t sequence)
    {
        ASSERT_TRUE(peer.sendToClient(peer.ack(sequence)));
        QTest::qWait(20);
        WaitFor(0);
    }

    TestSeams fake;
    LoopbackPeer peer;
    QUdpSocket own;
    std::size_t taken = 0;
};

TEST_F(OutboxTest, WhatIsWrittenLoggedOutWaitsAndGoesInOrderAfterTheNextLoginsLists)
{
    {
        Outbox outbox(OWN);
        outbox.Submit(Text(2002, "first"), AT);
        outbox.Submit(Text(2003, "second \xE9"), AT);
        outbox.Submit(Text(2002, "third"), AT);
        EXPECT_TRUE(Arrived(0).empty());
        EXPECT_EQ(Texts(outbox.WaitingFor(2002)), (std::vector<std::string>{"first", "third"}));
    }
    // The client ended and started again: all of it is still there, byte for byte.
    Outbox outbox(OWN);
    EXPECT_EQ(Texts(outbox.Entries()), (std::vector<std::string>{"first", "second \xE9", "third"}));
    EXPECT_TRUE(outbox.Error().isEmpty()) << outbox.Error().toStdString();
    QSignalSpy changes(&outbox, &Outbox::StateChanged);
    LogIn();
    // The contact, visible and invisible lists first, then the messages as they were written.
    EXPECT_EQ(Arrived(6), (std::vector<std::string>{"list", "list", "list", "2002:first",
                                                    "2003:second \xE9", "2002:third"}));
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[0][1].value<Delivery>(), Delivery::Sent);
    EXPECT_TRUE(outbox.WaitingFor(2002).empty());
    // While the session is up, a new one goes at once.
    EXPECT_TRUE(outbox.Submit(Text(2003, "now"), AT).InFlight);
    EXPECT_EQ(Arrived(1), std::vector<std::string>{"2003:now"});
}

TEST_F(OutboxTest, TheAcknowledgedLeaveOnceAndTheRestWaitAgainWhenTheSessionEnds)
{
    Outbox outbox(OWN);
    LogIn();
    WaitFor(3); // the lists
    const std::uint16_t first = outbox.Submit(Text(2002, "taken"), AT).Sequence;
    outbox.Submit(Text(2002, "lost on the way"), AT);
    WaitFor(2);
    QSignalSpy changes(&outbox, &Outbox::StateChanged);
    Acknowledge(first);
    Acknowledge(first); // a second acknowledgement, for a resend of it
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].value<OutboxEntry>().Message.Text, "taken");
    EXPECT_EQ(changes[0][1].value<Delivery>(), Delivery::Acknowledged);
    EXPECT_EQ(Texts(outbox.Entries()), std::vector<std::string>{"lost on the way"});

    Disconnect();
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[1][1].value<Delivery>(), Delivery::Waiting);
    EXPECT_EQ(Texts(outbox.WaitingFor(2002)), std::vector<std::string>{"lost on the way"});
    EXPECT_FALSE(outbox.Ready());
    EXPECT_EQ(Texts(Outbox(OWN).Entries()), std::vector<std::string>{"lost on the way"});
}

TEST_F(OutboxTest, OneTheServerNeverTookWhileAliveWaitsForTheNextLogin)
{
    Outbox outbox(OWN);
    LogIn();
    WaitFor(3);
    outbox.Submit(Text(2002, "dropped"), AT);
    const std::uint16_t later = outbox.Submit(Text(2002, "later"), AT).Sequence;
    WaitFor(2);
    Acknowledge(later);
    // The server took a later packet, so the resend rule drops this one and the session
    // goes on; the outbox keeps it for the next login instead of sending it again now.
    for (int tick = 0; tick < 10 * ATTEMPT_GIVE_UP; ++tick) {
        ClockTick();
    }
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(Texts(outbox.WaitingFor(2002)), std::vector<std::string>{"dropped"});
    WaitFor(0);
    outbox.Submit(Text(2002, "meanwhile"), AT);
    EXPECT_EQ(Arrived(1), std::vector<std::string>{"2002:meanwhile"});
    LogIn();
    EXPECT_EQ(Arrived(4), (std::vector<std::string>{"list", "list", "list", "2002:dropped"}));
}

TEST_F(OutboxTest, OnlyAWaitingMessageCanBeCancelledAndItIsGoneForGood)
{
    Outbox outbox(OWN);
    const std::int64_t waiting = outbox.Submit(Text(2002, "never mind"), AT).Id;
    outbox.Submit(Text(2002, "keep this"), AT);
    QSignalSpy changes(&outbox, &Outbox::StateChanged);
    EXPECT_TRUE(outbox.Cancel(waiting));
    EXPECT_FALSE(outbox.Cancel(waiting));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][1].value<Delivery>(), Delivery::Cancelled);
    LogIn();
    EXPECT_EQ(Arrived(4), (std::vector<std::string>{"list", "list", "list", "2002:keep this"}));
    // In flight, it has gone to the server: too late to take back.
    EXPECT_FALSE(outbox.Cancel(outbox.Entries().front().Id));
    EXPECT_TRUE(Texts(Outbox(OWN).Entries()) == std::vector<std::string>{"keep this"});
}

TEST_F(OutboxTest, TheFileIsTheOwnersAloneAndAnUnreadableOneIsPutAsideNotLost)
{
    {
        Outbox outbox(OWN);
        outbox.Submit(Text(2002, "private"), AT);
    }
    const QString path = Outbox::PathFor(OWN);
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);

    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{not json");
    }
    Outbox outbox(OWN);
    EXPECT_TRUE(outbox.Entries().empty());
    EXPECT_FALSE(outbox.Error().isEmpty());
    QFile aside(path + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{not json"));
    // What is written next starts a new file; the one put aside stays.
    outbox.Submit(Text(2002, "new"), AT);
    EXPECT_EQ(Texts(Outbox(OWN).Entries()), std::vector<std::string>{"new"});
    EXPECT_TRUE(QFile::exists(aside.fileName()));
}

} // namespace
