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
    bool open(const QString& path, QString* error);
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

    // The writes from beginBatch() to endBatch() are committed together: one sync for a whole
    // batch of messages. Once one of them fails, none is kept and the rest of the batch fails
    // at once, so that no write of it is committed on its own (only removals that came before
    // the batch's first new message may already be in).
    void beginBatch();
    bool inBatch() const { return batch_; }
    // False when a write of the batch or its commit failed; then none of them is on disk.
    // `wrote`: whether the batch had anything to commit.
    bool endBatch(QString* error, bool* wrote);

private:
    bool deleteRows(QSqlQuery& statement, const std::vector<qint64>& ids, QString* error);
    std::optional<qint64> insertMessage(QSqlQuery& statement, const StoredMessage& message,
                                        QString* error);
    // Runs `body` inside the batch's transaction, or in a transaction of its own outside one;
    // `sync`: the commit waits for the disk.
    bool write(const std::function<bool(QString*)>& body, bool sync, QString* error);
    bool begin(bool sync, QString* error);
    bool commit(QString* error);

    QString connectionName_;
    QSqlDatabase db_;
    // Prepared once: the message path runs them for every message.
    QSqlQuery insertOffline_;
    QSqlQuery insertJournal_;
    QSqlQuery deleteOffline_;
    QSqlQuery deleteJournal_;
    QSqlQuery syncFull_;
    QSqlQuery syncNormal_;
    bool synced_ = true;
    bool batch_ = false;
    bool batchBegun_ = false;
    QString batchError_; // set once a write of the batch failed
};

} // namespace icq5d
