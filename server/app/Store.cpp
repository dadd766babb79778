// SPDX-License-Identifier: GPL-3.0-or-later
#include "Store.h"

#include "Directory.h"
#include "PostgresConnection.h"

#include <QAtomicInteger>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

#include <sqlite3.h>

namespace icq5d {

namespace {

// Files made before the schema_version table carry their version here, and still do, so
// that an older server refuses a newer file.
constexpr int SQLITE_USER_VERSION = 2;

// Both message tables have these columns: a row moves from the journal to the offline table
// whole.
#define MESSAGE_COLUMNS                                                                            \
    " (id {id}, recipient {int64} NOT NULL, sender {int64} NOT NULL, sent_at {int64} NOT NULL, "   \
    "type INTEGER NOT NULL, body {bytes} NOT NULL)"

// The accounts and messages. Every statement may run again over an SQLite file made before
// versions were kept per component.
const std::vector<SchemaStep>& storeSchema()
{
    // The index serves offlineMessagesFor(), which picks rows by recipient and reads them in id
    // order, so one recipient's messages are found without a scan or a sort.
    static const std::vector<SchemaStep> steps = {
        {1, "CREATE TABLE IF NOT EXISTS accounts ("
            " uin {int64} PRIMARY KEY,"
            " salt {bytes} NOT NULL,"
            " hash {bytes} NOT NULL,"
            " iterations INTEGER NOT NULL,"
            " created_at {int64} NOT NULL)"},
        {1, "CREATE TABLE IF NOT EXISTS offline_messages" MESSAGE_COLUMNS},
        {1, "CREATE INDEX IF NOT EXISTS offline_by_recipient ON offline_messages (recipient, id)"},
        {2, "CREATE TABLE IF NOT EXISTS delivery_journal" MESSAGE_COLUMNS},
    };
    return steps;
}

#undef MESSAGE_COLUMNS

// Never gives an empty text. write() keeps the text in batchError_, where empty means that nothing
// has failed, so a silent driver error must still say something.
QString describe(const QSqlError& error)
{
    return error.text().isEmpty() ? QStringLiteral("unknown database error") : error.text();
}

// The result is false in every case, so that a caller can fill the error and leave in one
// statement, also as the right side of `query.exec() || failed(...)`.
bool failed(const QSqlQuery& query, QString* error)
{
    *error = describe(query.lastError());
    return false;
}

} // namespace

Store::~Store()
{
    close();
}

// May be called more than once: a second call finds db_ invalid and does nothing. The prepared
// statements go first and db_ after them, since Qt wants no query or handle left on a connection
// when removeDatabase() drops its name.
void Store::close()
{
    for (QSqlQuery* statement : {
             &insertOffline_,
             &insertJournal_,
             &deleteOffline_,
             &deleteJournal_,
         }) {
        *statement = QSqlQuery();
    }
    if (db_.isValid()) {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
    }
}

// Opens the connection, brings both schema components up to date and then prepares the statements,
// which name tables that the schema steps create. On false, `error` holds the reason; a valid db_
// stays registered under its name until close() removes it.
bool Store::open(const QString& path, QString* error, bool syncLater, const QString& passwordFile)
{
    // Qt keeps connections in one table for the whole process, and adding a name again replaces
    // the old connection. The counter gives each open its own name: icq5d-0, then icq5d-1.
    static QAtomicInteger<int> counter;
    connectionName_ = QStringLiteral("icq5d-%1").arg(counter.fetchAndAddRelaxed(1));
    location_ = path;
    backend_ = IsPostgresUri(path) ? Backend::Postgresql : Backend::Sqlite;
    const bool pg = backend_ == Backend::Postgresql;
    db_ = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                    connectionName_);
    if (!db_.isValid()) {
        *error = pg ? QStringLiteral("the PostgreSQL driver is not available (libqt6sql6-psql)")
                    : QStringLiteral("the SQLite driver is not available");
        return false;
    }
    if (!(pg ? OpenPostgres(db_, path, passwordFile, error) : openSqlite(path, error, syncLater))) {
        return false;
    }
    if (!applySchema(QStringLiteral("core"), storeSchema(), error) ||
        !applySchema(QStringLiteral("directory"), DirectorySchema(), error) ||
        !prepareStatements(error)) {
        db_.close();
        return false;
    }
    // Written last, so that a file whose schema steps failed does not carry the new number.
    if (!pg) {
        QSqlQuery query(db_);
        if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(SQLITE_USER_VERSION))) {
            *error = describe(query.lastError());
            db_.close();
            return false;
        }
    }
    return true;
}

