// SPDX-License-Identifier: GPL-3.0-or-later
// The login slow-down's tables and the flood log in-process, on a clock the test moves.
#include "LoginThrottle.h"
#include "ServerLog.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using icq5d::Clock;
using icq5d::LoginThrottle;
using icq5d::Millis;
using icq5d::ThrottleSettings;

const Clock::time_point T0 = Clock::time_point() + std::chrono::hours(1);

ThrottleSettings Settings(std::size_t entries = 100)
{
    return ThrottleSettings{3, Millis(60000), Millis(100), Millis(1000), entries};
}

void Fail(LoginThrottle& t, const QString& address, std::uint32_t uin, int times,
          Clock::time_point at = T0)
{
    for (int i = 0; i < times; ++i) {
        t.started(address, uin);
        t.finished(address, uin, true, at);
    }
}

TEST(Icq5dThrottle, DelaysDoubleFromTheThresholdUpToTheCeiling)
{
    const std::vector<std::optional<int>> expected = {
        std::nullopt, std::nullopt, std::nullopt, 100, 200, 400, 800, 1000, 1000};
    for (std::size_t failures = 0; failures < expected.size(); ++failures) {
        LoginThrottle t(Settings());
        Fail(t, QStringLiteral("10.0.0.1"), 5, static_cast<int>(failures));
        const auto j = t.judge(QStringLiteral("10.0.0.1"), 5, T0);
        EXPECT_EQ(j.delay ? std::optional<int>(int(j.delay->count())) : std::nullopt,
                  expected[failures])
            << failures << " failures";
    }
}

TEST(Icq5dThrottle, TheAddressOrTheUinWhicheverFailedMoreSetsTheDelay)
{
    LoginThrottle t(Settings());
    Fail(t, QStringLiteral("10.0.0.1"), 5, 3); // both 3
    Fail(t, QStringLiteral("10.0.0.2"), 5, 2); // the UIN 5, the address 2
    const auto byUin = t.judge(QStringLiteral("10.0.0.9"), 5, T0);
    EXPECT_TRUE(byUin.byUin);
    EXPECT_EQ(byUin.failures, 5);
    EXPECT_EQ(byUin.delay, Millis(400));
    const auto byAddress = t.judge(QStringLiteral("10.0.0.1"), 6, T0);
    EXPECT_FALSE(byAddress.byUin);
    EXPECT_EQ(byAddress.failures, 3);
    EXPECT_EQ(byAddress.delay, Millis(100));
    EXPECT_FALSE(t.judge(QStringLiteral("10.0.0.9"), 6, T0).delay);
}

TEST(Icq5dThrottle, FailuresOlderThanTheWindowNoLongerCountAndTheirEntriesGo)
{
    LoginThrottle t(Settings());
    Fail(t, QStringLiteral("10.0.0.1"), 5, 3);
    EXPECT_TRUE(t.judge(QStringLiteral("10.0.0.1"), 6, T0 + Millis(59999)).delay);
    EXPECT_FALSE(t.judge(QStringLiteral("10.0.0.1"), 6, T0 + Millis(60001)).delay);
    EXPECT_EQ(t.addresses(), 1u);
    t.expire(T0 + Millis(60001));
    EXPECT_EQ(t.addresses(), 0u);
    EXPECT_EQ(t.uins(), 0u);
}

TEST(Icq5dThrottle, AFullTableForgetsTheLeastRecentlyUsedFirst)
{
    LoginThrottle t(Settings(3));
    Fail(t, QStringLiteral("10.0.0.1"), 1, 3);
    Fail(t, QStringLiteral("10.0.0.2"), 2, 3);
    Fail(t, QStringLiteral("10.0.0.3"), 3, 3);
    Fail(t, QStringLiteral("10.0.0.1"), 1, 1); // the first is used again
    Fail(t, QStringLiteral("10.0.0.4"), 4, 1); // and the second goes
    EXPECT_EQ(t.addresses(), 3u);
    EXPECT_EQ(t.uins(), 3u);
    EXPECT_EQ(t.forgotten(), 2u);
    EXPECT_FALSE(t.judge(QStringLiteral("10.0.0.2"), 2, T0).delay);
    EXPECT_EQ(t.judge(QStringLiteral("10.0.0.1"), 1, T0).delay, Millis(200));
    EXPECT_EQ(t.judge(QStringLiteral("10.0.0.3"), 3, T0).delay, Millis(100));
}

TEST(Icq5dThrottle, ChecksStillRunningCountUntilTheyEndWell)
{
    LoginThrottle t(Settings());
    for (std::uint32_t uin = 1; uin <= 3; ++uin) {
        t.started(QStringLiteral("10.0.0.1"), uin);
    }
    const auto j = t.judge(QStringLiteral("10.0.0.1"), 9, T0);
    EXPECT_EQ(j.delay, Millis(100));
    EXPECT_EQ(j.failures, 0);
    EXPECT_EQ(j.checking, 3);
    for (std::uint32_t uin = 1; uin <= 3; ++uin) {
        t.finished(QStringLiteral("10.0.0.1"), uin, false, T0);
    }
    EXPECT_FALSE(t.judge(QStringLiteral("10.0.0.1"), 9, T0).delay);
}

TEST(Icq5dThrottle, AHeldLoginHoldsItsAddressAndNotItsUin)
{
    LoginThrottle t(Settings());
    t.hold(QStringLiteral("10.0.0.1"), true);
    EXPECT_TRUE(t.judge(QStringLiteral("10.0.0.1"), 6, T0).holding);
    EXPECT_FALSE(t.judge(QStringLiteral("10.0.0.2"), 6, T0).holding);
    t.hold(QStringLiteral("10.0.0.1"), false);
    EXPECT_FALSE(t.judge(QStringLiteral("10.0.0.1"), 6, T0).holding);
}

TEST(Icq5dThrottle, AnIpv6SenderIsCountedByItsSlash64)
{
    const auto key = [](const char* address) {
        return LoginThrottle::sourceKey(QString::fromLatin1(address));
    };
    EXPECT_EQ(key("2001:db8:1:2::5"), key("2001:db8:1:2:ffff:ee:dd:9"));
    EXPECT_NE(key("2001:db8:1:2::5"), key("2001:db8:1:3::5"));
    EXPECT_EQ(key("127.0.0.1"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(key("::ffff:10.1.2.3"), QStringLiteral("::ffff:10.1.2.3"));
}

TEST(Icq5dFloodLog, WritesTheFirstLinesOfEachWindowAndCountsTheRest)
{
    icq5d::FloodLog log(3, Millis(10000));
    std::vector<bool> admitted;
    for (int i = 0; i < 5; ++i) {
        admitted.push_back(log.admit(icq5d::Flood::NoSession, T0 + Millis(i)));
    }
    EXPECT_EQ(admitted, (std::vector<bool>{true, true, true, false, false}));
    // Each kind has a window of its own.
    EXPECT_TRUE(log.admit(icq5d::Flood::Undecodable, T0 + Millis(5)));
    // Once the window is over, lines are written again.
    EXPECT_FALSE(log.admit(icq5d::Flood::NoSession, T0 + Millis(9999)));
    EXPECT_TRUE(log.admit(icq5d::Flood::NoSession, T0 + Millis(10000)));
}

} // namespace
