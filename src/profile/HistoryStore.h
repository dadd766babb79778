// SPDX-License-Identifier: GPL-3.0-or-later
// Every message in and out, kept per own UIN in Quilvane/<uin>/history.sqlite under the XDG
// data directory. Each message is written when it happens, in WAL mode with the schema version
// in PRAGMA user_version; full-text search runs on an FTS5 index of the message texts.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QSqlQuery;
class QTimer;

// What became of a message the user sent. Incoming messages are None.
enum class Delivery : int {
    None = 0,
    Sent = 1,         // handed to the server, no acknowledgement yet
    Acknowledged = 2, // the server acknowledged it
    GivenUp = 3,      // the client stopped resending it unanswered
    Waiting = 4,      // in the outbox, to go when a session is up
    Cancelled = 5,    // taken out of the outbox by the user, never sent
};

struct HistoryEntry
{
    std::int64_t Id = 0; // set by Append; grows with every message
    std::int32_t Peer = 0;
    bool Outgoing = false;
    std::int32_t MessageType = 0; // the protocol's type: 1 text, 4 URL, ...
    // When it was sent: for an offline message the date and time the server gave, for an
    // online one the moment it arrived, for an own one the moment it went out.
    QDateTime SentAt;
    // The bytes as they went over the wire (a URL message's description in Text).
    QByteArray Text;
    QByteArray Url;
    // The text as shown, which is what the search matches.
    QString Shown;
    Delivery State = Delivery::None;
    std::uint16_t Sequence = 0; // the sequence number it went out under (own messages)
    bool Unread = false;        // an incoming message not yet seen in its conversation
    // Only in memory: the history could not take it (never read from the file).
    bool Kept = false;
};

struct HistoryHit
{
    HistoryEntry Entry;
    // The matching words in their context, each between HIT_START and HIT_END, with "…" where
    // the text goes on. Private-use characters, which no Latin-1 or Windows-1252 text holds, so
    // a mark is never part of a message.
    QString Snippet;
    static constexpr QChar HIT_START{u'\uE000'};
    static constexpr QChar HIT_END{u'\uE001'};
};

// Write: every operation. Read: the window's side, which reads beside a writer on another
// connection: it waits at most READ_BUSY_MS for a lock, leaves the full-text index to the
// writer, and writes nothing.
enum class HistoryAccess { Write, Read };

class HistoryStore
{
public:
    static constexpr int SCHEMA_VERSION = 3;
    static constexpr int READ_BUSY_MS = 50;

    // Opens the file for this own UIN, creating it and its folder when missing. busyMs: see
    // SetBusyTimeout (-1: the driver's own).
    explicit HistoryStore(std::int32_t ownUin, HistoryAccess access = HistoryAccess::Write,
                          int busyMs = -1);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    bool IsOpen() const { return open_; }
    // What the last failure was; empty after a success.
    QString Error() const { return error_; }
    std::int32_t OwnUin() const { return ownUin_; }

    // How long a statement waits for another connection's lock before it fails.
    void SetBusyTimeout(int ms);

    // Writes the message at once; its Id, or 0 when it could not be written. An entry with an
    // Id keeps it (it must be above LastId).
    std::int64_t Append(const HistoryEntry& entry);
    // The newest message's Id; 0 for an empty history, -1 when it cannot be read.
    std::int64_t LastId() const;
    // Rows this connection has written so far: unchanged, it has written nothing since.
    std::int64_t Changes() const;
    bool SetDelivery(std::int64_t id, Delivery state);
    // The newest own message still Sent under this sequence number, or 0.
    std::int64_t FindSent(std::uint16_t sequence) const;

    // Up to `limit` messages of one peer older than `beforeId` (0: from the newest), oldest
    // first, so the page reads top to bottom.
    std::vector<HistoryEntry> Page(std::int32_t peer, std::int64_t beforeId, int limit) const;
    // Up to `limit` messages of one peer from `fromId` on, oldest first: where a search hit
    // opens the conversation.
    std::vector<HistoryEntry> PageFrom(std::int32_t peer, std::int64_t fromId, int limit) const;
    std::int64_t Count(std::int32_t peer) const;

    // Words the user typed, each matched at the start of a word ("exam" finds "example"), text in
    // double quotes as a whole phrase; built as an FTS5 query of quoted terms, so no user input
    // is read as query syntax. Newest hit first. peer 0: every conversation.
    std::vector<HistoryHit> Search(const QString& words, int limit, std::int32_t peer = 0) const;

    // Peers with unread messages and how many each has.
    std::vector<std::pair<std::int32_t, int>> Unread() const;
    bool MarkRead(std::int32_t peer);

    static QString PathFor(std::int32_t ownUin);

    // Off (the default), each write is a commit of its own. On, writes join one transaction,
    // committed when the event loop next runs, or in a burst at most 20 ms after the commit
    // before: a busy moment costs an insert per message instead of a commit (with its
    // full-text segment) per message, and a message is on disk before its window next paints.
    void CommitAtEndOfTurn(bool on);
    // Commits what waits now; false (and Error says why) when that fails.
    bool Flush();
    // Until Flush, every write joins one transaction; false when it cannot begin.
    bool BeginBatch();
    // Whether that transaction is still open: SQLite itself rolls it back on some failures
    // (a full disk among them), after which further writes would commit one by one.
    bool InBatch() const;
    // The batch's writes undone.
    void AbandonBatch();

private:
    // Before a write: the turn's transaction, begun when there is none.
    void BeginWrite();
    // The full-text index takes the messages written since it last did.
    bool IndexNew() const;
    // Commits the open transaction with the index caught up; rolls it back when either fails.
    bool CommitWithIndex();
    struct Statements; // prepared once, run for every call
    // One peer's messages through PAGE or PAGE_FROM.
    std::vector<HistoryEntry> Read(QSqlQuery Statements::*statement, std::int32_t peer,
                                   std::int64_t id, int limit) const;
    bool Failed(const QSqlQuery& query) const;

    std::int32_t ownUin_ = 0;
    QString connection_;
    bool open_ = false;
    mutable QString error_;
    std::unique_ptr<Statements> statements_;
    bool batching_ = false;
    bool writing_ = false;           // a transaction waits for its commit
    mutable bool unindexed_ = false; // messages the full-text index does not have yet
    std::unique_ptr<QTimer> commit_;
    QElapsedTimer committed_; // since the last commit
    static constexpr qint64 COMMIT_GAP_MS = 20;
};
