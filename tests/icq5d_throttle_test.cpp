// SPDX-License-Identifier: GPL-3.0-or-later
// The login slow-down's tables and the flood log in-process, on a clock the test moves.
#include "LoginThrottle.h"
#include "ServerLog.h"

#include <gtest/gtest.h>

#include <QHostAddress>

#include <algorithm>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace {

using icq5d::Clock;
using icq5d::LoginThrottle;
using icq5d::Millis;
using icq5d::ThrottleSettings;

// An hour past the clock's zero, so taking a window of up to 60 seconds off it still gives a later
// time than zero.
const Clock::time_point T0 = Clock::time_point() + std::chrono::hours(1);

// In order: the threshold of 3 failures, the 60 second window, the first delay, the ceiling on
// delays, and the most entries each table may hold.
ThrottleSettings Settings(std::size_t entries = 100)
{
    return ThrottleSettings{3, Millis(60000), Millis(100), Millis(1000), entries};
}

LoginThrottle::Source Src(const char* address)
{
    return LoginThrottle::sourceKey(QHostAddress(QString::fromLatin1(address)));
}

// Charges each failure to the address and to the UIN alike. Every started is paired with a
// finished, so no check is left running to be counted on top of the failures; true is what marks
// the check as failed.
void Fail(LoginThrottle& t, const LoginThrottle::Source& address, std::uint32_t uin, int times,
          Clock::time_point at = T0)
{
    for (int i = 0; i < times; ++i) {
        t.started(address, uin);
        t.finished(address, uin, true, at);
    }
}

TEST(Icq5dThrottle, DelaysDoubleFromTheThresholdUpToTheCeiling)
{
    // The index is the number of failures. From the third on the delay is 100 doubled once per
    // further failure: 5 failures give 400, and 7 would give 1600 but stop at 1000.
    const std::vector<std::optional<int>> expected = {
        std::nullopt, std::nullopt, std::nullopt, 100, 200, 400, 800, 1000, 1000};
    for (std::size_t failures = 0; failures < expected.size(); ++failures) {
        // A fresh throttle for each row, or the failures of earlier rows would add up.
        LoginThrottle t(Settings());
        Fail(t, Src("10.0.0.1"), 5, static_cast<int>(failures));
        const auto j = t.judge(Src("10.0.0.1"), 5, T0);
        EXPECT_EQ(j.delay ? std::optional<int>(int(j.delay->count())) : std::nullopt,
                  expected[failures])
            << failures << " failures";
    }
}

TEST(Icq5dThrottle, AnOwnersAddressIsSparedItsUinsFailuresButNotItsOwn)
{
    LoginThrottle t(Settings());
    const auto home = Src("10.0.0.7");
    t.started(home, 5);
    t.finished(home, 5, false, T0);
    // This call makes home an owner's address for UIN 5. The check before it ended with false, so
    // it leaves no failure behind.
    t.succeeded(home, 5);
    Fail(t, Src("10.0.0.1"), 5, 5);
    // Guesses from elsewhere slow the UIN down, and leave the first lane to others.
    EXPECT_TRUE(t.judge(Src("10.0.0.8"), 5, T0).delay);
    EXPECT_FALSE(t.clean(Src("10.0.0.8"), 5, T0));
    EXPECT_TRUE(t.clean(Src("10.0.0.8"), 6, T0));
    // At home they count for nothing; home's own failures do.
    EXPECT_FALSE(t.judge(home, 5, T0).delay);
    EXPECT_TRUE(t.clean(home, 5, T0));
    Fail(t, home, 6, 3);
    EXPECT_FALSE(t.clean(home, 5, T0));
    // Home's three failures give 100. Had the five against UIN 5 counted here, the delay would be
    // 400.
    EXPECT_EQ(t.judge(home, 5, T0).delay, Millis(100));
    // A check still running is no clean record either, and the window forgets.
    t.started(Src("10.0.0.9"), 7);
    EXPECT_FALSE(t.clean(Src("10.0.0.9"), 8, T0));
    EXPECT_FALSE(t.clean(Src("10.0.0.2"), 7, T0));
    EXPECT_TRUE(t.clean(Src("10.0.0.1"), 6, T0 + Millis(60001)));
}

TEST(Icq5dThrottle, TheAddressOrTheUinWhicheverFailedMoreSetsTheDelay)
{
    LoginThrottle t(Settings());
    Fail(t, Src("10.0.0.1"), 5, 3); // both 3
    Fail(t, Src("10.0.0.2"), 5, 2); // the UIN 5, the address 2
    // The address is new, so the UIN's 3 + 2 failures decide: 100 doubled twice is 400.
    const auto byUin = t.judge(Src("10.0.0.9"), 5, T0);
    EXPECT_TRUE(byUin.byUin);
    EXPECT_EQ(byUin.failures, 5);
    EXPECT_EQ(byUin.delay, Millis(400));
    const auto byAddress = t.judge(Src("10.0.0.1"), 6, T0);
    EXPECT_FALSE(byAddress.byUin);
    EXPECT_EQ(byAddress.failures, 3);
    EXPECT_EQ(byAddress.delay, Millis(100));
    EXPECT_FALSE(t.judge(Src("10.0.0.9"), 6, T0).delay);
}