bool Store::openSqlite(const QString& path, QString* error, bool syncLater)
{
    db_.setDatabaseName(path);
    if (!db_.open()) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, describe(db_.lastError()));
        return false;
    }
    QSqlQuery query(db_);
    // Another process (an account command beside a running server) may hold the file briefly.
    query.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    // A message is acknowledged once its row is on disk: a write-ahead log makes that one sync
    // of one file per commit. With NORMAL the commits are not synced, but checkpoints are, so
    // the log alone holds what no sync of the database file covered yet.
    query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    query.exec(syncLater ? QStringLiteral("PRAGMA synchronous = NORMAL")
                         : QStringLiteral("PRAGMA synchronous = FULL"));
    // SQLite reads the file only when a statement needs it, so a file that is no database may well
    // have opened without complaint. This checked query is where that shows.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        *error = QStringLiteral("%1 is not a usable database: %2")
                     .arg(path, describe(query.lastError()));
        db_.close();
        return false;
    }
    // A new file reads 0, and 0, 1 and 2 go on to the schema steps; 3 is refused before anything
    // in the tables has been touched.
    const int version = query.value(0).toInt();
    if (version > SQLITE_USER_VERSION) {
        *error = QStringLiteral("%1 has schema version %2, newer than this server knows (%3)")
                     .arg(path)
                     .arg(version)
                     .arg(SQLITE_USER_VERSION);
        db_.close();
        return false;
    }
    return true;
}

bool Store::applySchema(const QString& component, const std::vector<SchemaStep>& steps,
                        QString* error)
{
    return ApplySchema(db_, backend_, component, steps, location_, error);
}

// Prepares the four statements that run for single messages once, to be bound anew at each use.
// They belong to the connection in db_, which is why close() has to clear them.
bool Store::prepareStatements(QString* error)
{
    // PostgreSQL has no last insert id of its own: the row says which it got.
    const QString returning =
        backend_ == Backend::Postgresql ? QStringLiteral(" RETURNING id") : QString();
    // The order of the question marks is the order of the bindValue() calls in insertMessage();
    // change both together.
    const std::pair<QSqlQuery*, QString> statements[] = {
        {&insertOffline_, QStringLiteral("INSERT INTO offline_messages (recipient, sender, "
                                         "sent_at, type, body) VALUES (?, ?, ?, ?, ?)") +
                              returning},
        {&insertJournal_, QStringLiteral("INSERT INTO delivery_journal (recipient, sender, "
                                         "sent_at, type, body) VALUES (?, ?, ?, ?, ?)") +
                              returning},
        {&deleteOffline_, QStringLiteral("DELETE FROM offline_messages WHERE id = ?")},
        {&deleteJournal_, QStringLiteral("DELETE FROM delivery_journal WHERE id = ?")},
    };
    for (const auto& [statement, text] : statements) {
        *statement = QSqlQuery(db_);
        if (!statement->prepare(text)) {
            *error = describe(statement->lastError());
            return false;
        }
    }
    return true;
}

// An SQLite file needs no claim, so the answer there is true without a call.
bool Store::claim(QString* error)
{
    return backend_ != Backend::Postgresql || ClaimPostgres(db_, location_, error);
}

// Empty means that the database is still there, which is the only answer for SQLite. Otherwise the
// text is the end of a sentence, for the caller to put the subject before it.
QString Store::lost() const
{
    if (backend_ != Backend::Postgresql || PostgresConnected(db_)) {
        return {};
    }
    return QStringLiteral("can no longer be reached");
}

// `grown` runs inside the commit that made the log grow, on the committing thread, with the number
// of pages now in the log. As the automatic checkpoint is gone, the receiver has to see to
// checkpoints, or the log keeps growing. The hook holds this Store's address, so the Store must
// stay where it is while the connection is open.
void Store::watchLog(std::function<void(int frames)> grown)
{
    logGrown_ = std::move(grown);
    if (backend_ != Backend::Sqlite) {
        return; // PostgreSQL keeps its own log
    }
    const QVariant handle = db_.driver()->handle();
    // The variant holds the sqlite3 pointer itself and constData() points at that, hence the
    // second dereference.
    sqlite3* db = handle.isValid() ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
    if (db == nullptr) {
        return;
    }
    // Replaces the automatic checkpoint, which would sync on the writer's thread.
    sqlite3_wal_hook(
        db,
        [](void* store, sqlite3*, const char*, int frames) {
            static_cast<Store*>(store)->logGrown_(frames);
            return SQLITE_OK;
        },
        this);
}

