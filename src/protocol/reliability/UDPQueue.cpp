// SPDX-License-Identifier: GPL-3.0-or-later
// The resend table and the timing wheel. A tick handles only its one due slot; the table is
// never scanned, and an acknowledgement is a single indexed write.
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "protocol/session/modNotify.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

const char* const TAG_QUEUE = "UDPQueu";

int SlotOf(int tick)
{
    const int slot = tick % WHEEL_SLOTS;
    return slot < 0 ? slot + WHEEL_SLOTS : slot;
}

ResendEntry& EntryFor(std::uint16_t sequence)
{
    return Live().Reliability.ResendTable[sequence];
}

// clear() would keep the buffer: over a long session every sequence number would hold on to
// the memory of the last packet sent under it.
void Free(ResendEntry& entry)
{
    ByteText().swap(entry.Packet);
    entry.Attempts = 0;
}

// The server took a packet sent after this one: it is there, and only this one went astray.
bool ServerTookALaterPacket(const ResendEntry& entry)
{
    return entry.Command != CMD_LOGIN && Live().Reliability.NewestAcknowledged > entry.Serial;
}

// No longer waiting past its third resend, if it was.
void Forgive(std::uint16_t sequence)
{
    auto& overdue = Live().Reliability.Overdue;
    const auto it = std::find(overdue.begin(), overdue.end(), sequence);
    if (it != overdue.end()) {
        overdue.erase(it);
        NoteServerSilence();
    }
}

} // namespace

void QueuePacket(const ByteText& packet, std::int16_t sequence, std::int16_t attempts)
{
    ResendEntry& entry = EntryFor(static_cast<std::uint16_t>(sequence));
    entry.Packet = packet;
    if (attempts == 1) {
        // The first sending; a resend keeps what it was.
        entry.Command = Live().Session.Command;
        entry.Serial = ++Live().Reliability.SentSerial;
        Forgive(static_cast<std::uint16_t>(sequence));
    }
    entry.Attempts = attempts;

    const int delay = attempts == 1 && entry.Command == CMD_KEEP_ALIVE
                          ? KEEP_ALIVE_RESEND_DELAY_TICKS
                          : RESEND_DELAY_TICKS;
    WheelSlot& slot = Live().Reliability.TimingWheel[SlotOf(Live().TickCounter + delay)];
    if (slot.EntryCount == std::numeric_limits<std::int16_t>::max()) {
        WriteDebugLog(TAG_QUEUE, "Resend slot full, packet" +
                                     SignPaddedNumber(static_cast<std::uint16_t>(sequence)) +
                                     " will not be resent");
        return;
    }
    slot.EntryCount = static_cast<std::int16_t>(slot.EntryCount + 1);
    const std::size_t digits = 4 * static_cast<std::size_t>(slot.EntryCount);
    if (slot.SeqList.size() < digits) {
        slot.SeqList.append(digits - slot.SeqList.size(), '0');
    }
    slot.SeqList = HexOverwrite(std::move(slot.SeqList), ToLittleEndianHex(sequence, 2),
                                2 * (slot.EntryCount - 1));
}

void AcknowledgePacket(std::int16_t sequence)
{
    ResendEntry& entry = EntryFor(static_cast<std::uint16_t>(sequence));
    if (entry.Attempts != 0) {
        Live().Reliability.NewestAcknowledged =
            std::max(Live().Reliability.NewestAcknowledged, entry.Serial);
        const std::int16_t command = entry.Command;
        Free(entry);
        Forgive(static_cast<std::uint16_t>(sequence));
        NoteServerSilence(); // a packet still overdue may be older than this one
        emit Hub().PacketAcknowledged(sequence, command);
    }
}

void ForgetAcknowledgements()
{
    Live().Reliability.NewestAcknowledged = 0;
}

void ClearTimingWheel()
{
    for (WheelSlot& slot : Live().Reliability.TimingWheel) {
        slot.SeqList.clear();
        slot.EntryCount = 0;
    }
    // Nothing is resent any more, so nothing waits for an answer.
    if (!Live().Reliability.Overdue.empty()) {
        Live().Reliability.Overdue.clear();
        NoteServerSilence();
    }
}

void ResendTick()
{
    WheelSlot& slot = Live().Reliability.TimingWheel[SlotOf(Live().TickCounter)];
    const int count = slot.EntryCount;
    if (count <= 0) {
        return;
    }
    // Newest first: each pass takes the last group of the list.
    for (int k = count; k >= 1; --k) {
        slot.EntryCount = static_cast<std::int16_t>(slot.EntryCount - 1);
        const auto sequence = static_cast<std::uint16_t>(
            HexToUnsigned(HexBytes(slot.SeqList, 2 * (k - 1), 2, true)) & 0xFFFFU);
        slot.SeqList = DropRight(std::move(slot.SeqList), 4);

        ResendEntry& entry = EntryFor(sequence);
        if (entry.Attempts <= 0) {
            continue; // acknowledged meanwhile
        }
        const int attempts = entry.Attempts;
        entry.Attempts = static_cast<std::int16_t>(attempts + 1);
        const auto seq16 = static_cast<std::int16_t>(sequence);
        const auto next = static_cast<std::int16_t>(attempts + 1);

        if (attempts == ATTEMPT_TEXT_CODE) {
            SendTextCode("B_MESSAGE_ACK");
            WriteDebugLog(TAG_QUEUE,
                          "After 6 unsuccesful resend attempt, we send 'B_MESSAGE_ACK'.");
            QueuePacket(entry.Packet, seq16, next);
        } else if (attempts == ATTEMPT_GIVE_UP) {
            if (ServerTookALaterPacket(entry)) {
                // A server that answers other packets is there: one lost packet does not end
                // the session.
                const std::int16_t command = entry.Command;
                Free(entry);
                WriteDebugLog(TAG_QUEUE, "After 12 unsuccesful resend attempt, packet" +
                                             SignPaddedNumber(sequence) +
                                             " dropped: the server is alive but never "
                                             "acknowledged it");
                Forgive(sequence);
                emit Hub().PacketGivenUp(seq16, command);
                continue;
            }
            const bool login = entry.Command == CMD_LOGIN;
            Disconnect();
            WriteDebugLog(TAG_QUEUE,
                          "After 12 unsuccesful resend attempt, we decide to disconnect");
            if (login) {
                LoginUnanswered();
            } else {
                SessionLost();
            }
            return; // Disconnect emptied the wheel
        } else {
            UdpSend(entry.Packet);
            WriteDebugLog(TAG_QUEUE, "Resending packet" + SignPaddedNumber(sequence) + " (Attempt" +
                                         SignPaddedNumber(attempts) + ")");
            QueuePacket(entry.Packet, seq16, next);
            if (attempts == UNANSWERED_AFTER) {
                Live().Reliability.Overdue.push_back(sequence);
                NoteServerSilence();
            }
        }
    }
}
