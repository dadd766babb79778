// SPDX-License-Identifier: GPL-3.0-or-later
// The server's one clock: steady, so that a change of the wall clock moves no timeout.
#pragma once

#include <chrono>

namespace icq5d {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// What the sessions' resends and timeouts read the time from; a test sets its own clock here
// and calls the tick itself.
using NowFunction = Clock::time_point (*)();
inline NowFunction& SessionClock()
{
    static NowFunction now = &Clock::now;
    return now;
}
inline Clock::time_point SessionNow()
{
    return SessionClock()();
}

} // namespace icq5d
