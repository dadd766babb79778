// SPDX-License-Identifier: GPL-3.0-or-later
// icq5d on a real PostgreSQL server: what the SQLite file cannot show. A commit that fails
// takes its whole batch back; the connection comes with no password on the command line; one
// server per database; a lost connection stops the server before it acknowledges anything
// more; and a server moves from its SQLite file with every account and waiting message.
// (The same tests as on SQLite run on PostgreSQL through ICQ5D_TEST_BACKEND.)
#include "Icq5dFixture.h"

#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <string>
#include <tuple>
#include <vector>

using namespace icq5test;

namespace {

// Runs icq5d as a separate process on a PostgreSQL database and checks three sides against each
// other: what clients see acknowledged, what the process logs and exits with, and which rows the
// database holds. The SQL helpers go to the server directly, past icq5d, so a test can plant a
// failing trigger, end a connection or count rows. One-shot commands go through `server.run`, or
// through `RunIcq5d` when the test has to control the environment. `offlineBodies` logs in and
// acknowledges what is waiting, so the tests count stored rows before calling it.
class Icq5dPostgres : public Icq5dFixture
{
protected:
    Icq5dPostgres() : Icq5dFixture(true) {}

    // `SharedPostgres` hands the server out through its parameter and the pointer is dereferenced
    // at once, so it must have been set by then.
    PostgresServer& pg()
    {
        PostgresServer* out = nullptr;
        SharedPostgres(&out);
        return *out;
    }
    // Returns the number the select yields, which need not be a count of rows: a test below reads
    // an `iterations` value through it.
    qint64 rows(const QString& select) { return pg().number(database, select); }
    // The tests take an empty result to mean that the statements went through, so compare it with
    // `QString()`.
    QString sql(const QStringList& statements) { return pg().sql(database, statements); }

    // Bodies come back in order of arrival, which the migration test relies on. The history is
    // read as soon as `loginFully` returns, so the offline messages must have come in by then.
    std::vector<std::string> offlineBodies(std::uint32_t uin, const std::string& password)
    {
        auto receiver = client(uin, password);
        receiver->setAutoAckMessages(true);
        EXPECT_TRUE(receiver->loginFully()) << dumpLog();
        std::vector<std::string> bodies;
        for (const ReceivedPacket& p : receiver->history()) {
            if (p.header.command == icq5::SRV_OFFLINE_MESSAGE) {
                bodies.push_back(ReadOfflineMessage(p).body);
            }
        }
        return bodies;
    }
};

// An icq5d command run to its end with `args` and exactly `environment`'s PG variables.
Icq5dProcess::Result RunIcq5d(const QStringList& args, const QProcessEnvironment& environment)
{
    QProcess p;
    // This replaces the inherited environment as a whole, so a PG variable set for the test run
    // reaches the command only if the caller left it in.
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(ICQ5D_PATH), args);
    Icq5dProcess::Result r;
    // After a crash `exitCode()` means nothing, so -1 stands for it. If the minute runs out,
    // `exitCode` keeps the default of `Result`, and destroying the QProcess kills the command.
    if (p.waitForFinished(60000)) {
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The deferred trigger lets the INSERT of a poison row succeed and raises only at COMMIT, so the
// error hits the whole transaction, with any good message that shares it. Bob stays offline until
// the end, so each message to him is one that has to be stored.
TEST_F(Icq5dPostgres, AFailedCommitTakesItsWholeBatchBack)
{
    start({QStringLiteral("--resend-interval"), QStringLiteral("600s")});
    // Checked only at the commit, as any constraint a commit can break.
    ASSERT_EQ(
        sql({QStringLiteral("CREATE FUNCTION refuse_poison() RETURNS trigger LANGUAGE plpgsql "
                            "AS $$ BEGIN IF NEW.body = 'poison'::bytea THEN RAISE EXCEPTION "
                            "'poison at commit'; END IF; RETURN NULL; END $$"),
             QStringLiteral("CREATE CONSTRAINT TRIGGER poison AFTER INSERT ON "
                            "offline_messages DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
                            "EXECUTE FUNCTION refuse_poison()")}),
        QString());
    auto alice = online(ALICE, ALICE_PW);

    // A message and the poison back to back are read in one batch, mostly: until one was.
    std::vector<std::string> acknowledged;
    // The datagram is kept with the body so that the very same bytes, sequence number included,
    // can be sent again once the trigger is gone.
    std::vector<std::pair<std::string, icq5::Bytes>> refused;
    bool refusedBeside = false;
    // A round whose two messages fall into separate batches proves nothing: "fine 3" is
    // acknowledged and the poison fails alone. The loop goes on until a fine message is refused
    // too, and gives up after 50 rounds.
    for (int n = 0; !refusedBeside && n < 50; ++n) {
        std::vector<std::tuple<std::string, std::uint16_t, icq5::Bytes>> sent;
        // The number makes the fine bodies distinct, so the final comparison can tell a lost
        // message from a doubled one.
        for (const std::string& body : {"fine " + std::to_string(n), std::string("poison")}) {
            const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, body);
            // Read before the next send, which would put another datagram in its place.
            sent.emplace_back(body, seq, alice->lastDatagram());
        }
        // A count of zero means "refused" only once the server has dealt with both messages, so
        // the counts wait for the barrier.
        barrier(*alice);
        for (const auto& [body, seq, wire] : sent) {
            // An acknowledged poison is recorded as well, so that the count after the loop catches
            // it. An unacknowledged poison is the expected case and is dropped; an unacknowledged
            // fine message shows that the two shared a batch.
            if (alice->ackCount(seq) > 0) {
                acknowledged.push_back(body);
            } else if (body != "poison") {
                refused.emplace_back(body, wire);
                refusedBeside = true;
            }
        }
    }
    ASSERT_TRUE(refusedBeside) << dumpLog();
    EXPECT_EQ(std::count(acknowledged.begin(), acknowledged.end(), "poison"), 0);
    EXPECT_GE(server.countLog(QStringLiteral("the database cannot be written")), 1);
    // Kept is exactly what was acknowledged: nothing of a failed batch stayed behind.
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM offline_messages")),
              static_cast<qint64>(acknowledged.size()));

