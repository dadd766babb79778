// SPDX-License-Identifier: GPL-3.0-or-later
// The loopback peer against a plain QUdpSocket playing the client: what the client sends is
// decoded and verified, what the peer sends arrives from the right port with the right header.
#include "LoopbackPeer.h"

#include "Icq5ClientCommands.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace icq5;

namespace {

// Exchanges real UDP datagrams with LoopbackPeer over the loopback interface, so the tests cover
// both the encoding and the sockets. Client packets carry one fixed UIN and session, which the
// peer records and puts into its replies. The peer can send only once it knows a client, so a test
// first sends it a packet and waits for it, or calls setClient. Replies are then read back one
// datagram at a time in the order they were sent.
class ScriptedClient
{
public:
    // Port 0 lets the system pick a free one, so tests running side by side do not clash.
    ScriptedClient() { socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }

    void send(const Bytes& bytes, quint16 port)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on and then usually fails
        // while waiting for the packet.
        ASSERT_EQ(socket.writeDatagram(QByteArray(bytes.data(), qsizetype(bytes.size())),
                                       QHostAddress(QHostAddress::LocalHost), port),
                  qint64(bytes.size()));
    }

    void sendPacket(std::uint16_t command, std::uint16_t seq1, const Bytes& params, quint16 port)
    {
        ClientHeader h;
        // The tests look for this UIN and session in the peer's records and in the headers of its
        // replies.
        h.uin = 123456;
        h.sessionId = 0x1234567;
        h.command = command;
        h.seq1 = seq1;
        h.seq2 = 2;
        send(EncodeClientPacket(h, params, 0.3, 0.7), port);
    }

    // The next datagram, or an invalid one when none arrives in time.
    QNetworkDatagram receive()
    {
        // A waiting datagram is checked for first, since waiting for a new signal could time out
        // although the data is already there.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(5000)) {
            return {};
        }
        return socket.receiveDatagram();
    }

    DecodedServerPacket receivePacket()
    {
        // Kept in a local so that the view passed to the decoder points at living memory. After a
        // timeout it is empty, and decoding is left to report that.
        const QByteArray data = receive().data();
        return DecodeServerPacket(std::string_view(data.constData(), std::size_t(data.size())));
    }

    // Public because the tests need its local port.
    QUdpSocket socket;
};

} // namespace

