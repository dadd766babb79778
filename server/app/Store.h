// The server's SQLite file: schema, connection, and the offline messages kept for users who
// are not online. Every statement binds its values; nothing from the network is spliced
// into SQL text.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <cstdint>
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
    bool isOpen() const { return db_.isOpen(); }
    QSqlDatabase& db() { return db_; }

    bool storeOfflineMessage(const StoredMessage& message, QString* error);
    // Oldest first.
    std::optional<std::vector<StoredMessage>> offlineMessagesFor(std::uint32_t recipient,
                                                                 QString* error);
    bool deleteOfflineMessages(const std::vector<qint64>& ids, QString* error);
    bool deleteOfflineMessagesFor(std::uint32_t recipient, QString* error);

private:
    QString connectionName_;
    QSqlDatabase db_;
};

} // namespace icq5d
