// SPDX-License-Identifier: GPL-3.0-or-later
// What every load benchmark of the server needs: one clock for all its processes, its sizes
// from the environment, and a wait that keeps the event loop running.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdlib>

// Monotonic and the same in every process of the run, so stamps taken in a child compare.
inline std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The environment variable `name` as a number, or `fallback` when it is unset or empty.
inline int Argument(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

inline void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
