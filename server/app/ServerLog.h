// SPDX-License-Identifier: GPL-3.0-or-later
// One line per event on stderr, time-stamped with the local time. Text that came from the network
// goes through Printable first so a client cannot forge or break log lines.
#pragma once

#include "ServerTime.h"

#include <QString>

#include <array>
#include <cstddef>
#include <string_view>

namespace icq5d {

// Lines wait in a buffer until FlushLog, which the server calls before it sends anything, on a
// short timer and at its end; a full buffer is written at once.
void LogLine(const QString& text);
void FlushLog();
// While held (calls nest), a full buffer waits for FlushLog too: what a batch of datagrams
// logs goes out after what it wrote to the database.
void HoldLog(bool hold);

// Control and non-ASCII bytes as \xNN, cut to `limit` bytes with "..." after.
QString Printable(std::string_view bytes, std::size_t limit = 64);

// Lines that anyone can make the server write, with nothing but datagrams and no session.
enum class Flood {
    Undecodable,
    NoSession,
    ForeignSession,
    LoginResent,
    LoginHeld,
    LoginRefused,
    LoginBusy,
    LoginIgnored,
    SendFailed,
    TableFull,
    Registration,
};
inline constexpr std::size_t FLOOD_KINDS = 11;

// A flood of one kind is written a few lines at a time: the first `lines` of each `window`,
// then counted, and the count told once the window is over ("… and N more like it in the last
// 10 s") rather than written one by one.
class FloodLog
{
public:
    explicit FloodLog(int lines = 20, Millis window = Millis(10000))
        : lines_(lines), window_(window)
    {
    }

    // Whether a line of this kind is to be written now.
    bool admit(Flood kind, Clock::time_point now);
    // Tells the counts of the windows that are over; `all`: of every window, over or not.
    void flush(Clock::time_point now, bool all = false);

private:
    struct Window
    {
        Clock::time_point start;
        int written = 0;
        int counted = 0;
        bool open = false;
    };
    void close(Flood kind, Window& w, Clock::time_point now);

    int lines_;
    Millis window_;
    std::array<Window, FLOOD_KINDS> windows_{};
};

} // namespace icq5d
