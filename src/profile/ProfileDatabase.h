// SPDX-License-Identifier: GPL-3.0-or-later
// What the profile's SQLite files share: a connection of their own, WAL, and a schema that
// carries its version in PRAGMA user_version and is brought up step by step.
#pragma once

#include <QString>

#include <cstdint>
#include <span>

// The statements that take a file from the version before a step to the step's own.
using MigrationStep = std::span<const char* const>;

// Quilvane under the XDG data directory, the folder of every own UIN's files.
QString ProfileDataFolder();
// Quilvane/<uin>/<fileName> under the XDG data directory.
QString ProfileFilePath(std::int32_t ownUin, const char* fileName);
// A connection name no other store in this process uses.
QString UniqueConnectionName(const char* prefix);

// Opens the file under `connection` (creating it and its folder when missing) in WAL mode and
// migrates it to the version `steps` ends at. False, with the reason in `error`, when it
// cannot be opened or written, or when a newer version wrote it: that file is left as it is.
// busyMs: how long a statement waits for another connection's lock (-1: the driver's own).
bool OpenProfileDatabase(const QString& connection, const QString& path,
                         std::span<const MigrationStep> steps, QString& error, int busyMs = -1);
bool RunStatement(const QString& connection, const QString& statement, QString& error);
// Closes the file and forgets the connection; every query on it must be gone by now.
void CloseProfileDatabase(const QString& connection);
