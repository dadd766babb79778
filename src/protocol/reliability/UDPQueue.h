// SPDX-License-Identifier: GPL-3.0-or-later
// The resend table (one entry per sequence number), the 60-slot timing wheel that says which
// numbers are due at which tick, and the one-second clock tick that drives both.
#pragma once

#include "protocol/hex/miscFunction.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QString;

inline constexpr int WHEEL_SLOTS = 60;
inline constexpr int RESEND_DELAY_TICKS = 10;
// A server may end a session that has been quiet for little more than the keep-alive interval:
// a lost keep-alive goes again this soon, and then on the usual schedule.
inline constexpr int KEEP_ALIVE_RESEND_DELAY_TICKS = 5;
inline constexpr int ATTEMPT_TEXT_CODE = 6;
inline constexpr int ATTEMPT_GIVE_UP = 12;
inline constexpr int TICK_WRAP = 32640;
inline constexpr int KEEP_ALIVE_AFTER = 110;
// The resend after which a packet still unanswered says the server does not answer.
inline constexpr int UNANSWERED_AFTER = 3;
inline constexpr int LOGIN_UNANSWERED_AFTER = UNANSWERED_AFTER;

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
        if (!x_entries) {
            x_entries = std::make_unique<ResendEntry[]>(SIZE);
        }
        return x_entries.get();
    }
    std::unique_ptr<ResendEntry[]> x_entries;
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

// SRV_TRY_AGAIN: the relogin runs from the tick after a delay of 5 ticks doubling up to 60,
// then every 60, for as long as a server may keep a stale session of the UIN; a refusal 10
// minutes after the first disconnects and shows a "Login Error" box. A refusal that comes
// while a retry is already waiting neither counts nor moves it.
inline constexpr int LOGIN_RETRY_FIRST_DELAY = 5;
inline constexpr int LOGIN_RETRY_MAX_DELAY = 60;
inline constexpr std::uint64_t LOGIN_RETRY_GIVE_UP_AFTER = 600;
void ScheduleLoginRetry();
void CancelLoginRetry(); // a login reply, a refusal or a disconnect ends the series

// --- a session the user asked for, kept up (UDPQueueReconnect) ---
// When a session the user logged in for ends without the user (the resend rule's give-up),
// the client logs in again after 5, 10, 20, 40 and then every 60 seconds, until it is back or
// the user logs out or closes. A login the user started that the server never answers is told
// ("The server at HOST:PORT is not answering.") instead.
inline constexpr int RECONNECT_DELAYS[] = {5, 10, 20, 40, 60};
void UserLogin();        // File > Login: SendLogin, and keep the session up
void StopReconnecting(); // Logout, Close: no more attempts
void ReconnectNow();     // the waiting attempt at once
bool ReconnectPending(); // an attempt is scheduled
void SessionLost();      // the give-up of a packet of a live session ended it
void LoginUnanswered();  // the give-up of a login ended the attempt
void LoggedIn();         // the login reply
void EndedByServer();    // SRV_FORCE_DISCONNECT: told, never reconnected
// SRV_GO_AWAY: the server knows no session of ours (it restarted, or forgot it), so the client
// logs in again as after a loss. A server that sends it for a login elsewhere sends it again
// soon after the client is back: that second one is told as EndedByServer, so two clients of
// one UIN never take turns.
inline constexpr std::uint64_t GO_AWAY_AGAIN_WITHIN = 60;
void SessionUnknown();
// The socket said the port is unreachable: nothing listens at the server's address. The
// attempt or session ends at once and, for a session the user logged in for, the attempts to
// log in again begin.
void ServerRefused();
void RunDueReconnect(); // from the clock tick
// What the panel says while an attempt waits: why, and how long still.
QString ReconnectNotice();
// Tries at once when the system reports the network back while an attempt waits. From the
// first login on: the system's network information is a plugin, slow to load. Once is enough.
void WatchNetwork();

// --- whether the server answers ---
// Unanswered: a packet waits past its third resend and the server has acknowledged nothing
// sent after it (the session goes on; the resend rule decides). A server that takes later
// packets is answering, whatever it does with that one. Refused: the last attempt met an
// unreachable port.
enum class ServerSilence { None, Unanswered, Refused };
ServerSilence CurrentServerSilence();
// "" while the server answers; else what to tell the user, with the server's HOST:PORT.
QString ServerSilenceText();
// The same as one line for the tray and the conversations, capitalised, "not answering" in it.
QString NotAnsweringLine();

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
    std::uint64_t LoginRetryStarted = 0;  // TicksElapsed at the first of them
    bool SessionWanted = false;           // the user logged in and has not logged out
    int ReconnectCountdown = 0;           // ticks until the next attempt; 0 = none waiting
    int ReconnectAttempts = 0;            // since the session was lost
    std::vector<std::uint16_t> Overdue;   // sequence numbers past their third resend
    bool Refused = false;                 // the last attempt met an unreachable port
    ServerSilence ToldSilence = ServerSilence::None;
    bool GoAwayPending = false;   // the session was lost to SRV_GO_AWAY, not yet back
    bool BackAfterGoAway = false; // the session now is the one that came back after it
    std::uint64_t LoggedInAt = 0; // TicksElapsed at the last login reply
    bool NetworkWatched = false;  // the system was asked to tell when the network is back
};
// After a change of Overdue or Refused: tells the hub (and the status panel) when what the
// user sees about the server changed.
void NoteServerSilence();
