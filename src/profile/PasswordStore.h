// SPDX-License-Identifier: GPL-3.0-or-later
// The remembered password lives only in the desktop's secret store (GNOME Keyring, KWallet),
// which keeps it encrypted and locked with the user's login. Settings and every other file
// are plain text that backups, sync tools and other programs read, so there is no fallback to
// them: without a secret service the password is simply not remembered.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class PasswordStore
{
public:
    // Empty when a secret service is there to use; otherwise one short line saying why not,
    // for the Options dialog to show beside the disabled "remember password" box.
    static QString UnavailableReason();

    // Each finishes by calling `done` on the calling thread, never before it returns. Read
    // gives nothing when no password is stored or on any error; removing a password that is
    // not stored succeeds.
    static void Read(std::int32_t uin, std::function<void(std::optional<QString>)> done);
    static void Write(std::int32_t uin, const QString& password,
                      std::function<void(bool ok, QString error)> done);
    static void Remove(std::int32_t uin, std::function<void(bool ok)> done);
};
