// SPDX-License-Identifier: GPL-3.0-or-later
// Datagram intake: the sender check, the server header, the acknowledgement, multi-packets.
//
// Server header, by version (byte offset, size; little-endian; nothing is scrambled):
//
//   field       v2     v3     v4     v5
//   Version     0,2    0,2    0,2    0,2
//   SessionId   -      -      -      3,4
//   Command     2,2    2,2    6,2    7,2
//   SeqNum1     4,2    4,2    8,2    9,2
//   SeqNum2     -      6,2    10,2   11,2
//   Uin         -      8,4    12,4   13,4
//   parameters  6..    16..   20..   21..
//
// Unread: v3 bytes 12-15; v4 bytes 2-5 and 16-19; v5 byte 2 and 17-20 (the server's checkcode,
// which the client does not verify). Any other version yields only Version.
//
// Multi-packet (SRV_MULTI_PACKET) parameters:
//
//   offset  size  content
//   0       1     N, the number of inner packets
//   1       2     L1, length of the first packet (read unsigned)
//   3       L1    the first packet, header included
//   3+L1    2     L2 ... and so on, N times
//
// A field past the end of the datagram reads 0; a field cut short keeps the bytes present as its
// low-order bytes. Nothing is ever read outside the received bytes.
#include "protocol/receive/UDPReceive.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"

#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace {

struct HeaderLayout
{
    int sessionId; // offset, -1 when the version has no such field
    int command;
    int seqNum1;
    int seqNum2;
    int uin;
    int parametersStart;
};

constexpr HeaderLayout LAYOUT_V2{-1, 2, 4, -1, -1, 6};
constexpr HeaderLayout LAYOUT_V3{-1, 2, 4, 6, 8, 16};
constexpr HeaderLayout LAYOUT_V4{-1, 6, 8, 10, 12, 20};
constexpr HeaderLayout LAYOUT_V5{3, 7, 9, 11, 13, 21};

const HeaderLayout* LayoutFor(std::int16_t version)
{
    switch (version) {
    case 2:
        return &LAYOUT_V2;
    case 3:
        return &LAYOUT_V3;
    case 4:
        return &LAYOUT_V4;
    case 5:
        return &LAYOUT_V5;
    default:
        return nullptr;
    }
}

std::int16_t Read16(const HexString& hex, int offset)
{
    return static_cast<std::int16_t>(ReadLittleEndian(hex, offset, 2));
}

std::int32_t Read32(const HexString& hex, int offset)
{
    return static_cast<std::int32_t>(ReadLittleEndian(hex, offset, 4));
}

int ByteCount(const HexString& hex)
{
    return static_cast<int>((hex.size() + 1) / 2);
}

// The server may answer from a dual-stack socket, so ::ffff:a.b.c.d and a.b.c.d are one peer.
bool IsServerEndpoint(const QHostAddress& sender, std::uint16_t port)
{
    const QHostAddress server = ServerAddress();
    if (server.isNull() || sender.isNull() || port == 0) {
        return false;
    }
    return port == ServerEndpointPort() &&
           sender.isEqual(server, QHostAddress::ConvertV4MappedToIPv4);
}

// A login reply, a status notice and a message act on the session their header names. One that
// names another UIN is no answer to this client. A header without that field, or with 0 in it,
// names nobody and is taken as this session's, as a server may leave it unset.
bool NamesAnotherUin(const ServerPacket& packet)
{
    switch (packet.Command) {
    case SRV_LOGIN_REPLY:
    case SRV_USER_ONLINE:
    case SRV_USER_OFFLINE:
    case SRV_STATUS_UPDATE:
    case SRV_ONLINE_MESSAGE:
    case SRV_OFFLINE_MESSAGE:
        break;
    default:
        return false;
    }
    return packet.Uin != 0 && packet.Uin != Live().Session.Uin;
}

// NamesAnotherUin, with the line that says the packet was ignored.
bool ForAnotherUin(const ServerPacket& packet)
{
    if (!NamesAnotherUin(packet)) {
        return false;
    }
    WriteDebugLog("UDPRecv", ServerCommandName(packet.Command) + " for UIN" +
                                 SignPaddedNumber(packet.Uin) + ", not for this session's UIN" +
                                 SignPaddedNumber(Live().Session.Uin) + ", was ignored");
    return true;
}

