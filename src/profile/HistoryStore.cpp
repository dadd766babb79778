// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/HistoryStore.h"

#include "profile/HistoryStoreSql.h"
#include "profile/ProfileDatabase.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <iterator>
#include <limits>

#include <sqlite3.h>

namespace {

// Each step takes the file from the version before it to its own.
const MigrationStep MIGRATIONS[] = {HistorySql::SCHEMA_1, HistorySql::SCHEMA_2,
                                    HistorySql::SCHEMA_3};
static_assert(std::size(MIGRATIONS) == HistoryStore::SCHEMA_VERSION);

// The connection's own SQLite handle, or null when the driver is not SQLite's.
sqlite3* HandleOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() != nullptr ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        return nullptr;
    }
    return *static_cast<sqlite3* const*>(handle.constData());
}

// A null pointer binds as SQL NULL; the columns hold empty values instead.
int BindBlob(sqlite3_stmt* statement, int column, const QByteArray& bytes)
{
    return sqlite3_bind_blob(statement, column, bytes.isEmpty() ? "" : bytes.constData(),
                             static_cast<int>(bytes.size()), SQLITE_STATIC);
}

int BindText(sqlite3_stmt* statement, int column, const QString& text)
{
    const void* data = text.isEmpty() ? static_cast<const void*>(u"") : text.constData();
    return sqlite3_bind_text16(statement, column, data,
                               static_cast<int>(text.size() * sizeof(QChar)), SQLITE_STATIC);
}

// One FTS5 string, its own quotes doubled; nothing when it holds no letter or digit, which the
// index never has (and an empty prefix would be a syntax error).
QString QuotedTerm(QString term)
{
    if (std::none_of(term.begin(), term.end(), [](QChar c) { return c.isLetterOrNumber(); })) {
        return QString();
    }
    return QLatin1Char('"') + term.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Every word a quoted FTS5 prefix (`"exam"*` finds "example"), so that `"`, `*`, AND, NEAR( or
// a leading `-` are words to find, never operators. Text between two quotes is one phrase,
// matched as it stands; a quote without its pair is part of a word. A NUL would end the query
// inside its quotes.
QString QuotedTerms(const QString& words)
{
    QString spaced = words;
    spaced.replace(QChar(u'\0'), QChar(u' '));
    QStringList terms;
    const auto addWords = [&terms](const QString& text) {
        for (const QString& word : text.simplified().split(QChar(u' '), Qt::SkipEmptyParts)) {
            if (const QString term = QuotedTerm(word); !term.isEmpty()) {
                terms.append(term + QLatin1Char('*'));
            }
        }
    };
    qsizetype from = 0;
    while (from < spaced.size()) {
        const qsizetype open = spaced.indexOf(QLatin1Char('"'), from);
        const qsizetype close = open < 0 ? -1 : spaced.indexOf(QLatin1Char('"'), open + 1);
        if (close < 0) {
            addWords(spaced.mid(from));
            break;
        }
        addWords(spaced.mid(from, open - from));
        if (const QString phrase = QuotedTerm(spaced.mid(open + 1, close - open - 1).simplified());
            !phrase.isEmpty()) {
            terms.append(phrase);
        }
        from = close + 1;
    }
    return terms.join(QLatin1Char(' ')); // side by side: every term must be there
}

// One row of HISTORY_COLUMNS.
HistoryEntry EntryAt(const QSqlQuery& query)
{
    HistoryEntry e;
    e.Id = query.value(0).toLongLong();
    e.Peer = static_cast<std::int32_t>(query.value(1).toLongLong());
    e.Outgoing = query.value(2).toLongLong() != 0;
    e.MessageType = static_cast<std::int32_t>(query.value(3).toLongLong());
    const QVariant sentAt = query.value(4);
    if (!sentAt.isNull()) {
        e.SentAt = QDateTime::fromMSecsSinceEpoch(sentAt.toLongLong(), Qt::UTC);
    }
    e.Text = query.value(5).toByteArray();
    e.Url = query.value(6).toByteArray();
    e.Shown = query.value(7).toString();
    e.State = static_cast<Delivery>(query.value(8).toInt());
    e.Sequence = static_cast<std::uint16_t>(query.value(9).toUInt());
    e.Unread = query.value(10).toLongLong() != 0;
    return e;
}

} // namespace

struct HistoryStore::Statements
{
    explicit Statements(const QSqlDatabase& db)
        : handle(HandleOf(db)), setDelivery(db), findSent(db), page(db), pageFrom(db), count(db),
          search(db), searchPeer(db), unread(db), markRead(db), indexNew(db), markIndexed(db)
    {
    }

    ~Statements() { sqlite3_finalize(insert); }
    Statements(const Statements&) = delete;
    Statements& operator=(const Statements&) = delete;

    // False, with the reason in `error`, when one does not prepare.
    bool Prepare(QString& error)
    {
        // The insert runs for every message: on SQLite itself it binds each value straight
        // from the entry, where a QSqlQuery converts it to a QVariant and names its
        // placeholder anew every time.
        if (handle == nullptr) {
            error = QStringLiteral("the history's driver is not SQLite");
            return false;
        }
        if (sqlite3_prepare_v3(handle, HistorySql::INSERT, -1, SQLITE_PREPARE_PERSISTENT, &insert,
                               nullptr) != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errmsg(handle));
            return false;
        }
        const std::pair<QSqlQuery*, const char*> all[] = {
            {&setDelivery, HistorySql::SET_DELIVERY},
            {&findSent, HistorySql::FIND_SENT},
            {&page, HistorySql::PAGE},
            {&pageFrom, HistorySql::PAGE_FROM},
            {&count, HistorySql::COUNT},
            {&search, HistorySql::SEARCH},
            {&searchPeer, HistorySql::SEARCH_PEER},
            {&unread, HistorySql::UNREAD},
            {&markRead, HistorySql::MARK_READ},
            {&indexNew, HistorySql::INDEX_NEW},
            {&markIndexed, HistorySql::MARK_INDEXED},
        };
        for (const auto& [query, statement] : all) {
            query->setForwardOnly(true);
            if (!query->prepare(QString::fromUtf8(statement))) {
                error = query->lastError().text();
                return false;
            }
        }
        return true;
    }

    sqlite3* handle;
    sqlite3_stmt* insert = nullptr;
    QSqlQuery setDelivery;
    QSqlQuery findSent;
    QSqlQuery page;
    QSqlQuery pageFrom;
    QSqlQuery count;
    QSqlQuery search;
    QSqlQuery searchPeer;
    QSqlQuery unread;
    QSqlQuery markRead;
    QSqlQuery indexNew;
    QSqlQuery markIndexed;
};

