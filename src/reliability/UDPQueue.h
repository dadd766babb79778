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
    std::int16_t Command = 0; // the command it carries
    std::uint64_t Serial = 0; // when it was first sent, counted over the whole run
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

// At the give-up pass a packet is dropped instead of the session only when the server has
// acknowledged, in this session, a packet first sent after it: the server is then alive and
// taking later packets. A login is never dropped so; a new session forgets what the last one
// heard.
void ForgetAcknowledgements();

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
    std::uint64_t TicksElapsed = 0;       // since start-up, never wrapping (TickCounter wraps)
    std::uint64_t SentSerial = 0;         // of the packet first sent last
    std::uint64_t NewestAcknowledged = 0; // the latest Serial acknowledged in this session
    int LoginRetryCountdown = 0;          // ticks until the scheduled retry; 0 = none scheduled
    int LoginRetryRefusals = 0;           // SRV_TRY_AGAIN answers in a row
};
extern ReliabilityState Reliability;
