// SPDX-License-Identifier: GPL-3.0-or-later
// The message history: what a store keeps, field by field and across reopening and a killed
// writer, how it pages and searches, and how a file it cannot use or must not touch is met.
#include "TestSeams.h"

#include "profile/HistoryStore.h"
#include "profile/HistoryStoreSql.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// The own UIN whose history most tests open. It is part of the file's path, and the tests that
// spell out "/Quilvane/2001" rely on this value.
constexpr std::int32_t OWN = 2001;

// Every field, so that a failing comparison shows which one differs.
std::string Describe(const HistoryEntry& e)
{
    // Text and URL are written as hex so that bytes above 0x7F show up exactly. The time is
    // brought to UTC with its milliseconds, so equal moments give equal text, and a missing time
    // reads "unknown".
    return QStringLiteral("id %1 peer %2 %3 type %4 at %5 text %6 url %7 shown \"%8\" state %9 "
                          "seq %10 %11")
        .arg(e.Id)
        .arg(e.Peer)
        .arg(e.Outgoing ? QStringLiteral("out") : QStringLiteral("in"))
        .arg(e.MessageType)
        .arg(e.SentAt.isValid() ? e.SentAt.toUTC().toString(Qt::ISODateWithMs)
                                : QStringLiteral("unknown"))
        .arg(QString::fromLatin1(e.Text.toHex()))
        .arg(QString::fromLatin1(e.Url.toHex()))
        .arg(e.Shown)
        .arg(static_cast<int>(e.State))
        .arg(e.Sequence)
        .arg(e.Unread ? QStringLiteral("unread") : QStringLiteral("read"))
        .toStdString();
}

// Turns a page into comparable lines, in the page's order, so a wrong order fails as well as a
// wrong field.
std::vector<std::string> Describe(const std::vector<HistoryEntry>& entries)
{
    std::vector<std::string> out;
    for (const HistoryEntry& e : entries) {
        out.push_back(Describe(e));
    }
    return out;
}

// Keeps the order of the entries, since the paging tests compare it with the order of appending.
std::vector<std::int64_t> Ids(const std::vector<HistoryEntry>& entries)
{
    std::vector<std::int64_t> ids;
    for (const HistoryEntry& e : entries) {
        ids.push_back(e.Id);
    }
    return ids;
}

// A plain incoming message with a fixed time, so entries differ only in what a test passes in. The
// id stays unset because Append returns the one the store gives.
HistoryEntry Incoming(std::int32_t peer, const QString& shown, bool unread = false)
{
    HistoryEntry e;
    e.Peer = peer;
    e.MessageType = 1;
    e.SentAt = QDateTime(QDate(2001, 3, 5), QTime(9, 4, 7), Qt::UTC);
    e.Text = shown.toLatin1();
    e.Shown = shown;
    e.Unread = unread;
    return e;
}

// Outgoing, in the state Sent and with a sequence number: the three things that make FindSent take
// a message as still waiting.
HistoryEntry Outgoing(std::int32_t peer, std::uint16_t sequence)
{
    HistoryEntry e = Incoming(peer, QStringLiteral("sent under %1").arg(sequence));
    e.Outgoing = true;
    e.State = Delivery::Sent;
    e.Sequence = sequence;
    return e;
}

// A connection of its own on a file, as another program would have.
class RawFile
{
public:
    // The connection name is the same for each object, so only one RawFile may exist at a time.
    // The tests keep each in a scope of its own for that reason. A failed opening is only noted,
    // and IsOpen tells it.
    explicit RawFile(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), NAME);
        db.setDatabaseName(path);
        open_ = db.open();
    }
    ~RawFile()
    {
        {
            // The false keeps database() from opening the connection again. The block ends the
            // handle's life before the name is removed below.
            QSqlDatabase db = QSqlDatabase::database(NAME, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(NAME);
    }
    // A copy would close and remove the same named connection a second time.
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    bool IsOpen() const { return open_; }
    // The first column of every row; one "error: ..." row when the statement fails.
    QStringList Rows(const QString& statement) const
    {
        QSqlQuery query(QSqlDatabase::database(NAME, false));
        // A failure becomes a row of its own. A test can therefore compare the result of a
        // statement that returns nothing with an empty list, and a failed one does not pass for
        // it.
        if (!query.exec(statement)) {
            return {QStringLiteral("error: ") + query.lastError().text()};
        }
        QStringList rows;
        while (query.next()) {
            rows.append(query.value(0).toString());
        }
        return rows;
    }
    // EXPLAIN QUERY PLAN's details, with every placeholder bound to 1.
    QStringList Plan(const char* statement) const
    {
        QSqlQuery query(QSqlDatabase::database(NAME, false));
        if (!query.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + QString::fromUtf8(statement))) {
            return {QStringLiteral("error: ") + query.lastError().text()};
        }
        // The first placeholder of a statement with MATCH gets a quoted word instead of the 1,
        // because the full-text search expects a query text there.
        for (int i = 0; i < QString::fromUtf8(statement).count(QLatin1Char('?')); ++i) {
            query.bindValue(i, i == 0 && QByteArray(statement).contains("MATCH")
                                   ? QVariant(QStringLiteral("\"word\""))
                                   : QVariant(1));
        }
        if (!query.exec()) {
            return {QStringLiteral("error: ") + query.lastError().text()};
        }
        QStringList details;
        while (query.next()) {
            // Column 3 of the plan holds the readable step, after the id, the parent and an unused
            // column.
            details.append(query.value(3).toString());
        }
        return details;
    }

private:
    static inline const QString NAME = QStringLiteral("raw-history");
    bool open_ = false;
};

