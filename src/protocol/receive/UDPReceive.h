// SPDX-License-Identifier: GPL-3.0-or-later
// Incoming processing: datagram intake and server header parsing (versions 2 to 5),
// multi-packets, the dispatch of server replies, contact status notices, received messages.
#pragma once

#include "protocol/hex/miscFunction.h"
#include "protocol/packet/CommandTable.h"
#include "protocol/send/UDPSend.h"

#include <QHostAddress>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ServerPacket
{
    std::int16_t Version = 0;
    std::int32_t SessionId = 0;
    std::int16_t Command = 0;
    std::int16_t SeqNum1 = 0;
    std::int16_t SeqNum2 = 0;
    std::int32_t Uin = 0;
    HexString Parameters;
};

struct UserStatusRecord
{
    std::int32_t Uin = 0;
    std::int32_t Status = 0;
    // user-detail block: reserved, never filled or read
    std::string Nick;
    std::string FirstName;
    std::string LastName;
    std::string Email;
    std::string Ip;
    std::int16_t Port = 0;
    std::string RealIp;
    std::int32_t Flag = 0;
    std::int32_t Extra = 0;
};

inline constexpr const char* LOGIN_FAILURE_TEXT =
    "Unable to connect to the ICQ network.\r\nPossible reason is wrong password or uin.";

// The UDP socket's arrival handler: reads every pending datagram and processes each.
void HandleDatagram();
// One datagram from the given sender: dropped silently unless it comes from the server's
// address and port, otherwise parsed, acknowledged, unpacked and dispatched.
void ProcessDatagram(const ByteText& datagram, const QHostAddress& sender, std::uint16_t port);
// The same without the sender check: the datagram is taken as the server's.
void ProcessServerDatagram(const ByteText& datagram);

// The server sends a packet again, the same bytes under the same sequence number, until it
// hears the acknowledgement. When the acknowledgement was lost, the copy is acknowledged again
// but must not show a message twice, nor replay a login (whose second CMD_LOGIN_1 would make
// the server hand over the offline messages once more). The newest 256 are remembered, far
// more than arrive while the server still resends one.
struct HandledPacket
{
    std::int32_t SessionId = 0;
    std::int16_t Command = 0;
    std::int16_t SeqNum1 = 0;
    std::size_t Digest = 0; // of the parameters, so a reused number with new content still counts
    bool operator==(const HandledPacket&) const = default;
};

using DeliveryTicket = std::uint32_t;

// A packet whose acknowledgement waits for its messages to be kept (see HoldDeliveryAcks).
struct HeldAck
{
    DeliveryTicket Ticket = 0;
    HandledPacket Packet;
    int Messages = 0;      // taken and not yet given back
    bool Handling = false; // still being handled: more messages may take the ticket
};

struct ReceiveState
{
    static constexpr std::size_t REMEMBERED_PACKETS = 256;
    std::array<HandledPacket, REMEMBERED_PACKETS> Handled{};
    std::size_t HandledCount = 0;
    std::size_t HandledNext = 0;
    bool HoldAcks = false;
    std::vector<HeldAck> Held;
    DeliveryTicket LastTicket = 0;
    bool AckMessagesWaiting = false; // CMD_ACK_MESSAGES goes once Held is empty
    DeliveryTicket Offered = 0;      // on offer while a packet is being handled; 0 between packets
};

// A server session starts afresh: the server's sequence numbers begin again. Acknowledgements
// still held for the session before are dropped with them.
void ForgetHandledServerPackets();

// The server deletes a message once the client acknowledges the packet that carried it, so
// whoever keeps the user's messages may hold that acknowledgement back until the message is
// stored (or, failing that, kept in memory). While holding is on, the handler of
// MessageReceived takes the message's ticket and gives it back through AcknowledgeDelivered;
// the CMD_ACK goes once every message of the packet is given back. Meanwhile a copy the
// server resends is neither acknowledged nor handed over again. Off (nobody keeps messages,
// as in a client without a profile), the packet is acknowledged before it is handled.
void HoldDeliveryAcks(bool on);
// The ticket of the message being handed over now; 0 when there is none or holding is off.
DeliveryTicket TakeDeliveryTicket();
void AcknowledgeDelivered(DeliveryTicket ticket);
// CMD_ACK_MESSAGES, which lets the server delete the offline messages, once every message
// handed over so far is given back.
void SendAckMessagesOnceDelivered();
// Within the intake.
bool DeliveryAcksHeld();
// Whether this packet's acknowledgement is still held.
bool AwaitingDelivery(const HandledPacket& packet);
// Runs `handle` with the packet's ticket on offer, then acknowledges the packet at once when no
// message took it.
void HoldingAck(const HandledPacket& packet, const std::function<void()>& handle);

// After a login reply: announces the contacts, then tells the session's listeners. A failure (a
// non-empty text) is only told.
void ReportLoginOutcome(const std::string& text);
// The contact list (the generated one, or the added contacts when it is not used), the empty
// visible and invisible lists, then one CMD_ADD_TO_LIST per added contact beside a generated
// list.
void AnnounceContacts();

ServerPacket ParseServerHeader(const HexString& datagram);
void DispatchServerPacket(const ServerPacket& packet);
// SRV_USER_ONLINE, SRV_USER_OFFLINE, SRV_STATUS_UPDATE: the record goes to the contact tree,
// then the notice is logged. Other commands are ignored.
void HandleStatusNotice(const HexString& parameters, std::int32_t command);
UserStatusRecord DecodeStatusNotice(const HexString& parameters, std::int32_t command);
// SRV_OFFLINE_MESSAGE, SRV_ONLINE_MESSAGE: logged, decoded, shown. Other commands are ignored.
// Decoding an online message reads the clock seam for the moment of receipt.
void HandleIncomingMessage(const HexString& parameters, std::int32_t command);
MessageRecord DecodeIncomingMessage(const HexString& parameters, std::int32_t command);
