// SPDX-License-Identifier: GPL-3.0-or-later
// What a stranger with nothing but datagrams can make the server keep or send: a refusal goes
// out once and is kept nowhere, the slow-down stays at its cap however many addresses a flood
// rotates through, and a flood of junk is counted in the log rather than written line by line.
#include "Icq5dFixture.h"

#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <vector>

using namespace icq5test;

namespace {

using Icq5dFlood = Icq5dFixture;

struct RefusalCase
{
    const char* name;
    QStringList args;
    std::uint32_t uin;
    std::string password;
    std::uint16_t refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dRefusal : public Icq5dFixture, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(Icq5dRefusal, IsSentOnceAndNeverAgainThoughNobodyAcknowledgesIt)
{
    const RefusalCase& c = GetParam();
    start(QStringList{QStringLiteral("--tick"), QStringLiteral("10ms"),
                      QStringLiteral("--resend-interval"), QStringLiteral("50ms")} +
          c.args);
    auto refused = client(c.uin, c.password);
    refused->setAutoAck(false);
    const std::uint16_t seq = refused->sendLogin();
    ASSERT_TRUE(refused->take(c.refusal)) << dumpLog();

    // An unacknowledged reply to another client is resent twice meanwhile: a refusal in the
    // resend queue would have been too.
    auto carol = client(CAROL, CAROL_PW);
    carol->setAutoAck(false);
    carol->sendLogin();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return carol->queued(icq5::SRV_LOGIN_REPLY) >= 3; }, WAIT_MS));

    // One datagram back for the one that came: the refusal, besides the acknowledgement.
    EXPECT_EQ(refused->history().size(), 1u);
    EXPECT_EQ(refused->ackCount(seq), 1);
    EXPECT_EQ(refused->malformed(), 0);
    // Nothing was kept for it either: its acknowledgement finds no session.
    refused->sendAck(refused->history().front().header.seq1);
    EXPECT_TRUE(server.waitForLog(QStringLiteral("dropped CMD_ACK seq 1 from 127.0.0.1:%1: no "
                                                 "session at this address")
                                      .arg(refused->localPort())))
        << dumpLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dRefusal,
    ::testing::Values(RefusalCase{"WrongPassword", {}, ALICE, "guess", icq5::SRV_WRONG_PASSWORD},
                      RefusalCase{"UnknownUin", {}, NOBODY, "guess", icq5::SRV_INVALID_UIN},
                      RefusalCase{"EchoAccount", {}, ECHO, "echo", icq5::SRV_INVALID_UIN},
                      RefusalCase{"TryAgain",
                                  {QStringLiteral("--try-again"), QStringLiteral("1")},
                                  ALICE,
                                  ALICE_PW,
                                  icq5::SRV_TRY_AGAIN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Icq5dFlood, TheSlowDownForgetsTheLeastRecentSourcesFirstAndStaysAtItsCap)
{
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1"),
           QStringLiteral("--throttle-after"), QStringLiteral("3"),
           QStringLiteral("--throttle-delay"), QStringLiteral("300ms"),
           QStringLiteral("--throttle-max"), QStringLiteral("300ms"),
           QStringLiteral("--login-queue"), QStringLiteral("60s")});
    const auto login = [&](const QString& address, std::uint32_t uin) {
        ScriptedClient c(server.port(), uin, "guess");
        EXPECT_TRUE(c.reopenAt(QHostAddress(address)));
        return c.login();
    };
    const auto failThrice = [&](const QString& address, std::uint32_t firstUin) {
        for (std::uint32_t uin = firstUin; uin < firstUin + 3; ++uin) {
            ASSERT_EQ(login(address, uin), icq5::SRV_INVALID_UIN) << dumpLog();
        }
    };
    const QString oldest = QStringLiteral("127.0.1.1");
    const QString newest = QStringLiteral("127.0.2.1");
    failThrice(oldest, 6001);

    // Twice the cap of other addresses, each with a UIN of its own, a batch at a time.
    constexpr int SOURCES = 20000;
    constexpr int BATCH = 100;
    for (int first = 0; first < SOURCES; first += BATCH) {
        std::vector<std::unique_ptr<ScriptedClient>> batch;
        for (int i = first; i < first + BATCH; ++i) {
            auto c = std::make_unique<ScriptedClient>(
                server.port(), 100000 + static_cast<std::uint32_t>(i), "guess");
            ASSERT_TRUE(
                c->reopenAt(QHostAddress(QStringLiteral("127.1.%1.%2").arg(i / 256).arg(i % 256))));
            c->sendLogin();
            batch.push_back(std::move(c));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& c : batch) {
                    if (c->queued(icq5::SRV_INVALID_UIN) == 0) {
                        return false;
                    }
                }
                return true;
            },
            10000))
            << "batch at " << first;
    }
    failThrice(newest, 7001);

    // The oldest address was forgotten, the newest is still slowed down.
    EXPECT_EQ(login(oldest, 6004), icq5::SRV_INVALID_UIN);
    EXPECT_EQ(server.countLog(QStringLiteral("failed logins from 127.0.1.1")), 0) << dumpLog();
    EXPECT_EQ(login(newest, 7004), icq5::SRV_INVALID_UIN);
    EXPECT_EQ(server.countLog(QStringLiteral("held back 300 ms after 3 failed logins from "
                                             "127.0.2.1")),
              1);
    EXPECT_TRUE(server.waitForLog(QStringLiteral("the login slow-down is full")));
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.countLog(QStringLiteral("the login slow-down holds 10000 addresses and 10000 "
                                             "UINs (at most 10000 each)")),
              1)
        << dumpLog();
}