TEST(HistoryStore, KeepsEveryFieldAcrossReopening)
{
    TestSeams fakes;
    // The bytes 80, 93 and 9F stand for the euro sign, a curly quote and a Y with two dots in
    // Windows-1252, as Shown has them. Raw bytes and shown text are kept separately, and each must
    // come back as it was.
    HistoryEntry offline = Incoming(1000, QString());
    offline.SentAt = QDateTime(QDate(1999, 11, 20), QTime(23, 59, 1), Qt::UTC); // the server's
    offline.Text = QByteArray("\x80\x93\x9F\xA0\xE9\xFF caf\xE9");
    offline.Shown = QString::fromUtf8("\u20AC\u201C\u0178\u00A0\u00E9\u00FF caf\u00E9");
    offline.Unread = true;

    HistoryEntry url;
    // Values at the edge of their types: the largest 32-bit UIN, and below it the largest 16-bit
    // sequence number and a time with milliseconds.
    url.Peer = 2147483647;
    url.Outgoing = true;
    url.MessageType = 4;
    url.SentAt = QDateTime(QDate(2026, 12, 25), QTime(2, 3, 4, 567), Qt::UTC);
    url.Text = QByteArray("see \xAB this \xBB");
    url.Url = QByteArray("http://example.org/\xE4\xF6\xFC\xFF");
    url.Shown =
        QString::fromUtf8("see \u00AB this \u00BB\nhttp://example.org/\u00E4\u00F6\u00FC\u00FF");
    url.State = Delivery::Sent;
    url.Sequence = 65535;

    HistoryEntry bare; // nothing known: no time, no bytes
    // A negative peer must be stored and found like any other. The time left out must come back as
    // unknown, not as the epoch or the moment of writing.
    bare.Peer = -5;
    bare.MessageType = 0x13;

    std::vector<HistoryEntry> written = {offline, url, bare};
    {
        HistoryStore store(OWN);
        ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
        std::int64_t last = 0;
        // Taken by reference, so the id Append returns becomes part of what is expected after
        // reopening. Ids have to grow, since paging orders by them.
        for (HistoryEntry& e : written) {
            e.Id = store.Append(e);
            EXPECT_GT(e.Id, last) << store.Error().toStdString();
            last = e.Id;
        }
    }
    EXPECT_EQ(HistoryStore::PathFor(OWN),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/Quilvane/2001/history.sqlite"));
    ASSERT_TRUE(QFileInfo::exists(HistoryStore::PathFor(OWN)));

    HistoryStore again(OWN);
    ASSERT_TRUE(again.IsOpen()) << again.Error().toStdString();
    for (const HistoryEntry& e : written) {
        EXPECT_EQ(Describe(again.Page(e.Peer, 0, 10)), std::vector<std::string>{Describe(e)});
    }
    HistoryStore other(2002);
    EXPECT_TRUE(other.Page(1000, 0, 10).empty()); // each own UIN its own file
}

TEST(HistoryStore, PagesGoBackInOrderWithoutGapOrOverlap)
{
    TestSeams fakes;
    HistoryStore store(OWN);
    ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
    std::vector<std::int64_t> mine;
    // Each third round also writes to peer 20, which makes 79 messages for 237 rounds. The ids of
    // peer 10 therefore have gaps, and paging cannot rely on neighbouring numbers.
    for (int n = 0; n < 237; ++n) {
        mine.push_back(store.Append(Incoming(10, QStringLiteral("to ten %1").arg(n))));
        if (n % 3 == 0) {
            ASSERT_GT(store.Append(Incoming(20, QStringLiteral("to twenty %1").arg(n))), 0);
        }
    }
    EXPECT_EQ(store.Count(10), 237);
    EXPECT_EQ(store.Count(20), 79);
    EXPECT_EQ(store.Count(30), 0);

    // From the newest back: each page oldest first, each older than the one before.
    std::vector<std::int64_t> read;
    std::vector<std::size_t> sizes;
    // 0 asks for the newest page. After that the oldest id of the page just read is passed, and
    // the next page ends before it.
    std::int64_t before = 0;
    for (;;) {
        const std::vector<HistoryEntry> page = store.Page(10, before, 50);
        if (page.empty()) {
            break;
        }
        sizes.push_back(page.size());
        std::vector<std::int64_t> ids = Ids(page);
        ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        // Each page is older than those read so far, so it goes in front. The 237 messages come as
        // four pages of 50 and one of 37.
        read.insert(read.begin(), ids.begin(), ids.end());
        before = page.front().Id;
    }
    EXPECT_EQ(read, mine);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 50, 50, 37}));
    EXPECT_EQ(store.Page(10, 0, 1).front().Shown, QStringLiteral("to ten 236"));
    // Nothing is older than the first message. This empty page is what ends the loop above.
    EXPECT_EQ(store.Page(10, mine[0], 50).size(), 0u);
    EXPECT_TRUE(store.Page(10, 0, 0).empty());

    // From a hit on: that message first, then the ones after it.
    EXPECT_EQ(Ids(store.PageFrom(10, mine[100], 20)),
              std::vector<std::int64_t>(mine.begin() + 100, mine.begin() + 120));
    // Only seven messages, 230 to 236, are left from here, so a limit of 50 gives a shorter page
    // and not an error.
    EXPECT_EQ(Ids(store.PageFrom(10, mine[230], 50)),
              std::vector<std::int64_t>(mine.begin() + 230, mine.end()));
    EXPECT_EQ(store.PageFrom(10, mine[0] + 1, 1).front().Id, mine[1]); // a peer-20 id between
}