// Opens no transaction yet: the first write() does, so a batch without writes costs the database
// nothing.
void Store::beginBatch()
{
    batch_ = true;
    if (batchBegun_) {
        return; // carried on
    }
    batchError_.clear();
    added_.clear();
}

// `wrote` tells whether a transaction was begun, even if it failed later. Without writes the
// result is true and nothing is committed. Three good inserts make one commit. If the second of
// three fails, write() has already rolled back, so this only passes on the kept error.
bool Store::endBatch(QString* error, bool* wrote)
{
    batch_ = false;
    *wrote = batchBegun_;
    batchBegun_ = false;
    if (!batchError_.isEmpty()) {
        *error = batchError_;
        return false;
    }
    return !*wrote || commit(error);
}

void Store::dropCarried()
{
    if (carrying()) {
        db_.rollback();
    }
    batchBegun_ = false;
    // The ids noted here belong to rows that the rollback took back.
    added_.clear();
}

bool Store::begin(QString* error)
{
    if (!db_.transaction()) {
        *error = describe(db_.lastError());
        return false;
    }
    return true;
}

// The error is read before the rollback, which could replace it. The rollback matters because a
// failed commit can leave the transaction open, and then the next begin() would fail.
bool Store::commit(QString* error)
{
    if (!db_.commit()) {
        *error = describe(db_.lastError());
        db_.rollback();
        return false;
    }
    return true;
}

// Every change to the message rows that needs its own transaction runs through here. Outside a
// batch, `body` gets one transaction, committed at once. Within a batch, the first call begins it,
// the later ones join it and endBatch() commits. True within a batch therefore means executed, not
// yet on disk.
bool Store::write(const std::function<bool(QString*)>& body, QString* error)
{
    // After a failure the batch's transaction is gone while batchBegun_ is still set. A further
    // body would run outside any transaction and be kept on its own, so the rest of the batch is
    // refused with the first error.
    if (batch_ && !batchError_.isEmpty()) {
        *error = batchError_;
        return false;
    }
    if (!batch_ || !batchBegun_) {
        if (!begin(error)) {
            batchError_ = batch_ ? *error : QString();
            return false;
        }
        batchBegun_ = batch_;
    }
    if (!body(error)) {
        // SQLite may have rolled the transaction back already; what it has not, goes now.
        db_.rollback();
        // The rollback took the batch's earlier writes too, not just this one; the kept error
        // makes endBatch() report them all as failed.
        batchError_ = batch_ ? *error : QString();
        return false;
    }
    return batch_ || commit(error);
}

bool Store::storeOfflineMessage(const StoredMessage& message, QString* error)
{
    return insertMessage(insertOffline_, message, error).has_value();
}

// The id is the one deleteJournalled() takes. Within a batch it holds only once endBatch() has
// succeeded.
std::optional<qint64> Store::journalMessage(const StoredMessage& message, QString* error)
{
    return insertMessage(insertJournal_, message, error);
}

std::optional<qint64> Store::insertMessage(QSqlQuery& statement, const StoredMessage& message,
                                           QString* error)
{
    qint64 id = 0;
    const bool ok = write(
        [&](QString* why) {
            // Numbers are bound as 64 bits because an unsigned 32-bit one such as 4000000000 does
            // not fit a signed 32-bit column. The message's own id is not bound: the database
            // gives the row a new one.
            statement.bindValue(0, static_cast<qint64>(message.recipient));
            statement.bindValue(1, static_cast<qint64>(message.sender));
            statement.bindValue(2, message.sentAt.toSecsSinceEpoch());
            statement.bindValue(3, static_cast<int>(message.type));
            // Qt binds a null QByteArray as SQL NULL, which the NOT NULL column refuses; an empty
            // body has to be empty but not null.
            statement.bindValue(4, message.body.isNull() ? QByteArray("") : message.body);
            if (!statement.exec()) {
                return failed(statement, why);
            }
            if (backend_ == Backend::Postgresql) {
                if (!statement.next()) {
                    return failed(statement, why);
                }
                id = statement.value(0).toLongLong();
            } else {
                id = statement.lastInsertId().toLongLong();
            }
            return true;
        },
        error);
    // Noted only within a batch, so that removeAdded() can later delete these rows by id. Which
    // table a row is in follows from the statement that inserted it.
    if (ok && batch_) {
        added_.push_back({&statement == &insertJournal_, id});
    }
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// No value means that the query failed; an empty vector means that nothing waits. Messages come in
// the order they were stored, and stay in the table until deleteOfflineMessages() is given their
// ids.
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
    return deleteRows(deleteOffline_, ids, error);
}