struct JunkCase
{
    const char* name;
    // Sends one piece of junk; `alice` is logged in.
    std::function<void(QUdpSocket& stranger, ScriptedClient& nobody, ScriptedClient& alice,
                       quint16 port)>
        send;
    const char* line;    // what one written line holds
    const char* counted; // what the count stands for
};

void PrintTo(const JunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dJunk : public Icq5dFixture, public ::testing::WithParamInterface<JunkCase>
{
};

TEST_P(Icq5dJunk, AFloodIsCountedInTheLogNotWrittenLineByLine)
{
    const JunkCase& c = GetParam();
    start();
    auto alice = online(ALICE, ALICE_PW);
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0));
    ScriptedClient nobody(server.port(), NOBODY, "guess");
    ASSERT_TRUE(nobody.reopenAt(QHostAddress(QStringLiteral("127.0.0.6"))));
    // Its packets are answered with SRV_GO_AWAY; an acknowledgement of that would be one more
    // packet without a session for every one sent.
    nobody.setAutoAck(false);

    constexpr int SENT = 1000;
    for (int i = 0; i < SENT; ++i) {
        c.send(stranger, nobody, *alice, server.port());
        if (i % 100 == 99) {
            barrier(*alice); // all of it taken in, none left to a full receive buffer
        }
    }
    EXPECT_EQ(server.stop(), 0);

    const QRegularExpression summary(
        QStringLiteral("%1 … and (\\d+) more like it in the last (\\d+) s$")
            .arg(QRegularExpression::escape(QString::fromUtf8(c.counted))));
    int written = 0;
    int counted = 0;
    int summaries = 0;
    for (const QString& line : server.log()) {
        if (const auto m = summary.match(line); m.hasMatch()) {
            counted += m.captured(1).toInt();
            ++summaries;
        } else if (line.contains(QString::fromUtf8(c.line))) {
            ++written;
        }
    }
    EXPECT_EQ(written + counted, SENT) << dumpLog();
    EXPECT_GE(summaries, 1);
    EXPECT_LE(written, 20 * summaries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dJunk,
    ::testing::Values(
        JunkCase{"Undecodable",
                 [](QUdpSocket& stranger, ScriptedClient&, ScriptedClient&, quint16 port) {
                     stranger.writeDatagram(QByteArray(30, '\x5A'), QHostAddress::LocalHost, port);
                 },
                 "dropped a datagram of 30 bytes from 127.0.0.5",
                 "dropped a datagram that does not decode"},
        JunkCase{"NoSession",
                 [](QUdpSocket&, ScriptedClient& nobody, ScriptedClient&, quint16) {
                     nobody.sendKeepAlive();
                 },
                 "no session at this address",
                 "dropped a packet from an address without a session"},
        JunkCase{"AnotherSession",
                 [](QUdpSocket&, ScriptedClient&, ScriptedClient& alice, quint16) {
                     const std::uint32_t real = alice.sessionId();
                     alice.setSessionId(real ^ 0x77);
                     alice.sendKeepAlive();
                     alice.setSessionId(real);
                 },
                 "is not the session of this address", "dropped a packet of another session"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
