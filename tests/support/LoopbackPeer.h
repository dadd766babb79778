// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the ICQ server on 127.0.0.1: a real QUdpSocket on a free port that records
// every datagram a client sends (decoded and checkcode-verified by the server library), and
// sends server packets back to the client's address, or from a second socket to play a
// spoofing stranger.
#pragma once

#include "Icq5Codec.h"
#include "Icq5ServerPacket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct ReceivedPacket
{
    icq5::DecodedClientPacket decoded; // decoded.ok(): the checkcode verified
    icq5::Bytes raw;                   // the datagram as it arrived
    QHostAddress from;
    quint16 fromPort = 0;
    bool verified() const { return decoded.ok(); }
};

class LoopbackPeer
{
public:
    LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    quint16 port() const;
    QHostAddress address() const { return QHostAddress(QHostAddress::LocalHost); }

    // Lets the event loop run (so a client in this process can react) and takes in what has
    // arrived, until `count` packets are recorded in all or timeoutMs passes. This waits for
    // real loopback delivery only; it is no stand-in for protocol timing.
    bool waitForPackets(std::size_t count, int timeoutMs = 5000);
    // Takes in whatever is pending right now, without waiting.
    void poll();

    const std::vector<ReceivedPacket>& packets() const { return packets_; }
    const ReceivedPacket& last() const { return packets_.back(); }
    std::vector<ReceivedPacket> withCommand(std::uint16_t command) const;
    void clear() { packets_.clear(); }

    // To the address and port the last datagram came from. False if none came yet or the
    // socket refused.
    bool sendToClient(std::string_view bytes);
    // Where sendToClient goes until the next datagram arrives; for a client that has not
    // spoken yet.
    void setClient(const QHostAddress& address, quint16 port);
    // The same, from a second socket on another port: a stranger the client must ignore.
    bool sendFromOtherPort(std::string_view bytes);
    quint16 otherPort() const;

    // Replies addressed like a server would: session id and UIN of the last client packet.
    // Every builder but ack() takes the next server sequence number (starting at 1).
    icq5::Bytes ack(std::uint16_t clientSeq1) const;
    icq5::Bytes ackLast() const;
    icq5::Bytes loginReply(const icq5::Ipv4& clientIp = {127, 0, 0, 1});
    icq5::Bytes userOnline(std::uint32_t uin, std::uint16_t status = icq5::STATUS_ONLINE);
    icq5::Bytes userOnline(const icq5::UserOnline& user);
    icq5::Bytes userOffline(std::uint32_t uin);
    icq5::Bytes statusUpdate(std::uint32_t uin, std::uint16_t status);
    icq5::Bytes onlineMessage(std::uint32_t fromUin, std::uint16_t type, std::string_view body);
    icq5::Bytes offlineMessage(const icq5::OfflineMessage& message);
    icq5::Bytes multi(const std::vector<icq5::Bytes>& packets);
    icq5::Bytes packet(std::uint16_t command, std::string_view params = {});

    std::uint16_t nextServerSeq() const { return serverSeq_; }
    // The UIN the builders put in the header instead of the client's, until set back to
    // nullopt: a server addressing someone else.
    void addressTo(std::optional<std::uint32_t> uin) { addressedUin_ = uin; }

private:
    void take(QUdpSocket& socket);
    icq5::ServerHeader header(std::uint16_t command, std::uint16_t seq1) const;

    QUdpSocket socket_;
    QUdpSocket other_;
    std::vector<ReceivedPacket> packets_;
    QHostAddress clientAddress_;
    quint16 clientPort_ = 0;
    std::uint16_t serverSeq_ = 1;
    std::optional<std::uint32_t> addressedUin_;
};
