#include "Store.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace icq5d {

namespace {

constexpr int SCHEMA_VERSION = 1;

const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS accounts ("
    " uin INTEGER PRIMARY KEY,"
    " salt BLOB NOT NULL,"
    " hash BLOB NOT NULL,"
    " iterations INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS offline_messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " recipient INTEGER NOT NULL,"
    " sender INTEGER NOT NULL,"
    " sent_at INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " body BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS offline_by_recipient ON offline_messages (recipient, id)",
};

QString describe(const QSqlError& error)
{
    return error.text().isEmpty() ? QStringLiteral("unknown database error") : error.text();
}

} // namespace

Store::~Store()
{
    if (db_.isValid()) {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
    }
}

bool Store::open(const QString& path, QString* error)
{
    static QAtomicInteger<int> counter;
    connectionName_ = QStringLiteral("icq5d-%1").arg(counter.fetchAndAddRelaxed(1));
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    if (!db_.isValid()) {
        *error = QStringLiteral("the SQLite driver is not available");
        return false;
    }
    db_.setDatabaseName(path);
    if (!db_.open()) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, describe(db_.lastError()));
        return false;
    }
    QSqlQuery query(db_);
    // Another process (an account command beside a running server) may hold the file briefly.
    query.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        *error = QStringLiteral("%1 is not a usable database: %2")
                     .arg(path, describe(query.lastError()));
        db_.close();
        return false;
    }
    const int version = query.value(0).toInt();
    if (version > SCHEMA_VERSION) {
        *error = QStringLiteral("%1 has schema version %2, newer than this server knows (%3)")
                     .arg(path)
                     .arg(version)
                     .arg(SCHEMA_VERSION);
        db_.close();
        return false;
    }
    for (const char* statement : SCHEMA) {
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = QStringLiteral("cannot create the schema in %1: %2")
                         .arg(path, describe(query.lastError()));
            db_.close();
            return false;
        }
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(SCHEMA_VERSION))) {
        *error = describe(query.lastError());
        db_.close();
        return false;
    }
    return true;
}

bool Store::storeOfflineMessage(const StoredMessage& message, QString* error)
{
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("INSERT INTO offline_messages (recipient, sender, sent_at, type, "
                                 "body) VALUES (?, ?, ?, ?, ?)"));
    query.addBindValue(static_cast<qint64>(message.recipient));
    query.addBindValue(static_cast<qint64>(message.sender));
    query.addBindValue(message.sentAt.toSecsSinceEpoch());
    query.addBindValue(static_cast<int>(message.type));
    query.addBindValue(message.body.isNull() ? QByteArray("") : message.body);
    if (!query.exec()) {
        *error = describe(query.lastError());
        return false;
    }
    return true;
}

std::optional<std::vector<StoredMessage>> Store::offlineMessagesFor(std::uint32_t recipient,
                                                                    QString* error)
{
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("SELECT id, sender, sent_at, type, body FROM offline_messages "
                                 "WHERE recipient = ? ORDER BY id"));
    query.addBindValue(static_cast<qint64>(recipient));
    if (!query.exec()) {
        *error = describe(query.lastError());
        return std::nullopt;
    }
    std::vector<StoredMessage> out;
    while (query.next()) {
        StoredMessage m;
        m.id = query.value(0).toLongLong();
        m.recipient = recipient;
        m.sender = static_cast<std::uint32_t>(query.value(1).toLongLong());
        m.sentAt = QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
        m.type = static_cast<std::uint16_t>(query.value(3).toInt());
        m.body = query.value(4).toByteArray();
        out.push_back(std::move(m));
    }
    return out;
}

bool Store::deleteOfflineMessages(const std::vector<qint64>& ids, QString* error)
{
    if (ids.empty()) {
        return true;
    }
    if (!db_.transaction()) {
        *error = describe(db_.lastError());
        return false;
    }
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("DELETE FROM offline_messages WHERE id = ?"));
    for (qint64 id : ids) {
        query.bindValue(0, id);
        if (!query.exec()) {
            *error = describe(query.lastError());
            db_.rollback();
            return false;
        }
    }
    if (!db_.commit()) {
        *error = describe(db_.lastError());
        return false;
    }
    return true;
}

bool Store::deleteOfflineMessagesFor(std::uint32_t recipient, QString* error)
{
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("DELETE FROM offline_messages WHERE recipient = ?"));
    query.addBindValue(static_cast<qint64>(recipient));
    if (!query.exec()) {
        *error = describe(query.lastError());
        return false;
    }
    return true;
}

} // namespace icq5d
