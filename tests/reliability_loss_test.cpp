// SPDX-License-Identifier: GPL-3.0-or-later
// Loss and faults end to end: the real client and a scripted peer exchange messages through a
// real icq5d that drops, duplicates and (through its resends) reorders datagrams; a server
// that stops answering; a server restart.
#include "LoopbackPeer.h"
#include "protocol/session/ClientSession.h"
#include "reliability_harness.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include "protocol/send/UDPSend.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <iostream>
#include <map>
#include <set>
#include <vector>

namespace {

using namespace reliability;
using icq5test::ScriptedClient;

// A scripted peer for a lossy link: it sends every command again, byte for byte, until the
// server acknowledges it, as a real client's resend queue would.
class LossyPeer
{
public:
    LossyPeer(quint16 serverPort, std::uint32_t uin, const std::string& password)
        : client(serverPort, uin, password)
    {
    }

    // Call right after a send that expects an acknowledgement.
    void Track(std::uint16_t seq) { pending_[seq] = Pending{client.lastDatagram(), step_}; }

    // One step of the peer's own clock: resends what waited `resendSteps` steps unanswered.
    void Service(int resendSteps = 10)
    {
        ++step_;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (client.ackCount(it->first) > 0) {
                it = pending_.erase(it);
                continue;
            }
            if (step_ - it->second.sentAt >= resendSteps) {
                client.sendRaw(it->second.wire);
                it->second.sentAt = step_;
            }
            ++it;
        }
    }

    bool Idle() const { return pending_.empty(); }

    // Login and CMD_LOGIN_1 through the loss, until SRV_X2.
    bool LogIn()
    {
        Track(client.sendLogin());
        if (!Await(icq5::SRV_LOGIN_REPLY)) {
            return false;
        }
        Track(client.sendLogin1());
        return Await(icq5::SRV_X2);
    }

    ScriptedClient client;

private:
    struct Pending
    {
        icq5::Bytes wire;
        int sentAt = 0;
    };

    bool Await(std::uint16_t command)
    {
        for (int i = 0; i < 400; ++i) {
            Service();
            if (client.take(command, 5)) {
                return true;
            }
        }
        return false;
    }

    std::map<std::uint16_t, Pending> pending_;
    int step_ = 0;
};

QString Numbered(const char* prefix, int n)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(prefix)).arg(n, 3, 10, QLatin1Char('0'));
}

// Out-of-order arrivals: messages that came after one with a higher number.
int Inversions(const std::vector<int>& order)
{
    int inversions = 0;
    int highest = -1;
    for (int n : order) {
        if (n < highest) {
            ++inversions;
        }
        highest = std::max(highest, n);
    }
    return inversions;
}

class LossTest : public ServedClient
{
protected:
    // Whether every packet the server sent to `uin` has been acknowledged, by its log.
    bool ServerSettledFor(std::uint32_t uin)
    {
        const QRegularExpression sent(QStringLiteral("sent (\\w+) seq (\\d+) to UIN %1$").arg(uin));
        const QRegularExpression acked(
            QStringLiteral("UIN %1 acknowledged (\\w+) seq (\\d+)$").arg(uin));
        std::set<QString> open;
        for (const QString& line : server.log()) {
            if (const auto m = sent.match(line); m.hasMatch()) {
                open.insert(m.captured(2));
            } else if (const auto a = acked.match(line); a.hasMatch()) {
                open.erase(a.captured(2));
            }
        }
        return open.empty();
    }
};

constexpr int MESSAGES = 200;

