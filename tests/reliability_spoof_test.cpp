// SPDX-License-Identifier: GPL-3.0-or-later
// Spoofing: datagrams from a stranger never reach the client's dispatcher; forged client
// packets never change the server's state; password guessing is slowed down.
#include "protocol/session/ClientSession.h"
#include "reliability_harness.h"

#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <QNetworkDatagram>
#include <QTreeWidget>
#include <QUdpSocket>

#include <memory>
#include <vector>

namespace {

using namespace reliability;
using icq5test::ScriptedClient;

QByteArray ToQt(const icq5::Bytes& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::vector<int> Pictures()
{
    std::vector<int> pictures;
    QTreeWidget* tree = frmICQMain::Instance()->ContactTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        pictures.push_back(frmICQMain::Picture(tree->topLevelItem(i)));
    }
    return pictures;
}

class SpoofTest : public ServedClient
{
protected:
    // A server packet addressed exactly as the real server addresses this session.
    static icq5::Bytes AsTheServer(std::uint16_t command, std::uint16_t seq,
                                   const icq5::Bytes& params = {})
    {
        icq5::ServerHeader header;
        header.sessionId = static_cast<std::uint32_t>(Live().Session.SessionId);
        header.uin = static_cast<std::uint32_t>(Live().Session.Uin);
        header.command = command;
        header.seq1 = seq;
        return icq5::BuildServerPacket(header, params);
    }

    // A client packet of the logged-in session, checkcode right, with the session's own UIN
    // and id unless the case changes them.
    static icq5::Bytes AsTheClient(std::uint16_t command, std::uint16_t seq,
                                   const icq5::Bytes& params, std::uint32_t uin,
                                   std::uint32_t sessionId)
    {
        icq5::ClientHeader header;
        header.uin = uin;
        header.sessionId = sessionId;
        header.command = command;
        header.seq1 = seq;
        header.seq2 = seq;
        return icq5::EncodeClientPacket(header, params, 0.25, 0.75);
    }
};

TEST_F(SpoofTest, DatagramsFromAnyOtherAddressOrPortNeverReachTheDispatcher)
{
    ASSERT_TRUE(StartServer({"--no-echo"}));
    OpenClient();
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(TickUntil([] { return WaitingPackets() == 0; }, 100));

    // A status change the real server cannot acknowledge yet: a forged SRV_ACK could clear it.
    server.pause();
    MenuItem("mnuStatusAway")->trigger();
    const auto pending = static_cast<std::uint16_t>(Live().Session.SeqNum1);
    ASSERT_EQ(Live().Reliability.ResendTable[pending].Attempts, 1);
    const std::vector<int> pictures = Pictures();
    const std::uint32_t contact = static_cast<std::uint32_t>(Live().ContactList[0]);

    icq5::UserOnline online;
    online.uin = contact;
    const std::vector<icq5::Bytes> forged = {
        AsTheServer(icq5::SRV_ACK, pending),
        AsTheServer(icq5::SRV_ONLINE_MESSAGE, 900,
                    *icq5::OnlineMessageParams(PEER_UIN, icq5::MSG_TEXT, "forged")),
        AsTheServer(icq5::SRV_USER_ONLINE, 901, icq5::UserOnlineParams(online)),
        AsTheServer(icq5::SRV_LOGIN_REPLY, 902, icq5::LoginReplyParams({127, 0, 0, 1})),
        AsTheServer(icq5::SRV_MULTI_PACKET, 903,
                    *icq5::MultiPacketParams({AsTheServer(icq5::SRV_GO_AWAY, 0)})),
        AsTheServer(icq5::SRV_GO_AWAY, 904),
    };
    // Strangers: another port on the server's address, the server's port on another
    // loopback address, and both at once.
    struct Stranger
    {
        QHostAddress address;
        quint16 port;
    };
    const Stranger strangers[] = {
        {QHostAddress(QHostAddress::LocalHost), 0},
        {QHostAddress(QStringLiteral("127.0.0.2")), server.port()},
        {QHostAddress(QStringLiteral("127.0.0.3")), 0},
    };
    const quint16 clientPort = AttachedUdpSocket()->localPort();
    std::vector<std::unique_ptr<QUdpSocket>> sockets;
    ClearDebugLog();
    for (const Stranger& s : strangers) {
        auto socket = std::make_unique<QUdpSocket>();
        ASSERT_TRUE(socket->bind(s.address, s.port)) << s.address.toString().toStdString();
        for (const icq5::Bytes& datagram : forged) {
            ASSERT_EQ(socket->writeDatagram(ToQt(datagram), QHostAddress(QHostAddress::LocalHost),
                                            clientPort),
                      static_cast<qint64>(datagram.size()));
        }
        sockets.push_back(std::move(socket));
    }
    // The real server's answer comes after every forged datagram; once it is handled, they
    // were all taken in.
    server.resume();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Live().Reliability.ResendTable[pending].Attempts == 0; }, 5000));
    Pump(20);

    const std::vector<std::string> lines = DebugLogLines();
    ASSERT_EQ(lines.size(), 1U) << lines.back();
    EXPECT_EQ(lines[0], "UDPRecv - Server acknowledged packet " + std::to_string(pending));
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(frmMessageRecv::Instance(), nullptr);
    EXPECT_EQ(Pictures(), pictures);
    for (const auto& socket : sockets) {
        EXPECT_FALSE(socket->hasPendingDatagrams()) << "the client answered a stranger";
    }
}