TEST(Icq5dThrottle, FailuresOlderThanTheWindowNoLongerCountAndTheirEntriesGo)
{
    LoginThrottle t(Settings());
    Fail(t, Src("10.0.0.1"), 5, 3);
    EXPECT_TRUE(t.judge(Src("10.0.0.1"), 6, T0 + Millis(59999)).delay);
    EXPECT_FALSE(t.judge(Src("10.0.0.1"), 6, T0 + Millis(60001)).delay);
    // Judging ignores old failures but leaves their entry in the table; it takes expire to remove
    // it.
    EXPECT_EQ(t.addresses(), 1u);
    t.expire(T0 + Millis(60001));
    EXPECT_EQ(t.addresses(), 0u);
    EXPECT_EQ(t.uins(), 0u);
}

TEST(Icq5dThrottle, AFullTableForgetsTheLeastRecentlyUsedFirst)
{
    // The limit of 3 holds for the address table and the UIN table separately.
    LoginThrottle t(Settings(3));
    Fail(t, Src("10.0.0.1"), 1, 3);
    Fail(t, Src("10.0.0.2"), 2, 3);
    Fail(t, Src("10.0.0.3"), 3, 3);
    Fail(t, Src("10.0.0.1"), 1, 1); // the first is used again
    Fail(t, Src("10.0.0.4"), 4, 1); // and the second goes
    EXPECT_EQ(t.addresses(), 3u);
    EXPECT_EQ(t.uins(), 3u);
    // One address and one UIN were pushed out, and the counter covers both tables.
    EXPECT_EQ(t.forgotten(), 2u);
    EXPECT_FALSE(t.judge(Src("10.0.0.2"), 2, T0).delay);
    // The entry survived with its history: 3 failures and 1 more make 4, hence 200.
    EXPECT_EQ(t.judge(Src("10.0.0.1"), 1, T0).delay, Millis(200));
    EXPECT_EQ(t.judge(Src("10.0.0.3"), 3, T0).delay, Millis(100));
}

TEST(Icq5dThrottle, ChecksStillRunningCountUntilTheyEndWell)
{
    LoginThrottle t(Settings());
    for (std::uint32_t uin = 1; uin <= 3; ++uin) {
        t.started(Src("10.0.0.1"), uin);
    }
    // UIN 9 has no checks, so the three running ones of the address reach the threshold alone,
    // with no failure recorded yet.
    const auto j = t.judge(Src("10.0.0.1"), 9, T0);
    EXPECT_EQ(j.delay, Millis(100));
    EXPECT_EQ(j.failures, 0);
    EXPECT_EQ(j.checking, 3);
    for (std::uint32_t uin = 1; uin <= 3; ++uin) {
        t.finished(Src("10.0.0.1"), uin, false, T0);
    }
    EXPECT_FALSE(t.judge(Src("10.0.0.1"), 9, T0).delay);
}

TEST(Icq5dThrottle, AHeldLoginHoldsItsAddressAndNotItsUin)
{
    LoginThrottle t(Settings());
    t.hold(Src("10.0.0.1"), true);
    EXPECT_TRUE(t.judge(Src("10.0.0.1"), 6, T0).holding);
    EXPECT_FALSE(t.judge(Src("10.0.0.2"), 6, T0).holding);
    t.hold(Src("10.0.0.1"), false);
    EXPECT_FALSE(t.judge(Src("10.0.0.1"), 6, T0).holding);
}

TEST(Icq5dThrottle, AnIpv6SenderIsCountedByItsSlash64AndAMappedIpv4OneAsIpv4)
{
    // The first pair shares its first 64 bits and the third address differs within them. The last
    // two rows check that small or zero values do not make an IPv4 address and an IPv6 network the
    // same source.
    const struct
    {
        const char* address;
        const char* same; // counted as one with `address`
        const char* other;
        const char* text;
    } cases[] = {
        {"2001:db8:1:2::5", "2001:db8:1:2:ffff:ee:dd:9", "2001:db8:1:3::5", "2001:db8:1:2::/64"},
        {"127.0.0.1", "::ffff:127.0.0.1", "127.0.0.2", "127.0.0.1"},
        {"::1", "::2", "0.0.0.1", "::/64"},
        {"0.0.0.0", "::ffff:0.0.0.0", "::", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Src(c.address), Src(c.same)) << c.address;
        EXPECT_NE(Src(c.address), Src(c.other)) << c.address;
        EXPECT_EQ(LoginThrottle::text(Src(c.address)), QString::fromLatin1(c.text));
    }
}