    ASSERT_EQ(sql({QStringLiteral("DROP TRIGGER poison ON offline_messages")}), QString());
    std::vector<std::string> expected = acknowledged;
    for (const auto& [body, wire] : refused) {
        alice->sendRaw(wire); // the client's own resend: acted on as new
        // The bytes are unchanged, so the sequence number to wait for is read back out of the
        // datagram.
        ASSERT_TRUE(alice->waitForAck(icq5::DecodeClientPacket(wire).seq1)) << dumpLog();
        expected.push_back(body);
    }
    EXPECT_TRUE(server.waitForLog(QStringLiteral("the database can be written again")));
    // Sorting leaves order out of the comparison but not number: a body stored twice or lost still
    // makes the vectors differ.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got = offlineBodies(BOB, BOB_PW);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST_F(Icq5dPostgres, AccountsKeepOnlySaltedKeysAndAreRehashedAtLogin)
{
    const std::string typed = "typed-on-stdin";
    // The password goes in on standard input with its newline, so it does not show among the
    // command's arguments.
    const auto added = server.run({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                                   QStringLiteral("--add-user"), QStringLiteral("4004")},
                                  QByteArray::fromStdString(typed + "\n"));
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    const auto listed = server.run({QStringLiteral("--list-users")});
    ASSERT_EQ(listed.exitCode, 0);
    // One line for each account: three from the fixture and the 4004 just added.
    EXPECT_EQ(listed.out.count('\n'), 4) << listed.out.toStdString();

    // PostgreSQL's own log is searched too, because a password placed in a statement could end up
    // there even if the table held none.
    QFile log(pg().logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QSqlQuery q(pg().connection(database));
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT salt, hash, iterations FROM accounts")));
    int rowsSeen = 0;
    // The rows are counted along the way because an empty result would skip the checks in the body
    // and pass unnoticed.
    for (; q.next(); ++rowsSeen) {
        EXPECT_EQ(q.value(0).toByteArray().size(), 16);
        EXPECT_EQ(q.value(1).toByteArray().size(), 32);
        EXPECT_EQ(q.value(2).toInt(), 1000);
        for (const std::string& secret : {typed, ALICE_PW, BOB_PW, CAROL_PW}) {
            const QByteArray bytes = QByteArray::fromStdString(secret);
            EXPECT_FALSE(q.value(0).toByteArray().contains(bytes) ||
                         q.value(1).toByteArray().contains(bytes) || logged.contains(bytes))
                << secret;
        }
    }
    EXPECT_EQ(rowsSeen, 4);

    // The keys were made with 1000 iterations, so a login under 2000 has to replace the key.
    // Account 2001 has not logged in here and must still show 1000.
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("2000")});
    ASSERT_EQ(client(4004, typed)->login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_EQ(rows(QStringLiteral("SELECT iterations FROM accounts WHERE uin = 4004")), 2000);
    EXPECT_EQ(rows(QStringLiteral("SELECT iterations FROM accounts WHERE uin = 2001")), 1000);
    // This login is checked against the rewritten key; the next one shows that the new key still
    // refuses another password.
    EXPECT_EQ(client(4004, typed)->login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_EQ(client(4004, ALICE_PW)->login(), icq5::SRV_WRONG_PASSWORD);
}

struct PasswordCase
{
    const char* name;
    enum Source { InUri, UriParameter, Nowhere, WrongFile, File, Variable, PassFile } source;
    // 2 when the URI itself is refused, 1 when connecting fails, 0 when the accounts are listed.
    int exitCode;
    const char* told; // in stderr
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const PasswordCase& c, std::ostream* os)
{
    *os << c.name;
}

// `WithParamInterface` is used because the fixture already derives from `::testing::Test`;
// `TestWithParam` would bring in a second copy of that base.
class Icq5dPostgresPassword : public Icq5dPostgres,
                              public ::testing::WithParamInterface<PasswordCase>
{
};

// Each case offers the password in at most one place and runs `--list-users`, which has to read
// the accounts and so needs a working connection.
TEST_P(Icq5dPostgresPassword, ComesFromAFileOrTheEnvironmentNeverFromTheCommandLine)
{
    const PasswordCase& c = GetParam();
    QFile file(pg().passwordFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString password = QString::fromLatin1(file.readAll().trimmed());
    const QString uri = pg().uri(database);
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // libpq would take the password from here, and the case that offers none could then connect.
    environment.remove(QStringLiteral("PGPASSWORD"));
    // Not even a ~/.pgpass of the user running the tests.
    environment.insert(QStringLiteral("PGPASSFILE"), dir.filePath(QStringLiteral("none")));
    QStringList args{QStringLiteral("--db")};
    // The text that must not turn up in stderr; the wrong-file case puts its own false password
    // here.
    QString shown = password;
    switch (c.source) {
    case PasswordCase::InUri:
        // Turns `icq5d@host` into `icq5d:<password>@host`. It needs a URI that names the user this
        // way; otherwise nothing is replaced and the case equals `Nowhere`.
        args << QString(uri).replace(QLatin1String("icq5d@"), "icq5d:" + password + '@');
        break;
    case PasswordCase::UriParameter:
        // Joined with `&`, so the URI must already have a parameter after a `?`.
        args << uri + QStringLiteral("&password=") + password;
        break;
    case PasswordCase::Nowhere:
        args << uri;
        break;
    case PasswordCase::WrongFile: {
        shown = QStringLiteral("not-the-password");
        QFile wrong(dir.filePath(QStringLiteral("wrong")));
        ASSERT_TRUE(wrong.open(QIODevice::WriteOnly));
        wrong.write(shown.toLatin1() + '\n');
        // Closing flushes the text to disk before icq5d reads it. The file outlives this block and
        // goes with `dir`.
        wrong.close();
        args << uri << QStringLiteral("--db-password-file") << wrong.fileName();
        break;
    }
    case PasswordCase::File:
        args << uri << QStringLiteral("--db-password-file") << pg().passwordFile();
        break;
    case PasswordCase::Variable:
        args << uri;
        environment.insert(QStringLiteral("PGPASSWORD"), password);
        break;
    case PasswordCase::PassFile: {
        QFile pass(dir.filePath(QStringLiteral("pgpass")));
        ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
        // The fields are host, port, database, user and password; the stars match any value, so
        // the line applies to user icq5d everywhere.
        pass.write("*:*:*:icq5d:" + password.toLatin1() + '\n');
        pass.close();
        // On Unix, libpq ignores a password file that group or others may access.
        pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        args << uri;
        environment.insert(QStringLiteral("PGPASSFILE"), pass.fileName());
        break;
    }
    }
    const auto r = RunIcq5d(args << QStringLiteral("--list-users"), environment);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.told)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(shown.toLatin1())) << "the password was shown";
    if (c.exitCode == 0) {
        EXPECT_TRUE(r.out.contains("2001\tcreated")) << r.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Icq5dPostgresPassword,
    ::testing::Values(
        PasswordCase{"InTheUri", PasswordCase::InUri, 2, "the database URI carries a password"},
        PasswordCase{"AsAUriParameter", PasswordCase::UriParameter, 2,
                     "the database URI carries a password"},
        PasswordCase{"Nowhere", PasswordCase::Nowhere, 1, "cannot connect to the database"},
        PasswordCase{"AWrongOneInTheFile", PasswordCase::WrongFile, 1,
                     "password authentication failed"},
        PasswordCase{"InTheFile", PasswordCase::File, 0, ""},
        PasswordCase{"InPGPASSWORD", PasswordCase::Variable, 0, ""},
        PasswordCase{"InPGPASSFILE", PasswordCase::PassFile, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Icq5dPostgres, ASecondServerOnTheSameDatabaseIsRefused)
{
    start();
    Icq5dProcess second(QStringLiteral(ICQ5D_PATH));
    second.useDatabase(pg().uri(database),
                       {QStringLiteral("--db-password-file"), pg().passwordFile()});
    EXPECT_FALSE(second.start());
    // The second process has ended by itself, and `stop` still reports its exit code.
    EXPECT_EQ(second.stop(), 1);
    EXPECT_EQ(second.countLog(
                  QStringLiteral("is in use by another icq5d (icq5d pid %1)").arg(server.pid())),
              1)
        << second.log().join('\n').toStdString();
    // The lock goes with the first server's connection, however that ends.
    EXPECT_EQ(server.stop(SIGKILL), -1);
    // PostgreSQL may take a moment to notice that the killed process is gone, so the start is
    // tried again until the lock is free.
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.start(); }, WAIT_MS));
}

TEST_F(Icq5dPostgres, ALostConnectionStopsTheServerBeforeItAcknowledgesMore)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    // The server's connection is found by the pid in its application name. The outer count is the
    // number of connections ended, and it must be exactly one.
    ASSERT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM (SELECT pg_terminate_backend(pid) FROM "
                                  "pg_stat_activity WHERE application_name = 'icq5d pid %1') t")
                       .arg(server.pid())),
              1);
    // Gives the server something to commit, which it cannot do on the ended connection.
    const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, "into the void");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.running(); }, WAIT_MS)) << dumpLog();
    EXPECT_EQ(server.stop(), 1);
    EXPECT_EQ(alice->ackCount(seq), 0);
    EXPECT_GE(server.countLog(QStringLiteral("can no longer be reached; stopping, nothing more "
                                             "is acknowledged")),
              1)
        << dumpLog();
}

