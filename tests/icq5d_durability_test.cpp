// SPDX-License-Identifier: GPL-3.0-or-later
// A message is acknowledged to its sender only once it is on disk, and then reaches its
// receiver once: through a full disk, and through a server killed at any moment.
#include "Icq5dFixture.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <tuple>

using namespace icq5test;

namespace {

using Icq5dDurability = Icq5dFixture;

// How long an acknowledgement held for its sync may come after one that was not.
constexpr int HELD_ACK_MS = 2000;

// A stored message's acknowledgement waits for the sync of its commit, and the keep-alive's
// does not: on a busy disk the barrier's answer may come first.
void WaitForHeldAcks(ScriptedClient& sender,
                     const std::vector<std::tuple<std::string, std::uint16_t, icq5::Bytes>>& sent)
{
    (void)QTest::qWaitFor(
        [&] {
            // An empty list counts as fully acknowledged and ends the wait at once. The result is
            // dropped because a missing acknowledgement is a valid outcome here: callers read
            // ackCount() afterwards and sort the messages by it. A refused message costs the whole
            // HELD_ACK_MS.
            return std::all_of(sent.begin(), sent.end(),
                               [&](const auto& m) { return sender.ackCount(std::get<1>(m)) > 0; });
        },
        HELD_ACK_MS);
}

// Runs `statements` on the file through a connection of the test's own, beside the server.
void Sql(const QString& path, const QStringList& statements)
{
    // Qt keeps connections in one process-wide list by name, and adding a name again replaces the
    // old connection, so each call takes a new number.
    static int connections = 0;
    const QString name = QStringLiteral("durability-%1").arg(++connections);
    {
        // The inner block destroys the query and the database handle before removeDatabase() runs;
        // Qt warns about a connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // A failed assertion leaves only this helper. The test that called it runs on with the
        // failure recorded.
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        // The server may hold a lock on the same file; SQLite then retries for up to 5000 ms
        // before the statement fails as busy.
        query.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
        for (const QString& statement : statements) {
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// Keeps the order of arrival and keeps repeats, so comparing the result with a list checks order,
// loss and duplicates together. Any command other than SRV_ONLINE_MESSAGE is parsed as an offline
// message, so pass only one of those two.
std::vector<std::string> Bodies(const ScriptedClient& c, std::uint16_t command)
{
    std::vector<std::string> bodies;
    for (const ReceivedPacket& p : c.history()) {
        if (p.header.command == command) {
            bodies.push_back(command == icq5::SRV_ONLINE_MESSAGE ? ReadOnlineMessage(p).body
                                                                 : ReadOfflineMessage(p).body);
        }
    }
    return bodies;
}

struct FullDiskCase
{
    // Becomes the last part of the test's name, so it may hold only what GoogleTest allows there:
    // letters, digits and underscores, and no two cases alike.
    const char* name;
    bool receiverOnline;
    int burst; // messages sent back to back, so that they are stored in one commit
};

// GoogleTest finds this by argument type and prints the case by name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const FullDiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dFullDisk : public Icq5dFixture, public ::testing::WithParamInterface<FullDiskCase>
{
};

TEST_P(Icq5dFullDisk, AMessageIsAcknowledgedOnlyOnceStoredAndGoesThroughOnceThereIsRoom)
{
    const FullDiskCase& c = GetParam();
    // Room the test gives back later: the server's file may not grow past its size at start.
    QStringList filler{QStringLiteral("CREATE TABLE filler (b BLOB)")};
    // 30 rows of 4000 bytes make 120000 bytes of ballast. Once the table is dropped, SQLite can
    // reuse its pages without the file having to grow.
    for (int i = 0; i < 30; ++i) {
        filler << QStringLiteral("INSERT INTO filler VALUES (zeroblob(4000))");
    }
    // Has to come before start(), so that the size the server takes as its limit already includes
    // the ballast.
    Sql(server.dbPath(), filler);
    // No resends: every copy a receiver holds is one the server relayed.
    start(
        {QStringLiteral("--db-full"), QStringLiteral("--resend-interval"), QStringLiteral("600s")});
    auto alice = online(ALICE, ALICE_PW);
    std::unique_ptr<ScriptedClient> bob;
    if (c.receiverOnline) {
        bob = online(BOB, BOB_PW);
        // Its journal rows stay until confirmed, and fill the file.
        bob->setAutoAck(false);
    }

    std::vector<std::string> acknowledged;
    std::vector<std::pair<std::string, icq5::Bytes>> refused;
    // The inner loop advances n, and both limits are checked only between bursts. With a burst of
    // 8 the loop can therefore end at n = 304 instead of 300, and with more than 6 refusals; with
    // a burst of 1 it ends at exactly 6.
    for (int n = 0; refused.size() < 6 && n < 300;) {
        std::vector<std::tuple<std::string, std::uint16_t, icq5::Bytes>> sent;
        for (int i = 0; i < c.burst; ++i, ++n) {
            const std::string body = "message " + std::to_string(n) + " " + std::string(400, 'x');
            const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, body);
            // The datagram is copied out right after each send, so that body, number and wire
            // bytes belong to the same message when it is sent again later.
            sent.emplace_back(body, seq, alice->lastDatagram());
        }
        barrier(*alice);
        // Each round with a refusal waits here for the full 2000 ms, so the six refusals of a
        // single-message case take about 12 seconds.
        WaitForHeldAcks(*alice, sent);
        for (const auto& [body, seq, wire] : sent) {
            if (alice->ackCount(seq) > 0) {
                acknowledged.push_back(body);
            } else {
                refused.emplace_back(body, wire);
            }
        }
    }
    // Fails when the loop ran out of messages first, which means that the file never filled up.
    ASSERT_GE(refused.size(), 6u) << dumpLog();
    // At least one message must have fitted, or the comparison with what the receiver heard would
    // hold for two empty lists.
    ASSERT_FALSE(acknowledged.empty());
    // A burst may be read in two batches, and the smaller one may fit where the whole did not:
    // then the file really was written in between, and that is a second episode.
    const auto episodes = [&] {
        // Counts afresh at each call, so the same lambda serves both while the file is full and
        // after the resends.
        return server.countLog(QStringLiteral("the database cannot be written"));
    };
    if (c.burst == 1) {
        // The line marks the start of an episode and is not repeated per message: six refusals in
        // a row still give one.
        EXPECT_EQ(episodes(), 1) << dumpLog();
    } else {
        EXPECT_GE(episodes(), 1) << dumpLog();
    }
    // Taken before room is made. Later every episode must have been closed by one "written again"
    // line, and the resends must not have opened another.
    const int episodesWhileFull = episodes();
    if (bob) {
        barrier(*bob);
        // Both lists are in sending order, so this also catches a relayed message that was
        // refused, one relayed twice, and one out of order.
        EXPECT_EQ(Bodies(*bob, icq5::SRV_ONLINE_MESSAGE), acknowledged)
            << "a message that was not stored was relayed";
    }

    // Done while the server is running: it has to notice by itself, at the next message, that
    // writing works again.
    Sql(server.dbPath(), {QStringLiteral("DROP TABLE filler")});
    std::vector<std::string> expected = acknowledged;
    // Refused messages go to the end of the expected order, whatever their number. If message 9
    // was refused and message 10 stored in the same burst, 10 is expected before 9.
    for (const auto& [body, wire] : refused) {
        // The client's own resend: same packet, same number.
        alice->sendRaw(wire);
        // Waiting for each acknowledgement before the next resend fixes the order in which the
        // messages are stored, which the final comparison relies on.
        ASSERT_TRUE(alice->waitForAck(icq5::DecodeClientPacket(wire).seq1)) << dumpLog();
        expected.push_back(body);
    }
    // Only single messages give one episode that holds all refusals. With bursts they may be
    // spread over several episodes, and no single line need carry the total.
    if (c.burst == 1) {
        EXPECT_EQ(server.countLog(QStringLiteral("the database can be written again; %1 messages "
                                                 "were not acknowledged meanwhile")
                                      .arg(refused.size())),
                  1)
            << dumpLog();
    }
    EXPECT_EQ(server.countLog(QStringLiteral("the database can be written again")),
              episodesWhileFull)
        << dumpLog();
    EXPECT_EQ(episodes(), episodesWhileFull) << "the resends found the file full again";

    if (bob) {
        barrier(*bob);
        // The history goes back to the login, so this list covers the messages relayed before the
        // file filled up as well as the resends.
        EXPECT_EQ(Bodies(*bob, icq5::SRV_ONLINE_MESSAGE), expected);
    } else {
        // Bob logs in here for the first time, so everything he should get was stored offline,
        // both before and after the full disk.
        bob = client(BOB, BOB_PW);
        ASSERT_TRUE(bob->loginFully());
        EXPECT_EQ(Bodies(*bob, icq5::SRV_OFFLINE_MESSAGE), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Icq5dFullDisk,
                         ::testing::Values(FullDiskCase{"ReceiverOffline", false, 1},
                                           FullDiskCase{"ReceiverOnline", true, 1},
                                           FullDiskCase{"ReceiverOfflineBursts", false, 8},
                                           FullDiskCase{"ReceiverOnlineBursts", true, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns -1 when the file cannot be opened or the query fails, so a caller that waits for 0 never
// mistakes an error for an empty table. The table name is pasted into the statement because SQL
// cannot bind an identifier.
qint64 Count(const QString& path, const QString& table)
{
    static int connections = 0;
    const QString name = QStringLiteral("count-%1").arg(++connections);
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) &&
            query.next()) {
            n = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return n;
}

struct FailedSyncCase
{
    const char* name;
    bool receiverOnline;
    // Messages sent without waiting in between. How many of them share the first commit is up to
    // the server's reads, so the test takes the split as it finds it.
    int burst;
};

void PrintTo(const FailedSyncCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dFailedSync : public Icq5dFixture, public ::testing::WithParamInterface<FailedSyncCase>
{
};

// A commit is written at once and synced on a worker: a batch whose sync fails is taken back
// whole, and the resends of its messages are stored and delivered once.
TEST_P(Icq5dFailedSync, ABatchWhoseSyncFailsIsNeitherAcknowledgedNorRelayedNorKept)
{
    const FailedSyncCase& c = GetParam();
    // The test counts on a single failed sync: the first batch is refused, and the later ones, the
    // resends included, go through. The long resend interval keeps the server's own repeats out of
    // the receiver's list.
    start({QStringLiteral("--fail-syncs"), QStringLiteral("1"), QStringLiteral("--resend-interval"),
           QStringLiteral("600s")});
    std::unique_ptr<ScriptedClient> bob;
    if (c.receiverOnline) {
        bob = online(BOB, BOB_PW);
    }
    auto alice = online(ALICE, ALICE_PW);
    std::vector<std::tuple<std::string, std::uint16_t, icq5::Bytes>> sent;
    for (int i = 0; i < c.burst; ++i) {
        const std::string body = "synced " + std::to_string(i);
        const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, body);
        sent.emplace_back(body, seq, alice->lastDatagram());
    }
    // The failure must have happened before acknowledgements are counted, or a message still
    // waiting for its sync would be taken for a refused one.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("the database cannot be written: cannot sync")))
        << dumpLog();
    // Batches read after the failed sync returned are synced by the next one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server.countLog(QStringLiteral("stored offline")) +
                       server.countLog(QStringLiteral("relayed (type")) +
                       server.countLog(QStringLiteral("not acknowledged until it can")) >=
                   1;
        },
        WAIT_MS));
    barrier(*alice);
    WaitForHeldAcks(*alice, sent);
    std::vector<std::string> acknowledged;
    std::vector<std::pair<std::string, icq5::Bytes>> refused;
    for (const auto& [body, seq, wire] : sent) {
        if (alice->ackCount(seq) > 0) {
            acknowledged.push_back(body);
        } else {
            refused.emplace_back(body, wire);
        }
    }
    // The split of a burst is not fixed. If the first batch held "synced 0" to "synced 4", then 5,
    // 6 and 7 are acknowledged, and the expected order becomes 5, 6, 7, 0, 1, 2, 3, 4.
    ASSERT_FALSE(refused.empty()) << dumpLog();
    EXPECT_EQ(refused.front().first, "synced 0") << "the first batch was the one whose sync failed";
    if (bob) {
        barrier(*bob);
        EXPECT_EQ(Bodies(*bob, icq5::SRV_ONLINE_MESSAGE), acknowledged)
            << "a message whose sync failed was relayed";
    }

    std::vector<std::string> expected = acknowledged;
    for (const auto& [body, wire] : refused) {
        alice->sendRaw(wire);
        ASSERT_TRUE(alice->waitForAck(icq5::DecodeClientPacket(wire).seq1)) << dumpLog();
        expected.push_back(body);
    }
    // One closing line with the exact number of refusals: the failed sync counts as one episode,
    // however many messages were in its batch.
    EXPECT_EQ(server.countLog(QStringLiteral("the database can be written again; %1 messages "
                                             "were not acknowledged meanwhile")
                                  .arg(refused.size())),
              1)
        << dumpLog();
    if (bob) {
        // The wait ends as soon as enough messages are there; the barrier then gives a surplus
        // copy time to show up before the exact comparison.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Bodies(*bob, icq5::SRV_ONLINE_MESSAGE).size() >= expected.size(); },
            WAIT_MS));
        barrier(*bob);
        EXPECT_EQ(Bodies(*bob, icq5::SRV_ONLINE_MESSAGE), expected);
        // A row goes once the receiver confirms its message. A row of the batch that was taken
        // back would have no such confirmation to remove it and would keep the count above 0.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Count(server.dbPath(), QStringLiteral("delivery_journal")) == 0; },
            WAIT_MS))
            << "rows of the failed batch were left in the journal";
        // Bob was online throughout, so no message may have been stored offline as well; he would
        // get it a second time at his next login.
        EXPECT_EQ(Count(server.dbPath(), QStringLiteral("offline_messages")), 0);
    } else {
        bob = client(BOB, BOB_PW);
        ASSERT_TRUE(bob->loginFully());
        EXPECT_EQ(Bodies(*bob, icq5::SRV_OFFLINE_MESSAGE), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Icq5dFailedSync,
                         ::testing::Values(FailedSyncCase{"ReceiverOffline", false, 1},
                                           FailedSyncCase{"ReceiverOnline", true, 1},
                                           FailedSyncCase{"ReceiverOfflineBurst", false, 8},
                                           FailedSyncCase{"ReceiverOnlineBurst", true, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offline messages waiting for BOB, "offline 0" to "offline N-1", put in before the server starts.
std::vector<std::string> StoreOfflineForBob(const QString& path, int n)
{
    std::vector<std::string> bodies;
    QStringList rows;
    for (int i = 0; i < n; ++i) {
        bodies.push_back("offline " + std::to_string(i));
        // The body is pasted between single quotes without escaping, so it must not contain one.
        // The tables must exist already, which is why callers start and stop the server once
        // first.
        rows << QStringLiteral("INSERT INTO offline_messages (recipient, sender, sent_at, type, "
                               "body) VALUES (%1, %2, 0, 1, CAST('%3' AS BLOB))")
                    .arg(BOB)
                    .arg(ALICE)
                    .arg(QString::fromStdString(bodies.back()));
    }
    Sql(path, rows);
    return bodies;
}

// The offline messages a client heard, one per sequence number (a resend is the same packet).
std::multiset<std::string> OfflineBySeq(const ScriptedClient& c)
{
    // A resend overwrites the entry of its own number and counts once. The same body under two
    // numbers stays twice in the multiset, so a message really sent twice still fails the
    // comparison.
    std::map<std::uint16_t, std::string> bySeq;
    for (const ReceivedPacket& p : c.history()) {
        if (p.header.command == icq5::SRV_OFFLINE_MESSAGE) {
            bySeq[p.header.seq1] = ReadOfflineMessage(p).body;
        }
    }
    std::multiset<std::string> bodies;
    for (const auto& [seq, body] : bySeq) {
        bodies.insert(body);
    }
    return bodies;
}

// The distinct packets that the test counts against the send window and later acknowledges by
// hand. Acknowledgements are left out, as are packets unpacked from a multi packet; a resend adds
// nothing to the set.
std::set<std::uint16_t> HeardSeqs(const ScriptedClient& c)
{
    std::set<std::uint16_t> seqs;
    for (const ReceivedPacket& p : c.history()) {
        if (p.header.command != icq5::SRV_ACK && !p.insideMulti) {
            seqs.insert(p.header.seq1);
        }
    }
    return seqs;
}

TEST_F(Icq5dDurability, ABurstOfOfflineMessagesWaitsForRoomInTheSendWindow)
{
    start();
    // Once, so that the file has its schema.
    server.stop();
    const std::vector<std::string> bodies = StoreOfflineForBob(server.dbPath(), 200);
    start();
    auto bob = client(BOB, BOB_PW);
    bob->setAutoAck(false);
    // The login is done in steps because its end, SRV_X2, is not expected while nothing is
    // acknowledged; it is taken further down, once the window moves again.
    ASSERT_EQ(bob->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
    bob->sendLogin1();
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2002 given 200 offline messages")));
    // Gives the server time to send too much. Without the pause, a window that is too large could
    // go unnoticed.
    QTest::qWait(300);
    // Nothing acknowledged: the login reply, SRV_X1 and offline messages up to the window.
    const std::set<std::uint16_t> first = HeardSeqs(*bob);
    // 32 places less the login reply and SRV_X1 leave 30 offline messages on their way, with the
    // other 170 of the 200 still held back.
    EXPECT_EQ(first.size(), 32u) << dumpLog();

    // Switched on before the old packets are acknowledged: each freed place brings a new packet at
    // once, and those left unanswered would fill the window again.
    bob->setAutoAck(true);
    bob->setAutoAckMessages(true);
    for (const std::uint16_t seq : first) {
        // The client did not answer these when they arrived, so they are acknowledged by hand to
        // free their places.
        bob->sendAck(seq);
    }
    ASSERT_TRUE(bob->take(icq5::SRV_X2)) << dumpLog();
    const std::multiset<std::string> expected(bodies.begin(), bodies.end());
    EXPECT_EQ(OfflineBySeq(*bob), expected);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Count(server.dbPath(), QStringLiteral("offline_messages")) == 0; }, WAIT_MS))
        << dumpLog();
}

struct WindowLossCase
{
    const char* name;
    // Loss and seed are kept as text because they are handed to the server as command line
    // arguments.
    const char* lossOut;
    const char* seed;
};

void PrintTo(const WindowLossCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dWindowUnderLoss : public Icq5dFixture,
                             public ::testing::WithParamInterface<WindowLossCase>
{
};

// Lost packets hold their place in the window until resent; every message still arrives, each
// under one sequence number, and is deleted once confirmed.
TEST_P(Icq5dWindowUnderLoss, EveryOfflineMessageArrivesExactlyOnce)
{
    const WindowLossCase& c = GetParam();
    start();
    server.stop();
    const std::vector<std::string> bodies = StoreOfflineForBob(server.dbPath(), 150);
    // Short intervals keep the many resends quick. With three packets in ten lost, the chance that
    // 40 sends of one packet all fail is 0.3 to the power of 40, less than 1 in 10^20.
    start({QStringLiteral("--loss-out"), QString::fromLatin1(c.lossOut), QStringLiteral("--seed"),
           QString::fromLatin1(c.seed), QStringLiteral("--resend-interval"),
           QStringLiteral("150ms"), QStringLiteral("--tick"), QStringLiteral("20ms"),
           QStringLiteral("--resend-limit"), QStringLiteral("40")});
    auto bob = client(BOB, BOB_PW);
    bob->setAutoAckMessages(true);
    // The login packets can be lost too, so the reply gets twenty times the usual wait.
    ASSERT_EQ(bob->login(icq5::STATUS_ONLINE, 20 * WAIT_MS), icq5::SRV_LOGIN_REPLY) << dumpLog();
    bob->sendLogin1();
    const std::multiset<std::string> expected(bodies.begin(), bodies.end());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Counts sequence numbers and not packets, so resends cannot end the wait early.
            // SRV_X2 is required as well, to show that the login ran to its end.
            return OfflineBySeq(*bob).size() >= expected.size() && bob->queued(icq5::SRV_X2) > 0;
        },
        20 * WAIT_MS))
        << OfflineBySeq(*bob).size() << " heard\n"
        << dumpLog();
    EXPECT_EQ(OfflineBySeq(*bob), expected);
    // Guards the test itself: without a single resend it would pass and say nothing about loss.
    EXPECT_GT(server.countLog(QStringLiteral("resent SRV_OFFLINE_MESSAGE")), 0)
        << "nothing was lost on the way";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Count(server.dbPath(), QStringLiteral("offline_messages")) == 0; },
        5 * WAIT_MS))
        << dumpLog();
}