// The tables against a plain model: random failures from a few hundred sources and UINs into
// small tables, with time moving past the window now and then.
TEST(Icq5dThrottle, TheTablesMatchAPlainLeastRecentlyUsedModel)
{
    constexpr std::size_t CAP = 37;
    constexpr int KEYS = 200;
    // Has to match what a throttle entry keeps, or the bursts of 45 below would give different
    // counts.
    constexpr std::size_t KEPT = 40;
    const Millis window(1000);
    LoginThrottle t(ThrottleSettings{1, window, Millis(100), Millis(1000), CAP});
    // Holds for one table what the throttle should hold. The same keys must be in order and in
    // failures, each once.
    struct Model
    {
        std::list<int> order; // least recently used first
        std::map<int, std::deque<Clock::time_point>> failures;
        void fail(int key, Clock::time_point at)
        {
            // A known key only moves to the back, even in a full table; only a new key pushes out
            // the front one.
            if (failures.count(key) != 0) {
                order.remove(key);
            } else if (failures.size() == CAP) {
                failures.erase(order.front());
                order.pop_front();
            }
            order.push_back(key);
            auto& f = failures[key];
            f.push_back(at);
            if (f.size() > KEPT) {
                f.pop_front();
            }
        }
        void expire(Clock::time_point oldest)
        {
            for (auto& [key, f] : failures) {
                // Looking at the front is enough because the test's time does not run backwards,
                // so each queue is sorted.
                while (!f.empty() && f.front() < oldest) {
                    f.pop_front();
                }
            }
            std::erase_if(failures, [](const auto& kv) { return kv.second.empty(); });
            // A key left here without failures would later be evicted in place of a real one, and
            // the map would grow past CAP.
            order.remove_if([this](int key) { return failures.count(key) == 0; });
        }
        int count(int key, Clock::time_point oldest) const
        {
            const auto it = failures.find(key);
            return it == failures.end()
                       ? 0
                       : int(std::count_if(it->second.begin(), it->second.end(),
                                           [oldest](Clock::time_point f) { return f >= oldest; }));
        }
    } addresses, uins;
    const auto source = [](int key) {
        return LoginThrottle::sourceKey(QHostAddress(quint32(0x0A000000u + quint32(key))));
    };
    // This source and the UIN below lie outside the keys that fail, so each judgement shows the
    // count of one table alone.
    const LoginThrottle::Source nobody = source(KEYS + 1);
    const std::uint32_t noUin = KEYS + 1;

    // A fixed seed, so that a mismatch comes back at the same step.
    std::mt19937 random(20250101);
    Clock::time_point now = T0;
    for (int step = 0; step < 6000; ++step) {
        // A few keys fail often, so that some keep more failures than fit in place.
        const auto pick = [&random] {
            return random() % 4 == 0 ? int(random() % 5) : int(random() % KEYS);
        };
        const int a = pick();
        const int u = pick();
        now += Millis(random() % 15);
        // Now and then a burst, past the most failures an entry keeps, shortly before a look.
        const int times = step % 1000 == 495 ? int(KEPT) + 5 : 1;
        Fail(t, source(a), std::uint32_t(u), times, now);
        for (int i = 0; i < times; ++i) {
            addresses.fail(a, now);
            uins.fail(u, now);
        }
        // Both sides expire at the same moment. Stale entries still take up places until then, so
        // expiring one side alone would change the sizes and the later evictions.
        if (random() % 300 == 0) {
            now += Millis(random() % 1500);
            t.expire(now);
            addresses.expire(now - window);
            uins.expire(now - window);
        }
        if (step % 500 != 499) {
            continue;
        }
        ASSERT_EQ(t.addresses(), addresses.failures.size()) << step;
        ASSERT_EQ(t.uins(), uins.failures.size()) << step;
        for (int key = 0; key < KEYS; ++key) {
            // The model does not treat a look as a use. Judging must therefore neither add an
            // entry nor change the order, or later evictions would differ.
            ASSERT_EQ(t.judge(source(key), noUin, now).failures, addresses.count(key, now - window))
                << "address " << key << " at step " << step;
            const auto byUin = t.judge(nobody, std::uint32_t(key), now);
            ASSERT_EQ(byUin.failures, uins.count(key, now - window))
                << "UIN " << key << " at step " << step;
        }
    }
    // Guards the test itself: without evictions the least recently used order would not have been
    // tried.
    EXPECT_GT(t.forgotten(), 0u);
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
    // The window runs from its first line at T0, and the refused line at 9999 did not extend it.
    EXPECT_TRUE(log.admit(icq5d::Flood::NoSession, T0 + Millis(10000)));
}

} // namespace