TEST_F(Icq5dPostgres, TheMigrationCopiesAccountsAndWaitingMessagesOnce)
{
    // No `useDatabase` call here, so this process runs on its own SQLite file, the source of the
    // migration.
    Icq5dProcess old(QStringLiteral(ICQ5D_PATH));
    const std::vector<std::pair<std::uint32_t, std::string>> accounts{
        {ALICE, ALICE_PW}, {BOB, BOB_PW}, {CAROL, CAROL_PW}};
    for (const auto& [uin, password] : accounts) {
        ASSERT_TRUE(old.addUser(uin, password));
    }
    ASSERT_TRUE(old.start());
    {
        ScriptedClient alice(old.port(), ALICE, ALICE_PW);
        ASSERT_TRUE(alice.loginFully());
        ScriptedClient carol(old.port(), CAROL, CAROL_PW);
        ASSERT_TRUE(carol.loginFully());
        // Turned off after the login, so that only what comes later stays unconfirmed.
        carol.setAutoAck(false); // its message stays in the journal
        for (const char* body : {"first", "second"}) {
            ASSERT_TRUE(alice.waitForAck(alice.sendMessage(BOB, icq5::MSG_TEXT, body)));
        }
        ASSERT_TRUE(alice.waitForAck(alice.sendMessage(CAROL, icq5::MSG_TEXT, "relayed")));
        // Makes sure the message was relayed to Carol, so it counts as unconfirmed and not as
        // offline.
        ASSERT_TRUE(carol.take(icq5::SRV_ONLINE_MESSAGE));
    }
    // Into a database of its own: the fixture's has accounts already.
    ASSERT_NO_FATAL_FAILURE(UseFreshPostgresDatabase(server, &database));
    const QStringList migrate{QStringLiteral("--migrate-from"), old.dbPath()};

    // The old server is still running, so its file must be refused as a source.
    auto running = server.run(migrate);
    EXPECT_EQ(running.exitCode, 1);
    EXPECT_TRUE(running.err.contains("is in use by another icq5d")) << running.err.toStdString();
    // Killed rather than asked to stop, so the copy works from what was already on disk.
    EXPECT_EQ(old.stop(SIGKILL), -1);

    const auto copied = server.run(migrate);
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    EXPECT_TRUE(copied.out.startsWith("copied 3 accounts, 2 offline messages and 1 unconfirmed "
                                      "relayed messages (now offline)"))
        << copied.out.toStdString();
    const auto again = server.run(migrate);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("holds accounts or messages already"))
        << again.err.toStdString();
    // Two offline messages and one relayed make 3; a second copy would have made 6.
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM offline_messages")), 3);

    start();
    // The passwords work as they did: the keys moved as they were.
    EXPECT_EQ(offlineBodies(BOB, BOB_PW), (std::vector<std::string>{"first", "second"}));
    // Carol was sent this once but never confirmed it, so it comes again, now as an offline
    // message.
    EXPECT_EQ(offlineBodies(CAROL, CAROL_PW), std::vector<std::string>{"relayed"});
    auto wrong = client(ALICE, "not-alice");
    EXPECT_EQ(wrong->login(), icq5::SRV_WRONG_PASSWORD);
}

} // namespace
