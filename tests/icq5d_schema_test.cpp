// SPDX-License-Identifier: GPL-3.0-or-later
// The store's schema on both back-ends: a component's steps applied once each, in order, a
// version all or nothing; a database newer than the server refused; the words each dialect
// spells its own way holding what they promise; and an SQLite file from before the schema
// table opening with everything in it.
#include "Icq5dFixture.h"
#include "Store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <limits>

using namespace icq5test;

namespace {

// Opens `icq5d::Store` inside the test process and checks what it did with plain queries on its
// own connection. `SetUp` gives each parameterized test a fresh location, an SQLite file or a
// PostgreSQL database, and `open` hides the difference. Tests that need a second opening let the
// first store go out of scope before they open the next. The PostgreSQL-only suite reuses the same
// fixture under another name, and the last test builds an SQLite file by hand and does without it.
struct BackendCase
{
    const char* name;
    bool postgres;
};

void PrintTo(const BackendCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dSchema : public ::testing::TestWithParam<BackendCase>
{
public:
    // What UseFreshPostgresDatabase points at the database.
    void useDatabase(const QString& uri, const QStringList& options)
    {
        location_ = uri;
        // The options are a flag followed by its value, so index 1 is the path; `value` yields an
        // empty string if the list is shorter.
        passwordFile_ = options.value(1);
    }

protected:
    // GoogleTest calls this once after a whole suite, so not between the SQLite and PostgreSQL
    // cases of the same suite.
    static void TearDownTestSuite() { StopSharedPostgres(); }

    void SetUp() override
    {
        if (!GetParam().postgres) {
            location_ = dir_.filePath(QStringLiteral("schema.sqlite"));
            return;
        }
        // A failed ASSERT in the called function returns from that function alone; without this
        // wrapper the test would go on with no location set.
        ASSERT_NO_FATAL_FAILURE(UseFreshPostgresDatabase(*this, &database_));
    }

    bool open(icq5d::Store& store, QString* error)
    {
        return store.open(location_, error, false, passwordFile_);
    }

    // The stores are locals of the tests, so they are closed before this directory is removed with
    // the fixture.
    QTemporaryDir dir_;
    QString location_;
    // Stays empty on SQLite, where `open` passes it along all the same.
    QString passwordFile_;
    // Set on PostgreSQL only; needed for statements that name the database itself, such as ALTER
    // DATABASE.
    QString database_;
};

using icq5d::SchemaStep;

// The first store applies versions 1 and 2. The second gets the full list and must skip those two,
// apply 3 and fail at 4. Version 2 has two steps, so a version is not the same as a statement.
TEST_P(Icq5dSchema, EachVersionIsAppliedOnceInOrderAndAllOrNothing)
{
    // Not "IF NOT EXISTS": a step run twice fails.
    std::vector<SchemaStep> steps = {
        {1, "CREATE TABLE first_table (id {id}, n {int64} NOT NULL)"},
        {2, "CREATE TABLE second_table (id {id}, b {bytes})"},
        {2, "CREATE INDEX second_by_b ON second_table (b)"},
    };
    QString error;
    {
        icq5d::Store store;
        ASSERT_TRUE(open(store, &error)) << error.toStdString();
        ASSERT_TRUE(store.applySchema(QStringLiteral("test"), steps, &error))
            << error.toStdString();
    }
    steps.push_back({3, "CREATE TABLE third_table (id {id})"});
    // A version whose second statement fails leaves nothing of its first.
    steps.push_back({4, "CREATE TABLE fourth_table (id {id})"});
    // `first_table` has existed since version 1, so this fails after `fourth_table` was created in
    // the same version.
    steps.push_back({4, "CREATE TABLE first_table (id {id})"});
    icq5d::Store store;
    ASSERT_TRUE(open(store, &error)) << error.toStdString();
    EXPECT_FALSE(store.applySchema(QStringLiteral("test"), steps, &error));
    EXPECT_TRUE(error.contains(QLatin1String("cannot create the schema in")))
        << error.toStdString();

    QSqlQuery query(store.db());
    ASSERT_TRUE(
        query.exec(QStringLiteral("SELECT version FROM schema_version WHERE component = 'test'")));
    ASSERT_TRUE(query.next());
    // The call failed, yet version 3 stays: versions before the failing one are kept, and the
    // recorded number matches the last complete one.
    EXPECT_EQ(query.value(0).toInt(), 3);
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM third_table")));
    EXPECT_FALSE(query.exec(QStringLiteral("SELECT COUNT(*) FROM fourth_table")));
    // The store's own tables are a component beside it, untouched by it.
    ASSERT_TRUE(
        query.exec(QStringLiteral("SELECT version FROM schema_version WHERE component = 'core'")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), 2);
}

TEST_P(Icq5dSchema, ADatabaseNewerThanTheServerIsRefused)
{
    QString error;
    {
        icq5d::Store store;
        ASSERT_TRUE(open(store, &error)) << error.toStdString();
        // Declared after the store, so it is destroyed first, before the connection it uses is
        // closed.
        QSqlQuery query(store.db());
        ASSERT_TRUE(query.exec(
            QStringLiteral("UPDATE schema_version SET version = 7 WHERE component = 'core'")));
    }
    icq5d::Store store;
    // The refusal comes from `open` itself, since it is the store's own component that is too new.
    EXPECT_FALSE(open(store, &error));
    EXPECT_EQ(error, QStringLiteral("%1 has schema version 7 of core, newer than this server "
                                    "knows (2)")
                         .arg(location_));
}

TEST_P(Icq5dSchema, TheDialectWordsHoldWhatTheyPromise)
{
    QString error;
    icq5d::Store store;
    ASSERT_TRUE(open(store, &error)) << error.toStdString();
    ASSERT_TRUE(store.applySchema(
        QStringLiteral("words"),
        {{1, "CREATE TABLE words (id {id}, big {int64} NOT NULL, raw {bytes} NOT NULL)"}}, &error))
        << error.toStdString();
    // 9223372036854775806 does not fit a 32-bit column, and a double would round it, so a column
    // of the wrong type shows. The three rows hold this value, one less and two less.
    const qint64 big = std::numeric_limits<qint64>::max() - 1;
    // The length is given because the text starts with a zero byte, where a C string would end.
    // The quote and the `\x`, PostgreSQL's prefix for hex bytes, would show a value that was
    // pasted into the SQL or decoded twice.
    const QByteArray raw("\0\xff\x01'\\x", 6);
    QSqlQuery query(store.db());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO words (big, raw) VALUES (?, ?)")));
        query.addBindValue(big - i);
        query.addBindValue(raw);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT id, big, raw FROM words ORDER BY id")));
    // Starting at 0 requires the first id to be positive. Only growth is checked, so gaps between
    // ids are allowed.
    qint64 lastId = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(query.next());
        EXPECT_GT(query.value(0).toLongLong(), lastId) << "ids increase";
        lastId = query.value(0).toLongLong();
        EXPECT_EQ(query.value(1).toLongLong(), big - i);
        EXPECT_EQ(query.value(2).toByteArray(), raw);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Icq5dSchema,
                         ::testing::Values(BackendCase{"SQLite", false},
                                           BackendCase{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What holds on PostgreSQL alone.
using Icq5dPostgresStore = Icq5dSchema;

// With `synchronous_commit` off, PostgreSQL reports a commit before its log record is on disk. The
// database default is set to off, and the store's session must still show on.
TEST_P(Icq5dPostgresStore, EveryCommitWaitsForTheDiskWhateverTheDatabaseSays)
{
    PostgresServer* pg = nullptr;
    SharedPostgres(&pg);
    ASSERT_TRUE(pg);
    // A setting made with ALTER DATABASE applies to sessions that begin afterwards, so this has to
    // come before the store is opened.
    ASSERT_EQ(
        pg->sql(QStringLiteral("postgres"),
                {QStringLiteral("ALTER DATABASE %1 SET synchronous_commit = off").arg(database_)}),
        QString());
    QString error;
    icq5d::Store store;
    ASSERT_TRUE(open(store, &error)) << error.toStdString();
    QSqlQuery query(store.db());
    ASSERT_TRUE(query.exec(QStringLiteral("SHOW synchronous_commit")) && query.next());
    EXPECT_EQ(query.value(0).toString(), QStringLiteral("on"));
}

INSTANTIATE_TEST_SUITE_P(Backends, Icq5dPostgresStore,
                         ::testing::Values(BackendCase{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Icq5dSchemaFile, AFileFromBeforeTheSchemaTableOpensWithItsMessages)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.sqlite"));
    {
        // A named connection leaves Qt's default connection alone and can be removed by that name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "old");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // As the server made its files when the version was PRAGMA user_version alone.
        for (const char* statement :
             {"CREATE TABLE accounts (uin INTEGER PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT "
              "NULL, iterations INTEGER NOT NULL, created_at INTEGER NOT NULL)",
              "CREATE TABLE offline_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient "
              "INTEGER NOT NULL, sender INTEGER NOT NULL, sent_at INTEGER NOT NULL, type INTEGER "
              "NOT NULL, body BLOB NOT NULL)",
              "CREATE INDEX offline_by_recipient ON offline_messages (recipient, id)",
              "CREATE TABLE delivery_journal (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient "
              "INTEGER NOT NULL, sender INTEGER NOT NULL, sent_at INTEGER NOT NULL, type INTEGER "
              "NOT NULL, body BLOB NOT NULL)",
              "INSERT INTO offline_messages (recipient, sender, sent_at, type, body) VALUES (2002, "
              "2001, 1, 1, X'6869')",
              "PRAGMA user_version = 2"}) {
            ASSERT_TRUE(query.exec(QString::fromLatin1(statement)))
                << statement << ": " << query.lastError().text().toStdString();
        }
    }
    // Comes after the block because the handle and the query must be gone first; Qt warns about a
    // connection still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    icq5d::Store store;
    QString error;
    ASSERT_TRUE(store.open(path, &error)) << error.toStdString();
    // 2002 is the recipient of the row inserted above, whose bytes 68 69 are the "hi" expected
    // below.
    const auto waiting = store.offlineMessagesFor(2002, &error);
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->size(), 1u);
    EXPECT_EQ(waiting->front().body, QByteArray("hi"));
    // A copy with a new body is stored to show that the opened file also takes new messages, not
    // just reads old ones.
    icq5d::StoredMessage next = waiting->front();
    next.body = "more";
    EXPECT_TRUE(store.storeOfflineMessage(next, &error)) << error.toStdString();
}

} // namespace
