// SPDX-License-Identifier: GPL-3.0-or-later
// icq5d under attack and failure: a forged login ends no session, an offline message lost on
// its way is offered again, one server per database file however it is named, a database
// that goes away stops the server, correct logins pass a queue of failing ones, rows of other
// iteration counts are brought to the server's, and an unknown session is told so.
#include "Icq5dFixture.h"
#include "ServerProcess.h"

#include "Accounts.h"
#include "Store.h"

#include "Icq5ClientCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <unistd.h>

using namespace icq5test;

namespace {

using Icq5dHardening = Icq5dFixture;

// A CMD_LOGIN of `uin` as the victim's client would send it, with `params` for its parameter
// block (a real one with a wrong password, or junk), under a session id of its own.
icq5::Bytes ForgedLogin(quint16 port, std::uint32_t uin, const icq5::Bytes& params)
{
    ScriptedClient forger(port, uin, "");
    forger.setSessionId(0x1234567);
    return forger.build(icq5::CMD_LOGIN, params);
}

icq5::Bytes LoginParams(const std::string& password)
{
    icq5::LoginBlock block;
    block.time = 1;
    block.password = password;
    block.ip = {127, 0, 0, 1};
    block.status = icq5::STATUS_ONLINE;
    return icq5::BuildLoginBlock(block);
}

struct ForgeryCase
{
    const char* name;
    icq5::Bytes params;
    const char* logged;
};

void PrintTo(const ForgeryCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dForgedLogin : public Icq5dFixture, public ::testing::WithParamInterface<ForgeryCase>
{
};

// The forged datagram goes out of the victim's own socket: its source is the victim's address
// and port exactly, as a spoofing attacker's would be.
TEST_P(Icq5dForgedLogin, FromTheVictimsAddressAndPortEndsNoSession)
{
    const ForgeryCase& c = GetParam();
    start();
    auto alice = online(ALICE, ALICE_PW);
    auto bob = online(BOB, BOB_PW, {ALICE});
    ASSERT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();

    alice->sendRaw(ForgedLogin(server.port(), ALICE, c.params));
    ASSERT_TRUE(server.waitForLog(QString::fromLatin1(c.logged))) << dumpLog();

    barrier(*alice);
    barrier(*bob);
    EXPECT_FALSE(bob->takeAbout(icq5::SRV_USER_OFFLINE, ALICE, 300)) << dumpLog();
    EXPECT_EQ(alice->queued(icq5::SRV_GO_AWAY), 0);
    EXPECT_EQ(server.countLog(QStringLiteral("session of UIN 2001")), 0) << dumpLog();
    // The real session goes on: its message reaches Bob.
    ASSERT_TRUE(alice->waitForAck(alice->sendMessage(BOB, icq5::MSG_TEXT, "still here")));
    EXPECT_TRUE(bob->take(icq5::SRV_ONLINE_MESSAGE)) << dumpLog();
}

INSTANTIATE_TEST_SUITE_P(Cases, Icq5dForgedLogin,
                         ::testing::Values(ForgeryCase{"WrongPassword", LoginParams("not-alices"),
                                                       "refused: wrong password"},
                                           ForgeryCase{"ParameterBlockThatDoesNotParse",
                                                       icq5::Bytes("\x01\x02", 2),
                                                       "login for UIN 2001 from 127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Icq5dHardening, LoginsThatDoNotParseCountAsFailuresForTheSlowDown)
{
    start({QStringLiteral("--throttle-after"), QStringLiteral("3"),
           QStringLiteral("--throttle-delay"), QStringLiteral("300ms"),
           QStringLiteral("--throttle-max"), QStringLiteral("300ms")});
    ScriptedClient junk(server.port(), ALICE, "");
    ASSERT_TRUE(junk.reopenAt(Loopback(5)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(junk.waitForAck(junk.sendCommand(icq5::CMD_LOGIN, icq5::Bytes("junk", 4))));
    }
    ScriptedClient right(server.port(), ALICE, ALICE_PW);
    ASSERT_TRUE(right.reopenAt(Loopback(5)));
    EXPECT_EQ(right.login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_EQ(server.countLog(QStringLiteral("held back 300 ms after 3 failed logins from "
                                             "127.0.0.5")),
              1)
        << dumpLog();
}

// --- offline messages, one at a time ---

std::vector<std::string> OfflineBodies(const ScriptedClient& c)
{
    std::vector<std::string> out;
    for (const ReceivedPacket& p : c.history()) {
        if (p.header.command == icq5::SRV_OFFLINE_MESSAGE) {
            out.push_back(ReadOfflineMessage(p).body);
        }
    }
    return out;
}

// Logs in as the client does, acknowledging every packet but the offline messages `lost`
// names (counted from 0), then CMD_ACK_MESSAGES on SRV_X2; the offline messages it got.
std::vector<std::string> LoginLosing(ScriptedClient& c, const std::set<int>& lost)
{
    c.setAutoAck(false);
    EXPECT_EQ(c.login(), icq5::SRV_LOGIN_REPLY);
    c.sendLogin1();
    EXPECT_TRUE(c.take(icq5::SRV_X2, WAIT_MS));
    int n = 0;
    for (const ReceivedPacket& p : c.history()) {
        const bool offline = p.header.command == icq5::SRV_OFFLINE_MESSAGE;
        if (!offline || lost.count(n) == 0) {
            c.sendAck(p.header.seq1);
        }
        n += offline ? 1 : 0;
    }
    EXPECT_TRUE(c.waitForAck(c.sendAckMessages()));
    return OfflineBodies(c);
}

TEST_F(Icq5dHardening, AnOfflineMessageNotAcknowledgedIsOfferedAgainAtTheNextLogin)
{
    start();
    {
        auto bob = online(BOB, BOB_PW);
        for (int n = 0; n < 5; ++n) {
            ASSERT_TRUE(bob->waitForAck(
                bob->sendMessage(ALICE, icq5::MSG_TEXT, "offline " + std::to_string(n))));
        }
    }
    auto first = client(ALICE, ALICE_PW);
    ASSERT_EQ(LoginLosing(*first, {2}).size(), 5u);
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 confirmed 4 offline messages")))
        << dumpLog();
    first->logout();

    auto second = client(ALICE, ALICE_PW);
    EXPECT_EQ(LoginLosing(*second, {}), std::vector<std::string>{"offline 2"}) << dumpLog();
    second->logout();
    auto third = client(ALICE, ALICE_PW);
    EXPECT_TRUE(LoginLosing(*third, {}).empty()) << dumpLog();
}

TEST_F(Icq5dHardening, AnOfflineMessageAcknowledgedAfterTheConfirmationIsDeletedThen)
{
    start();
    {
        auto bob = online(BOB, BOB_PW);
        ASSERT_TRUE(bob->waitForAck(bob->sendMessage(ALICE, icq5::MSG_TEXT, "late")));
    }
    auto alice = client(ALICE, ALICE_PW);
    ASSERT_EQ(LoginLosing(*alice, {0}).size(), 1u);
    // Its acknowledgement comes after CMD_ACK_MESSAGES, as that of a resend would.
    const auto late = alice->take(icq5::SRV_OFFLINE_MESSAGE);
    ASSERT_TRUE(late) << dumpLog();
    alice->sendAck(late->header.seq1);
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 confirmed offline message")))
        << dumpLog();
    alice->logout();
    auto again = client(ALICE, ALICE_PW);
    EXPECT_TRUE(LoginLosing(*again, {}).empty()) << dumpLog();
}

// --- one server per database file ---

struct PathCase
{
    const char* name;
    // Makes another path to the running server's database, or disturbs what guards it; the
    // path for the second server.
    std::function<QString(const QString& db)> path;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dOneServer : public Icq5dFixture, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(Icq5dOneServer, ASecondServerThroughAnotherPathRefusesToStart)
{
    start();
    const QString path = GetParam().path(server.dbPath());
    ASSERT_FALSE(path.isEmpty());
    const auto second = server.run(
        {QStringLiteral("--db"), path, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    EXPECT_EQ(second.exitCode, 1) << second.err.toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(second.err)
            .contains(QStringLiteral("is in use by another icq5d (pid %1)").arg(server.pid())))
        << second.err.toStdString();
    EXPECT_FALSE(second.err.contains("listening on")) << second.err.toStdString();
    EXPECT_EQ(client(ALICE, ALICE_PW)->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
}

INSTANTIATE_TEST_SUITE_P(Cases, Icq5dOneServer,
                         ::testing::Values(PathCase{"HardLink",
                                                    [](const QString& db) {
                                                        const QString link =
                                                            db + QStringLiteral("-hard");
                                                        return ::link(QFile::encodeName(db),
                                                                      QFile::encodeName(link)) == 0
                                                                   ? link
                                                                   : QString();
                                                    }},
                                           PathCase{"Symlink",
                                                    [](const QString& db) {
                                                        const QString link =
                                                            db + QStringLiteral("-soft");
                                                        return QFile::link(db, link) ? link
                                                                                     : QString();
                                                    }},
                                           PathCase{"LockFileDeleted",
                                                    [](const QString& db) {
                                                        QFile::remove(db + QStringLiteral(".lock"));
                                                        return db;
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a database that goes away under the server ---

struct LostCase
{
    const char* name;
    std::function<bool(const QString& db)> disturb;
    const char* told;
};

void PrintTo(const LostCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dDatabaseLost : public Icq5dFixture, public ::testing::WithParamInterface<LostCase>
{
};

TEST_P(Icq5dDatabaseLost, StopsAcknowledgingAndExitsWithAClearMessage)
{
    const LostCase& c = GetParam();
    start();
    auto alice = online(ALICE, ALICE_PW);
    ASSERT_TRUE(c.disturb(server.dbPath()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.running(); }, 5000)) << dumpLog();
    EXPECT_EQ(server.stop(), 1);
    const QString told = QStringLiteral("icq5d: the database %1 %2; stopping, nothing more is "
                                        "acknowledged")
                             .arg(server.dbPath(), QString::fromLatin1(c.told));
    EXPECT_EQ(server.countLog(told), 1) << dumpLog();
    EXPECT_EQ(server.countLog(QString::fromLatin1(c.told)), 2) << "the log line and the message";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dDatabaseLost,
    ::testing::Values(
        LostCase{"Deleted", [](const QString& db) { return QFile::remove(db); }, "was deleted"},
        LostCase{"Replaced",
                 [](const QString& db) {
                     QFile other(db + QStringLiteral("-other"));
                     return other.open(QIODevice::WriteOnly) && other.write("x", 1) == 1 &&
                            ::rename(QFile::encodeName(other.fileName()), QFile::encodeName(db)) ==
                                0;
                 },
                 "was replaced by another file"},
        LostCase{"MovedAway",
                 [](const QString& db) {
                     return ::rename(QFile::encodeName(db), QFile::encodeName(db + "-moved")) == 0;
                 },
                 "is no longer at its path"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file system made read-only under the server, as ext4 does on an error with
// errors=remount-ro (a remount asked for is refused while the file is open for writing): an
// image of its own on a loop device, its error triggered through sysfs.
class Icq5dReadOnlyRemount : public Icq5dFixture
{
protected:
    void TearDown() override
    {
        if (mounted_) {
            QProcess::execute(QStringLiteral("umount"),
                              {QStringLiteral("-l"), dir_.filePath("mnt")});
        }
    }
    // Where the database goes, or empty with `why` set.
    QString mount(QString* why)
    {
        const QString image = dir_.filePath(QStringLiteral("image"));
        const QString point = dir_.filePath(QStringLiteral("mnt"));
        if (::geteuid() != 0) {
            *why = QStringLiteral("mounting a file system needs root");
            return {};
        }
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(16 << 20) || !QDir().mkpath(point)) {
            *why = QStringLiteral("no room for an image");
            return {};
        }
        file.close();
        if (QProcess::execute(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), image}) != 0 ||
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-o"), QStringLiteral("loop,errors=remount-ro"),
                               image, point}) != 0) {
            *why = QStringLiteral("no loop device or ext4 here");
            return {};
        }
        mounted_ = true;
        return point + QStringLiteral("/icq5d.sqlite");
    }
    bool failFileSystem()
    {
        QProcess find;
        find.start(QStringLiteral("findmnt"),
                   {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("SOURCE"),
                    dir_.filePath(QStringLiteral("mnt"))});
        if (!find.waitForFinished(5000)) {
            return false;
        }
        const QString device =
            QFileInfo(QString::fromLocal8Bit(find.readAll().trimmed())).fileName();
        QFile trigger(QStringLiteral("/sys/fs/ext4/%1/trigger_fs_error").arg(device));
        return trigger.open(QIODevice::WriteOnly) && trigger.write("test") > 0;
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

TEST_F(Icq5dReadOnlyRemount, StopsAcknowledgingAndExitsWithAClearMessage)
{
    QString why;
    const QString db = mount(&why);
    if (db.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    ASSERT_TRUE(QFile::copy(server.dbPath(), db));
    start({QStringLiteral("--db"), db});
    auto alice = online(ALICE, ALICE_PW);
    ASSERT_TRUE(failFileSystem());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.running(); }, 5000)) << dumpLog();
    EXPECT_EQ(server.stop(), 1);
    EXPECT_EQ(server.countLog(QStringLiteral("icq5d: the database %1 is on a file system that "
                                             "became read-only; stopping, nothing more is "
                                             "acknowledged")
                                  .arg(db)),
              1)
        << dumpLog();
}

// --- correct logins and a queue of failing ones ---

std::vector<std::unique_ptr<ScriptedClient>> Guessers(quint16 port, std::uint32_t uin, int first,
                                                      int count)
{
    std::vector<std::unique_ptr<ScriptedClient>> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(std::make_unique<ScriptedClient>(port, uin, "guess"));
        EXPECT_TRUE(out.back()->reopenAt(Loopback(first + i)));
    }
    return out;
}

// `count` accounts from `first` on, all with one key of `iterations` so that writing them
// costs one derivation, through the server's own account code.
void AddAccounts(const QString& db, std::uint32_t first, int count, int iterations)
{
    icq5d::Store store;
    QString error;
    ASSERT_TRUE(store.open(db, &error)) << error.toStdString();
    icq5d::Accounts accounts(store);
    const icq5d::Credentials shared = icq5d::Accounts::derive("stream-pw", iterations);
    for (int i = 0; i < count; ++i) {
        const auto uin = first + static_cast<std::uint32_t>(i);
        ASSERT_EQ(accounts.add(uin, "stream-pw", 1, &error), icq5d::AddResult::Added);
        ASSERT_TRUE(accounts.replaceCredentials(uin, shared, &error)) << error.toStdString();
    }
}

struct StormCase
{
    const char* name;
    bool warmUp; // the storm's UIN fails once before it
    std::function<std::uint32_t(int)> uin;
};

void PrintTo(const StormCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dStorm : public Icq5dFixture, public ::testing::WithParamInterface<StormCase>
{
};

constexpr std::uint32_t TARGET = 5100;

TEST_P(Icq5dStorm, ACorrectLoginGoesBeforeAQueueFullOfFailingOnes)
{
    const StormCase& c = GetParam();
    AddAccounts(server.dbPath(), TARGET, 1, 20000);
    // One worker, checks of 20 000 iterations and half a second of queue: a hundred failing
    // logins fill it, while a few checks stay well inside it in a sanitizer build too. The
    // slow-down counts but never delays, so every guess reaches the queue.
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("20000"),
           QStringLiteral("--login-workers"), QStringLiteral("1"), QStringLiteral("--login-queue"),
           QStringLiteral("500ms"), QStringLiteral("--throttle-after"), QStringLiteral("1000")});
    if (c.warmUp) {
        auto first = Guessers(server.port(), c.uin(0), 10, 1);
        ASSERT_NE(first.front()->login(), 0);
    }
    // Guesses from fresh addresses fill the queue, and fill it again right before Alice comes.
    auto storm = Guessers(server.port(), NOBODY, 20, 100);
    for (std::size_t i = 0; i < storm.size(); ++i) {
        storm[i]->setUin(c.uin(static_cast<int>(i)));
        storm[i]->sendLogin();
    }
    ASSERT_TRUE(server.waitForLog(QStringLiteral("password checks wait already"))) << dumpLog();
    for (std::size_t i = 0; i < storm.size(); ++i) {
        storm[i]->setUin(c.uin(static_cast<int>(storm.size() + i)));
        storm[i]->reopen();
        storm[i]->sendLogin();
    }
    ScriptedClient alice(server.port(), ALICE, ALICE_PW);
    ASSERT_TRUE(alice.reopenAt(Loopback(200)));
    EXPECT_EQ(alice.login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dStorm,
    ::testing::Values(StormCase{"WrongPasswordsForAnAccountThatFailed", true,
                                [](int) { return TARGET; }},
                      // Nothing trips a slow-down: every address and every UIN is new.
                      StormCase{"UnknownUinsEachNew", false,
                                [](int i) { return 7000 + static_cast<std::uint32_t>(i); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Icq5dHardening, ALoginThatFailedBeforeIsStillCheckedWhileCleanOnesKeepComing)
{
    AddAccounts(server.dbPath(), 6000, 600, 100000);
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("100000"),
           QStringLiteral("--login-workers"), QStringLiteral("1"),
           QStringLiteral("--throttle-after"), QStringLiteral("1000")});
    ScriptedClient bob(server.port(), BOB, "typo");
    ASSERT_TRUE(bob.reopenAt(Loopback(9)));
    ASSERT_EQ(bob.login(), icq5::SRV_WRONG_PASSWORD);
    bob.setPassword(BOB_PW);
    bob.reopen();
    // Logins nobody failed, each from an address and for an account of its own, faster than one
    // worker checks them: the first lane never empties while they come. Bob, who failed
    // once, tries again as they begin, and waits in the second lane.
    std::vector<std::unique_ptr<ScriptedClient>> fresh;
    bool answeredDuring = false;
    for (int i = 0; i < 600 && !answeredDuring; ++i) {
        if (i == 2) {
            bob.sendLogin();
        }
        fresh.push_back(std::make_unique<ScriptedClient>(server.port(), 6000 + i, "guess"));
        ASSERT_TRUE(fresh.back()->reopenAt(
            QHostAddress(QStringLiteral("127.0.%1.%2").arg(10 + i / 200).arg(1 + i % 200))));
        fresh.back()->sendLogin();
        if (i % 4 == 3) {
            QTest::qWait(20);
        }
        answeredDuring = bob.queued(icq5::SRV_LOGIN_REPLY) > 0;
    }
    EXPECT_TRUE(answeredDuring) << dumpLog();
}

TEST_F(Icq5dHardening, GuessesAtAUinDoNotSlowDownItsOwnerAtAnAddressThatLoggedInBefore)
{
    start({QStringLiteral("--throttle-after"), QStringLiteral("3"),
           QStringLiteral("--throttle-delay"), QStringLiteral("300ms"),
           QStringLiteral("--throttle-max"), QStringLiteral("300ms")});
    {
        ScriptedClient home(server.port(), BOB, BOB_PW);
        ASSERT_TRUE(home.reopenAt(Loopback(5)));
        ASSERT_EQ(home.login(), icq5::SRV_LOGIN_REPLY);
        home.logout();
    }
    for (auto& guess : Guessers(server.port(), BOB, 20, 3)) {
        ASSERT_EQ(guess->login(), icq5::SRV_WRONG_PASSWORD);
    }
    ScriptedClient owner(server.port(), BOB, BOB_PW);
    ASSERT_TRUE(owner.reopenAt(Loopback(5)));
    EXPECT_EQ(owner.login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_EQ(server.countLog(QStringLiteral("held back")), 0) << dumpLog();
    // Elsewhere, the right password still waits out the guesses.
    ScriptedClient away(server.port(), BOB, BOB_PW);
    ASSERT_TRUE(away.reopenAt(Loopback(6)));
    EXPECT_EQ(away.login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_EQ(server.countLog(QStringLiteral("held back 300 ms after 3 failed logins for UIN "
                                             "2002")),
              1)
        << dumpLog();
}

// --- every row at the server's cost ---

int StoredIterations(const QString& db, std::uint32_t uin)
{
    int iterations = -1;
    {
        QSqlDatabase sql =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("iterations"));
        sql.setDatabaseName(db);
        if (sql.open()) {
            QSqlQuery query(sql);
            query.prepare(QStringLiteral("SELECT iterations FROM accounts WHERE uin = ?"));
            query.addBindValue(static_cast<qint64>(uin));
            if (query.exec() && query.next()) {
                iterations = query.value(0).toInt();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("iterations"));
    return iterations;
}

TEST_F(Icq5dHardening, RowsOfOtherIterationCountsAreRehashedToTheServersAtTheirNextLogin)
{
    const std::map<std::uint32_t, int> rows = {{4101, 500}, {4102, 3000}};
    for (const auto& [uin, iterations] : rows) {
        ASSERT_EQ(
            server
                .run({QStringLiteral("--pbkdf2-iterations"), QString::number(iterations),
                      QStringLiteral("--add-user"), QString::number(uin), QStringLiteral("row-pw")})
                .exitCode,
            0);
    }
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("2000")});
    for (const auto& [uin, iterations] : rows) {
        EXPECT_EQ(client(uin, "wrong")->login(), icq5::SRV_WRONG_PASSWORD);
        EXPECT_EQ(StoredIterations(server.dbPath(), uin), iterations) << "a wrong password";
        EXPECT_EQ(client(uin, "row-pw")->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
        EXPECT_EQ(StoredIterations(server.dbPath(), uin), 2000) << uin;
        EXPECT_EQ(client(uin, "row-pw")->login(), icq5::SRV_LOGIN_REPLY) << "the new key";
    }
}

TEST_F(Icq5dHardening, AWrongPasswordOnALowCountRowCostsWhatTheServersSettingCosts)
{
    // One worker and half a second of queue against checks of 400 000 iterations: a row of
    // 1000 checked at its own count would answer each login long before the next one comes.
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("400000"),
           QStringLiteral("--throttle-after"), QStringLiteral("0"),
           QStringLiteral("--login-workers"), QStringLiteral("1"), QStringLiteral("--login-queue"),
           QStringLiteral("500ms")});
    auto logins = Guessers(server.port(), ALICE, 10, 10);
    for (auto& login : logins) {
        login->sendLogin();
        QTest::qWait(20);
    }
    int wrong = 0;
    int tryAgain = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            wrong = tryAgain = 0;
            for (const auto& l : logins) {
                wrong += l->queued(icq5::SRV_WRONG_PASSWORD);
                tryAgain += l->queued(icq5::SRV_TRY_AGAIN);
            }
            return wrong + tryAgain == static_cast<int>(logins.size());
        },
        60000))
        << dumpLog();
    EXPECT_GE(tryAgain, 5) << dumpLog();
    EXPECT_GE(wrong, 1);
}

// --- an unknown session after a restart ---

TEST(Icq5dUnknownSession, APacketOfASessionTheServerDoesNotKnowIsAnsweredWithGoAway)
{
    ServerProcess server(QStringLiteral(ICQ5D_PATH));
    ASSERT_TRUE(server.addUser(ALICE, ALICE_PW));
    ASSERT_TRUE(server.start());
    ScriptedClient alice(server.port(), ALICE, ALICE_PW);
    ASSERT_TRUE(alice.loginFully());
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.restart());
    alice.clearQueue();
    const std::size_t before = alice.history().size();

    // Nothing answers what does not verify, nor an acknowledgement.
    alice.sendRaw(CorruptCheckcode(alice.build(icq5::CMD_KEEP_ALIVE, "abcd")));
    alice.sendAck(7);
    ASSERT_TRUE(server.waitForLog(QStringLiteral("dropped CMD_ACK seq 7"))) << "in order";
    alice.sendKeepAlive();
    const auto goAway = alice.take(icq5::SRV_GO_AWAY);
    ASSERT_TRUE(goAway);
    EXPECT_EQ(goAway->header.command, 0x00F0);
    EXPECT_EQ(goAway->header.uin, ALICE);
    EXPECT_EQ(goAway->header.sessionId, alice.sessionId());
    EXPECT_EQ(alice.history().size(), before + 1) << "one answer, to the keep-alive";
    // The client logs in again, and is someone the server knows.
    ASSERT_TRUE(alice.loginFully());
    EXPECT_TRUE(alice.waitForAck(alice.sendKeepAlive()));
}

// After a kill that left journal rows, scripts still read the port off the first line.
TEST_F(Icq5dHardening, ListeningOnStaysTheFirstLineAfterAKillThatLeftJournalRows)
{
    start();
    auto bob = online(BOB, BOB_PW);
    bob->setAutoAck(false);
    auto alice = online(ALICE, ALICE_PW);
    ASSERT_TRUE(alice->waitForAck(alice->sendMessage(BOB, icq5::MSG_TEXT, "in flight")));
    ASSERT_TRUE(bob->take(icq5::SRV_ONLINE_MESSAGE));
    EXPECT_EQ(server.stop(SIGKILL), -1);
    start();
    ASSERT_TRUE(server.waitForLog(QStringLiteral("1 messages relayed by the last run")));
    EXPECT_EQ(server.log().first(), QStringLiteral("listening on 127.0.0.1:%1").arg(server.port()));
}

// A saved list longer than the send window holds in multi-packets: every contact is still
// announced, the multi-packets leaving as the watcher acknowledges the ones before.
TEST_F(Icq5dHardening, EveryOnlineContactOfALongListIsAnnounced)
{
    constexpr int contactCount = 700; // 35 multi-packets of 20, more than the window
    constexpr std::uint32_t first = 40001;
    AddAccounts(server.dbPath(), first, contactCount, 1);
    // The contacts log in all at once from one address: no slow-down for that.
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1"),
           QStringLiteral("--throttle-after"), QStringLiteral("0")});
    std::vector<std::unique_ptr<ScriptedClient>> contacts;
    std::vector<std::uint32_t> uins;
    for (int i = 0; i < contactCount; ++i) {
        uins.push_back(first + static_cast<std::uint32_t>(i));
        contacts.push_back(
            std::make_unique<ScriptedClient>(server.port(), uins.back(), "stream-pw"));
        contacts.back()->sendLogin();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(contacts.begin(), contacts.end(),
                               [](const auto& c) { return c->queued(icq5::SRV_LOGIN_REPLY) > 0; });
        },
        10 * WAIT_MS))
        << dumpLog();

    auto watcher = client(ALICE, ALICE_PW);
    ASSERT_TRUE(watcher->loginFully());
    for (std::size_t at = 0; at < uins.size(); at += 255) {
        watcher->sendContactList(std::vector<std::uint32_t>(
            uins.begin() + static_cast<std::ptrdiff_t>(at),
            uins.begin() + static_cast<std::ptrdiff_t>(std::min(uins.size(), at + 255))));
    }
    std::set<std::uint32_t> shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown.clear();
            for (const ReceivedPacket& p : watcher->history()) {
                if (p.header.command == icq5::SRV_USER_ONLINE) {
                    shown.insert(ReadUserOnline(p).uin);
                }
            }
            return shown.size() >= uins.size();
        },
        5 * WAIT_MS))
        << shown.size() << " shown\n"
        << dumpLog();
    EXPECT_EQ(shown, std::set<std::uint32_t>(uins.begin(), uins.end()));
    EXPECT_EQ(server.countLog(QStringLiteral("resent SRV_MULTI_PACKET")), 0) << dumpLog();
}

} // namespace
