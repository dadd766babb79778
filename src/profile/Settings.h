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

    static Settings Load();
    // False when the file could not be written; the reason goes to *error.
    bool Save(QString* error = nullptr) const;
    static QString FilePath();
};