TEST_F(LossTest, ThirtyPercentLossEachWayWithDuplicatesDeliversEveryMessageOnce)
{
    ASSERT_TRUE(StartServer({"--loss-in", "0.3", "--loss-out", "0.3", "--duplicate", "0.1",
                             "--seed", "20261222", "--resend-interval", "60ms", "--resend-limit",
                             "200", "--tick", "10ms", "--session-timeout", "600s", "--no-echo"}));
    LossyPeer peer(server.port(), PEER_UIN, PEER_PASSWORD);
    ASSERT_TRUE(peer.LogIn());
    OpenClient();
    ASSERT_TRUE(LogIn(3000));

    frmMessageSend::Open();
    frmMessageSend* dialog = frmMessageSend::Instance();
    ASSERT_NE(dialog, nullptr);
    auto* target = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("txtMessage"));
    auto* send = dialog->findChild<QPushButton*>(QStringLiteral("cmdSend"));
    ASSERT_TRUE(target && text && send);
    target->setText(QString::number(PEER_UIN));

    int clientSent = 0;
    int peerSent = 0;
    const auto peerHasAll = [&] {
        std::set<std::string> bodies;
        for (const auto& p : peer.client.history()) {
            if (p.header.command == icq5::SRV_ONLINE_MESSAGE) {
                bodies.insert(icq5test::ReadOnlineMessage(p).body);
            }
        }
        return static_cast<int>(bodies.size()) == MESSAGES;
    };
    const auto clientHasAll = [&] {
        const QString shown = ReceivedText();
        for (int n = 0; n < MESSAGES; ++n) {
            if (!shown.contains(Numbered("to client", n))) {
                return false;
            }
        }
        return true;
    };

    bool delivered = false;
    for (int step = 0; step < 20000 && !delivered; ++step) {
        if (step % 3 == 0 && clientSent < MESSAGES) {
            text->setPlainText(Numbered("to peer", clientSent++));
            send->click();
        }
        if (step % 3 == 1 && peerSent < MESSAGES) {
            const std::string body = Numbered("to client", peerSent++).toStdString();
            peer.Track(peer.client.sendMessage(CLIENT_UIN, icq5::MSG_TEXT, body));
        }
        peer.Service();
        Pump(2);
        Tick();
        ASSERT_EQ(Live().ConnectionState, Connected) << "step " << step;
        delivered = clientSent == MESSAGES && peerSent == MESSAGES && peer.Idle() &&
                    WaitingPackets() == 0 && peerHasAll() && clientHasAll();
    }
    ASSERT_TRUE(delivered);
    // Late resends and copies still on their way are part of the figures. The server resends
    // by real time, so fewer ticks pass here: a lone keep-alive lost ten times over with
    // nothing else answered would rightly end the session.
    ASSERT_TRUE(TickUntil(
        [&] {
            peer.Service(3);
            return ServerSettledFor(CLIENT_UIN) && ServerSettledFor(PEER_UIN) && peer.Idle();
        },
        1000, 10));
    Pump(50);
    Tick(11);

    // The real client: what reached the dispatcher, and what the user sees.
    const QString shown = ReceivedText();
    int shownTwice = 0;
    std::vector<int> clientOrder;
    for (int n = 0; n < MESSAGES; ++n) {
        const int times = Occurrences(shown, Numbered("to client", n));
        EXPECT_EQ(times, 1) << Numbered("to client", n).toStdString();
        shownTwice += times > 1 ? 1 : 0;
        clientOrder.push_back(static_cast<int>(shown.indexOf(Numbered("to client", n))));
    }
    std::vector<int> byPosition(MESSAGES);
    for (int n = 0; n < MESSAGES; ++n) {
        byPosition[n] = n;
    }
    std::sort(byPosition.begin(), byPosition.end(),
              [&](int a, int b) { return clientOrder[a] < clientOrder[b]; });
    const int handledAtClient = CountLogged("UDPRecv - SRV_ONLINE_MESSAGE received");
    const int repeatsAtClient = CountLogged("SRV_ONLINE_MESSAGE sequence");

    // The scripted peer sees the wire as it is, duplicates included.
    std::map<std::string, int> peerArrivals;
    std::vector<int> peerOrder;
    for (const auto& p : peer.client.history()) {
        if (p.header.command != icq5::SRV_ONLINE_MESSAGE) {
            continue;
        }
        const std::string body = icq5test::ReadOnlineMessage(p).body;
        if (peerArrivals[body]++ == 0) {
            peerOrder.push_back(std::stoi(body.substr(body.rfind(' ') + 1)));
        }
    }
    int peerTwice = 0;
    int peerExtra = 0;
    for (int n = 0; n < MESSAGES; ++n) {
        const int times = peerArrivals[Numbered("to peer", n).toStdString()];
        EXPECT_GE(times, 1) << n;
        peerTwice += times > 1 ? 1 : 0;
        peerExtra += std::max(0, times - 1);
    }

    // The server relays each of the client's messages once however often it came.
    EXPECT_EQ(
        server.countLog(
            QStringLiteral("message from UIN %1 to UIN %2 relayed").arg(CLIENT_UIN).arg(PEER_UIN)),
        MESSAGES);
    EXPECT_EQ(
        server.countLog(
            QStringLiteral("message from UIN %1 to UIN %2 relayed").arg(PEER_UIN).arg(CLIENT_UIN)),
        MESSAGES);
    // The faults were real: copies reached both ends.
    EXPECT_GT(repeatsAtClient, 0);
    EXPECT_GT(peerExtra, 0);
    // Every copy was acknowledged, but only the first was acted on.
    EXPECT_EQ(handledAtClient, MESSAGES);
    EXPECT_EQ(shownTwice, 0);
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_FALSE(Logged("we decide to disconnect"));
    // Keep-alives still go out and may be lost too: wait for the last one, then nothing
    // acknowledged may be left in the table, and whatever waits stands in the wheel.
    EXPECT_TRUE(TickUntil([] { return WaitingPackets() == 0; }, 300, 5));
    EXPECT_TRUE(TableMatchesWheel());

    std::cout << "[ figures  ] client -> peer: " << MESSAGES << " sent, " << MESSAGES
              << " delivered, " << peerTwice << " arrived more than once (" << peerExtra
              << " extra copies), " << Inversions(peerOrder) << " out of order\n"
              << "[ figures  ] peer -> client: " << MESSAGES << " sent, " << MESSAGES << " shown, "
              << handledAtClient + repeatsAtClient << " arrivals, " << repeatsAtClient
              << " repeats acknowledged and not shown, " << shownTwice << " shown twice, "
              << Inversions(byPosition) << " out of order\n"
              << "[ figures  ] client resends: " << CountLogged("UDPQueu - Resending packet")
              << ", text codes after six passes: " << CountLogged("we send 'B_MESSAGE_ACK'")
              << ", packets given up: " << CountLogged("dropped: the server is alive") << "\n";
}

