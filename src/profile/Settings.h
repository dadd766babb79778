// SPDX-License-Identifier: GPL-3.0-or-later
// The user's settings: one INI file, Quilvane/quilvane-icq.conf under the XDG config
// directory, that a user can read and edit. A missing file or key reads as the first
// version's behaviour; a value that cannot be read keeps its default.
#pragma once

#include <QString>

#include <cstdint>

// A host name or a dotted address, as --server, Options and the settings file take it.
bool IsServerHost(const QString& host);

struct Settings
{
    QString ServerHost = QStringLiteral("localhost");
    std::uint16_t ServerPort = 4000;
    std::int32_t LastUin = 0; // 0: no login yet
    bool RememberPassword = false;
    bool ShowGeneratedContacts = true;
    // Read from the file, never written: only a hand edit sets them. What the client keeps in
    // memory, the newest debug-log lines and received messages; a value below the minimum counts
    // as the minimum.
    static constexpr int MIN_DEBUG_KEPT_LINES = 1000;
    static constexpr int MIN_KEPT_MESSAGES = 100;
    int DebugKeptLines = 200000;
    int KeptMessages = 10000;
    // Every debug-log line also goes to debug.log in the XDG state folder.
    bool DebugLogToFile = false;

    static Settings Load();
    // False when the file could not be written; the reason goes to *error.
    bool Save(QString* error = nullptr) const;
    static QString FilePath();
};
