// SPDX-License-Identifier: GPL-3.0-or-later
// A profile of the test binary's own in a temporary folder, never the user's settings, contacts
// or keyring: the XDG folders point into it before any part of the program reads them.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

inline bool UseTemporaryProfile(const QTemporaryDir& profile)
{
    if (!profile.isValid()) {
        return false;
    }
    // Under tests/support/with-secret-service or with-desktop-session the folders are temporary
    // already, and the keyring it started keeps its files in them.
    const QByteArray desktop = qgetenv("QUILVANE_DESKTOP_ROOT");
    const QByteArray wrapped =
        desktop.isEmpty() ? qgetenv("QUILVANE_SECRET_SERVICE_ROOT") : desktop;
    if (wrapped.isEmpty()) {
        for (const char* variable :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = profile.path() + QLatin1Char('/') + QLatin1String(variable);
            if (!QDir().mkpath(folder)) {
                return false;
            }
            qputenv(variable, folder.toUtf8());
        }
    }
    qputenv("QUILVANE_TEST_PROFILE", wrapped.isEmpty() ? profile.path().toUtf8() : wrapped);
    return true;
}
