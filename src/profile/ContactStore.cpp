// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/ContactStore.h"

#include "profile/ProfileDatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <iterator>

namespace {

// 1: the contacts, in the order they were added
const char* const CONTACTS[] = {
    "CREATE TABLE contacts ("
    " uin INTEGER PRIMARY KEY,"
    " nickname TEXT NOT NULL DEFAULT '',"
    " added INTEGER NOT NULL)",
};
// 2: the code page of each contact's texts, empty for the one Options sets
const char* const CODE_PAGES[] = {
    "ALTER TABLE contacts ADD COLUMN code_page TEXT NOT NULL DEFAULT ''",
};
// Each step takes the file from the version before it to its own.
const MigrationStep MIGRATIONS[] = {CONTACTS, CODE_PAGES};
// A step added without raising SCHEMA_VERSION, or the reverse, stops the build here.
static_assert(std::size(MIGRATIONS) == ContactStore::SCHEMA_VERSION);

// A null text binds as SQL NULL; a nickname is never NULL, only empty.
QString NotNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

QString ContactStore::PathFor(std::int32_t ownUin)
{
    return ProfileFilePath(ownUin, "contacts.sqlite");
}

ContactStore::ContactStore(std::int32_t ownUin)
    : ownUin_(ownUin), connection_(UniqueConnectionName("contacts"))
{
    // A failed open does not throw: open_ stays false, the methods then return empty or false, and
    // error_ keeps the reason.
    open_ = OpenProfileDatabase(connection_, PathFor(ownUin), MIGRATIONS, error_);
}

ContactStore::~ContactStore()
{
    // Each QSqlQuery is a local of its method, so none still holds the connection when it is
    // closed here.
    CloseProfileDatabase(connection_);
}

std::vector<SavedContact> ContactStore::Contacts() const
{
    std::vector<SavedContact> contacts;
    if (!open_) {
        return contacts; // the error still says why the file did not open
    }
    // The false tells Qt only to look the connection up, not to open it if it is closed.
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(
            QStringLiteral("SELECT uin, nickname, code_page FROM contacts ORDER BY added"))) {
        // A failed read returns an empty list, just as a store without contacts does; only error_
        // tells them apart, which is why success clears it.
        error_ = query.lastError().text();
        return contacts;
    }
    while (query.next()) {
        contacts.push_back({static_cast<std::int32_t>(query.value(0).toLongLong()),
                            query.value(1).toString(), query.value(2).toString()});
    }
    error_.clear();
    return contacts;
}

// False also when the store is not open or the query fails, and error_ is left as it was, so false
// alone does not prove that the contact is absent.
bool ContactStore::Contains(std::int32_t uin) const
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(QStringLiteral("SELECT 1 FROM contacts WHERE uin = ?"));
    query.addBindValue(uin);
    return open_ && query.exec() && query.next();
}

bool ContactStore::Add(std::int32_t uin, const QString& nickname)
{
    if (!open_) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    // The new row sorts last: MAX over an empty table is NULL, so the first contact gets 0 + 1 =
    // 1, and after 1, 2 and 5 comes 6. code_page is not named and takes its default, the empty
    // text.
    query.prepare(QStringLiteral("INSERT INTO contacts (uin, nickname, added) VALUES (?, ?, "
                                 "(SELECT COALESCE(MAX(added), 0) + 1 FROM contacts))"));
    query.addBindValue(uin);
    query.addBindValue(NotNull(nickname));
    // A uin already saved breaks the primary key, so the insert fails here and the existing row
    // keeps its nickname and place.
    if (!query.exec()) {
        error_ = query.lastError().text();
        return false;
    }
    error_.clear();
    return true;
}

// Runs an UPDATE or DELETE that the caller has prepared and bound; uin serves only the error text.
// As uin is the primary key, one row or none is affected. SQLite counts a matched row even when
// the new value equals the old, so saving the same nickname again succeeds.
bool ContactStore::Changed(QSqlQuery& query, std::int32_t uin)
{
    if (!query.exec()) {
        error_ = query.lastError().text();
        return false;
    }
    // Without this, a statement that found no row would fail with no reason to show.
    if (query.numRowsAffected() != 1) {
        error_ = QStringLiteral("%1 is not among the saved contacts").arg(uin);
        return false;
    }
    error_.clear();
    return true;
}

// Leaves added alone, so a renamed contact keeps its place in the list.
bool ContactStore::Rename(std::int32_t uin, const QString& nickname)
{
    if (!open_) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(QStringLiteral("UPDATE contacts SET nickname = ? WHERE uin = ?"));
    query.addBindValue(NotNull(nickname));
    query.addBindValue(uin);
    return Changed(query, uin);
}

bool ContactStore::SetCodePage(std::int32_t uin, const QString& codePage)
{
    if (!open_) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(QStringLiteral("UPDATE contacts SET code_page = ? WHERE uin = ?"));
    // The name is stored as given, without a check against the offered code pages; a null one
    // becomes the empty text, as the column is NOT NULL.
    query.addBindValue(NotNull(codePage));
    query.addBindValue(uin);
    return Changed(query, uin);
}

// The nickname and code page go with the row; a contact added again starts with the default code
// page, at the end of the list.
bool ContactStore::Remove(std::int32_t uin)
{
    if (!open_) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(QStringLiteral("DELETE FROM contacts WHERE uin = ?"));
    query.addBindValue(uin);
    return Changed(query, uin);
}
