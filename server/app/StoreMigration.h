// SPDX-License-Identifier: GPL-3.0-or-later
// Moving a server from its SQLite file to PostgreSQL: the accounts and every message still
// waiting for its receiver are copied in one transaction, so the target holds all of them or
// nothing.
#pragma once

#include "Store.h"

#include <QString>

#include <optional>

namespace icq5d {

struct MigrationCounts
{
    int accounts = 0;
    int offline = 0;    // offline messages
    int journalled = 0; // relayed and never confirmed: offline messages in the target
};

// Refuses a target that holds an account or a message already (so a second run copies nothing
// twice), and a source file a running server holds.
std::optional<MigrationCounts> MigrateFromSqlite(const QString& source, Store& target,
                                                 QString* error);

} // namespace icq5d
