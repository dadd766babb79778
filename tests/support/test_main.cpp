// SPDX-License-Identifier: GPL-3.0-or-later
// Every test binary runs inside a real QApplication on the offscreen platform (or, under
// tests/support/with-desktop-session, on that session's X server), so windows, timers and
// sockets are the real Qt ones, and with a profile of its own in a temporary folder, never the
// user's settings, contacts or keyring.
#include "TestProfile.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modMainTransport.h"
#include "ui/toolkit/modNotifyWindows.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const QByteArray desktop = qgetenv("QUILVANE_DESKTOP_ROOT");
    if (desktop.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir profile;
    if (!UseTemporaryProfile(profile)) {
        return 1;
    }
    // Made before the application, so it outlives the routines that end the application.
    ClientSession session;
    QApplication app(argc, argv);
    SubscribeWindows(session); // as start-up does
    StartTransport();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