class ServerFaultTest : public ServedClient
{
protected:
    // Sends a text message from the send dialog, as the user would.
    void SendFromDialog(std::uint32_t to, const QString& words)
    {
        frmMessageSend::Open();
        frmMessageSend* dialog = frmMessageSend::Instance();
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"))->setText(QString::number(to));
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("txtMessage"))->setPlainText(words);
        dialog->findChild<QPushButton*>(QStringLiteral("cmdSend"))->click();
    }

    // Ticks until every packet is acknowledged, then once more, so the last SRV_ACK lies a
    // tick in the past.
    void Settle()
    {
        ASSERT_TRUE(TickUntil([] { return WaitingPackets() == 0; }, 300));
        Pump(5);
        Tick();
    }
};

TEST_F(ServerFaultTest, SilentServerEndsTheSessionAfter120TicksAndTheUserLogsInAgain)
{
    ASSERT_TRUE(StartServer());
    OpenClient();
    ASSERT_TRUE(LogIn());
    Settle();

    server.pause();
    ClearDebugLog();
    SendFromDialog(ECHO_UIN, QStringLiteral("anyone there?"));
    const std::string resent = "UDPQueu - Resending packet " +
                               std::to_string(static_cast<std::uint16_t>(Live().Session.SeqNum1)) +
                               " (";
    for (int tick = 1; tick < 120; ++tick) {
        Pump(1);
        Tick();
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << tick;
    }
    Tick();
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(CountLogged("we decide to disconnect"), 1);
    EXPECT_EQ(CountLogged(resent), 10); // eleven transmissions in all
    EXPECT_TRUE(AllSlotsEmpty());
    // The session was lost, not ended by the user: the client says so and will try again.
    EXPECT_EQ(frmICQMain::Instance()->StatusPanelText(),
              QString::fromUtf8("Connection lost \u2014 reconnecting in 5 s"));
    EXPECT_EQ(DebugWindow()->StatusBar()->PanelText(3),
              QString::fromUtf8("Connection lost \u2014 reconnecting in 5 s"));
    EXPECT_EQ(MenuItem("mnuLogin")->text(), QStringLiteral("&Logout"));
    EXPECT_TRUE(MenuItem("mnuReconnect")->isVisible());
    // Nothing the user does meanwhile may fail.
    Tick(30);
    SendFromDialog(ECHO_UIN, QStringLiteral("still there?"));
    ASSERT_EQ(fakes.boxes.size(), 1U);
    EXPECT_EQ(fakes.boxes[0].prompt,
              QStringLiteral("You need to be at least connected to use this function"));
    MenuItem("mnuStatusAway")->trigger();

    // Back by itself once the server answers again.
    ClearDebugLog();
    server.resume();
    ASSERT_TRUE(TickUntil(
        [] { return Live().ConnectionState == Connected && Logged("Acknowleged UDP_SRV_X2"); },
        300));
    EXPECT_TRUE(Logged("UDPQueu - Connected again"));
    EXPECT_FALSE(MenuItem("mnuReconnect")->isVisible());
    SendFromDialog(ECHO_UIN, QStringLiteral("back again"));
    EXPECT_TRUE(
        TickUntil([] { return ReceivedText().contains(QStringLiteral("back again")); }, 50));
    EXPECT_EQ(Live().ConnectionState, Connected);
}