TEST(HistoryStore, EveryStatementFindsItsRowsThroughAnIndex)
{
    TestSeams fakes;
    {
        // Opened and closed once so that the file has its tables and indexes before the plans are
        // asked for.
        HistoryStore store(OWN);
        ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
    }
    RawFile file(HistoryStore::PathFor(OWN));
    ASSERT_TRUE(file.IsOpen());
    // Each statement with the words its plan must contain. UNREAD may scan because it reads the
    // table of counts and not the messages themselves.
    const std::pair<const char*, const char*> cases[] = {
        {HistorySql::PAGE, "USING INDEX messages_peer (peer=? AND id<?)"},
        {HistorySql::PAGE_FROM, "USING INDEX messages_peer (peer=? AND id>?)"},
        {HistorySql::COUNT, "USING COVERING INDEX messages_peer (peer=?)"},
        {HistorySql::FIND_SENT, "USING INDEX messages_sent (sequence=?)"},
        {HistorySql::SET_DELIVERY, "USING INTEGER PRIMARY KEY (rowid=?)"},
        {HistorySql::SEARCH, "USING INTEGER PRIMARY KEY (rowid=?)"},
        {HistorySql::SEARCH_PEER, "USING INTEGER PRIMARY KEY (rowid=?)"},
        {HistorySql::UNREAD, "SCAN unread"},
        {HistorySql::MARK_READ, "USING INDEX messages_unread (peer=?)"},
    };
    for (const auto& [statement, expected] : cases) {
        const QStringList plan = file.Plan(statement);
        SCOPED_TRACE(plan.join(QStringLiteral(" / ")).toStdString());
        EXPECT_TRUE(plan.join(QLatin1Char('\n')).contains(QLatin1String(expected))) << statement;
        // The first two compare the whole step, so a scan that goes through an index, which has
        // more words after the table name, is not caught by them. A temporary B-tree means SQLite
        // sorts the rows after finding them.
        for (const QString& step : plan) {
            // A full scan of the messages or a sort of what was found.
            EXPECT_FALSE(step == QStringLiteral("SCAN messages") ||
                         step == QStringLiteral("SCAN m") ||
                         step.contains(QStringLiteral("TEMP B-TREE")))
                << statement;
        }
    }
}

TEST(HistoryStore, FindSentTakesTheNewestMessageStillWaiting)
{
    TestSeams fakes;
    std::int64_t older = 0;
    std::int64_t newer = 0;
    std::int64_t other = 0;
    {
        HistoryStore store(OWN);
        ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
        older = store.Append(Outgoing(10, 7));
        other = store.Append(Outgoing(20, 8));
        HistoryEntry incoming = Incoming(10, QStringLiteral("hello"));
        incoming.Sequence = 9; // an incoming message never waits for an acknowledgement
        ASSERT_GT(store.Append(incoming), 0);
        newer = store.Append(Outgoing(30, 7)); // the numbers came round again
        // Two messages wait under number 7, to peers 10 and 30. An acknowledgement carries only
        // the number, so the later message is taken.
        EXPECT_EQ(store.FindSent(7), newer);
        EXPECT_EQ(store.FindSent(8), other);
        EXPECT_EQ(store.FindSent(9), 0);
        EXPECT_EQ(store.FindSent(1), 0);

        EXPECT_TRUE(store.SetDelivery(newer, Delivery::Acknowledged))
            << store.Error().toStdString();
        // Once the newer one is acknowledged it no longer waits, and the older one with the same
        // number comes up. When that is given up too, nothing is left and the answer is 0.
        EXPECT_EQ(store.FindSent(7), older);
        EXPECT_TRUE(store.SetDelivery(older, Delivery::GivenUp));
        EXPECT_EQ(store.FindSent(7), 0);
        // An id that is not in the file is a failure with a reason, not a silent update of no
        // rows. The next call that succeeds clears the reason again.
        EXPECT_FALSE(store.SetDelivery(newer + 100, Delivery::Acknowledged));
        EXPECT_FALSE(store.Error().isEmpty());
        EXPECT_EQ(store.FindSent(8), other);
        EXPECT_TRUE(store.Error().isEmpty());
    }
    HistoryStore again(OWN);
    // The delivery states are in the file and not only in memory: each peer's message reopens with
    // the state it had last.
    EXPECT_EQ(again.Page(10, 0, 10).front().State, Delivery::GivenUp);
    EXPECT_EQ(again.Page(20, 0, 10).front().State, Delivery::Sent);
    EXPECT_EQ(again.Page(30, 0, 10).front().State, Delivery::Acknowledged);
    EXPECT_EQ(again.FindSent(8), other);
    EXPECT_EQ(again.FindSent(7), 0);
}

