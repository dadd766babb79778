// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// How long one wait for the socket lasts before the event loop gets another turn, so a
// client in this process can send what the last reply made it send.
constexpr int WAIT_SLICE_MS = 10;

// The length is passed along, so zero bytes inside a packet do not cut it short.
QByteArray ToQt(std::string_view bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Parameters that do not fit their length fields are a fault in the test that asked for them.
icq5::Bytes Checked(const std::optional<icq5::Bytes>& params, const char* what)
{
    // The failure is recorded without stopping the test; the caller goes on to build a packet with
    // empty parameters.
    if (!params) {
        ADD_FAILURE() << what << " does not fit its length fields";
        return {};
    }
    return *params;
}

} // namespace

LoopbackPeer::LoopbackPeer()
{
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // second socket gets a port of its own, from which sendFromOtherPort sends.
    socket_.bind(QHostAddress(QHostAddress::LocalHost), 0);
    other_.bind(QHostAddress(QHostAddress::LocalHost), 0);
}

quint16 LoopbackPeer::port() const
{
    return socket_.localPort();
}

quint16 LoopbackPeer::otherPort() const
{
    return other_.localPort();
}

void LoopbackPeer::take(QUdpSocket& socket)
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid()) {
            break;
        }
        ReceivedPacket packet;
        const QByteArray data = datagram.data();
        // Packets are kept whether or not they decode; a test reads the outcome from the stored
        // entry.
        packet.raw.assign(data.constData(), static_cast<std::size_t>(data.size()));
        packet.decoded = icq5::DecodeClientPacket(packet.raw);
        packet.from = datagram.senderAddress();
        packet.fromPort = static_cast<quint16>(datagram.senderPort());
        // The latest sender becomes the target of replies, so a client that changes its port is
        // followed.
        clientAddress_ = packet.from;
        clientPort_ = packet.fromPort;
        packets_.push_back(std::move(packet));
    }
}

void LoopbackPeer::poll()
{
    // Only the main socket is read; what is sent to the other port stays there.
    take(socket_);
}

bool LoopbackPeer::waitForPackets(std::size_t count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The client shares this thread, so it can send and receive only while events are
        // processed; without this turn the loop would wait for a packet that cannot come.
        QCoreApplication::processEvents();
        poll();
        // Checked before the deadline, so a timeout of 0 still gets one look. The count covers all
        // packets since the peer was made, not just new ones.
        if (packets_.size() >= count) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        // With 500 ms left the slice is 10, with 4 left it is 4, with none left it is 1. The lower
        // bound also keeps out negative numbers, which would mean waiting without limit.
        const int slice = static_cast<int>(
            std::min<qint64>(WAIT_SLICE_MS, std::max<qint64>(1, deadline.remainingTime())));
        socket_.waitForReadyRead(slice);
    }
}

std::vector<ReceivedPacket> LoopbackPeer::withCommand(std::uint16_t command) const
{
    std::vector<ReceivedPacket> out;
    std::copy_if(packets_.begin(), packets_.end(), std::back_inserter(out),
                 [command](const ReceivedPacket& p) { return p.decoded.command == command; });
    return out;
}

void LoopbackPeer::setClient(const QHostAddress& address, quint16 port)
{
    // Lets a test send before the client has spoken; the next datagram taken in replaces both
    // values.
    clientAddress_ = address;
    clientPort_ = port;
}

bool LoopbackPeer::sendToClient(std::string_view bytes)
{
    // Port 0 means that no client is known yet.
    if (clientPort_ == 0) {
        return false;
    }
    const qint64 sent = socket_.writeDatagram(ToQt(bytes), clientAddress_, clientPort_);
    // True says the whole datagram was handed to the system, not that the client has read it.
    return sent == static_cast<qint64>(bytes.size());
}

bool LoopbackPeer::sendFromOtherPort(std::string_view bytes)
{
    if (clientPort_ == 0) {
        return false;
    }
    // Same target as sendToClient, but the client sees a different source port.
    const qint64 sent = other_.writeDatagram(ToQt(bytes), clientAddress_, clientPort_);
    return sent == static_cast<qint64>(bytes.size());
}

icq5::ServerHeader LoopbackPeer::header(std::uint16_t command, std::uint16_t seq1) const
{
    icq5::ServerHeader h;
    h.command = command;
    h.seq1 = seq1;
    // Session and UIN are copied from the newest client packet, so a reply should be built after
    // the packet it answers was taken in. Before the first one they keep their defaults.
    if (!packets_.empty()) {
        h.sessionId = packets_.back().decoded.sessionId;
        h.uin = packets_.back().decoded.uin;
    }
    // A set addressedUin_ wins over the UIN the client sent.
    h.uin = addressedUin_.value_or(h.uin);
    return h;
}

icq5::Bytes LoopbackPeer::ack(std::uint16_t clientSeq1) const
{
    // Carries the client's own sequence number and uses up none of the server's.
    return icq5::BuildServerPacket(header(icq5::SRV_ACK, clientSeq1), {});
}

icq5::Bytes LoopbackPeer::ackLast() const
{
    return ack(packets_.empty() ? 0 : packets_.back().decoded.seq1);
}

icq5::Bytes LoopbackPeer::packet(std::uint16_t command, std::string_view params)
{
    // Each call takes the next server number, even if the packet is not sent. To repeat a packet,
    // send the same bytes again; building it anew gives it another number.
    return icq5::BuildServerPacket(header(command, serverSeq_++), params);
}

icq5::Bytes LoopbackPeer::loginReply(const icq5::Ipv4& clientIp)
{
    return packet(icq5::SRV_LOGIN_REPLY, icq5::LoginReplyParams(clientIp));
}

icq5::Bytes LoopbackPeer::userOnline(std::uint32_t uin, std::uint16_t status)
{
    icq5::UserOnline user;
    user.uin = uin;
    user.ip = {127, 0, 0, 1};
    user.realIp = {127, 0, 0, 1};
    user.status = status;
    return userOnline(user);
}

icq5::Bytes LoopbackPeer::userOnline(const icq5::UserOnline& user)
{
    return packet(icq5::SRV_USER_ONLINE, icq5::UserOnlineParams(user));
}

icq5::Bytes LoopbackPeer::userOffline(std::uint32_t uin)
{
    return packet(icq5::SRV_USER_OFFLINE, icq5::UserOfflineParams(uin));
}

icq5::Bytes LoopbackPeer::statusUpdate(std::uint32_t uin, std::uint16_t status)
{
    return packet(icq5::SRV_STATUS_UPDATE, icq5::StatusUpdateParams(uin, status));
}

icq5::Bytes LoopbackPeer::onlineMessage(std::uint32_t fromUin, std::uint16_t type,
                                        std::string_view body)
{
    return packet(icq5::SRV_ONLINE_MESSAGE,
                  Checked(icq5::OnlineMessageParams(fromUin, type, body), "online message"));
}

icq5::Bytes LoopbackPeer::offlineMessage(const icq5::OfflineMessage& message)
{
    return packet(icq5::SRV_OFFLINE_MESSAGE,
                  Checked(icq5::OfflineMessageParams(message), "offline message"));
}

icq5::Bytes LoopbackPeer::multi(const std::vector<icq5::Bytes>& packets)
{
    // The inner packets are built first and so have the lower numbers: two made by packet() with 5
    // and 6 go into a wrapper numbered 7.
    return packet(icq5::SRV_MULTI_PACKET,
                  Checked(icq5::MultiPacketParams(packets), "multi-packet"));
}