TEST(LoopbackPeer, DecodesAndVerifiesWhatTheClientSends)
{
    LoopbackPeer peer;
    ASSERT_NE(peer.port(), 0);
    ScriptedClient client;
    LoginBlock login;
    login.password = "pw";
    client.sendPacket(CMD_LOGIN, 501, BuildLoginBlock(login), peer.port());
    client.sendPacket(CMD_KEEP_ALIVE, 502, Bytes("\x01\x02\x03\x04", 4), peer.port());
    // Both datagrams must have been recorded before packets() is indexed below.
    ASSERT_TRUE(peer.waitForPackets(2));

    ASSERT_EQ(peer.packets().size(), 2u);
    const ReceivedPacket& first = peer.packets()[0];
    EXPECT_TRUE(first.verified()) << first.decoded.reason;
    EXPECT_EQ(first.decoded.command, CMD_LOGIN);
    EXPECT_EQ(first.decoded.seq1, 501);
    EXPECT_EQ(first.decoded.uin, 123456u);
    EXPECT_EQ(ParseLoginBlock(first.decoded.parameters).password, "pw");
    EXPECT_EQ(first.from, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(first.fromPort, client.socket.localPort());
    EXPECT_EQ(peer.last().decoded.command, CMD_KEEP_ALIVE);
    EXPECT_EQ(peer.withCommand(CMD_KEEP_ALIVE).size(), 1u);
}

TEST(LoopbackPeer, RecordsMalformedDatagramsAsUnverified)
{
    LoopbackPeer peer;
    ScriptedClient client;
    ClientHeader h;
    h.uin = 1;
    Bytes corrupted = EncodeClientPacket(h, Bytes(1, 'x'), 0.0, 0.0); // r1 = 24, the last byte
    // Flipping one bit after encoding leaves the checkcode as it was, so it no longer fits the
    // contents. The header takes 24 bytes, so index 24 is the single parameter byte.
    corrupted[24] = static_cast<char>(corrupted[24] ^ 0x10);
    client.send(corrupted, peer.port());
    // Seven bytes cannot hold a header, so this one fails on length before any checkcode is looked
    // at.
    client.send(Bytes(7, '\x05'), peer.port());
    ASSERT_TRUE(peer.waitForPackets(2));

    EXPECT_FALSE(peer.packets()[0].verified());
    EXPECT_EQ(peer.packets()[0].decoded.error, DecodeError::BadCheckcode);
    // The raw bytes are kept exactly as they came, even when decoding fails.
    EXPECT_EQ(peer.packets()[0].raw, corrupted);
    EXPECT_EQ(peer.packets()[1].decoded.error, DecodeError::TooShort);
    EXPECT_EQ(peer.packets()[1].raw.size(), 7u);
}

TEST(LoopbackPeer, RepliesReachTheClientAddressedToItsSession)
{
    LoopbackPeer peer;
    ScriptedClient client;
    EXPECT_FALSE(peer.sendToClient(peer.ack(1))); // nobody to answer yet
    // Names the client by hand, so that the peer can send before it has heard anything.
    peer.setClient(QHostAddress(QHostAddress::LocalHost), client.socket.localPort());
    ASSERT_TRUE(peer.sendToClient(peer.packet(SRV_X1)));
    EXPECT_EQ(client.receivePacket().header.command, SRV_X1);

    // From here on the peer has a session, a UIN and a sequence number to answer with.
    client.sendPacket(CMD_LOGIN_1, 77, Bytes(4, '\0'), peer.port());
    ASSERT_TRUE(peer.waitForPackets(1));
    ASSERT_TRUE(peer.sendToClient(peer.ackLast()));
    ASSERT_TRUE(peer.sendToClient(peer.loginReply({192, 168, 0, 5})));
    ASSERT_TRUE(peer.sendToClient(peer.userOnline(42, STATUS_AWAY)));

    const DecodedServerPacket ack = client.receivePacket();
    ASSERT_TRUE(ack.ok()) << ack.error;
    EXPECT_EQ(ack.header.command, SRV_ACK);
    // An ack repeats the client's sequence number instead of taking one of the peer's own.
    EXPECT_EQ(ack.header.seq1, 77);
    EXPECT_EQ(ack.header.sessionId, 0x1234567u);
    EXPECT_EQ(ack.header.uin, 123456u);
    EXPECT_TRUE(ack.parameters.empty());

    const DecodedServerPacket reply = client.receivePacket();
    EXPECT_EQ(reply.header.command, SRV_LOGIN_REPLY);
    // The peer's own numbering: the login reply has 2 and the online notice 3, so the ack sent
    // between SRV_X1 and them used none up.
    EXPECT_EQ(reply.header.seq1, 2);
    // The address as four bytes in written order: 192 is C0, 168 is A8, then 00 and 05.
    EXPECT_EQ(ToHex(reply.parameters), "C0A80005");

    const DecodedServerPacket online = client.receivePacket();
    EXPECT_EQ(online.header.command, SRV_USER_ONLINE);
    EXPECT_EQ(online.header.seq1, 3);
    // The UIN is stored low byte first, so 42 shows whole in byte 0.
    EXPECT_EQ(ByteAt(online.parameters, 0), 42);
    EXPECT_EQ(ByteAt(online.parameters, 17), STATUS_AWAY);
}

TEST(LoopbackPeer, MultiPacketArrivesWhole)
{
    LoopbackPeer peer;
    ScriptedClient client;
    // Sent only so that the peer learns whom to address.
    client.sendPacket(CMD_ACK_MESSAGES, 9, Bytes(4, '\0'), peer.port());
    ASSERT_TRUE(peer.waitForPackets(1));
    // Both inner packets are built once and kept, because the split result is compared with them
    // byte for byte.
    const Bytes offline = peer.userOffline(42);
    const Bytes message = peer.onlineMessage(42, MSG_TEXT, "hi");
    ASSERT_TRUE(peer.sendToClient(peer.multi({offline, message})));

    const DecodedServerPacket multi = client.receivePacket();
    ASSERT_EQ(multi.header.command, SRV_MULTI_PACKET);
    const SplitMulti split = SplitMultiPacket(multi.parameters);
    ASSERT_TRUE(split.ok()) << split.error;
    EXPECT_EQ(split.packets, (std::vector<Bytes>{offline, message}));
    // Each part is a complete server packet with a header of its own, so it decodes like one that
    // arrived alone.
    EXPECT_EQ(DecodeServerPacket(split.packets[1]).header.command, SRV_ONLINE_MESSAGE);
}

TEST(LoopbackPeer, StrangerSendsFromAnotherPort)
{
    LoopbackPeer peer;
    ScriptedClient client;
    client.sendPacket(CMD_KEEP_ALIVE, 3, Bytes(4, '\0'), peer.port());
    ASSERT_TRUE(peer.waitForPackets(1));
    // With equal ports the sender check below would prove nothing.
    ASSERT_NE(peer.otherPort(), peer.port());
    ASSERT_TRUE(peer.sendFromOtherPort(peer.packet(SRV_GO_AWAY)));

    const QNetworkDatagram datagram = client.receive();
    ASSERT_TRUE(datagram.isValid());
    EXPECT_EQ(datagram.senderPort(), peer.otherPort());
    // Compared as IPv4, so that a sender reported in IPv4-mapped IPv6 form also matches.
    EXPECT_EQ(QHostAddress(datagram.senderAddress().toIPv4Address()),
              QHostAddress(QHostAddress::LocalHost));
}

TEST(LoopbackPeer, WaitGivesUpWhenNothingComes)
{
    LoopbackPeer peer;
    // A short limit of 30 ms, since this test always waits it out in full.
    EXPECT_FALSE(peer.waitForPackets(1, 30));
    EXPECT_TRUE(peer.packets().empty());
}
