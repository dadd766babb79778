// SPDX-License-Identifier: GPL-3.0-or-later
// The server in-process, so the test decides when its event loop runs: batches read while a
// sync of the log is under way go into one transaction and wait for the sync after it. Each is
// acknowledged only once that sync returned; a failed sync takes back every one of them. The
// log is copied back into the database off the socket thread, and stays bounded.
#include "Accounts.h"
#include "Icq5Server.h"
#include "ScriptedClient.h"
#include "Store.h"
#include "WalSync.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace icq5d;
using namespace icq5test;

namespace {

constexpr std::uint32_t SENDER = 5001;
constexpr std::uint32_t RECEIVER = 5002;
const std::string PASSWORD = "group-pw";

qint64 OfflineRows(const QString& path)
{
    static int connections = 0;
    const QString name = QStringLiteral("group-count-%1").arg(++connections);
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM offline_messages")) &&
            query.next()) {
            n = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return n;
}

std::vector<std::string> OfflineBodies(const ScriptedClient& c)
{
    std::vector<std::string> bodies;
    for (const ReceivedPacket& p : c.history()) {
        if (p.header.command == icq5::SRV_OFFLINE_MESSAGE) {
            const auto body = ReadOfflineMessage(p).body;
            bodies.emplace_back(body.begin(), body.end());
        }
    }
    return bodies;
}

class GroupCommit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        Store store;
        QString error;
        ASSERT_TRUE(store.open(dbPath(), &error)) << error.toStdString();
        Accounts accounts(store);
        for (const std::uint32_t uin : {SENDER, RECEIVER}) {
            ASSERT_EQ(accounts.add(uin, QByteArray::fromStdString(PASSWORD), 1, &error),
                      AddResult::Added)
                << error.toStdString();
        }
    }

    QString dbPath() const { return dir_.filePath(QStringLiteral("db.sqlite")); }

    ServerSettings settings(int failSyncs) const
    {
        ServerSettings s;
        s.address = QHostAddress::LocalHost;
        s.port = 0;
        s.dbPath = dbPath();
        s.resendInterval = Millis(600000); // every copy the receiver holds was sent once
        s.echo = false;
        s.pbkdf2Iterations = 1;
        s.loginWorkers = 1;
        s.faults.failSyncs = failSyncs;
        return s;
    }

private:
    QTemporaryDir dir_;
};

struct GroupCase
{
    const char* name;
    int failSyncs;
};

void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.name;
}

class GroupCommitCases : public GroupCommit, public ::testing::WithParamInterface<GroupCase>
{
};

TEST_P(GroupCommitCases, BatchesReadDuringASyncAreHeldTogetherAndTakenBackTogether)
{
    const GroupCase& c = GetParam();
    Icq5Server server(settings(c.failSyncs));
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    ScriptedClient sender(server.boundPort(), SENDER, PASSWORD);
    ASSERT_TRUE(sender.loginFully());

    // Handed to the server one batch each, with no turn of its loop in between: the first
    // commit's sync cannot be told of, so the three after it are carried.
    std::vector<std::string> bodies;
    std::vector<icq5::Bytes> wires;
    for (int i = 0; i < 4; ++i) {
        bodies.push_back("grouped " + std::to_string(i));
        wires.push_back(sender.build(icq5::CMD_SEND_MESSAGE,
                                     icq5::BuildSendMessage(RECEIVER, icq5::MSG_TEXT, bodies[i])));
        server.handleDatagram(QHostAddress::LocalHost, sender.localPort(), wires.back());
    }
    EXPECT_EQ(server.batchesAwaitingSync(), 4u);
    EXPECT_EQ(sender.ackCount(icq5::DecodeClientPacket(wires.front()).seq1), 0)
        << "acknowledged before its sync returned";

    if (c.failSyncs == 0) {
        for (const icq5::Bytes& wire : wires) {
            ASSERT_TRUE(sender.waitForAck(icq5::DecodeClientPacket(wire).seq1));
        }
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.batchesAwaitingSync() == 0; }, WAIT_MS));
        ASSERT_TRUE(sender.waitForAck(sender.sendKeepAlive()));
        for (const icq5::Bytes& wire : wires) {
            EXPECT_EQ(sender.ackCount(icq5::DecodeClientPacket(wire).seq1), 0)
                << "acknowledged though its sync failed";
        }
        EXPECT_EQ(OfflineRows(dbPath()), 0) << "rows of the failed sync's batches were kept";
        // The client's own resends, byte for byte: each stored once.
        for (const icq5::Bytes& wire : wires) {
            sender.sendRaw(wire);
            ASSERT_TRUE(sender.waitForAck(icq5::DecodeClientPacket(wire).seq1));
        }
    }
    EXPECT_EQ(OfflineRows(dbPath()), 4);
    ScriptedClient receiver(server.boundPort(), RECEIVER, PASSWORD);
    receiver.setAutoAckMessages(true);
    ASSERT_TRUE(receiver.loginFully());
    ASSERT_TRUE(QTest::qWaitFor([&] { return OfflineBodies(receiver).size() >= 4; }, WAIT_MS));
    EXPECT_EQ(OfflineBodies(receiver), bodies);
    server.stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupCommitCases,
                         ::testing::Values(GroupCase{"SyncWorks", 0}, GroupCase{"SyncFails", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer's own checkpoint is off; the sync worker's keeps the log from growing with every
// message, and what it copied back is read as before.
TEST_F(GroupCommit, TheLogStaysBoundedAndEveryMessageIsKept)
{
    Icq5Server server(settings(0));
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    ScriptedClient sender(server.boundPort(), SENDER, PASSWORD);
    ASSERT_TRUE(sender.loginFully());
    // One commit each, three pages or more: about three times the frames the copy starts at.
    constexpr int MESSAGES = WalSync::CHECKPOINT_FRAMES;
    std::vector<std::string> bodies;
    for (int i = 0; i < MESSAGES; ++i) {
        bodies.push_back("kept " + std::to_string(i));
        ASSERT_TRUE(sender.waitForAck(sender.sendMessage(RECEIVER, icq5::MSG_TEXT, bodies.back())));
    }
    const qint64 frameBytes = 4096 + 24;
    const qint64 logBytes = QFileInfo(dbPath() + QStringLiteral("-wal")).size();
    EXPECT_LE(logBytes, 2 * WalSync::CHECKPOINT_FRAMES * frameBytes)
        << "the log grew with the messages";

    ScriptedClient receiver(server.boundPort(), RECEIVER, PASSWORD);
    receiver.setAutoAckMessages(true);
    receiver.setReceiveBuffer(4 * 1024 * 1024);
    ASSERT_TRUE(receiver.loginFully());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return OfflineBodies(receiver).size() >= bodies.size(); }, 30000));
    EXPECT_EQ(OfflineBodies(receiver), bodies);
    server.stop();
}

} // namespace