QString HistoryStore::PathFor(std::int32_t ownUin)
{
    return ProfileFilePath(ownUin, "history.sqlite");
}

HistoryStore::HistoryStore(std::int32_t ownUin, HistoryAccess access, int busyMs)
    : ownUin_(ownUin), connection_(UniqueConnectionName("history"))
{
    // NORMAL: in WAL a commit has been written to the log file (into the kernel's cache) before
    // Append returns, so it survives the client being killed or crashing; only a power cut or a
    // kernel crash can take the last messages, and a message costs no fsync. The file stays
    // whole either way.
    if (!OpenProfileDatabase(connection_, PathFor(ownUin), MIGRATIONS, error_, busyMs) ||
        !RunStatement(connection_, QStringLiteral("PRAGMA synchronous=NORMAL"), error_)) {
        return;
    }
    statements_ = std::make_unique<Statements>(QSqlDatabase::database(connection_, false));
    open_ = statements_->Prepare(error_);
    if (access == HistoryAccess::Read) {
        SetBusyTimeout(READ_BUSY_MS);
        return;
    }
    // A file written before the index caught up per commit may hold messages it lacks.
    unindexed_ = open_;
    open_ = open_ && IndexNew();
}

void HistoryStore::SetBusyTimeout(int ms)
{
    if (statements_ && statements_->handle != nullptr) {
        sqlite3_busy_timeout(statements_->handle, ms);
    }
}

std::int64_t HistoryStore::LastId() const
{
    if (!open_) {
        return -1;
    }
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(QString::fromLatin1(HistorySql::LAST_ID)) || !query.next()) {
        Failed(query);
        return -1;
    }
    return query.value(0).toLongLong();
}

std::int64_t HistoryStore::Changes() const
{
    return statements_ && statements_->handle != nullptr
               ? sqlite3_total_changes64(statements_->handle)
               : 0;
}

