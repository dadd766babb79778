// SPDX-License-Identifier: GPL-3.0-or-later
// Presence as the server keeps it: who watches whom, kept up to date as lists grow and
// sessions end, so a notice reaches every live watcher and never a session that is gone.
#include "Icq5dFixture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace icq5test;

namespace {

// Short timeouts so a silent session ends within the test; the live clients keep alive.
const QStringList QUICK_TIMEOUT{QStringLiteral("--tick"), QStringLiteral("10ms"),
                                QStringLiteral("--session-timeout"), QStringLiteral("600ms")};
constexpr int KEEP_ALIVE_MS = 100;

class Icq5dPresence : public Icq5dFixture
{
protected:
    std::unique_ptr<ScriptedClient> live(std::uint32_t uin, const std::string& password,
                                         const std::vector<std::uint32_t>& contacts = {})
    {
        auto c = online(uin, password, contacts);
        c->setKeepAlive(KEEP_ALIVE_MS);
        return c;
    }

    // Lines saying the server sent `command` to `uin`'s session.
    int sentTo(const char* command, std::uint32_t uin)
    {
        const QString what = QStringLiteral("sent %1 seq").arg(QLatin1String(command));
        const QString to = QStringLiteral(" to UIN %1").arg(uin);
        int n = 0;
        for (const QString& line : server.log()) {
            n += line.contains(what) && line.endsWith(to) ? 1 : 0;
        }
        return n;
    }
};

TEST_F(Icq5dPresence, AContactAddedAfterLoginIsWatchedFromThen)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    barrier(*alice);
    ASSERT_TRUE(alice->waitForAck(alice->sendAddToList(BOB)));

    auto bob = online(BOB, BOB_PW);
    EXPECT_TRUE(alice->takeAbout(icq5::SRV_USER_ONLINE, BOB)) << dumpLog();
    bob->sendStatus(icq5::STATUS_AWAY);
    auto update = alice->takeAbout(icq5::SRV_STATUS_UPDATE, BOB);
    ASSERT_TRUE(update) << dumpLog();
    EXPECT_EQ(ReadStatusUpdate(*update), icq5::STATUS_AWAY);
    bob->logout();
    EXPECT_TRUE(alice->takeAbout(icq5::SRV_USER_OFFLINE, BOB)) << dumpLog();
}

TEST_F(Icq5dPresence, TwoUsersWatchingEachOtherHearOfEachOther)
{
    start();
    auto alice = online(ALICE, ALICE_PW, {BOB});
    auto bob = online(BOB, BOB_PW, {ALICE});
    // Bob's list is answered with Alice; Alice is told of Bob's login.
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    EXPECT_TRUE(alice->takeAbout(icq5::SRV_USER_ONLINE, BOB)) << dumpLog();

    alice->sendStatus(icq5::STATUS_DND);
    bob->sendStatus(icq5::STATUS_AWAY);
    auto toBob = bob->takeAbout(icq5::SRV_STATUS_UPDATE, ALICE);
    auto toAlice = alice->takeAbout(icq5::SRV_STATUS_UPDATE, BOB);
    ASSERT_TRUE(toBob && toAlice) << dumpLog();
    EXPECT_EQ(ReadStatusUpdate(*toBob), icq5::STATUS_DND);
    EXPECT_EQ(ReadStatusUpdate(*toAlice), icq5::STATUS_AWAY);

    alice->logout();
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_OFFLINE, ALICE)) << dumpLog();
    // Alice's session is gone: Bob's logout is told to nobody.
    const int toAliceBefore = sentTo("SRV_USER_OFFLINE", ALICE);
    ASSERT_TRUE(bob->waitForAck(bob->logout()));
    EXPECT_TRUE(server.waitForLog(QStringLiteral("session of UIN 2002")));
    EXPECT_EQ(sentTo("SRV_USER_OFFLINE", ALICE), toAliceBefore) << dumpLog();
}

// However Alice's first session ends, it leaves no trace in who watches whom: her next
// session, watching Carol only, hears of Carol and never of Bob, whom the first one watched.
enum class End { LogsOut, TimesOut, LogsInElsewhere };

struct EndCase
{
    const char* name;
    End how;
    const char* logged; // what the server says of the end
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dSessionEnd : public Icq5dPresence, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(Icq5dSessionEnd, LeavesNoWatcherBehind)
{
    start(QUICK_TIMEOUT);
    auto first = live(ALICE, ALICE_PW, {BOB});
    std::unique_ptr<ScriptedClient> alice;
    switch (GetParam().how) {
    case End::LogsOut:
        first->setKeepAlive(0);
        first->logout();
        break;
    case End::TimesOut:
        first->setKeepAlive(0);
        break;
    case End::LogsInElsewhere:
        alice = live(ALICE, ALICE_PW, {CAROL});
        EXPECT_TRUE(first->take(icq5::SRV_FORCE_DISCONNECT)) << dumpLog();
        first->setKeepAlive(0);
        break;
    }
    ASSERT_TRUE(server.waitForLog(QString::fromLatin1(GetParam().logged))) << dumpLog();
    if (!alice) {
        // A new session on the same address and port.
        first->clearQueue();
        ASSERT_TRUE(first->loginFully({CAROL})) << dumpLog();
        first->setKeepAlive(KEEP_ALIVE_MS);
        alice = std::move(first);
    }

    auto bob = live(BOB, BOB_PW);
    bob->sendStatus(icq5::STATUS_DND);
    auto carol = live(CAROL, CAROL_PW);
    EXPECT_TRUE(alice->takeAbout(icq5::SRV_USER_ONLINE, CAROL)) << dumpLog();
    barrier(*bob);
    barrier(*alice);
    for (const auto& p : alice->queue()) {
        EXPECT_NE(ReadUin(p), BOB) << "told of Bob: command " << p.header.command;
    }
    EXPECT_EQ(sentTo("SRV_USER_ONLINE", ALICE), 1) << dumpLog();
    EXPECT_EQ(sentTo("SRV_STATUS_UPDATE", ALICE), 0) << dumpLog();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Icq5dSessionEnd,
    ::testing::Values(
        EndCase{"LogsOutThenLogsInOnTheSamePort", End::LogsOut, "ended: logged out"},
        EndCase{"TimesOutThenLogsInOnTheSamePort", End::TimesOut, "ended: nothing heard"},
        EndCase{"LogsInFromAnotherPort", End::LogsInElsewhere, "UIN 2001 logged in from"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

} // namespace
