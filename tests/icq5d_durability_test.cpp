// SPDX-License-Identifier: GPL-3.0-or-later
// A message is acknowledged to its sender only once it is on disk, and then reaches its
// receiver once: through a full disk, and through a server killed at any moment.
#include "Icq5dFixture.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <tuple>

using namespace icq5test;

namespace {

using Icq5dDurability = Icq5dFixture;

// Runs `statements` on the file through a connection of the test's own, beside the server.
void Sql(const QString& path, const QStringList& statements)
{
    static int connections = 0;
    const QString name = QStringLiteral("durability-%1").arg(++connections);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        query.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
        for (const QString& statement : statements) {
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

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
    const char* name;
    bool receiverOnline;
    int burst; // messages sent back to back, so that they are stored in one commit
};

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
    for (int i = 0; i < 30; ++i) {
        filler << QStringLiteral("INSERT INTO filler VALUES (zeroblob(4000))");
    }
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
    for (int n = 0; refused.size() < 6 && n < 300;) {
        std::vector<std::tuple<std::string, std::uint16_t, icq5::Bytes>> sent;
        for (int i = 0; i < c.burst; ++i, ++n) {
            const std::string body = "message " + std::to_string(n) + " " + std::string(400, 'x');
            const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, body);
            sent.emplace_back(body, seq, alice->lastDatagram());
        }
        barrier(*alice);
        for (const auto& [body, seq, wire] : sent) {
            if (alice->ackCount(seq) > 0) {
                acknowledged.push_back(body);
            } else {
                refused.emplace_back(body, wire);
            }
        }
    }
    ASSERT_GE(refused.size(), 6u) << dumpLog();
    ASSERT_FALSE(acknowledged.empty());
    // A burst may be read in two batches, and the smaller one may fit where the whole did not:
    // then the file really was written in between, and that is a second episode.
    const auto episodes = [&] {
        return server.countLog(QStringLiteral("the database cannot be written"));
    };
    if (c.burst == 1) {
        EXPECT_EQ(episodes(), 1) << dumpLog();
    } else {
        EXPECT_GE(episodes(), 1) << dumpLog();
    }
    const int episodesWhileFull = episodes();
    if (bob) {
        barrier(*bob);
        EXPECT_EQ(Bodies(*bob, icq5::SRV_ONLINE_MESSAGE), acknowledged)
            << "a message that was not stored was relayed";
    }

    Sql(server.dbPath(), {QStringLiteral("DROP TABLE filler")});
    std::vector<std::string> expected = acknowledged;
    for (const auto& [body, wire] : refused) {
        // The client's own resend: same packet, same number.
        alice->sendRaw(wire);
        ASSERT_TRUE(alice->waitForAck(icq5::DecodeClientPacket(wire).seq1)) << dumpLog();
        expected.push_back(body);
    }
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
        EXPECT_EQ(Bodies(*bob, icq5::SRV_ONLINE_MESSAGE), expected);
    } else {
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
    ASSERT_TRUE(server.waitForLog(QString::fromLatin1(c.reached))) << dumpLog();
    std::vector<std::string> copies;
    if (bob) {
        copies = Bodies(*bob, icq5::SRV_ONLINE_MESSAGE);
    }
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
    bob->setAutoAck(false);
    auto alice = online(ALICE, ALICE_PW);
    std::vector<std::string> relayed;
    std::vector<std::string> stored;
    for (int n = 0; n < 20; ++n) {
        relayed.push_back("relayed " + std::to_string(n));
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
    EXPECT_TRUE(server.waitForLog(QStringLiteral("20 messages relayed by the last run and never "
                                                 "confirmed are kept offline")))
        << dumpLog();
    for (const auto& [uin, password, expected] :
         {std::tuple{BOB, BOB_PW, relayed}, std::tuple{CAROL, CAROL_PW, stored}}) {
        auto receiver = client(uin, password);
        receiver->setAutoAckMessages(true);
        ASSERT_TRUE(receiver->loginFully());
        EXPECT_EQ(Bodies(*receiver, icq5::SRV_OFFLINE_MESSAGE), expected) << uin;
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
    QRandomGenerator random(20240611);
    struct Receipt
    {
        int run = 0;
        std::uint16_t seq = 0;
        bool online = false;
    };
    std::map<std::string, std::vector<Receipt>> receipts;
    std::set<std::string> sent;
    std::set<std::string> acknowledged;
    std::vector<QStringList> logs;
    const auto note = [&](const ScriptedClient& bob, int run) {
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
        const int stream = 5 + static_cast<int>(random.bounded(30));
        for (int i = 0; i < stream; ++i) {
            const std::string body = "m" + std::to_string(next++);
            const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, body);
            sent.insert(body);
            thisRun[seq] = body;
            if (i + 1 < stream) {
                ASSERT_TRUE(alice->waitForAck(seq)) << dumpLog();
            }
        }
        // The last one is somewhere between the socket and the disk when the server dies.
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(3000)));
        EXPECT_EQ(server.stop(SIGKILL), -1);
        // What was already on its way in is read.
        QTest::qWait(20);
        for (const auto& [seq, body] : thisRun) {
            if (alice->ackCount(seq) > 0) {
                acknowledged.insert(body);
            }
        }
        if (bob) {
            note(*bob, run);
        }
        logs.push_back(server.log());
    }

    // The server's own record that it took a receiver's confirmation, written once the
    // journal row was gone.
    const auto confirmed = [&](const Receipt& r) {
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
        EXPECT_FALSE(receipts[body].empty()) << body << " was acknowledged and never arrived";
    }
    for (const auto& [body, list] : receipts) {
        EXPECT_EQ(sent.count(body), 1u) << body;
        // Only a copy whose confirmation the killed server never took may come again.
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            EXPECT_TRUE(list[i].online && !confirmed(list[i]))
                << body << " arrived " << list.size() << " times, the copy of run " << list[i].run
                << " confirmed";
        }
    }
    EXPECT_GT(acknowledged.size(), 0u);
}

} // namespace