bool HistoryStore::BeginBatch()
{
    if (!open_ || writing_) {
        return open_;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    writing_ = db.transaction();
    if (!writing_) {
        error_ = db.lastError().text();
    }
    return writing_;
}

bool HistoryStore::InBatch() const
{
    return writing_ && statements_ && sqlite3_get_autocommit(statements_->handle) == 0;
}

void HistoryStore::AbandonBatch()
{
    if (!writing_) {
        return;
    }
    writing_ = false;
    QSqlDatabase::database(connection_, false).rollback();
    unindexed_ = false;
}

HistoryStore::~HistoryStore()
{
    Flush();
    statements_.reset(); // the queries go before their connection
    CloseProfileDatabase(connection_);
}

void HistoryStore::CommitAtEndOfTurn(bool on)
{
    if (!on) {
        Flush();
    }
    batching_ = on;
    if (on && !commit_) {
        commit_ = std::make_unique<QTimer>();
        commit_->setSingleShot(true);
        commit_->setInterval(0);
        QObject::connect(commit_.get(), &QTimer::timeout, [this] {
            if (!Flush()) {
                qWarning("history: %s", qUtf8Printable(error_));
            }
        });
    }
}

void HistoryStore::BeginWrite()
{
    if (!batching_ || writing_) {
        return;
    }
    writing_ = QSqlDatabase::database(connection_, false).transaction();
    if (writing_) {
        // At the next turn when it is quiet; in a burst, at most every COMMIT_GAP_MS, so that
        // the commits' cost is shared by many messages.
        const qint64 since = committed_.isValid() ? committed_.elapsed() : COMMIT_GAP_MS;
        commit_->start(static_cast<int>(std::max<qint64>(0, COMMIT_GAP_MS - since)));
    }
}

bool HistoryStore::Flush()
{
    if (!writing_) {
        return true;
    }
    writing_ = false;
    committed_.start();
    if (commit_) {
        commit_->stop();
    }
    return CommitWithIndex();
}

bool HistoryStore::CommitWithIndex()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // The index goes into the same commit as its messages, so the two never part.
    const bool indexed = IndexNew();
    if (indexed && db.commit()) {
        return true;
    }
    if (indexed) {
        error_ = db.lastError().text();
    }
    db.rollback();
    unindexed_ = false;
    return false;
}

bool HistoryStore::IndexNew() const
{
    if (!unindexed_) {
        return true;
    }
    for (QSqlQuery* query : {&statements_->indexNew, &statements_->markIndexed}) {
        if (!query->exec()) {
            return Failed(*query);
        }
        query->finish();
    }
    unindexed_ = false;
    return true;
}

bool HistoryStore::Failed(const QSqlQuery& query) const
{
    error_ = query.lastError().text();
    return false;
}

std::int64_t HistoryStore::Append(const HistoryEntry& entry)
{
    if (!open_) {
        return 0; // the error still says why the file did not open
    }
    BeginWrite();
    // Off the batch, the message and its index entry still share one commit.
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    const bool alone = !writing_ && db.transaction();
    sqlite3_stmt* query = statements_->insert;
    sqlite3_bind_int(query, 1, entry.Peer);
    sqlite3_bind_int(query, 2, entry.Outgoing ? 1 : 0);
    sqlite3_bind_int(query, 3, entry.MessageType);
    if (entry.SentAt.isValid()) {
        sqlite3_bind_int64(query, 4, entry.SentAt.toMSecsSinceEpoch());
    } else {
        sqlite3_bind_null(query, 4);
    }
    BindBlob(query, 5, entry.Text);
    BindBlob(query, 6, entry.Url);
    BindText(query, 7, entry.Shown);
    sqlite3_bind_int(query, 8, static_cast<int>(entry.State));
    sqlite3_bind_int(query, 9, static_cast<int>(entry.Sequence));
    sqlite3_bind_int(query, 10, entry.Unread ? 1 : 0);
    if (entry.Id > 0) {
        sqlite3_bind_int64(query, 11, entry.Id);
    } else {
        sqlite3_bind_null(query, 11);
    }
    const bool inserted = sqlite3_step(query) == SQLITE_DONE;
    // The error is read before the reset, which would report it once more.
    if (!inserted) {
        error_ = QString::fromUtf8(sqlite3_errmsg(statements_->handle));
    }
    sqlite3_reset(query);
    if (!inserted) {
        if (alone) {
            db.rollback();
        }
        return 0;
    }
    const std::int64_t id = sqlite3_last_insert_rowid(statements_->handle);
    unindexed_ = true;
    if (alone && !CommitWithIndex()) {
        return 0;
    }
    error_.clear();
    return id;
}

