// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/ProfileDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <atomic>

namespace {

// Reads the version, refuses a newer one, turns WAL on and takes the file up step by step.
bool Migrate(const QString& connection, const QString& path, std::span<const MigrationStep> steps,
             QString& error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = query.lastError().text();
        return false;
    }
    const int version = query.value(0).toInt();
    query.finish(); // no read left open: the journal mode changes only outside a transaction
    const int known = static_cast<int>(steps.size());
    if (version > known) {
        error = QStringLiteral("%1 was written by a newer version (schema %2, this one knows %3)")
                    .arg(path)
                    .arg(version)
                    .arg(known);
        return false;
    }
    // Only now: a newer program's file is left exactly as it was. WAL keeps a write whole
    // across a crash and lets a reader in beside it.
    if (!RunStatement(connection, QStringLiteral("PRAGMA journal_mode=WAL"), error)) {
        return false;
    }
    for (int step = version; step < known; ++step) {
        // A step and its version number land together or not at all.
        if (!db.transaction()) {
            error = db.lastError().text();
            return false;
        }
        bool done = true;
        for (const char* statement : steps[static_cast<std::size_t>(step)]) {
            done = done && RunStatement(connection, QString::fromLatin1(statement), error);
        }
        done =
            done && RunStatement(connection,
                                 QStringLiteral("PRAGMA user_version = %1").arg(step + 1), error);
        if (done && !db.commit()) {
            error = db.lastError().text();
            done = false;
        }
        if (!done) {
            db.rollback();
            return false;
        }
    }
    return true;
}

} // namespace

QString ProfileDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quilvane");
}

QString ProfileFilePath(std::int32_t ownUin, const char* fileName)
{
    return ProfileDataFolder() + QStringLiteral("/%1/%2").arg(ownUin).arg(QLatin1String(fileName));
}

QString UniqueConnectionName(const char* prefix)
{
    static std::atomic<int> next{0};
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(next++);
}

bool OpenProfileDatabase(const QString& connection, const QString& path,
                         std::span<const MigrationStep> steps, QString& error, int busyMs)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("cannot create the folder of %1").arg(path);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    if (busyMs >= 0) {
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs));
    }
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    return Migrate(connection, path, steps, error);
}

bool RunStatement(const QString& connection, const QString& statement, QString& error)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(statement)) {
        error = query.lastError().text();
        return false;
    }
    return true;
}

void CloseProfileDatabase(const QString& connection)
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}