INSTANTIATE_TEST_SUITE_P(Cases, Icq5dWindowUnderLoss,
                         ::testing::Values(WindowLossCase{"TenPercentLost", "0.1", "11"},
                                           WindowLossCase{"ThirtyPercentLost", "0.3", "12"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server dies after a message is on disk and before its acknowledgement leaves (with
// --no-ack none ever does): the receiver gets it exactly once, whatever step it had reached.
struct KillBeforeAckCase
{
    const char* name;
    bool receiverOnline;
    const char* reached; // the log line that says the step is done
};

void PrintTo(const KillBeforeAckCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dKillBeforeAck : public Icq5dFixture,
                           public ::testing::WithParamInterface<KillBeforeAckCase>
{
protected:
    // Logs in without waiting for acknowledgements, which --no-ack never sends.
    std::unique_ptr<ScriptedClient> bareLogin(std::uint32_t uin, const std::string& password)
    {
        auto c = client(uin, password);
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns a client.
        EXPECT_EQ(c->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
        c->sendLogin1();
        EXPECT_TRUE(c->take(icq5::SRV_X2)) << dumpLog();
        return c;
    }
};

TEST_P(Icq5dKillBeforeAck, AStoredMessageArrivesOnceThoughItsAcknowledgementDiedWithTheServer)
{
    const KillBeforeAckCase& c = GetParam();
    start({QStringLiteral("--no-ack")});
    std::unique_ptr<ScriptedClient> bob;
    if (c.receiverOnline) {
        bob = bareLogin(BOB, BOB_PW);
    }
    auto alice = bareLogin(ALICE, ALICE_PW);
    const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, "only once");
    // The kill must come after the step under test, and the log line is the proof that the server
    // got that far.
    ASSERT_TRUE(server.waitForLog(QString::fromLatin1(c.reached))) << dumpLog();
    // Copies heard before the kill and after the restart go into one list, which must hold one
    // entry: the first copy if Bob was online, the second if he was offline.
    std::vector<std::string> copies;
    if (bob) {
        copies = Bodies(*bob, icq5::SRV_ONLINE_MESSAGE);
    }
    // A server ended by SIGKILL gives -1 here, while an orderly stop gives 0.
    EXPECT_EQ(server.stop(SIGKILL), -1);
    EXPECT_EQ(alice->ackCount(seq), 0);

    start();
    auto again = client(BOB, BOB_PW);
    again->setAutoAckMessages(true);
    ASSERT_TRUE(again->loginFully()) << dumpLog();
    for (const std::string& body : Bodies(*again, icq5::SRV_OFFLINE_MESSAGE)) {
        copies.push_back(body);
    }
    EXPECT_EQ(copies, std::vector<std::string>{"only once"}) << dumpLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dKillBeforeAck,
    ::testing::Values(KillBeforeAckCase{"ReceiverOffline", false,
                                        "message from UIN 2001 to UIN 2002 stored offline"},
                      KillBeforeAckCase{"ReceiverOnlineAndConfirmed", true,
                                        "UIN 2002 acknowledged SRV_ONLINE_MESSAGE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Icq5dDurability, RelayedButUnconfirmedMessagesSurviveAKill)
{
    start();
    auto bob = online(BOB, BOB_PW);
    // Bob receives the messages but never confirms them, so the server must still hold all 20 when
    // it is killed.
    bob->setAutoAck(false);
    auto alice = online(ALICE, ALICE_PW);
    std::vector<std::string> relayed;
    std::vector<std::string> stored;
    for (int n = 0; n < 20; ++n) {
        relayed.push_back("relayed " + std::to_string(n));
        // Waiting for each acknowledgement makes sure that the message was stored before the kill,
        // and keeps the order that is compared after the restart.
        ASSERT_TRUE(alice->waitForAck(alice->sendMessage(BOB, icq5::MSG_TEXT, relayed.back())));
    }
    for (int n = 0; n < 5; ++n) {
        stored.push_back("stored " + std::to_string(n));
        ASSERT_TRUE(alice->waitForAck(alice->sendMessage(CAROL, icq5::MSG_TEXT, stored.back())));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Bodies(*bob, icq5::SRV_ONLINE_MESSAGE).size() == relayed.size(); }, WAIT_MS));

    EXPECT_EQ(server.stop(SIGKILL), -1);
    start();
    // At its start the server turns what the last run relayed without confirmation into offline
    // messages; Bob's 20 count, Carol's 5 were offline already.
    EXPECT_TRUE(server.waitForLog(QStringLiteral("20 messages relayed by the last run and never "
                                                 "confirmed are kept offline")))
        << dumpLog();
    for (const auto& [uin, password, expected] :
         {std::tuple{BOB, BOB_PW, relayed}, std::tuple{CAROL, CAROL_PW, stored}}) {
        auto receiver = client(uin, password);
        receiver->setAutoAckMessages(true);
        ASSERT_TRUE(receiver->loginFully());
        EXPECT_EQ(Bodies(*receiver, icq5::SRV_OFFLINE_MESSAGE), expected) << uin;
        // The confirmation must be recorded before the server is stopped, since the last part of
        // the test expects nothing to be handed over again.
        ASSERT_TRUE(server.waitForLog(
            QStringLiteral("UIN %1 confirmed %2 offline messages").arg(uin).arg(expected.size())));
    }
    // Confirmed means gone, also across a restart.
    EXPECT_EQ(server.stop(), 0);
    start();
    auto again = client(BOB, BOB_PW);
    ASSERT_TRUE(again->loginFully());
    EXPECT_TRUE(Bodies(*again, icq5::SRV_OFFLINE_MESSAGE).empty());
}

TEST_F(Icq5dDurability, EveryAcknowledgedMessageArrivesOnceThoughTheServerIsKilledAtRandom)
{
    // The fixed seed gives the same stream lengths and delays each time; what the server has
    // reached at the kill still depends on timing.
    QRandomGenerator random(20240611);
    struct Receipt
    {
        // Index into logs, where the confirmation of this copy is looked up together with its
        // sequence number.
        int run = 0;
        std::uint16_t seq = 0;
        bool online = false;
    };
    std::map<std::string, std::vector<Receipt>> receipts;
    std::set<std::string> sent;
    std::set<std::string> acknowledged;
    std::vector<QStringList> logs;
    const auto note = [&](const ScriptedClient& bob, int run) {
        // Starts empty for each client, so a resend within a run counts once, while the same
        // number in another run counts as a new copy.
        std::set<std::uint16_t> seen;
        for (const ReceivedPacket& p : bob.history()) {
            const auto command = p.header.command;
            if ((command == icq5::SRV_ONLINE_MESSAGE || command == icq5::SRV_OFFLINE_MESSAGE) &&
                seen.insert(p.header.seq1).second) {
                const bool online = command == icq5::SRV_ONLINE_MESSAGE;
                receipts[online ? ReadOnlineMessage(p).body : ReadOfflineMessage(p).body].push_back(
                    {run, p.header.seq1, online});
            }
        }
    };

    constexpr int KILLS = 8;
    int next = 0;
    // Runs 0 to 7 end in a kill and run 8 only collects what is left. Bob is online in the even
    // runs, so KILLS must stay even: the last run uses him without a check.
    for (int run = 0; run <= KILLS; ++run) {
        start();
        std::unique_ptr<ScriptedClient> bob;
        if (run % 2 == 0) {
            // Whatever waits offline is handed over and confirmed before anything can die.
            bob = client(BOB, BOB_PW);
            ASSERT_TRUE(bob->loginFully()) << dumpLog();
            ASSERT_TRUE(bob->waitForAck(bob->sendAckMessages()));
        }
        if (run == KILLS) {
            note(*bob, run);
            logs.push_back(server.log());
            break;
        }
        auto alice = online(ALICE, ALICE_PW);
        std::map<std::uint16_t, std::string> thisRun;
        // bounded(30) gives 0 to 29, so a run sends 5 to 34 messages.
        const int stream = 5 + static_cast<int>(random.bounded(30));
        for (int i = 0; i < stream; ++i) {
            const std::string body = "m" + std::to_string(next++);
            const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, body);
            sent.insert(body);
            thisRun[seq] = body;
            // Only the last message is not waited for, so at the kill it alone has an open
            // outcome.
            if (i + 1 < stream) {
                ASSERT_TRUE(alice->waitForAck(seq)) << dumpLog();
            }
        }
        // The last one is somewhere between the socket and the disk when the server dies.
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(3000)));
        EXPECT_EQ(server.stop(SIGKILL), -1);
        // What was already on its way in is read.
        QTest::qWait(20);
        // An unacknowledged message is not counted as lost: it may have been stored with its
        // acknowledgement cut off, and may arrive or not.
        for (const auto& [seq, body] : thisRun) {
            if (alice->ackCount(seq) > 0) {
                acknowledged.insert(body);
            }
        }
        if (bob) {
            note(*bob, run);
        }
        // Exactly one log is added per run, so that a receipt's run number finds the right one.
        logs.push_back(server.log());
    }

    // The server's own record that it took a receiver's confirmation, written once the
    // journal row was gone.
    const auto confirmed = [&](const Receipt& r) {
        // The leading space and the match at the end of the line keep number 7 from matching a
        // line that ends in "seq 17".
        const QString end = QStringLiteral(" seq %1").arg(r.seq);
        for (const QString& line : logs[static_cast<std::size_t>(r.run)]) {
            if (line.contains(QLatin1String("UIN 2002 acknowledged SRV_ONLINE_MESSAGE")) &&
                line.endsWith(end)) {
                return true;
            }
        }
        return false;
    };
    for (const std::string& body : acknowledged) {
        // Looking up a body that never arrived adds an empty list to the map; the loop below
        // passes over it, since 0 + 1 < 0 is false.
        EXPECT_FALSE(receipts[body].empty()) << body << " was acknowledged and never arrived";
    }
    for (const auto& [body, list] : receipts) {
        EXPECT_EQ(sent.count(body), 1u) << body;
        // Only a copy whose confirmation the killed server never took may come again.
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            // The last copy is exempt, and each earlier one must be an online copy without a
            // recorded confirmation. Online in run 2 and offline in run 4 passes if run 2 logged
            // no confirmation; an offline copy followed by another fails.
            EXPECT_TRUE(list[i].online && !confirmed(list[i]))
                << body << " arrived " << list.size() << " times, the copy of run " << list[i].run
                << " confirmed";
        }
    }
    // If nothing had been acknowledged, the check for lost messages would have had nothing to look
    // at.
    EXPECT_GT(acknowledged.size(), 0u);
}

} // namespace
