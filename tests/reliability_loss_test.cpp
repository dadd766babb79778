// Loss and faults end to end: the real client and a scripted peer exchange messages through a
// real icq5d that drops, duplicates and (through its resends) reorders datagrams; a server
// that stops answering; a server restart.
#include "reliability_harness.h"

#include "Icq5Commands.h"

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
        ASSERT_EQ(ConnectionState, Connected) << "step " << step;
        delivered = clientSent == MESSAGES && peerSent == MESSAGES && peer.Idle() &&
                    WaitingPackets() == 0 && peerHasAll() && clientHasAll();
    }
    ASSERT_TRUE(delivered);
    // Late resends and copies still on their way are part of the figures.
    ASSERT_TRUE(TickUntil(
        [&] {
            peer.Service();
            return ServerSettledFor(CLIENT_UIN) && ServerSettledFor(PEER_UIN) && peer.Idle();
        },
        5000));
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
    const int arrivedAtClient = CountLogged("UDPRecv - SRV_ONLINE_MESSAGE received");
    const int repeatsDropped = CountLogged("already shown");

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
    EXPECT_GT(arrivedAtClient, MESSAGES);
    EXPECT_GT(peerExtra, 0);
    EXPECT_EQ(repeatsDropped, arrivedAtClient - MESSAGES);
    EXPECT_EQ(shownTwice, 0);
    EXPECT_EQ(ConnectionState, Connected);
    EXPECT_FALSE(Logged("we decide to disconnect"));
    EXPECT_EQ(WaitingPackets(), 0);
    EXPECT_TRUE(AllSlotsEmpty());

    std::cout << "[ figures  ] client -> peer: " << MESSAGES << " sent, " << MESSAGES
              << " delivered, " << peerTwice << " arrived more than once (" << peerExtra
              << " extra copies), " << Inversions(peerOrder) << " out of order\n"
              << "[ figures  ] peer -> client: " << MESSAGES << " sent, " << MESSAGES << " shown, "
              << arrivedAtClient << " datagrams reached the dispatcher, " << repeatsDropped
              << " repeats acknowledged and not shown, " << shownTwice << " shown twice, "
              << Inversions(byPosition) << " out of order\n"
              << "[ figures  ] client resends: " << CountLogged("UDPQueu - Resending packet")
              << ", text codes after six passes: " << CountLogged("we send 'B_MESSAGE_ACK'")
              << ", packets given up: " << CountLogged("dropped: the server is alive") << "\n";
}

} // namespace
