// SPDX-License-Identifier: GPL-3.0-or-later
// Accounts for a load run, written through the server's own account code in one transaction.
#pragma once

#include "Accounts.h"
#include "Store.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>

// `count` accounts from `firstUin` on, all with the same password; false (said on standard
// error, after `who`) when one cannot be written. `dbPath` may be a postgresql:// URI, whose
// password is then in `passwordFile`.
inline bool AddLoadAccounts(const QString& dbPath, std::uint32_t firstUin, int count,
                            const std::string& password, int iterations, const char* who,
                            const QString& passwordFile = {})
{
    icq5d::Store store;
    QString error;
    if (!store.open(dbPath, &error, false, passwordFile)) {
        std::fprintf(stderr, "%s: %s\n", who, qPrintable(error));
        return false;
    }
    icq5d::Accounts accounts(store);
    store.db().transaction();
    for (int i = 0; i < count; ++i) {
        if (accounts.add(firstUin + static_cast<std::uint32_t>(i),
                         QByteArray::fromStdString(password), iterations,
                         &error) != icq5d::AddResult::Added) {
            std::fprintf(stderr, "%s: %s\n", who, qPrintable(error));
            return false;
        }
    }
    return store.db().commit();
}