// Each inner packet of a multi-packet, in order: `each` gets the start and the length of its
// bytes in the parameters.
template <typename Each> void ForEachInnerPacket(const HexString& parameters, Each each)
{
    const int available = ByteCount(parameters);
    const int count = static_cast<int>(ReadLittleEndian(parameters, 0, 1));
    // The position never passes the end: once there, every further length reads 0 and every
    // further packet is empty, exactly as if the reads had gone past it.
    int position = 1;
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(ReadLittleEndian(parameters, position, 2));
        position = std::min(position + 2, available);
        const int present = std::min(length, available - position);
        each(position, present);
        position += present;
    }
}

void UnpackMultiPacket(const HexString& parameters)
{
    const int count = static_cast<int>(ReadLittleEndian(parameters, 0, 1));
    WriteDebugLog("UDPRecv", "Multi Packet (" + std::to_string(count) + " Packet)");
    ForEachInnerPacket(parameters, [&parameters](int start, int length) {
        const ServerPacket packet = ParseServerHeader(HexBytes(parameters, start, length, false));
        if (!ForAnotherUin(packet)) {
            DispatchServerPacket(packet);
        }
    });
}

bool IsMessage(std::int16_t command)
{
    return command == SRV_ONLINE_MESSAGE || command == SRV_OFFLINE_MESSAGE;
}

bool CarriesMessage(const ServerPacket& packet)
{
    if (packet.Command != SRV_MULTI_PACKET) {
        return IsMessage(packet.Command);
    }
    // Only the command of each: the whole header only for one too short to hold it.
    const HexString& parameters = packet.Parameters;
    bool found = false;
    ForEachInnerPacket(parameters, [&](int start, int length) {
        const HeaderLayout* layout =
            length >= 2
                ? LayoutFor(static_cast<std::int16_t>(ReadLittleEndian(parameters, start, 2)))
                : nullptr;
        if (found || (layout == nullptr && length >= 2)) {
            return; // another version's packet carries nothing but its version
        }
        const std::int16_t command =
            layout != nullptr && layout->command + 2 <= length
                ? static_cast<std::int16_t>(
                      ReadLittleEndian(parameters, start + layout->command, 2))
                : ParseServerHeader(HexBytes(parameters, start, length, false)).Command;
        found = IsMessage(command);
    });
    return found;
}

bool IsActedOnOnce(std::int16_t command)
{
    return command == SRV_ONLINE_MESSAGE || command == SRV_OFFLINE_MESSAGE ||
           command == SRV_LOGIN_REPLY;
}

HandledPacket KeyOf(const ServerPacket& packet)
{
    return {packet.SessionId, packet.Command, packet.SeqNum1,
            std::hash<std::string>{}(packet.Parameters)};
}

// True when the packet was handled before; otherwise remembers it.
bool AlreadyHandled(const HandledPacket& key)
{
    for (std::size_t i = 0; i < Live().Receive.HandledCount; ++i) {
        if (Live().Receive.Handled[i] == key) {
            return true;
        }
    }
    Live().Receive.Handled[Live().Receive.HandledNext] = key;
    Live().Receive.HandledNext =
        (Live().Receive.HandledNext + 1) % ReceiveState::REMEMBERED_PACKETS;
    Live().Receive.HandledCount =
        std::min(Live().Receive.HandledCount + 1, ReceiveState::REMEMBERED_PACKETS);
    return false;
}

void LogAgain(const ServerPacket& packet, const char* what)
{
    WriteDebugLog("UDPRecv", ServerCommandName(packet.Command) + " sequence" +
                                 SignPaddedNumber(packet.SeqNum1) + " came again and " + what);
}

void Handle(const ServerPacket& packet)
{
    if (packet.Command != SRV_MULTI_PACKET) {
        DispatchServerPacket(packet);
        return;
    }
    UnpackMultiPacket(packet.Parameters);
}

