// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/session/modNotify.h"

#include <QMetaMethod>

EventHub& Hub()
{
    static EventHub hub;
    return hub;
}

bool EventHub::LogIsKept() const
{
    int kept = logKept_.load(std::memory_order_relaxed);
    if (kept < 0) {
        static const QMetaMethod signal = QMetaMethod::fromSignal(&EventHub::LogWritten);
        kept = isSignalConnected(signal) ? 1 : 0;
        logKept_.store(kept, std::memory_order_relaxed);
    }
    return kept == 1;
}

void EventHub::connectNotify(const QMetaMethod& /*signal*/)
{
    logKept_.store(-1, std::memory_order_relaxed);
}

// Also called when a receiver goes, and with no valid signal when everything is disconnected.
void EventHub::disconnectNotify(const QMetaMethod& /*signal*/)
{
    logKept_.store(-1, std::memory_order_relaxed);
}