TEST(HistoryStore, SearchTakesTheUsersWordsLiterally)
{
    TestSeams fakes;
    HistoryStore store(OWN);
    ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
    for (const auto& [peer, shown] : std::vector<std::pair<std::int32_t, const char*>>{
             {10, "see you at the station"},
             {10, "he said \"hi\" to me"},
             {20, "food is ready"},
             {20, "fish AND chips"},
             {20, "meet NEAR( the park"},
             {10, "a well-known fact"},
             {30, "station closed"},
             {30, "caf\u00E9 au lait"},
             {40, "for example, tomorrow"},
         }) {
        HistoryEntry e = Incoming(peer, QString::fromUtf8(shown));
        // The bytes differ from the shown text on purpose. The word "bytes" finds nothing below,
        // which proves that only the shown text is searched.
        e.Text = "the bytes are not searched";
        ASSERT_GT(store.Append(e), 0) << store.Error().toStdString();
    }
    struct Case
    {
        QString words;
        // 0 searches the messages of all peers.
        std::int32_t peer;
        std::vector<const char*> found; // newest first
    };
    // Each word has to be found, in whatever order, as the start of a word: "EXAM tom" finds "for
    // example, tomorrow". Words inside a pair of quotes must stand whole and in that order. AND,
    // OR, NEAR, the star, the minus and the colon have no meaning of their own, so "fish OR
    // station" asks for three words and finds nothing.
    const Case cases[] = {
        {"station", 0, {"station closed", "see you at the station"}},
        {"STATION", 0, {"station closed", "see you at the station"}},
        {"station", 10, {"see you at the station"}},
        {"station", 20, {}},
        {"ready food", 0, {"food is ready"}},
        {"\"hi\"", 0, {"he said \"hi\" to me"}},
        {"\"hi", 0, {"he said \"hi\" to me"}},
        {"said\"hi", 0, {"he said \"hi\" to me"}},
        {"foo*", 0, {"food is ready"}}, // the star is no operator, the word a prefix anyway
        {"food*", 0, {"food is ready"}},
        {"exam", 0, {"for example, tomorrow"}},
        {"EXAM tom", 0, {"for example, tomorrow"}},
        {"xample", 0, {}}, // the start of a word, not any part of it
        {"stat", 0, {"station closed", "see you at the station"}},
        {"\"you at\"", 0, {"see you at the station"}},
        {"\"at you\"", 0, {}}, // a phrase keeps its order
        {"\"stat\"", 0, {}},   // and its whole words
        {"\"at the\" sta", 10, {"see you at the station"}},
        {"\"food\" \"ready", 0, {"food is ready"}}, // the quote without a pair is text
        {"\"\" \"*\" food", 0, {"food is ready"}},
        {"AND", 0, {"fish AND chips"}},
        {"fish AND chips", 0, {"fish AND chips"}},
        {"fish OR station", 0, {}},
        {"NEAR(", 0, {"meet NEAR( the park"}},
        {"NEAR(the", 0, {"meet NEAR( the park"}}, // one phrase, as the words stand
        {"-known", 0, {"a well-known fact"}},
        {"station -closed", 0, {"station closed"}}, // both words, not one without the other
        {"shown:fish", 0, {}}, // no column filter: "shown" is a word like any other
        {"^station", 0, {"station closed", "see you at the station"}}, // not just at the start
        {"caf\u00E9", 0, {"caf\u00E9 au lait"}},
        {"bytes", 0, {}},
        {"nothing", 0, {}},
        {"", 0, {}},
        {"  \t ", 0, {}},
        {"-", 0, {}},
        {QString::fromUtf8("station\0\"", 9), 0, {"station closed", "see you at the station"}},
    };
    for (const Case& c : cases) {
        std::vector<QString> found;
        // At most ten hits are asked for, more than there are messages, so the limit hides nothing
        // here.
        for (const HistoryHit& hit : store.Search(c.words, 10, c.peer)) {
            found.push_back(hit.Entry.Shown);
        }
        std::vector<QString> expected;
        for (const char* shown : c.found) {
            expected.push_back(QString::fromUtf8(shown));
        }
        EXPECT_EQ(found, expected) << c.words.toStdString() << " peer " << c.peer;
        // No input may turn into a syntax error of the search. Without this check, a failed search
        // would look just like one that finds nothing.
        EXPECT_TRUE(store.Error().isEmpty())
            << c.words.toStdString() << ": " << store.Error().toStdString();
    }

    // With a limit of 1 the newer of the two messages with "station" is returned.
    const std::vector<HistoryHit> newest = store.Search(QStringLiteral("station"), 1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].Entry.Peer, 30);
    // The marks around the hit are part of the snippet's text, so whoever displays it has to
    // replace or remove them.
    EXPECT_EQ(newest[0].Snippet, QString(HistoryHit::HIT_START) + QStringLiteral("station") +
                                     HistoryHit::HIT_END + QStringLiteral(" closed"));
    // A hit carries the complete entry, the same as paging gives. Page puts the oldest first, so
    // front() of peer 30's two messages is "station closed".
    EXPECT_EQ(Describe(newest[0].Entry), Describe(store.Page(30, 0, 2).front()));

    // A long text shows the words around the hit, and says where it was cut.
    QString longer;
    // Forty words before the hit are more than a snippet shows. It therefore starts with an
    // ellipsis, while its end has none because the hit is the last word.
    for (int n = 0; n < 40; ++n) {
        longer += QStringLiteral("w%1 ").arg(n);
    }
    ASSERT_GT(store.Append(Incoming(40, longer + QStringLiteral("zeppelin"))), 0);
    const std::vector<HistoryHit> cut = store.Search(QStringLiteral("zeppelin"), 10);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut[0].Snippet.startsWith(QChar(u'\u2026'))) << cut[0].Snippet.toStdString();
    EXPECT_TRUE(cut[0].Snippet.endsWith(QString(HistoryHit::HIT_START) +
                                        QStringLiteral("zeppelin") + HistoryHit::HIT_END))
        << cut[0].Snippet.toStdString();
    EXPECT_LT(cut[0].Snippet.size(), longer.size());
}