TEST_F(ServerFaultTest, RestartKeepsAccountsAndOfflineMessages)
{
    ASSERT_TRUE(StartServer({"--no-echo"}));
    {
        ScriptedClient peer(server.port(), PEER_UIN, PEER_PASSWORD);
        ASSERT_TRUE(peer.loginFully());
        ASSERT_TRUE(peer.waitForAck(
            peer.sendMessage(CLIENT_UIN, icq5::MSG_TEXT, "written before the restart")));
        ASSERT_TRUE(server.waitForLog(QStringLiteral("stored offline")));
        peer.logout();
    }
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.restart());

    OpenClient();
    ASSERT_TRUE(LogIn());
    EXPECT_EQ(Occurrences(ReceivedText(), QStringLiteral("written before the restart")), 1);
    Settle();

    // A restart under a connected client: the new server knows no session, so nothing is
    // acknowledged and the session ends; what was sent meanwhile waits for the next login.
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.restart());
    {
        ScriptedClient peer(server.port(), PEER_UIN, PEER_PASSWORD);
        ASSERT_TRUE(peer.loginFully());
        ASSERT_TRUE(peer.waitForAck(
            peer.sendMessage(CLIENT_UIN, icq5::MSG_TEXT, "written while you were away")));
        peer.logout();
    }
    MenuItem("mnuStatusAway")->trigger();
    EXPECT_TRUE(TickUntil([] { return Live().ConnectionState == Disconnected; }, 130));
    // The lost session comes back by itself.
    ClearDebugLog();
    ASSERT_TRUE(TickUntil(
        [] { return Live().ConnectionState == Connected && Logged("Acknowleged UDP_SRV_X2"); },
        300));
    EXPECT_EQ(Occurrences(ReceivedText(), QStringLiteral("written while you were away")), 1);
    // Handed over and confirmed once: a further restart and login bring nothing again.
    Settle();
    ASSERT_TRUE(server.waitForLog(QStringLiteral("confirmed 1 offline messages; deleted")));
    ChooseLoginToggle();
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(LogIn());
    Settle();
    EXPECT_EQ(Occurrences(ReceivedText(), QStringLiteral("written before the restart")), 1);
    EXPECT_EQ(Occurrences(ReceivedText(), QStringLiteral("written while you were away")), 1);
}

// The server repeats a packet whose acknowledgement it did not hear; the copy must be
// acknowledged again, and must not be acted on again.
class RepeatTest : public ::testing::Test
{
protected:
    RepeatTest()
    {
        DebugWindow()->Timer()->stop();
        Live().ServerHost = QStringLiteral("127.0.0.1");
        Live().ServerPort = peer.port();
        Live().Session.Uin = static_cast<std::int32_t>(CLIENT_UIN);
        UdpConnect(0);
        peer.setClient(QHostAddress(QHostAddress::LocalHost), AttachedUdpSocket()->localPort());
        ClearDebugLog();
    }
    ~RepeatTest() override
    {
        delete frmMessageRecv::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Sends `datagram` and waits for the client's acknowledgement of it.
    void Deliver(const icq5::Bytes& datagram)
    {
        const std::size_t acks = Acks().size();
        ASSERT_TRUE(peer.sendToClient(datagram));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Acks().size() > acks; }, 5000));
    }

    int AcksOf(std::uint16_t seq)
    {
        const std::vector<std::uint16_t> acks = Acks();
        return static_cast<int>(std::count(acks.begin(), acks.end(), seq));
    }

    std::vector<std::uint16_t> Acks()
    {
        peer.poll();
        std::vector<std::uint16_t> seqs;
        for (const ReceivedPacket& p : peer.withCommand(icq5::CMD_ACK)) {
            seqs.push_back(p.decoded.seq1);
        }
        return seqs;
    }

    int Sent(std::uint16_t command)
    {
        peer.poll();
        return static_cast<int>(peer.withCommand(command).size());
    }

    static std::uint16_t SeqOf(const icq5::Bytes& datagram)
    {
        return icq5::DecodeServerPacket(datagram).header.seq1;
    }

    TestSeams fakes;
    LoopbackPeer peer;
};