// A packet with a message whose acknowledgement waits for the message to be kept.
void HandleHoldingAck(const ServerPacket& packet)
{
    const HandledPacket key = KeyOf(packet);
    if (AwaitingDelivery(key)) {
        LogAgain(packet, "its message is still being stored");
        return;
    }
    if (IsActedOnOnce(packet.Command) && AlreadyHandled(key)) {
        SendAck(packet.SeqNum1);
        LogAgain(packet, "was already handled");
        return;
    }
    HoldingAck(key, [&packet] { Handle(packet); });
}

} // namespace

void ForgetHandledServerPackets()
{
    Live().Receive.HandledCount = 0;
    Live().Receive.HandledNext = 0;
    Live().Receive.Held.clear();
    Live().Receive.AckMessagesWaiting = false;
}

ServerPacket ParseServerHeader(const HexString& datagram)
{
    ServerPacket packet;
    packet.Version = Read16(datagram, 0);
    const HeaderLayout* layout = LayoutFor(packet.Version);
    if (layout == nullptr) {
        return packet;
    }
    if (layout->sessionId >= 0) {
        packet.SessionId = Read32(datagram, layout->sessionId);
    }
    packet.Command = Read16(datagram, layout->command);
    packet.SeqNum1 = Read16(datagram, layout->seqNum1);
    if (layout->seqNum2 >= 0) {
        packet.SeqNum2 = Read16(datagram, layout->seqNum2);
    }
    if (layout->uin >= 0) {
        packet.Uin = Read32(datagram, layout->uin);
    }
    const std::size_t start = static_cast<std::size_t>(layout->parametersStart) * 2;
    if (datagram.size() > start) {
        packet.Parameters = datagram.substr(start); // one copy, of the parameters alone
    }
    return packet;
}

void ProcessServerDatagram(const ByteText& datagram)
{
    const ServerPacket packet = ParseServerHeader(ByteTextToHex(datagram));
    if (DeliveryAcksHeld() && CarriesMessage(packet) && !NamesAnotherUin(packet)) {
        HandleHoldingAck(packet);
        return;
    }
    // The server stops repeating a packet only once it is acknowledged, so the ack goes out
    // before anything the packet causes, even a disconnect.
    if (packet.Command != SRV_ACK) {
        SendAck(packet.SeqNum1);
    }
    // Before the handled-packet ring: a packet ignored here must not hide its true copy.
    if (ForAnotherUin(packet)) {
        return;
    }
    if (IsActedOnOnce(packet.Command) && AlreadyHandled(KeyOf(packet))) {
        LogAgain(packet, "was already handled");
        return;
    }
    Handle(packet);
}

void ProcessDatagram(const ByteText& datagram, const QHostAddress& sender, std::uint16_t port)
{
    if (!IsServerEndpoint(sender, port)) {
        return;
    }
    TraceDatagram(false, datagram);
    ProcessServerDatagram(datagram);
}

void HandleDatagram()
{
    // Large enough for any UDP payload, so nothing is ever cut; reading into it directly saves
    // the size query a datagram object would make for every datagram.
    static std::vector<char> buffer(65536);
    // The socket is looked up again for every datagram: a reply handler may close or reopen it.
    // Read until nothing is left, without asking first: asking takes away the "port
    // unreachable" that only a read reports.
    for (QUdpSocket* socket = AttachedUdpSocket();
         socket != nullptr && (socket->state() == QAbstractSocket::ConnectedState ||
                               socket->state() == QAbstractSocket::BoundState);
         socket = AttachedUdpSocket()) {
        QHostAddress sender;
        quint16 port = 0;
        const qint64 size =
            socket->readDatagram(buffer.data(), static_cast<qint64>(buffer.size()), &sender, &port);
        if (size < 0) {
            break; // nothing more, or the refusal the transport hears of
        }
        if (sender.isNull()) {
            port = 0; // an unknown sender reads as port 65535, which must never pass the check
        }
        ProcessDatagram(ByteText(buffer.data(), static_cast<std::size_t>(size)), sender, port);
    }
}