TEST(HistoryStore, UnreadMessagesAreCountedPerPeerUntilMarkedRead)
{
    TestSeams fakes;
    {
        HistoryStore store(OWN);
        ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
        EXPECT_TRUE(store.Unread().empty());
        for (const auto& [peer, unread] : std::vector<std::pair<std::int32_t, bool>>{
                 {10, true}, {20, true}, {10, true}, {30, false}, {10, false}}) {
            ASSERT_GT(store.Append(Incoming(peer, QStringLiteral("m"), unread)), 0);
        }
        ASSERT_GT(store.Append(Outgoing(40, 1)), 0);
        using Counts = std::vector<std::pair<std::int32_t, int>>;
        // Peer 10 has three messages and two of them unread. Peers with nothing unread, and peer
        // 40 with only an outgoing message, are not listed at all.
        EXPECT_EQ(store.Unread(), (Counts{{10, 2}, {20, 1}}));
        EXPECT_TRUE(store.MarkRead(10));
        EXPECT_EQ(store.Unread(), (Counts{{20, 1}}));
        EXPECT_TRUE(store.MarkRead(10)); // nothing left to mark is no failure
        EXPECT_TRUE(store.MarkRead(99));
        for (const HistoryEntry& e : store.Page(10, 0, 10)) {
            EXPECT_FALSE(e.Unread) << e.Id;
        }
        // Marking peer 10 must leave the messages of peer 20 unread.
        EXPECT_TRUE(store.Page(20, 0, 1).front().Unread);
    }
    HistoryStore again(OWN);
    EXPECT_EQ(again.Unread(), (std::vector<std::pair<std::int32_t, int>>{{20, 1}}));
}

