// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/ContactStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <atomic>
#include <iterator>

namespace {

// Each step takes the file from the version before it to its own.
const char* const MIGRATIONS[] = {
    // 1: the contacts, in the order they were added
    "CREATE TABLE contacts ("
    " uin INTEGER PRIMARY KEY,"
    " nickname TEXT NOT NULL DEFAULT '',"
    " added INTEGER NOT NULL)",
};
static_assert(std::size(MIGRATIONS) == ContactStore::SCHEMA_VERSION);

// A null text binds as SQL NULL; a nickname is never NULL, only empty.
QString NotNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString UniqueConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("contacts-%1").arg(next++);
}

} // namespace

QString ContactStore::PathFor(std::int32_t ownUin)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quilvane/%1/contacts.sqlite").arg(ownUin);
}

ContactStore::ContactStore(std::int32_t ownUin)
    : ownUin_(ownUin), connection_(UniqueConnectionName())
{
    const QString path = PathFor(ownUin);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error_ = QStringLiteral("cannot create the folder of %1").arg(path);
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    if (!db.open()) {
        error_ = db.lastError().text();
        return;
    }
    // WAL keeps a write whole across a crash and lets a reader in beside it.
    open_ = Run(QStringLiteral("PRAGMA journal_mode=WAL")) && Migrate();
}

ContactStore::~ContactStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool ContactStore::Run(const QString& statement)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(statement)) {
        error_ = query.lastError().text();
        return false;
    }
    return true;
}

bool ContactStore::Migrate()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error_ = query.lastError().text();
        return false;
    }
    const int version = query.value(0).toInt();
    if (version > SCHEMA_VERSION) {
        error_ = QStringLiteral("%1 was written by a newer version (schema %2, this one knows %3)")
                     .arg(PathFor(ownUin_))
                     .arg(version)
                     .arg(SCHEMA_VERSION);
        return false;
    }
    for (int step = version; step < SCHEMA_VERSION; ++step) {
        // A step and its version number land together or not at all.
        if (!db.transaction()) {
            error_ = db.lastError().text();
            return false;
        }
        if (!Run(QString::fromLatin1(MIGRATIONS[step])) ||
            !Run(QStringLiteral("PRAGMA user_version = %1").arg(step + 1)) || !db.commit()) {
            db.rollback();
            return false;
        }
    }
    return true;
}

std::vector<SavedContact> ContactStore::Contacts() const
{
    std::vector<SavedContact> contacts;
    if (!open_) {
        return contacts; // the error still says why the file did not open
    }
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(QStringLiteral("SELECT uin, nickname FROM contacts ORDER BY added"))) {
        error_ = query.lastError().text();
        return contacts;
    }
    while (query.next()) {
        contacts.push_back(
            {static_cast<std::int32_t>(query.value(0).toLongLong()), query.value(1).toString()});
    }
    error_.clear();
    return contacts;
}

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
    query.prepare(QStringLiteral("INSERT INTO contacts (uin, nickname, added) VALUES (?, ?, "
                                 "(SELECT COALESCE(MAX(added), 0) + 1 FROM contacts))"));
    query.addBindValue(uin);
    query.addBindValue(NotNull(nickname));
    if (!query.exec()) {
        error_ = query.lastError().text();
        return false;
    }
    error_.clear();
    return true;
}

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
