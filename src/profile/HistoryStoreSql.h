// SPDX-License-Identifier: GPL-3.0-or-later
// The statements the history store runs, apart so that a test can read their query plans and a
// benchmark can run the very same ones through SQLite directly.
#pragma once

namespace HistorySql {

// 1: the messages, their paging index, the two partial indexes that keep the unread ones and
// the ones still waiting for an acknowledgement at hand, and the full-text index of what was
// shown, an external-content FTS5 table the triggers keep in step with the messages.
inline constexpr const char* SCHEMA_1[] = {
    // No row is ever deleted, so the rowid only grows.
    "CREATE TABLE messages ("
    " id INTEGER PRIMARY KEY,"
    " peer INTEGER NOT NULL,"
    " outgoing INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " sent_at INTEGER," // UTC milliseconds since 1970; NULL when not known
    " text BLOB NOT NULL,"
    " url BLOB NOT NULL,"
    " shown TEXT NOT NULL,"
    " state INTEGER NOT NULL,"
    " sequence INTEGER NOT NULL,"
    " unread INTEGER NOT NULL)",
    "CREATE INDEX messages_peer ON messages (peer, id)",
    "CREATE INDEX messages_unread ON messages (peer) WHERE unread = 1",
    "CREATE INDEX messages_sent ON messages (sequence, id) WHERE state = 1",
    "CREATE VIRTUAL TABLE messages_fts USING fts5(shown, content='messages', content_rowid='id')",
    "CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN"
    " INSERT INTO messages_fts (rowid, shown) VALUES (new.id, new.shown); END",
    "CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN"
    " INSERT INTO messages_fts (messages_fts, rowid, shown) VALUES ('delete', old.id, old.shown);"
    " END",
    "CREATE TRIGGER messages_fts_update AFTER UPDATE OF shown ON messages BEGIN"
    " INSERT INTO messages_fts (messages_fts, rowid, shown) VALUES ('delete', old.id, old.shown);"
    " INSERT INTO messages_fts (rowid, shown) VALUES (new.id, new.shown); END",
};

// 2: the full-text index catches up once per commit instead of per message, since FTS5 writes
// a segment of its own at the end of every statement that changes it inside a transaction.
// `fts_indexed` holds the newest message the index has.
inline constexpr const char* SCHEMA_2[] = {
    "DROP TRIGGER messages_fts_insert",
    "CREATE TABLE fts_indexed (upto INTEGER NOT NULL)",
    "INSERT INTO fts_indexed (upto) SELECT coalesce(max(id), 0) FROM messages",
};

// 3: the unread messages counted per peer, kept by triggers so that every writer keeps the
// counts right and reading them at login costs nothing in proportion to the messages.
#define HISTORY_UNREAD_ADD(PEER)                                                                   \
    " INSERT INTO unread (peer, count) VALUES (" PEER ", 1)"                                       \
    " ON CONFLICT (peer) DO UPDATE SET count = count + 1;"
#define HISTORY_UNREAD_TAKE(PEER)                                                                  \
    " UPDATE unread SET count = count - 1 WHERE peer = " PEER ";"                                  \
    " DELETE FROM unread WHERE peer = " PEER " AND count <= 0;"
inline constexpr const char* SCHEMA_3[] = {
    "CREATE TABLE unread (peer INTEGER PRIMARY KEY, count INTEGER NOT NULL)",
    "INSERT INTO unread (peer, count) SELECT peer, COUNT(*) FROM messages WHERE unread = 1"
    " GROUP BY peer",
    "CREATE TRIGGER unread_insert AFTER INSERT ON messages WHEN new.unread = 1 "
    "BEGIN" HISTORY_UNREAD_ADD("new.peer") " END",
    "CREATE TRIGGER unread_leave AFTER UPDATE OF peer, unread ON messages WHEN old.unread = 1"
    " BEGIN" HISTORY_UNREAD_TAKE("old.peer") " END",
    "CREATE TRIGGER unread_enter AFTER UPDATE OF peer, unread ON messages WHEN new.unread = 1"
    " BEGIN" HISTORY_UNREAD_ADD("new.peer") " END",
    "CREATE TRIGGER unread_delete AFTER DELETE ON messages WHEN old.unread = 1 "
    "BEGIN" HISTORY_UNREAD_TAKE("old.peer") " END",
};
#undef HISTORY_UNREAD_ADD
#undef HISTORY_UNREAD_TAKE

inline constexpr const char* INDEX_NEW =
    "INSERT INTO messages_fts (rowid, shown) SELECT id, shown FROM messages"
    " WHERE id > (SELECT upto FROM fts_indexed)";
inline constexpr const char* MARK_INDEXED =
    "UPDATE fts_indexed SET upto = (SELECT coalesce(max(id), 0) FROM messages)";

// The id last: NULL (unbound) takes the next one, a given one keeps the number the message
// was shown under before it could be written.
inline constexpr const char* INSERT =
    "INSERT INTO messages (peer, outgoing, type, sent_at, text, url, shown, state, sequence,"
    " unread, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr const char* LAST_ID = "SELECT coalesce(max(id), 0) FROM messages";

inline constexpr const char* SET_DELIVERY = "UPDATE messages SET state = ? WHERE id = ?";
// `state = 1` (Sent) is written out so that the partial index applies.
inline constexpr const char* FIND_SENT = "SELECT id FROM messages WHERE state = 1 AND sequence = ?"
                                         " AND outgoing = 1 ORDER BY id DESC LIMIT 1";

// The columns every reading statement starts with, in HistoryEntry's order.
#define HISTORY_COLUMNS                                                                            \
    "m.id, m.peer, m.outgoing, m.type, m.sent_at, m.text, m.url, m.shown, m.state, m.sequence,"    \
    " m.unread"

// Newest first; the store turns the page round.
inline constexpr const char* PAGE =
    "SELECT " HISTORY_COLUMNS " FROM messages AS m INDEXED BY messages_peer"
    " WHERE m.peer = ? AND m.id < ? ORDER BY m.id DESC LIMIT ?";
inline constexpr const char* PAGE_FROM =
    "SELECT " HISTORY_COLUMNS " FROM messages AS m INDEXED BY messages_peer"
    " WHERE m.peer = ? AND m.id >= ? ORDER BY m.id LIMIT ?";
inline constexpr const char* COUNT = "SELECT COUNT(*) FROM messages WHERE peer = ?";

// The hit's words between U+E000 and U+E001 (HistoryHit::HIT_START, HIT_END), "…" where the
// text goes on; newest first, straight from the index's rowid order.
#define HISTORY_SEARCH                                                                             \
    "SELECT " HISTORY_COLUMNS ", snippet(messages_fts, 0, char(57344), char(57345), char(8230),"   \
    " 12) FROM messages_fts JOIN messages AS m ON m.id = messages_fts.rowid"                       \
    " WHERE messages_fts MATCH ?"
inline constexpr const char* SEARCH = HISTORY_SEARCH " ORDER BY messages_fts.rowid DESC LIMIT ?";
inline constexpr const char* SEARCH_PEER =
    HISTORY_SEARCH " AND m.peer = ? ORDER BY messages_fts.rowid DESC LIMIT ?";
#undef HISTORY_SEARCH
#undef HISTORY_COLUMNS

inline constexpr const char* UNREAD = "SELECT peer, count FROM unread ORDER BY peer";
inline constexpr const char* MARK_READ =
    "UPDATE messages SET unread = 0 WHERE peer = ? AND unread = 1";

} // namespace HistorySql