// The counts kept beside the messages against a count over the rows themselves, after each
// kind of write, from the store and from another connection, and in a file of the version
// before the counts were kept, where opening fills them from its rows.
TEST(HistoryStore, UnreadCountsAgreeWithTheRowsAfterEveryKindOfWrite)
{
    struct Step
    {
        std::int32_t peer;
        // The first three go through the store. The two raw ones change a flag over another
        // connection, so the count can only stay right if the database itself keeps it.
        enum { AppendUnread, AppendRead, MarkRead, RawRead, RawUnread } what;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        bool migrate; // the file taken back to the version without the counts, then reopened
        // Written as "peer:count" in ascending order of peer, the form that both ways of counting
        // below produce.
        QStringList expected;
    };
    // In the case with another connection, peer 10 drops from two unread to one. The first
    // RawUnread turns peer 20's only message unread, and the second finds no read message left and
    // changes nothing, so the count stays 1. The peers sort as numbers, with -5 before 10 and 30.
    const Case cases[] = {
        {"unread ones", {{10, Step::AppendUnread}, {10, Step::AppendUnread}}, false, {"10:2"}},
        {"read ones", {{10, Step::AppendRead}, {20, Step::AppendRead}}, false, {}},
        {"marked read",
         {{10, Step::AppendUnread}, {20, Step::AppendUnread}, {10, Step::MarkRead}},
         false,
         {"20:1"}},
        {"several peers in their order",
         {{30, Step::AppendUnread},
          {-5, Step::AppendUnread},
          {10, Step::AppendRead},
          {10, Step::AppendUnread},
          {30, Step::AppendUnread}},
         false,
         {"-5:1", "10:1", "30:2"}},
        {"flags changed by another connection",
         {{10, Step::AppendUnread},
          {10, Step::AppendUnread},
          {20, Step::AppendRead},
          {10, Step::RawRead},
          {20, Step::RawUnread},
          {20, Step::RawUnread}},
         false,
         {"10:1", "20:1"}},
        {"an older file",
         {{10, Step::AppendUnread},
          {10, Step::AppendUnread},
          {20, Step::AppendUnread},
          {20, Step::AppendUnread},
          {30, Step::AppendRead},
          {20, Step::MarkRead},
          {40, Step::AppendUnread}},
         true,
         {"10:2", "40:1"}},
    };
    // Counts from the messages themselves and not from the kept counts, so that the two can
    // disagree.
    const QString fromRows = QStringLiteral("SELECT peer || ':' || COUNT(*) FROM messages WHERE "
                                            "unread = 1 GROUP BY peer ORDER BY peer");
    const auto text = [](const QStringList& counts) {
        return counts.join(QLatin1Char(' ')).toStdString();
    };
    // The counts as the store reports them, in the same form as the rows of the query above.
    const auto kept = [&text](const HistoryStore& store) {
        QStringList out;
        for (const auto& [peer, count] : store.Unread()) {
            out.append(QStringLiteral("%1:%2").arg(peer).arg(count));
        }
        return text(out);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSeams fakes;
        const QString path = HistoryStore::PathFor(OWN);
        {
            HistoryStore store(OWN);
            ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
            for (const Step& step : c.steps) {
                // One row of the peer whose flag is the other way round, set by another writer.
                const QString flip = QStringLiteral(
                    "UPDATE messages SET unread = %1 WHERE id = (SELECT min(id) FROM messages "
                    "WHERE peer = %2 AND unread = %3)");
                switch (step.what) {
                case Step::AppendUnread:
                case Step::AppendRead:
                    ASSERT_GT(store.Append(Incoming(step.peer, QStringLiteral("m"),
                                                    step.what == Step::AppendUnread)),
                              0);
                    break;
                case Step::MarkRead:
                    ASSERT_TRUE(store.MarkRead(step.peer));
                    break;
                case Step::RawRead:
                case Step::RawUnread: {
                    const bool unread = step.what == Step::RawUnread;
                    // Writing beside the open store works because the store has committed each
                    // earlier write by the time its call returned.
                    RawFile file(path);
                    // An update returns no rows, so an empty list means that it ran. It does not
                    // say whether a row was changed.
                    ASSERT_EQ(
                        file.Rows(flip.arg(unread ? 1 : 0).arg(step.peer).arg(unread ? 0 : 1)),
                        QStringList());
                    break;
                }
                }
            }
            // For the older file the counts are compared only after reopening, since that is when
            // they are built.
            if (!c.migrate) {
                EXPECT_EQ(kept(store), text(c.expected));
            }
        }
        if (c.migrate) {
            RawFile file(path);
            // Takes away the table of counts and the triggers that maintain it, then sets the
            // version back to 2. The messages stay, so the next opening has to create all of this
            // again and count the existing rows.
            for (const char* statement :
                 {"DROP TABLE unread", "DROP TRIGGER unread_insert", "DROP TRIGGER unread_leave",
                  "DROP TRIGGER unread_enter", "DROP TRIGGER unread_delete",
                  "PRAGMA user_version = 2"}) {
                ASSERT_EQ(file.Rows(QString::fromLatin1(statement)), QStringList()) << statement;
            }
        }
        // Reopened in each case, not only after the migration, to show that the counts are in the
        // file.
        HistoryStore again(OWN);
        ASSERT_TRUE(again.IsOpen()) << again.Error().toStdString();
        EXPECT_EQ(kept(again), text(c.expected));
        // Three things have to agree: the kept counts, a count over the rows and the expected
        // values. The version number shows that the older file was brought up to the current one.
        RawFile file(path);
        EXPECT_EQ(text(file.Rows(fromRows)), text(c.expected));
        EXPECT_EQ(file.Rows(QStringLiteral("PRAGMA user_version")),
                  QStringList{QString::number(HistoryStore::SCHEMA_VERSION)});
    }
}

TEST(HistoryStore, WritesOfOneTurnReachTheFileWhenTheEventLoopRunsNext)
{
    TestSeams fakes;
    HistoryStore writer(OWN);
    HistoryStore reader(OWN); // another connection sees only what is committed
    ASSERT_TRUE(writer.IsOpen() && reader.IsOpen());

    // Off, each write is on disk when it returns.
    ASSERT_GT(writer.Append(Incoming(10, QStringLiteral("alone"))), 0);
    EXPECT_EQ(reader.Count(10), 1);

    // From here on writes are gathered in an open transaction instead of being committed one by
    // one.
    writer.CommitAtEndOfTurn(true);
    const std::int64_t sent = writer.Append(Outgoing(10, 7));
    ASSERT_GT(sent, 0);
    ASSERT_GT(writer.Append(Incoming(10, QStringLiteral("second"))), 0);
    ASSERT_TRUE(writer.SetDelivery(sent, Delivery::Acknowledged));
    EXPECT_EQ(writer.Count(10), 3); // its own connection reads what waits
    // Still only "alone": the other connection must not see the two new messages or the changed
    // state before they are committed.
    EXPECT_EQ(reader.Count(10), 1);
    // Runs the event loop once, which ends the turn. The three waiting writes then reach the file.
    QCoreApplication::processEvents();
    EXPECT_EQ(reader.Count(10), 3);
    // Index 1 is the outgoing message, after "alone". Its state changed while its own insertion
    // was still waiting, and both arrive together.
    EXPECT_EQ(reader.Page(10, 0, 10)[1].State, Delivery::Acknowledged);

    // Flush commits at once; so does turning it off.
    ASSERT_GT(writer.Append(Incoming(10, QStringLiteral("third"))), 0);
    EXPECT_TRUE(writer.Flush());
    EXPECT_EQ(reader.Count(10), 4);
    ASSERT_GT(writer.Append(Incoming(10, QStringLiteral("fourth"))), 0);
    // If switching the mode off left the open transaction alone, "fourth" would stay invisible to
    // the reader.
    writer.CommitAtEndOfTurn(false);
    EXPECT_EQ(reader.Count(10), 5);
}

