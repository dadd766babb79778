// SPDX-License-Identifier: GPL-3.0-or-later
#include "StoreMigration.h"

#include "DatabaseLock.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace icq5d {

namespace {

// Copies the accounts and the waiting messages of one SQLite database into another store, as a
// single transaction on the target. MigrateFromSqlite locks and opens the source, begins the
// transaction, checks that the target is empty and hands both connections to copyAll, which runs
// copyRows once per table. Each step that fails puts the reason into an error string and returns
// an empty optional, on which the target is rolled back.
QString describe(const QSqlError& error)
{
    return error.text().isEmpty() ? QStringLiteral("unknown database error") : error.text();
}

// Each row `select` reads from `from` is inserted by `insert`, its columns bound in order.
std::optional<int> copyRows(QSqlDatabase& from, const char* select, QSqlDatabase& to,
                            const char* insert, QString* error)
{
    QSqlQuery source(from);
    source.setForwardOnly(true);
    if (!source.exec(QString::fromLatin1(select))) {
        *error = describe(source.lastError());
        return std::nullopt;
    }
    QSqlQuery target(to);
    if (!target.prepare(QString::fromLatin1(insert))) {
        *error = describe(target.lastError());
        return std::nullopt;
    }
    int rows = 0;
    // Column 0 of the select fills the first placeholder, column 1 the second, so both statements
    // must name the same columns in the same order.
    const int columns = source.record().count();
    while (source.next()) {
        for (int column = 0; column < columns; ++column) {
            target.bindValue(column, source.value(column));
        }
        if (!target.exec()) {
            *error = describe(target.lastError());
            return std::nullopt;
        }
        ++rows;
    }
    // next() returns false at the end of the rows and on a read error alike. Without this check a
    // source that failed midway would pass as fully copied.
    if (source.lastError().isValid()) {
        *error = describe(source.lastError());
        return std::nullopt;
    }
    return rows;
}

// An empty optional means the query failed, which is not the same as false: a row was found in at
// least one of the three tables.
std::optional<bool> isEmpty(QSqlDatabase& db, QString* error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM accounts) OR EXISTS (SELECT 1 "
                                   "FROM offline_messages) OR EXISTS (SELECT 1 FROM "
                                   "delivery_journal)")) ||
        !query.next()) {
        *error = describe(query.lastError());
        return std::nullopt;
    }
    return !query.value(0).toBool();
}

// The id is left out because the target assigns its own. Offline and journal rows with equal ids
// therefore cannot clash, and inserting in the order of the old ids keeps the messages in
// sequence.
#define MESSAGE_SELECT "SELECT recipient, sender, sent_at, type, body FROM "
#define MESSAGE_INSERT                                                                             \
    "INSERT INTO offline_messages (recipient, sender, sent_at, type, body) VALUES (?, ?, ?, ?, ?)"

// Two offline and three journalled messages become five offline rows in the target, counted as 2
// and 3.
std::optional<MigrationCounts> copyAll(QSqlDatabase& from, QSqlDatabase& to, QString* error)
{
    MigrationCounts counts;
    const auto accounts = copyRows(
        from, "SELECT uin, salt, hash, iterations, created_at FROM accounts ORDER BY uin", to,
        "INSERT INTO accounts (uin, salt, hash, iterations, created_at) VALUES (?, ?, ?, ?, ?)",
        error);
    if (!accounts) {
        return std::nullopt;
    }
    // In the order a restart of the old server would have kept them: the journal after.
    const auto offline =
        copyRows(from, MESSAGE_SELECT "offline_messages ORDER BY id", to, MESSAGE_INSERT, error);
    if (!offline) {
        return std::nullopt;
    }
    const auto journalled =
        copyRows(from, MESSAGE_SELECT "delivery_journal ORDER BY id", to, MESSAGE_INSERT, error);
    if (!journalled) {
        return std::nullopt;
    }
    counts.accounts = *accounts;
    counts.offline = *offline;
    counts.journalled = *journalled;
    return counts;
}

#undef MESSAGE_SELECT
#undef MESSAGE_INSERT

} // namespace

std::optional<MigrationCounts> MigrateFromSqlite(const QString& source, Store& target,
                                                 QString* error)
{
    // Store::open() creates a missing file, so a mistyped path would otherwise end as a successful
    // copy of nothing.
    if (!QFileInfo(source).isFile()) {
        *error = QStringLiteral("there is no SQLite file %1").arg(source);
        return std::nullopt;
    }
    // A server still writing into the file would have messages the copy misses.
    DatabaseLock lock;
    if (!lock.acquire(source, error)) {
        return std::nullopt;
    }
    // Declared after the lock and so destroyed before it: the lock outlasts this connection.
    // Opening also brings the source's schema up to date, so the selects find the columns they
    // name.
    Store from;
    if (!from.open(source, error)) {
        return std::nullopt;
    }
    QSqlDatabase& to = target.db();
    if (!to.transaction()) {
        *error = describe(to.lastError());
        return std::nullopt;
    }
    QString why;
    const auto empty = isEmpty(to, &why);
    std::optional<MigrationCounts> counts;
    if (!empty) {
        *error = why;
    } else if (!*empty) {
        *error = QStringLiteral("the database %1 holds accounts or messages already; "
                                "--migrate-from fills an empty one, nothing was copied")
                     .arg(target.location());
    } else {
        counts = copyAll(from.db(), to, error);
    }
    // A failed check, a target already filled and a failed copy all end here, with the error set.
    if (!counts) {
        to.rollback();
        return std::nullopt;
    }
    if (!to.commit()) {
        *error = describe(to.lastError());
        to.rollback();
        return std::nullopt;
    }
    return counts;
}

} // namespace icq5d
