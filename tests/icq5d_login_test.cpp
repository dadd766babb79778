// SPDX-License-Identifier: GPL-3.0-or-later
// Password checks run beside the server's socket, not on it: a flood of logins that are all
// wrong costs a bounded queue, the server keeps answering everyone else, an unknown UIN costs
// what a wrong password costs, and failures slow down their address and their UIN.
#include "Icq5dFixture.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace icq5test;

namespace {

using Icq5dLoginLoad = Icq5dFixture;

// `count` clients, each on a port of its own, on loopback addresses 127.0.0.`first` onwards
// taken in turn, `addresses` of them.
std::vector<std::unique_ptr<ScriptedClient>> Strangers(quint16 port, int first, int count,
                                                       int addresses)
{
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<ScriptedClient>(port, NOBODY, "guess");
        EXPECT_TRUE(c->reopenAt(Loopback(first + i % addresses)));
        clients.push_back(std::move(c));
    }
    return clients;
}

int Answers(const std::vector<std::unique_ptr<ScriptedClient>>& clients, std::uint16_t command)
{
    int n = 0;
    for (const auto& c : clients) {
        n += c->queued(command);
    }
    return n;
}

TEST_F(Icq5dLoginLoad, ACorrectLoginGetsInDuringAFloodAndTheServerKeepsAnswering)
{
    // Every unknown UIN is checked against a key of 100 000 iterations, like a real account's;
    // no slow-down, so that every flood login is answered exactly once.
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("100000"),
           QStringLiteral("--throttle-after"), QStringLiteral("0"),
           QStringLiteral("--login-workers"), QStringLiteral("2")});
    auto carol = online(CAROL, CAROL_PW);

    constexpr int SENT = 600;
    auto flood = Strangers(server.port(), 2, SENT, 200);
    for (int i = 0; i < SENT; ++i) {
        flood[static_cast<std::size_t>(i)]->setUin(3000 + static_cast<std::uint32_t>(i));
        flood[static_cast<std::size_t>(i)]->sendLogin();
        if (i % 50 == 49) {
            QTest::qWait(5); // no more than a receive buffer holds
        }
    }

    // A logged-in client is served while the checks run.
    ASSERT_TRUE(carol->waitForAck(carol->sendKeepAlive(), 10000)) << dumpLog();
    const int checkedAtKeepAlive = Answers(flood, icq5::SRV_INVALID_UIN);

    // The right password is answered at once or soon, and gets in after as many tries as the
    // flood leaves it.
    auto alice = client(ALICE, ALICE_PW);
    std::uint16_t answer = alice->login(icq5::STATUS_ONLINE, 10000);
    const int checkedAtFirstAnswer = Answers(flood, icq5::SRV_INVALID_UIN);
    EXPECT_NE(answer, 0) << dumpLog();
    for (int attempt = 0; answer != icq5::SRV_LOGIN_REPLY && attempt < 60; ++attempt) {
        EXPECT_EQ(answer, icq5::SRV_TRY_AGAIN);
        QTest::qWait(250);
        alice->reopen();
        answer = alice->login(icq5::STATUS_ONLINE, 10000);
    }
    EXPECT_EQ(answer, icq5::SRV_LOGIN_REPLY) << dumpLog();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Answers(flood, icq5::SRV_INVALID_UIN) + Answers(flood, icq5::SRV_TRY_AGAIN) ==
                   SENT;
        },
        120000))
        << Answers(flood, icq5::SRV_INVALID_UIN) << " checked, "
        << Answers(flood, icq5::SRV_TRY_AGAIN) << " refused";
    const int checked = Answers(flood, icq5::SRV_INVALID_UIN);
    // The queue was bounded: much of the flood was told to come back instead of waiting.
    EXPECT_GT(Answers(flood, icq5::SRV_TRY_AGAIN), 0);
    EXPECT_GT(checked, 0);
    // Checks went on after the keep-alive and the correct login were answered.
    EXPECT_LT(checkedAtKeepAlive, checked);
    EXPECT_LT(checkedAtFirstAnswer, checked);
}

struct CostCase
{
    const char* name;
    std::uint32_t uin;
    std::uint16_t refusal;
};