// All the ids go or none does, as they share one write(). An id without a row is no error. An
// empty list returns early, so that it opens no transaction.
bool Store::deleteRows(QSqlQuery& statement, const std::vector<qint64>& ids, QString* error)
{
    if (ids.empty()) {
        return true;
    }
    return write(
        [&](QString* why) {
            for (qint64 id : ids) {
                statement.bindValue(0, id);
                if (!statement.exec()) {
                    return failed(statement, why);
                }
            }
            return true;
        },
        error);
}

// Runs its queries without write(), so it neither begins, commits nor rolls back: on false, the
// caller has to undo what the first table already lost.
bool Store::deleteMessagesFor(std::uint32_t recipient, QString* error)
{
    // Part of the caller's transaction: removing an account takes its messages with it.
    for (const char* table : {"offline_messages", "delivery_journal"}) {
        QSqlQuery query(db_);
        query.prepare(
            QStringLiteral("DELETE FROM %1 WHERE recipient = ?").arg(QLatin1String(table)));
        query.addBindValue(static_cast<qint64>(recipient));
        if (!query.exec()) {
            return failed(query, error);
        }
    }
    return true;
}

bool Store::deleteJournalled(const std::vector<qint64>& ids, QString* error)
{
    return deleteRows(deleteJournal_, ids, error);
}

// Both ends are included. With rows 5 and 7 left in the journal, a call for 5 to 7 moves two and
// returns 2; a range without rows returns 0. Copy and delete share one transaction, so no message
// is lost or doubled between them. The rows get new ids, and ORDER BY hands these out in journal
// order, which offlineMessagesFor() then keeps.
std::optional<int> Store::journalToOffline(qint64 firstId, qint64 lastId, QString* error)
{
    int moved = 0;
    const bool ok = write(
        [&](QString* why) {
            QSqlQuery query(db_);
            query.prepare(QStringLiteral(
                "INSERT INTO offline_messages (recipient, sender, sent_at, type, body) SELECT "
                "recipient, sender, sent_at, type, body FROM delivery_journal WHERE id BETWEEN ? "
                "AND ? ORDER BY id"));
            query.addBindValue(firstId);
            query.addBindValue(lastId);
            if (!query.exec()) {
                return failed(query, why);
            }
            // Read now, because the same query object runs the DELETE next and would give that
            // count instead.
            moved = query.numRowsAffected();
            query.prepare(QStringLiteral("DELETE FROM delivery_journal WHERE id BETWEEN ? AND ?"));
            query.addBindValue(firstId);
            query.addBindValue(lastId);
            return query.exec() || failed(query, why);
        },
        error);
    return ok ? std::optional<int>(moved) : std::nullopt;
}

// The swap leaves added_ empty, so the same rows are not handed out twice.
std::vector<Store::Row> Store::takeAdded()
{
    std::vector<Row> rows;
    rows.swap(added_);
    return rows;
}

// Takes back rows noted by insertMessage(), each from the table its flag names. A row that is
// already gone does not count as a failure.
bool Store::removeAdded(const std::vector<Row>& rows, QString* error)
{
    return write(
        [&](QString* why) {
            for (const Row& row : rows) {
                QSqlQuery& statement = row.journal ? deleteJournal_ : deleteOffline_;
                statement.bindValue(0, row.id);
                if (!statement.exec()) {
                    return failed(statement, why);
                }
            }
            return true;
        },
        error);
}

// MAX over an empty table is NULL, which COALESCE turns into 0, so an empty journal can be told
// from a failed query, which gives no value.
std::optional<qint64> Store::lastJournalId(QString* error)
{
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM delivery_journal")) ||
        !query.next()) {
        *error = describe(query.lastError());
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// Makes the file act like a full disk by setting its largest size to its present one. At 40 pages,
// a write that needs a 41st fails, while one that fits into free space still succeeds. The limit
// belongs to this connection and is not kept in the file.
bool Store::freezeSize(QString* error)
{
    if (backend_ != Backend::Sqlite) {
        *error = QStringLiteral("--db-full works on an SQLite file only");
        return false;
    }
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("PRAGMA page_count")) || !query.next()) {
        *error = describe(query.lastError());
        return false;
    }
    const qint64 pages = query.value(0).toLongLong();
    if (!query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages))) {
        *error = describe(query.lastError());
        return false;
    }
    return true;
}

} // namespace icq5d