TEST_F(SpoofTest, ForgedClientPacketsNeverChangeTheServersState)
{
    ASSERT_TRUE(StartServer({"--no-echo"}));
    OpenClient();
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(TickUntil([] { return WaitingPackets() == 0; }, 100));
    // The watcher sees every change of the client's state that the server makes.
    ScriptedClient watcher(server.port(), PEER_UIN, PEER_PASSWORD);
    ASSERT_TRUE(watcher.loginFully({CLIENT_UIN}));
    ASSERT_TRUE(watcher.takeAbout(icq5::SRV_USER_ONLINE, CLIENT_UIN));
    watcher.clearQueue();

    const auto uin = static_cast<std::uint32_t>(Live().Session.Uin);
    const auto sessionId = static_cast<std::uint32_t>(Live().Session.SessionId);
    icq5::Bytes away;
    icq5::PutU32(away, icq5::STATUS_AWAY);
    const icq5::Bytes message = icq5::BuildSendMessage(PEER_UIN, icq5::MSG_TEXT, "forged");
    const icq5::Bytes logout = icq5::BuildTextCode("B_USER_DISCONNECTED");
    icq5::LoginBlock block;
    block.password = CLIENT_PASSWORD;
    block.ip = {127, 0, 0, 1};
    const icq5::Bytes login = icq5::BuildLoginBlock(block);

    // Numbers far from the session's own, so none passes for a resend.
    std::uint16_t seq = static_cast<std::uint16_t>(Live().Session.SeqNum1 + 1000);
    struct Forgery
    {
        const char* name;
        bool fromClientPort; // written through the client's own socket, as a spoofed source
        std::uint32_t uin;
        std::uint32_t sessionId;
        bool corrupt;
    };
    const Forgery forgeries[] = {
        {"wrong checkcode", true, uin, sessionId, true},
        {"wrong UIN", true, PEER_UIN, sessionId, false},
        {"wrong session id", true, uin, sessionId ^ 0x1234U, false},
        {"right fields, another port", false, uin, sessionId, false},
    };
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const int droppedBefore = server.countLog(QStringLiteral("dropped"));
    int sent = 0;
    for (const Forgery& f : forgeries) {
        for (const auto& [command, params] : std::vector<std::pair<std::uint16_t, icq5::Bytes>>{
                 {icq5::CMD_CHANGE_STATUS, away},
                 {icq5::CMD_SEND_MESSAGE, message},
                 {icq5::CMD_SEND_TEXT_CODE, logout},
             }) {
            icq5::Bytes wire = AsTheClient(command, seq++, params, f.uin, f.sessionId);
            if (f.corrupt) {
                wire = icq5test::CorruptCheckcode(wire);
            }
            QUdpSocket* from = f.fromClientPort ? AttachedUdpSocket() : &stranger;
            ASSERT_EQ(from->writeDatagram(ToQt(wire), QHostAddress(QHostAddress::LocalHost),
                                          server.port()),
                      static_cast<qint64>(wire.size()))
                << f.name;
            ++sent;
        }
    }
    // A login with the right password but a broken checkcode must not send the session away.
    ASSERT_GT(stranger.writeDatagram(ToQt(icq5test::CorruptCheckcode(AsTheClient(
                                         icq5::CMD_LOGIN, seq++, login, uin, sessionId ^ 1U))),
                                     QHostAddress(QHostAddress::LocalHost), server.port()),
              0);
    ++sent;

    // The genuine change comes last; its notice is the first thing the watcher may see.
    MenuItem("mnuStatusOccupied")->trigger();
    const auto notice = watcher.take(icq5::SRV_STATUS_UPDATE);
    ASSERT_TRUE(notice);
    EXPECT_EQ(icq5test::ReadStatusUpdate(*notice), icq5::STATUS_OCCUPIED);
    Pump(20);
    EXPECT_EQ(watcher.queued(icq5::SRV_STATUS_UPDATE), 0);
    EXPECT_EQ(watcher.queued(icq5::SRV_ONLINE_MESSAGE), 0);
    EXPECT_EQ(watcher.queued(icq5::SRV_USER_OFFLINE), 0);
    EXPECT_EQ(server.countLog(QStringLiteral("dropped")) - droppedBefore, sent);
    EXPECT_EQ(server.countLog(QStringLiteral("stored offline")), 0);
    // A forger at a port without a session hears that the session is unknown there, once for
    // each of its packets that verified, and nothing else.
    int goAway = 0;
    while (stranger.hasPendingDatagrams()) {
        const QNetworkDatagram d = stranger.receiveDatagram();
        const icq5::DecodedServerPacket p = icq5::DecodeServerPacket(
            std::string_view(d.data().constData(), static_cast<std::size_t>(d.data().size())));
        EXPECT_EQ(p.header.command, icq5::SRV_GO_AWAY) << "the server answered a forger";
        EXPECT_TRUE(p.parameters.empty());
        goAway += p.header.command == icq5::SRV_GO_AWAY ? 1 : 0;
    }
    EXPECT_EQ(goAway, 3);

    // The session itself is untouched.
    EXPECT_TRUE(TickUntil([] { return WaitingPackets() == 0; }, 50));
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(server.countLog(QStringLiteral("ended")), 0);
}