void PrintTo(const CostCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dLoginCost : public Icq5dFixture, public ::testing::WithParamInterface<CostCase>
{
};

TEST_P(Icq5dLoginCost, AnUnknownUinTakesAsLongToCheckAsAWrongPassword)
{
    const CostCase& c = GetParam();
    constexpr std::uint32_t SLOW = 4020;
    ASSERT_EQ(
        server
            .run({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("400000"),
                  QStringLiteral("--add-user"), QString::number(SLOW), QStringLiteral("slow-pw")})
            .exitCode,
        0);
    // One worker and half a second of queue: the work of a check decides how many wait.
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("400000"),
           QStringLiteral("--throttle-after"), QStringLiteral("0"),
           QStringLiteral("--login-workers"), QStringLiteral("1"), QStringLiteral("--login-queue"),
           QStringLiteral("500ms")});
    constexpr int LOGINS = 10;
    auto logins = Strangers(server.port(), 2, LOGINS, LOGINS);
    for (auto& login : logins) {
        login->setUin(c.uin);
        login->sendLogin();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Answers(logins, c.refusal) + Answers(logins, icq5::SRV_TRY_AGAIN) == LOGINS; },
        60000))
        << dumpLog();
    // Free checks would all have been taken at once.
    EXPECT_GE(Answers(logins, icq5::SRV_TRY_AGAIN), LOGINS / 2);
    EXPECT_GE(Answers(logins, c.refusal), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Icq5dLoginCost,
                         ::testing::Values(CostCase{"WrongPassword", 4020,
                                                    icq5::SRV_WRONG_PASSWORD},
                                           CostCase{"UnknownUin", NOBODY, icq5::SRV_INVALID_UIN}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Icq5dLoginLoad, ABurstFromOneAddressCostsNoMoreChecksThanTheSlowDownAllows)
{
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("100000"),
           QStringLiteral("--throttle-after"), QStringLiteral("3"),
           QStringLiteral("--throttle-delay"), QStringLiteral("300ms"),
           QStringLiteral("--throttle-max"), QStringLiteral("300ms")});
    // Ten logins at once, each for a UIN of its own, all from one address: they arrive long
    // before the first check ends, and checks still running count as failures to come.
    constexpr int LOGINS = 10;
    auto burst = Strangers(server.port(), 9, LOGINS, 1);
    for (int i = 0; i < LOGINS; ++i) {
        burst[static_cast<std::size_t>(i)]->setUin(5000 + static_cast<std::uint32_t>(i));
        burst[static_cast<std::size_t>(i)]->sendLogin();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return Answers(burst, icq5::SRV_INVALID_UIN) == 4; }, 10000))
        << dumpLog();
    EXPECT_EQ(server.countLog(QStringLiteral("refused: unknown UIN")), 4);
    EXPECT_EQ(server.countLog(QStringLiteral("held back 300 ms after 0 failed logins from "
                                             "127.0.0.9 (and 3 still being checked)")),
              1)
        << dumpLog();
    EXPECT_EQ(server.countLog(QStringLiteral("is still held back")), LOGINS - 4);
}

TEST_F(Icq5dLoginLoad, UsersBehindABusyAddressAreAnsweredAndGetIn)
{
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("100000"),
           QStringLiteral("--throttle-after"), QStringLiteral("3"),
           QStringLiteral("--throttle-delay"), QStringLiteral("300ms"),
           QStringLiteral("--throttle-max"), QStringLiteral("300ms")});
    // Unknown UINs, each checked against a key of 100 000 iterations, keep 127.0.0.9 busy: three
    // checks run and a fourth login is held back.
    auto busy = Strangers(server.port(), 9, 4, 1);
    for (std::size_t i = 0; i < busy.size(); ++i) {
        busy[i]->setUin(5000 + static_cast<std::uint32_t>(i));
        busy[i]->sendLogin();
    }
    ASSERT_TRUE(server.waitForLog(QStringLiteral("held back 300 ms"))) << dumpLog();
    // Users behind the same address log in meanwhile. The server acknowledges every login, and
    // a client never resends an acknowledged one: a login not answered waits for good.
    std::vector<std::unique_ptr<ScriptedClient>> users;
    for (const auto& [uin, password] : {std::pair{ALICE, ALICE_PW}, std::pair{BOB, BOB_PW}}) {
        users.push_back(client(uin, password));
        ASSERT_TRUE(users.back()->reopenAt(Loopback(9)));
    }
    for (auto& user : users) {
        std::uint16_t answer = user->login(icq5::STATUS_ONLINE, 5000);
        ASSERT_TRUE(answer == icq5::SRV_LOGIN_REPLY || answer == icq5::SRV_TRY_AGAIN)
            << "UIN " << user->uin() << " answered " << answer << "\n"
            << dumpLog();
        // Told to try again, each gets in once the address is free.
        for (int attempt = 0; answer != icq5::SRV_LOGIN_REPLY && attempt < 20; ++attempt) {
            QTest::qWait(400);
            user->clearQueue();
            user->reopen();
            answer = user->login(icq5::STATUS_ONLINE, 5000);
            ASSERT_NE(answer, 0) << "UIN " << user->uin() << " not answered\n" << dumpLog();
        }
        EXPECT_EQ(answer, icq5::SRV_LOGIN_REPLY) << user->uin() << "\n" << dumpLog();
    }
}

