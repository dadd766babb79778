// SPDX-License-Identifier: GPL-3.0-or-later
// The session record, the connection states, the three test seams (wall clock, random draws,
// message box) and the small numeric helpers. Everything runs on the one UI thread.
#pragma once

#include "protocol/hex/miscFunction.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

struct SessionRecord
{
    std::int32_t Reserved = 0;
    std::int32_t Uin = 0;
    std::string Password; // never logged
    std::int32_t SessionId = 0;
    std::int16_t Command = 0;
    std::int16_t SeqNum1 = 0;
    std::int16_t SeqNum2 = 0;
    HexString Parameters;
};

enum ConnectionStateValue : std::int32_t {
    Disconnected = 0,
    LoggingIn = 2,
    Connected = 3,
};

inline constexpr int CONTACT_LIST_LAST_INDEX = 10;
using ContactListArray = std::array<std::int32_t, CONTACT_LIST_LAST_INDEX + 1>;

inline constexpr const char* DEFAULT_SERVER_HOST = "localhost";
inline constexpr std::uint16_t DEFAULT_SERVER_PORT = 4000;

// --- seams: set once at start-up; tests replace them ---
struct MessageBoxRequest
{
    QString prompt;
    QString title;
    bool warningIcon = false;
};

struct Seams
{
    std::function<QDate()> today;           // local date
    std::function<QTime()> timeOfDay;       // local time, milliseconds included
    std::function<void(double)> seedRandom; // seed the one generator
    std::function<double()> nextRandom;     // next draw in [0, 1)
    // A draw in [0, 1) nobody can foretell (the system's secure source), for the numbers
    // that let a datagram pass for the session's: its id and its first sequence number.
    std::function<double()> secureRandom;
    std::function<void(const MessageBoxRequest&)> messageBox; // modal box, OK only
};
// The real clock and generator, and a message box that writes to standard error.
Seams DefaultSeams();

// Puts the real clock and the real generator in place, and a message box that writes to
// standard error: the protocol shows no window. The windows put the real modal box in place.
void InstallDefaultSeams();

// The local date and time through the two clock seams, each asked once; with the real clock in
// both, the clock is read once for the two, so they are of one moment.
struct LocalMoment
{
    QDate date;
    QTime time;
};
LocalMoment LocalDateAndTime();

// Seconds since local midnight, with fraction, from the clock seam.
double SecondsSinceMidnight();
// The generator as the protocol uses it: seed from the time of day, then draw.
void SeedRandomFromClock();
double NextRandom();
double SecureRandom();

// Round to the nearest whole number, halves to even (12.5 -> 12, 13.5 -> 14, -2.5 -> -2).
double RoundHalfEven(double value);
// The number at the start of a text: blanks ignored, a sign, digits, a decimal point and a
// fraction accepted, stopping at the first character that cannot continue it; 0 when none.
double LeadingNumber(const QString& text);

// Sets ConnectionState and tells the session's listeners when the value changed.
void SetConnectionState(std::int32_t state);

// The one pseudo-random generator's state (SplitMix64).
struct RandomGeneratorState
{
    std::uint64_t State = 0;
};