TEST_F(SpoofTest, PasswordGuessingIsSlowedDownAndBurstsGetOneVerdict)
{
    ASSERT_TRUE(StartServer({"--no-echo", "--throttle-after", "3", "--throttle-delay", "40ms",
                             "--throttle-max", "320ms", "--throttle-window", "60s"}));
    ScriptedClient guesser(server.port(), CLIENT_UIN, "guess");
    const QRegularExpression heldBack(QStringLiteral("held back (\\d+) ms after (\\d+) failed"));
    const auto delays = [&] {
        std::vector<int> found;
        for (const QString& line : server.log()) {
            if (const auto m = heldBack.match(line); m.hasMatch()) {
                found.push_back(m.captured(1).toInt());
            }
        }
        return found;
    };

    for (int guess = 1; guess <= 8; ++guess) {
        guesser.setPassword("guess-" + std::to_string(guess));
        ASSERT_EQ(guesser.login(icq5::STATUS_ONLINE, 10000), icq5::SRV_WRONG_PASSWORD) << guess;
        guesser.reopen();
    }
    // Three free failures, then each answer waits twice as long, up to the ceiling.
    EXPECT_EQ(delays(), (std::vector<int>{40, 80, 160, 320, 320}));

    // Five guesses at once while the slow-down holds: one verdict; the four others are told to
    // try again as they come.
    const int heldBefore = static_cast<int>(delays().size());
    guesser.clearQueue();
    for (int i = 0; i < 5; ++i) {
        guesser.setPassword("burst-" + std::to_string(i));
        guesser.sendLogin();
    }
    // The four were turned away as they came, long before the held one was answered.
    ASSERT_TRUE(guesser.take(icq5::SRV_WRONG_PASSWORD, 10000));
    EXPECT_EQ(guesser.queued(icq5::SRV_TRY_AGAIN), 4);
    EXPECT_EQ(guesser.queued(icq5::SRV_WRONG_PASSWORD), 0);
    EXPECT_EQ(static_cast<int>(delays().size()), heldBefore + 1);
    EXPECT_EQ(server.countLog(QStringLiteral("is still held back")), 4);

    // The right password waits as well, so the slow-down tells a guesser nothing; the real
    // client still gets in, with no error shown.
    OpenClient();
    ASSERT_TRUE(LogIn(3000));
    EXPECT_TRUE(fakes.boxes.empty());
    EXPECT_EQ(static_cast<int>(delays().size()), heldBefore + 2);
    // No log line of either side holds a password.
    for (const QString& line : server.log()) {
        EXPECT_FALSE(line.contains(QLatin1String("guess-")) ||
                     line.contains(QLatin1String(CLIENT_PASSWORD)))
            << line.toStdString();
    }
    for (const std::string& line : DebugLogLines()) {
        EXPECT_EQ(line.find(CLIENT_PASSWORD), std::string::npos) << line;
    }
}

} // namespace
