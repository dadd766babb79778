// The resend table (one entry per sequence number), the 60-slot timing wheel that says which
// numbers are due at which tick, and the one-second clock tick that drives both.
#pragma once

#include "hex/miscFunction.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr int WHEEL_SLOTS = 60;
inline constexpr int RESEND_DELAY_TICKS = 10;
inline constexpr int ATTEMPT_TEXT_CODE = 6;
inline constexpr int ATTEMPT_GIVE_UP = 12;
inline constexpr int TICK_WRAP = 32640;
inline constexpr int KEEP_ALIVE_AFTER = 110;

struct ResendEntry
{
    ByteText Packet;
    std::int16_t Attempts = 0;
};

struct WheelSlot
{
    std::int16_t EntryCount = 0;
    HexString SeqList; // 4 digits per waiting number, low byte first, newest last
};

// One entry per sequence number. Its 2.5 MB are made and touched at the first use, not while
// the program starts: nothing waits for a resend before the first login.
class ResendEntries
{
public:
    static constexpr std::size_t SIZE = 65536;

    constexpr ResendEntries() = default;
    ResendEntry& operator[](std::size_t sequence) { return Entries()[sequence]; }
    static constexpr std::size_t size() { return SIZE; }
    ResendEntry* begin() { return Entries(); }
    ResendEntry* end() { return Entries() + SIZE; }

private:
    ResendEntry* Entries()
    {
        if (!entries_) {
            entries_ = std::make_unique<ResendEntry[]>(SIZE);
        }
        return entries_.get();
    }
    std::unique_ptr<ResendEntry[]> entries_;
};

void QueuePacket(const ByteText& packet, std::int16_t sequence, std::int16_t attempts);
void AcknowledgePacket(std::int16_t sequence);
void ClearTimingWheel();
void ResendTick();

// The one-second tick: advances TickCounter, runs ResendTick while not disconnected, counts
// towards the keep-alive while connected, runs a scheduled login retry, writes the panels.
void ClockTick();

// The dispatcher calls this on every SRV_ACK: a server that acknowledges is visibly alive.
void NoteServerAcknowledged();
// At the give-up pass a packet is dropped instead of the session when an SRV_ACK came in
// within this many ticks (that is, since the packet was first sent).
inline constexpr std::uint64_t SERVER_ALIVE_WINDOW_TICKS = 120;

// SRV_TRY_AGAIN: the relogin runs from the tick after a delay of 5 ticks doubling up to 60;
// the refusal that follows the fifth retry disconnects and shows a "Login Error" box. A
// refusal that comes while a retry is already waiting neither counts nor moves it.
inline constexpr int LOGIN_RETRY_LIMIT = 5;
inline constexpr int LOGIN_RETRY_FIRST_DELAY = 5;
inline constexpr int LOGIN_RETRY_MAX_DELAY = 60;
void ScheduleLoginRetry();
void CancelLoginRetry(); // a login reply, a refusal or a disconnect ends the series

// Everything the resend rule and the clock tick keep between ticks.
struct ReliabilityState
{
    ResendEntries ResendTable;
    std::array<WheelSlot, WHEEL_SLOTS> TimingWheel{};
    std::uint64_t TicksElapsed = 0;      // since start-up, never wrapping (TickCounter wraps)
    std::uint64_t LastServerAckTick = 0; // TicksElapsed at the last SRV_ACK; 0 = never
    int LoginRetryCountdown = 0;         // ticks until the scheduled retry; 0 = none scheduled
    int LoginRetryRefusals = 0;          // SRV_TRY_AGAIN answers in a row
};
extern ReliabilityState Reliability;
