// SPDX-License-Identifier: GPL-3.0-or-later
// The server's database, an SQLite file or a PostgreSQL database: schema, connection, the
// offline messages kept for users who are not online, and the delivery journal that holds a
// relayed message until its receiver has confirmed it. Both back-ends run the same statements
// but where their dialects differ. Every statement binds its values; nothing from the network
// is spliced into SQL text.
#pragma once

#include "StoreSchema.h"

#include <QByteArray>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace icq5d {

struct StoredMessage
{
    qint64 id = 0;
    std::uint32_t recipient = 0;
    std::uint32_t sender = 0;
    QDateTime sentAt; // UTC
    std::uint16_t type = 0;
    QByteArray body; // without the terminating zero byte
};

class Store
{
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens `path`, an SQLite file (created when missing) or a postgresql:// URI, and brings
    // its schema up to date. On failure `error` says why. `passwordFile`: PostgreSQL's
    // password, when not from libpq's own PGPASSWORD or PGPASSFILE.
    // On SQLite, `syncLater`: commits are written, not synced; the caller syncs walPath()
    // before it relies on them. Otherwise each commit waits for the disk. On PostgreSQL every
    // commit is durable once it returns.
    bool open(const QString& path, QString* error, bool syncLater = false,
              const QString& passwordFile = {});
    QString walPath() const { return db_.databaseName() + QStringLiteral("-wal"); }
    // After each commit, the frames the log holds. SQLite's own checkpoint after a commit is
    // off from here on: the caller copies the log back itself.
    void watchLog(std::function<void(int frames)> grown);
    void close();
    bool isOpen() const { return db_.isOpen(); }
    QSqlDatabase& db() { return db_; }
    Backend backend() const { return backend_; }
    const QString& location() const { return location_; }

    // The tables of another component on this connection, see ApplySchema().
    bool applySchema(const QString& component, const std::vector<SchemaStep>& steps,
                     QString* error);
    // Runs `body` inside the batch's transaction, or in a transaction of its own outside one:
    // how another component's writes share a batch's one commit.
    bool write(const std::function<bool(QString*)>& body, QString* error);

    // PostgreSQL: one server per database, held until close(). (An SQLite file is locked by
    // DatabaseLock, before it is opened.)
    bool claim(QString* error);
    // PostgreSQL: why the database can no longer be used, or empty while it can.
    QString lost() const;

    bool storeOfflineMessage(const StoredMessage& message, QString* error);
    // Oldest first.
    std::optional<std::vector<StoredMessage>> offlineMessagesFor(std::uint32_t recipient,
                                                                 QString* error);
    bool deleteOfflineMessages(const std::vector<qint64>& ids, QString* error);
    // Offline and journalled messages both.
    bool deleteMessagesFor(std::uint32_t recipient, QString* error);

    // A message on its way to an online receiver; the row's id.
    std::optional<qint64> journalMessage(const StoredMessage& message, QString* error);
    // In one transaction: all of them, or none.
    bool deleteJournalled(const std::vector<qint64>& ids, QString* error);
    // Journal rows with ids from `firstId` to `lastId` become offline messages, in one
    // transaction; how many.
    std::optional<int> journalToOffline(qint64 firstId, qint64 lastId, QString* error);
    std::optional<qint64> lastJournalId(QString* error);

    // For the full-disk fault: the file may not grow beyond its present size.
    bool freezeSize(QString* error);

    // The writes from beginBatch() to endBatch() are committed together: one commit for a
    // whole batch of messages. Once one of them fails, none is kept and the rest of the batch
    // fails at once, so that no write of it is committed on its own.
    void beginBatch();
    bool inBatch() const { return batch_; }
    // False when a write of the batch or its commit failed; then none of them is on disk.
    // `wrote`: whether the batch had anything to commit.
    bool endBatch(QString* error, bool* wrote);
    // Ends the batch without committing it: the next batch goes on in the same transaction, and
    // one commit takes them all, or a failure none of them. Only a batch that wrote, and whose
    // writes all worked, is carried.
    bool canCarry() const { return batch_ && batchBegun_ && batchError_.isEmpty(); }
    void carry() { batch_ = false; }
    bool carrying() const { return !batch_ && batchBegun_; }
    // The carried batches' writes undone.
    void dropCarried();

    // A message row the batch added.
    struct Row
    {
        bool journal = false; // else offline
        qint64 id = 0;
    };
    // What the last committed batch (and those it carried) added, for taking it back should its
    // sync fail.
    std::vector<Row> takeAdded();
    // Deletes them again, in one transaction.
    bool removeAdded(const std::vector<Row>& rows, QString* error);

private:
    bool openSqlite(const QString& path, QString* error, bool syncLater);
    bool prepareStatements(QString* error);
    bool deleteRows(QSqlQuery& statement, const std::vector<qint64>& ids, QString* error);
    std::optional<qint64> insertMessage(QSqlQuery& statement, const StoredMessage& message,
                                        QString* error);
    bool begin(QString* error);
    bool commit(QString* error);

    QString connectionName_;
    QString location_; // the file or URI, for messages
    Backend backend_ = Backend::Sqlite;
    QSqlDatabase db_;
    // Prepared once: the message path runs them for every message.
    QSqlQuery insertOffline_;
    QSqlQuery insertJournal_;
    QSqlQuery deleteOffline_;
    QSqlQuery deleteJournal_;
    bool batch_ = false;
    bool batchBegun_ = false;
    QString batchError_; // set once a write of the batch failed
    std::vector<Row> added_;
    std::function<void(int)> logGrown_;
};

} // namespace icq5d
