// SPDX-License-Identifier: GPL-3.0-or-later
// The server's SQLite file: schema, connection, the offline messages kept for users who are
// not online, and the delivery journal that holds a relayed message until its receiver has
// confirmed it. Every statement binds its values; nothing from the network is spliced into
// SQL text.
#pragma once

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

    // Opens (creating when missing) the file and its schema. On failure `error` says why.
    // `syncLater`: commits are written, not synced; the caller syncs walPath() before it
    // relies on them. Otherwise each commit waits for the disk.
    bool open(const QString& path, QString* error, bool syncLater = false);
    QString walPath() const { return db_.databaseName() + QStringLiteral("-wal"); }
    // After each commit, the frames the log holds. SQLite's own checkpoint after a commit is
    // off from here on: the caller copies the log back itself.
    void watchLog(std::function<void(int frames)> grown);
    void close();
    bool isOpen() const { return db_.isOpen(); }
    QSqlDatabase& db() { return db_; }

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
    bool deleteRows(QSqlQuery& statement, const std::vector<qint64>& ids, QString* error);
    std::optional<qint64> insertMessage(QSqlQuery& statement, const StoredMessage& message,
                                        QString* error);
    // Runs `body` inside the batch's transaction, or in a transaction of its own outside one.
    bool write(const std::function<bool(QString*)>& body, QString* error);
    bool begin(QString* error);
    bool commit(QString* error);

    QString connectionName_;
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
