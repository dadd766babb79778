// SPDX-License-Identifier: GPL-3.0-or-later
// Acknowledgements held until the messages their packets carried are kept.
#include "protocol/receive/UDPReceive.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"

#include <algorithm>

namespace {

// Gives end() for an unknown ticket. The iterator dies with any push_back, erase or clear of Held,
// so callers keep the ticket and look it up again.
std::vector<HeldAck>::iterator Find(DeliveryTicket ticket)
{
    return std::find_if(Live().Receive.Held.begin(), Live().Receive.Held.end(),
                        [ticket](const HeldAck& held) { return held.Ticket == ticket; });
}

// Sends what waits for this packet once nothing holds it any more.
void Release(std::vector<HeldAck>::iterator held)
{
    // Handling keeps the entry alive when a message is given back inside its own handler, since a
    // later message of the same packet may still take the ticket.
    if (held->Messages > 0 || held->Handling) {
        return;
    }
    // Copied first, because the erase invalidates the iterator.
    const std::int16_t sequence = held->Packet.SeqNum1;
    Live().Receive.Held.erase(held);
    SendAck(sequence);
    if (Live().Receive.Held.empty() && Live().Receive.AckMessagesWaiting) {
        Live().Receive.AckMessagesWaiting = false;
        SendAckMessages();
    }
}

} // namespace

void HoldDeliveryAcks(bool on)
{
    // Switching off affects only later packets; entries already in Held still wait for their
    // messages.
    Live().Receive.HoldAcks = on;
}

bool DeliveryAcksHeld()
{
    return Live().Receive.HoldAcks;
}

DeliveryTicket TakeDeliveryTicket()
{
    const auto held = Find(Live().Receive.Offered);
    if (Live().Receive.Offered == 0 || held == Live().Receive.Held.end()) {
        return 0;
    }
    ++held->Messages;
    return Live().Receive.Offered;
}

void AcknowledgeDelivered(DeliveryTicket ticket)
{
    const auto held = Find(ticket);
    if (ticket == 0 || held == Live().Receive.Held.end() || held->Messages == 0) {
        return; // of a session since forgotten
    }
    --held->Messages;
    Release(held);
}

bool AwaitingDelivery(const HandledPacket& packet)
{
    return std::any_of(Live().Receive.Held.begin(), Live().Receive.Held.end(),
                       [&packet](const HeldAck& held) { return held.Packet == packet; });
}

void HoldingAck(const HandledPacket& packet, const std::function<void()>& handle)
{
    // Ticket 0 means none, so the wrap skips it: after 4294967295 the first increment gives 0 and
    // the second 1.
    const DeliveryTicket ticket =
        ++Live().Receive.LastTicket == 0 ? ++Live().Receive.LastTicket : Live().Receive.LastTicket;
    // Entered before the handler runs, so that TakeDeliveryTicket can find the entry and count
    // messages on it.
    Live().Receive.Held.push_back({ticket, packet, 0, true});
    // Saved so that a nested call gives the offer back to the packet around it.
    const DeliveryTicket outer = Live().Receive.Offered;
    Live().Receive.Offered = ticket;
    handle();
    Live().Receive.Offered = outer;
    // The handling may have ended the session, and with it every held acknowledgement.
    const auto held = Find(ticket);
    if (held != Live().Receive.Held.end()) {
        held->Handling = false;
        Release(held);
    }
}

void SendAckMessagesOnceDelivered()
{
    // An entry without messages does not block, as the packet now being handled may have one
    // itself. With one message outstanding, Release sends the confirmation after the last held
    // acknowledgement.
    if (Live().Receive.Held.empty() ||
        std::all_of(Live().Receive.Held.begin(), Live().Receive.Held.end(),
                    [](const HeldAck& held) { return held.Messages == 0; })) {
        SendAckMessages();
        return;
    }
    WriteDebugLog("UDPRecv", "The offline messages are confirmed once they are stored");
    Live().Receive.AckMessagesWaiting = true;
}