bool HistoryStore::SetDelivery(std::int64_t id, Delivery state)
{
    if (!open_) {
        return false;
    }
    BeginWrite();
    QSqlQuery& query = statements_->setDelivery;
    query.bindValue(0, static_cast<int>(state));
    query.bindValue(1, static_cast<qlonglong>(id));
    if (!query.exec()) {
        return Failed(query);
    }
    // Without this, an id that names no message would pass for a success.
    const bool changed = query.numRowsAffected() == 1;
    query.finish();
    if (!changed) {
        error_ = QStringLiteral("no message %1 in the history").arg(id);
        return false;
    }
    error_.clear();
    return true;
}

std::int64_t HistoryStore::FindSent(std::uint16_t sequence) const
{
    if (!open_) {
        return 0;
    }
    QSqlQuery& query = statements_->findSent;
    query.bindValue(0, static_cast<int>(sequence));
    if (!query.exec()) {
        Failed(query);
        return 0;
    }
    const std::int64_t id = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    error_.clear();
    return id;
}

std::vector<HistoryEntry> HistoryStore::Read(QSqlQuery Statements::*statement, std::int32_t peer,
                                             std::int64_t id, int limit) const
{
    std::vector<HistoryEntry> entries;
    if (!open_ || limit <= 0) {
        return entries;
    }
    QSqlQuery& query = (*statements_).*statement;
    query.bindValue(0, peer);
    query.bindValue(1, static_cast<qlonglong>(id));
    query.bindValue(2, limit);
    if (!query.exec()) {
        Failed(query);
        return entries;
    }
    while (query.next()) {
        entries.push_back(EntryAt(query));
    }
    query.finish();
    error_.clear();
    return entries;
}

std::vector<HistoryEntry> HistoryStore::Page(std::int32_t peer, std::int64_t beforeId,
                                             int limit) const
{
    std::vector<HistoryEntry> entries =
        Read(&Statements::page, peer,
             beforeId > 0 ? beforeId : std::numeric_limits<std::int64_t>::max(), limit);
    std::reverse(entries.begin(), entries.end());
    return entries;
}

std::vector<HistoryEntry> HistoryStore::PageFrom(std::int32_t peer, std::int64_t fromId,
                                                 int limit) const
{
    return Read(&Statements::pageFrom, peer, fromId, limit);
}

std::int64_t HistoryStore::Count(std::int32_t peer) const
{
    if (!open_) {
        return 0;
    }
    QSqlQuery& query = statements_->count;
    query.bindValue(0, peer);
    if (!query.exec() || !query.next()) {
        Failed(query);
        return 0;
    }
    const std::int64_t count = query.value(0).toLongLong();
    query.finish();
    error_.clear();
    return count;
}

std::vector<HistoryHit> HistoryStore::Search(const QString& words, int limit,
                                             std::int32_t peer) const
{
    std::vector<HistoryHit> hits;
    const QString terms = QuotedTerms(words);
    if (!open_ || limit <= 0 || terms.isEmpty()) {
        return hits;
    }
    // What this turn wrote is found too.
    if (!IndexNew()) {
        return hits;
    }
    QSqlQuery& query = peer != 0 ? statements_->searchPeer : statements_->search;
    int next = 0;
    query.bindValue(next++, terms);
    if (peer != 0) {
        query.bindValue(next++, peer);
    }
    query.bindValue(next, limit);
    if (!query.exec()) {
        Failed(query);
        return hits;
    }
    while (query.next()) {
        hits.push_back({EntryAt(query), query.value(11).toString()});
    }
    query.finish();
    error_.clear();
    return hits;
}

std::vector<std::pair<std::int32_t, int>> HistoryStore::Unread() const
{
    std::vector<std::pair<std::int32_t, int>> peers;
    if (!open_) {
        return peers;
    }
    QSqlQuery& query = statements_->unread;
    if (!query.exec()) {
        Failed(query);
        return peers;
    }
    while (query.next()) {
        peers.emplace_back(static_cast<std::int32_t>(query.value(0).toLongLong()),
                           query.value(1).toInt());
    }
    query.finish();
    error_.clear();
    return peers;
}

bool HistoryStore::MarkRead(std::int32_t peer)
{
    if (!open_) {
        return false;
    }
    BeginWrite();
    QSqlQuery& query = statements_->markRead;
    query.bindValue(0, peer);
    if (!query.exec()) {
        return Failed(query);
    }
    query.finish();
    error_.clear();
    return true; // also when nothing was unread
}