TEST(HistoryStore, ANewerFileIsRefusedAndLeftAsItWas)
{
    TestSeams fakes;
    const QString path = HistoryStore::PathFor(OWN);
    {
        HistoryStore store(OWN);
        ASSERT_GT(store.Append(Incoming(10, QStringLiteral("kept"))), 0);
    }
    {
        // A newer program's file, and one that keeps its journal another way.
        RawFile file(path);
        ASSERT_EQ(
            file.Rows(
                QStringLiteral("PRAGMA user_version = %1").arg(HistoryStore::SCHEMA_VERSION + 1)),
            QStringList());
        // Leaving write-ahead logging moves everything into the main file, so comparing that one
        // file is enough. The mode is recorded in the file itself, so a store that switched it
        // back before looking at the version would change the bytes.
        ASSERT_EQ(file.Rows(QStringLiteral("PRAGMA journal_mode=DELETE")),
                  QStringList{QStringLiteral("delete")});
    }
    const auto bytes = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    // A file that could not be opened also reads as empty, and two empty results would compare
    // equal below without proving anything.
    ASSERT_FALSE(before.isEmpty());
    {
        HistoryStore store(OWN);
        EXPECT_FALSE(store.IsOpen());
        EXPECT_TRUE(store.Error().contains(QStringLiteral("newer version")))
            << store.Error().toStdString();
        EXPECT_EQ(store.Append(Incoming(10, QStringLiteral("lost"))), 0);
        EXPECT_TRUE(store.Page(10, 0, 10).empty());
        // The reason for the refusal must outlast later calls, so that it can still be shown after
        // a failed write or an empty page.
        EXPECT_TRUE(store.Error().contains(QStringLiteral("newer version")));
    }
    EXPECT_EQ(bytes(), before);
    // A leftover journal file would mean that the store had begun to work on the file before
    // refusing it.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
    // Opened only after the bytes were compared, so this connection cannot be the cause of a
    // difference.
    RawFile file(path);
    EXPECT_EQ(file.Rows(QStringLiteral("SELECT shown FROM messages")),
              QStringList{QStringLiteral("kept")});
}

TEST(HistoryStore, AFileThatCannotBeOpenedIsReportedNeverUsed)
{
    struct Case
    {
        const char* name;
        QString blocked; // made a file, or a folder when it ends in '/'
    };
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Three ways for opening to fail: the folder cannot be made, the path cannot be opened as a
    // file, and the content is not SQLite's.
    const Case cases[] = {
        {"the folder is a file", data + QStringLiteral("/Quilvane/2001")},
        {"the file is a folder", data + QStringLiteral("/Quilvane/2001/history.sqlite/")},
        {"the file is no database", data + QStringLiteral("/Quilvane/2001/history.sqlite")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSeams fakes;
        const QByteArray junk(8192, 'x');
        if (c.blocked.endsWith(QLatin1Char('/'))) {
            // The path ends in a slash, so this makes a folder with the very name the database
            // file would have.
            ASSERT_TRUE(QDir().mkpath(c.blocked));
        } else {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(c.blocked).absolutePath()));
            QFile file(c.blocked);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(junk);
        }
        {
            HistoryStore store(OWN);
            EXPECT_FALSE(store.IsOpen());
            EXPECT_FALSE(store.Error().isEmpty());
            // Each call has to answer with its own value for failure, 0, false or an empty list,
            // without touching a connection that is not there.
            EXPECT_EQ(store.Append(Incoming(10, QStringLiteral("x"))), 0);
            EXPECT_FALSE(store.SetDelivery(1, Delivery::Acknowledged));
            EXPECT_EQ(store.FindSent(1), 0);
            EXPECT_TRUE(store.Page(10, 0, 10).empty());
            EXPECT_TRUE(store.PageFrom(10, 0, 10).empty());
            EXPECT_EQ(store.Count(10), 0);
            EXPECT_TRUE(store.Search(QStringLiteral("x"), 10).empty());
            EXPECT_TRUE(store.Unread().empty());
            EXPECT_FALSE(store.MarkRead(10));
            // After all these calls there must still be a reason to show.
            EXPECT_FALSE(store.Error().isEmpty());
        }
        if (!c.blocked.endsWith(QLatin1Char('/'))) {
            QFile file(c.blocked);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), junk); // not overwritten
        }
    }
}