TEST_F(Icq5dLoginLoad, AGuessedAtUinSlowsItsOwnerDownButDoesNotLockThemOut)
{
    start({QStringLiteral("--throttle-after"), QStringLiteral("3"),
           QStringLiteral("--throttle-delay"), QStringLiteral("300ms"),
           QStringLiteral("--throttle-max"), QStringLiteral("300ms")});
    for (int host = 2; host <= 4; ++host) {
        ScriptedClient guesser(server.port(), BOB, "guess");
        ASSERT_TRUE(guesser.reopenAt(Loopback(host)));
        ASSERT_EQ(guesser.login(), icq5::SRV_WRONG_PASSWORD);
    }
    // A guess waits out the slow-down; the owner, elsewhere, logs in meanwhile and waits too.
    ScriptedClient guesser(server.port(), BOB, "guess");
    ASSERT_TRUE(guesser.reopenAt(Loopback(2)));
    guesser.sendLogin();
    ASSERT_TRUE(server.waitForLog(QStringLiteral("failed logins for UIN 2002")));
    ScriptedClient owner(server.port(), BOB, BOB_PW);
    ASSERT_TRUE(owner.reopenAt(Loopback(5)));
    EXPECT_EQ(owner.login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
    EXPECT_TRUE(guesser.take(icq5::SRV_WRONG_PASSWORD));
    EXPECT_EQ(server.countLog(QStringLiteral("held back 300 ms after")), 2);
    EXPECT_EQ(server.countLog(QStringLiteral("still held back")), 0);
}

struct SlowDownCase
{
    const char* name;
    // Three failed logins: from 127.0.0.(host) as UIN (uin), wrong password.
    std::vector<std::pair<int, std::uint32_t>> failures;
    std::pair<int, std::uint32_t> heldBack; // a right password, held back all the same
    std::pair<int, std::uint32_t> free;     // neither its address nor its UIN failed
    const char* logged;
};

void PrintTo(const SlowDownCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dSlowDown : public Icq5dFixture, public ::testing::WithParamInterface<SlowDownCase>
{
};

TEST_P(Icq5dSlowDown, FailuresSlowDownTheirAddressAndTheirUin)
{
    const SlowDownCase& c = GetParam();
    start({QStringLiteral("--throttle-after"), QStringLiteral("3"),
           QStringLiteral("--throttle-delay"), QStringLiteral("300ms"),
           QStringLiteral("--throttle-max"), QStringLiteral("300ms")});
    const std::map<std::uint32_t, std::string> passwords = {
        {ALICE, ALICE_PW}, {BOB, BOB_PW}, {CAROL, CAROL_PW}};
    for (const auto& [host, uin] : c.failures) {
        ScriptedClient guesser(server.port(), uin, "guess");
        ASSERT_TRUE(guesser.reopenAt(Loopback(host)));
        ASSERT_EQ(guesser.login(), icq5::SRV_WRONG_PASSWORD) << dumpLog();
    }
    EXPECT_EQ(server.countLog(QStringLiteral("held back")), 0);

    ScriptedClient free(server.port(), c.free.second, passwords.at(c.free.second));
    ASSERT_TRUE(free.reopenAt(Loopback(c.free.first)));
    EXPECT_EQ(free.login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_EQ(server.countLog(QStringLiteral("held back")), 0) << dumpLog();

    ScriptedClient held(server.port(), c.heldBack.second, passwords.at(c.heldBack.second));
    ASSERT_TRUE(held.reopenAt(Loopback(c.heldBack.first)));
    EXPECT_EQ(held.login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_EQ(server.countLog(QString::fromLatin1(c.logged)), 1) << dumpLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dSlowDown,
    ::testing::Values(SlowDownCase{"OneAddressManyUins",
                                   {{1, ALICE}, {1, BOB}, {1, CAROL}},
                                   {1, ALICE},
                                   {7, BOB},
                                   "held back 300 ms after 3 failed logins from 127.0.0.1"},
                      SlowDownCase{"ManyAddressesOneUin",
                                   {{2, BOB}, {3, BOB}, {4, BOB}},
                                   {5, BOB},
                                   {6, ALICE},
                                   "held back 300 ms after 3 failed logins for UIN 2002"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
