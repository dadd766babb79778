// SPDX-License-Identifier: GPL-3.0-or-later
// Acknowledgements held until the messages their packets carried are kept.
#include "protocol/receive/UDPReceive.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"

#include <algorithm>

namespace {

// The ticket on offer while a packet is being handled; 0 between packets.
DeliveryTicket offered = 0;

std::vector<HeldAck>::iterator Find(DeliveryTicket ticket)
{
    return std::find_if(Receive.Held.begin(), Receive.Held.end(),
                        [ticket](const HeldAck& held) { return held.Ticket == ticket; });
}

// Sends what waits for this packet once nothing holds it any more.
void Release(std::vector<HeldAck>::iterator held)
{
    if (held->Messages > 0 || held->Handling) {
        return;
    }
    const std::int16_t sequence = held->Packet.SeqNum1;
    Receive.Held.erase(held);
    SendAck(sequence);
    if (Receive.Held.empty() && Receive.AckMessagesWaiting) {
        Receive.AckMessagesWaiting = false;
        SendAckMessages();
    }
}

} // namespace

void HoldDeliveryAcks(bool on)
{
    Receive.HoldAcks = on;
}

bool DeliveryAcksHeld()
{
    return Receive.HoldAcks;
}

DeliveryTicket TakeDeliveryTicket()
{
    const auto held = Find(offered);
    if (offered == 0 || held == Receive.Held.end()) {
        return 0;
    }
    ++held->Messages;
    return offered;
}

void AcknowledgeDelivered(DeliveryTicket ticket)
{
    const auto held = Find(ticket);
    if (ticket == 0 || held == Receive.Held.end() || held->Messages == 0) {
        return; // of a session since forgotten
    }
    --held->Messages;
    Release(held);
}

bool AwaitingDelivery(const HandledPacket& packet)
{
    return std::any_of(Receive.Held.begin(), Receive.Held.end(),
                       [&packet](const HeldAck& held) { return held.Packet == packet; });
}

void HoldingAck(const HandledPacket& packet, const std::function<void()>& handle)
{
    const DeliveryTicket ticket =
        ++Receive.LastTicket == 0 ? ++Receive.LastTicket : Receive.LastTicket;
    Receive.Held.push_back({ticket, packet, 0, true});
    const DeliveryTicket outer = offered;
    offered = ticket;
    handle();
    offered = outer;
    // The handling may have ended the session, and with it every held acknowledgement.
    const auto held = Find(ticket);
    if (held != Receive.Held.end()) {
        held->Handling = false;
        Release(held);
    }
}

void SendAckMessagesOnceDelivered()
{
    if (Receive.Held.empty() ||
        std::all_of(Receive.Held.begin(), Receive.Held.end(),
                    [](const HeldAck& held) { return held.Messages == 0; })) {
        SendAckMessages();
        return;
    }
    WriteDebugLog("UDPRecv", "The offline messages are confirmed once they are stored");
    Receive.AckMessagesWaiting = true;
}
