// SPDX-License-Identifier: GPL-3.0-or-later
// Every test binary runs inside a real QApplication on the offscreen platform (or, under
// tests/support/with-desktop-session, on that session's X server), so windows, timers and
// sockets are the real Qt ones, and with a profile of its own in a temporary folder, never the
// user's settings, contacts or keyring.
#include "ui/toolkit/modNotifyWindows.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const QByteArray desktop = qgetenv("QUILVANE_DESKTOP_ROOT");
    if (desktop.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir profile;
    if (!profile.isValid()) {
        return 1;
    }
    // Under tests/support/with-secret-service or with-desktop-session the folders are temporary
    // already, and the keyring it started keeps its files in them.
    const QByteArray wrapped =
        desktop.isEmpty() ? qgetenv("QUILVANE_SECRET_SERVICE_ROOT") : desktop;
    if (wrapped.isEmpty()) {
        for (const char* variable :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = profile.path() + QLatin1Char('/') + QLatin1String(variable);
            if (!QDir().mkpath(folder)) {
                return 1;
            }
            qputenv(variable, folder.toUtf8());
        }
    }
    qputenv("QUILVANE_TEST_PROFILE", wrapped.isEmpty() ? profile.path().toUtf8() : wrapped);
    QApplication app(argc, argv);
    SubscribeWindows(); // as start-up does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
