// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/modNotify.h"

#include <QMetaMethod>

EventHub& Hub()
{
    static EventHub hub;
    return hub;
}

bool EventHub::LogIsKept() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&EventHub::LogWritten);
    return isSignalConnected(signal);
}