TEST_F(RepeatTest, ARepeatedMessageIsAcknowledgedEveryTimeAndShownOnce)
{
    icq5::OfflineMessage offline;
    offline.fromUin = PEER_UIN;
    offline.year = 2026;
    offline.month = 12;
    offline.day = 22;
    offline.hour = 9;
    offline.minute = 4;
    offline.body = std::string("kept for you") + '\0';
    const icq5::Bytes messages[] = {
        peer.onlineMessage(PEER_UIN, icq5::MSG_TEXT, std::string("hello there") + '\0'),
        peer.offlineMessage(offline),
    };
    const QString texts[] = {QStringLiteral("hello there"), QStringLiteral("kept for you")};
    const icq5::Bytes between = peer.userOnline(PEER_UIN);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Deliver(messages[i]);
        Deliver(messages[i]);
        Deliver(between);
        Deliver(messages[i]);
        const std::uint16_t seq = SeqOf(messages[i]);
        EXPECT_EQ(AcksOf(seq), 3);
        EXPECT_EQ(Occurrences(ReceivedText(), texts[i]), 1);
    }
    EXPECT_EQ(CountLogged("SRV_ONLINE_MESSAGE sequence"), 2);
    EXPECT_EQ(CountLogged("SRV_OFFLINE_MESSAGE sequence"), 2);
}

TEST_F(RepeatTest, ANewNumberOrNewContentIsANewMessage)
{
    const std::string body = std::string("same words") + '\0';
    Deliver(peer.onlineMessage(PEER_UIN, icq5::MSG_TEXT, body));
    // The sender said it again: a new packet under a new number.
    Deliver(peer.onlineMessage(PEER_UIN, icq5::MSG_TEXT, body));
    // A number the server used before, with other content.
    icq5::ServerHeader header;
    header.command = icq5::SRV_ONLINE_MESSAGE;
    header.seq1 = 1;
    Deliver(icq5::BuildServerPacket(
        header, *icq5::OnlineMessageParams(PEER_UIN, icq5::MSG_TEXT, std::string("other") + '\0')));
    EXPECT_EQ(Occurrences(ReceivedText(), QStringLiteral("same words")), 2);
    EXPECT_EQ(Occurrences(ReceivedText(), QStringLiteral("other")), 1);
}

TEST_F(RepeatTest, ANewLoginStartsTheServersNumbersAfresh)
{
    const icq5::Bytes message =
        peer.onlineMessage(PEER_UIN, icq5::MSG_TEXT, std::string("first session") + '\0');
    Deliver(message);
    // The same session id is drawn again, and a new server session numbers from the start.
    SendLogin();
    peer.setClient(QHostAddress(QHostAddress::LocalHost), AttachedUdpSocket()->localPort());
    Deliver(message);
    EXPECT_EQ(Occurrences(ReceivedText(), QStringLiteral("first session")), 2);
}

TEST_F(RepeatTest, ARepeatedLoginReplyIsAcknowledgedButNotActedOnAgain)
{
    SendLogin();
    peer.setClient(QHostAddress(QHostAddress::LocalHost), AttachedUdpSocket()->localPort());
    const icq5::Bytes reply = peer.loginReply();
    Deliver(reply);
    Deliver(reply);
    EXPECT_EQ(AcksOf(SeqOf(reply)), 2);
    // A second CMD_LOGIN_1 would have the server hand over the offline messages again.
    EXPECT_EQ(Sent(icq5::CMD_LOGIN_1), 1);
    EXPECT_EQ(Sent(icq5::CMD_CONTACT_LIST), 1);
    EXPECT_EQ(Live().ConnectionState, Connected);
}

} // namespace