// The file system refuses to let the files grow (as on a full disk): a message that cannot be
// written is reported, those before it stay, and the store writes again once there is room.
TEST(HistoryStore, AWriteThatFailsIsReportedAndTheStoreGoesOn)
{
    TestSeams fakes;
    HistoryStore store(OWN);
    ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
    // One message takes at least 40,000 bytes, 20,000 for the raw text and 20,000 for the shown
    // one. A hundred of them are far more than the limit set below, so the loop is bound to meet a
    // refusal.
    HistoryEntry big = Incoming(10, QString(20000, QLatin1Char('w')));
    big.Text = QByteArray(20000, '\xE9');

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a refused write, not a signal
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards without special rights.
    rlimit tight = saved;
    tight.rlim_cur = 512 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    int written = 0;
    // Starts at a value other than 0 so that the loop begins. The first Append that returns 0 ends
    // it.
    std::int64_t refused = -1;
    QString error;
    for (int n = 0; n < 100 && refused != 0; ++n) {
        refused = store.Append(big);
        written += refused != 0 ? 1 : 0;
        // Copied in each round because a later call on the store may replace or clear the error.
        error = store.Error();
    }
    // The limit holds for the whole process, so it is lifted before the expectations, which may
    // themselves have output to write.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_GT(written, 0);
    // The refused message must have left nothing behind: the count is exactly that of the
    // successful calls.
    EXPECT_EQ(store.Count(10), written);
    EXPECT_GT(store.Append(Incoming(10, QStringLiteral("after"))), 0)
        << store.Error().toStdString();
    EXPECT_EQ(store.Page(10, 0, 1).front().Shown, QStringLiteral("after"));
    // A second connection sees the same number plus the message written afterwards, so the failure
    // did not leave the store in a transaction that is never committed.
    HistoryStore again(OWN);
    EXPECT_EQ(again.Count(10), written + 1);
}

// A writer killed at an unknown moment in its writes: every message it reported is there, with
// its text and in the search, and the file and its index are whole.
TEST(HistoryStore, EveryReportedMessageSurvivesTheWriterBeingKilled)
{
    TestSeams fakes;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    // The writer is a separate program, because a process cannot be killed and then go on to check
    // the result. 77 is the peer whose messages are read back below.
    writer.start(QStringLiteral(HISTORY_WRITER_PATH), {QString::number(OWN), QStringLiteral("77")});
    ASSERT_TRUE(writer.waitForStarted(10000));
    QByteArray out;
    // Waits until at least 500 messages are reported, so that the kill falls into steady writing.
    // The loop also ends when the writer stops by itself, which the exit status below then
    // reveals.
    while (out.count('\n') < 500 && writer.state() == QProcess::Running) {
        writer.waitForReadyRead(10000);
        out += writer.readAllStandardOutput();
    }
    writer.kill(); // SIGKILL to its pid, in the middle of the next writes
    writer.waitForFinished(10000);
    ASSERT_EQ(writer.state(), QProcess::NotRunning);
    // CrashExit proves that the signal ended the writer. A normal exit would have let it close its
    // store in order, and the test would show nothing.
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << out.right(200).toStdString();
    // Reports still in the pipe when the writer died count too, since it had already announced
    // those messages.
    out += writer.readAllStandardOutput();

    std::map<std::int64_t, int> reported;
    for (const QByteArray& line : out.split('\n')) {
        // Each report is an id and a running number with a blank between. Pieces with another
        // number of fields, such as the empty one after the last line break, are passed over.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2) {
            reported[fields[0].toLongLong()] = fields[1].toInt();
        }
    }
    ASSERT_GE(reported.size(), 500u) << out.right(200).toStdString();

    HistoryStore store(OWN);
    ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
    std::map<std::int64_t, HistoryEntry> kept;
    // Starting from 0 with a limit of 1073741824 simply asks for all messages of the peer.
    for (const HistoryEntry& e : store.PageFrom(77, 0, 1 << 30)) {
        kept[e.Id] = e;
    }
    // There may be more kept than reported: the writer can be killed after a message is committed
    // and before its line is out. Fewer would mean a loss.
    EXPECT_GE(kept.size(), reported.size());
    for (const auto& [id, n] : reported) {
        ASSERT_TRUE(kept.count(id)) << "message " << n << " (id " << id << ") is gone";
        EXPECT_EQ(kept[id].Text, QByteArray("message \xE9\x80 ") + QByteArray::number(n));
        EXPECT_EQ(kept[id].Shown, QStringLiteral("message number%1 of the crash test").arg(n));
    }
    // The map is ordered by id, so its last element is the newest reported message, the one
    // closest to the kill. Its own number as a search word must lead to exactly this message,
    // which shows that text and search index were written together.
    const auto [lastId, lastN] = *reported.rbegin();
    const std::vector<HistoryHit> hits =
        store.Search(QStringLiteral("number%1").arg(lastN), 10, 77);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Entry.Id, lastId);

    RawFile file(HistoryStore::PathFor(OWN));
    // SQLite answers with the single row "ok" when the file's structure is whole, and with a list
    // of problems otherwise.
    EXPECT_EQ(file.Rows(QStringLiteral("PRAGMA integrity_check")),
              QStringList{QStringLiteral("ok")});
    // This insertion adds nothing. It is the full-text index's command to check itself, and it
    // fails with an error when the index is damaged, which Rows would return as a row.
    EXPECT_EQ(file.Rows(QStringLiteral(
                  "INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')")),
              QStringList());
}

} // namespace
