// SPDX-License-Identifier: GPL-3.0-or-later
// The server's session timing in-process, on a clock the test moves and ticks the test calls:
// resends and timeouts fall on the ticks a look at every session at every tick gives; the
// heap they wait in hands out exactly what is due; the recent sequence numbers forget by
// count. Real sockets and a real database; only the clock is the test's.
#include "Accounts.h"
#include "DueHeap.h"
#include "Icq5Server.h"
#include "ScriptedClient.h"
#include "SeenWindow.h"
#include "Store.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace icq5d;
using icq5test::ScriptedClient;

namespace {

// ---- the recent sequence numbers ----

struct SeenCase
{
    const char* name;
    std::vector<std::uint16_t> remembered; // in this order
    // Each a number and whether the window should still know it.
    std::vector<std::pair<std::uint16_t, bool>> probes;
};

std::vector<std::uint16_t> Numbers(std::uint32_t first, std::uint32_t count,
                                   std::uint32_t stride = 1)
{
    std::vector<std::uint16_t> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The cast wraps, so 12 numbers from 65530 end with 0 to 5.
        out.push_back(static_cast<std::uint16_t>(first + i * stride));
    }
    return out;
}

std::vector<std::uint16_t> Join(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SeenWindow, KnowsTheLast512NumbersRememberedWhateverTheirValues)
{
    // In the 600 number case the last 512 start at index 88, so 8707 is forgotten and 8807 is
    // known. In the last case 602 numbers are remembered, the first 90 drop out, and with them the
    // first 5 and 1000 to 1088; losing the old copy of 5 must not lose the later one.
    const std::vector<SeenCase> cases = {
        {"nothing remembered, not even 0", {}, {{0, false}, {1, false}}},
        {"0 is a number like any other", {0}, {{0, true}, {1, false}, {65535, false}}},
        {"a resend within the window",
         Numbers(100, 11),
         {{100, true}, {105, true}, {110, true}, {99, false}, {111, false}}},
        {"across the wrap of the 16-bit number",
         Numbers(65530, 12),
         {{65530, true}, {65535, true}, {0, true}, {5, true}, {6, false}, {65529, false}}},
        {"the 513th number forgets the first",
         Numbers(1, 513),
         {{1, false}, {2, true}, {257, true}, {513, true}, {514, false}}},
        {"512 numbers forget nothing", Numbers(1, 512), {{1, true}, {512, true}, {513, false}}},
        {"a far jump ahead keeps the numbers before it",
         {10, 11, 12, 40000},
         {{11, true}, {12, true}, {40000, true}, {13, false}, {39999, false}}},
        {"a far jump back keeps the numbers before it",
         {40000, 40001, 12},
         {{40000, true}, {40001, true}, {12, true}, {11, false}}},
        {"forgotten by count, not by distance: 600 numbers 100 apart",
         Numbers(7, 600, 100),
         {{7, false},
          {static_cast<std::uint16_t>(7 + 87 * 100), false},
          {static_cast<std::uint16_t>(7 + 88 * 100), true},
          {static_cast<std::uint16_t>(7 + 599 * 100), true},
          {8, false}}},
        {"a number remembered twice is kept by its later copy",
         Join(Join({5}, Numbers(1000, 300)), Join({5}, Numbers(2000, 300))),
         {{5, true}, {1000, false}, {1211, true}, {2299, true}}},
    };
    for (const SeenCase& c : cases) {
        SeenWindow w;
        for (const std::uint16_t n : c.remembered) {
            w.remember(n);
        }
        for (const auto& [seq, seen] : c.probes) {
            EXPECT_EQ(w.contains(seq), seen) << c.name << ": " << seq;
        }
    }
}

// ---- the heap of due times ----

struct Item
{
    int id = 0;
    // The heap's own bookkeeping, kept inside the item and reached through the member pointer
    // given to DueHeap. The heap hands out pointers to items, so the tests size their vectors
    // before scheduling and do not grow them.
    DuePlace place;
};

using Heap = DueHeap<Item, &Item::place>;

const Clock::time_point T0 = Clock::time_point() + std::chrono::hours(1);

Clock::time_point At(int ms)
{
    return T0 + Millis(ms);
}

// Takes items until nothing more is due and keeps the order they came in. An item must already
// count as unscheduled when it is handed out.
std::vector<int> TakeAll(Heap& heap, Clock::time_point now)
{
    std::vector<int> out;
    while (Item* i = heap.takeDue(now)) {
        EXPECT_FALSE(heap.scheduled(*i));
        out.push_back(i->id);
    }
    return out;
}

TEST(DueHeap, HandsOutWhatIsDueEarliestFirstAndNothingElse)
{
    std::vector<Item> items(6);
    for (int i = 0; i < 6; ++i) {
        items[static_cast<std::size_t>(i)].id = i;
    }
    Heap heap;
    const int dues[] = {500, 100, 300, 100, 900, 700};
    for (int i = 0; i < 6; ++i) {
        heap.schedule(items[static_cast<std::size_t>(i)], At(dues[i]));
    }
    // Scheduling an item that is already in the heap moves it and adds no second entry, so after
    // one cancel the size is 5.
    heap.schedule(items[4], At(50));  // moved earlier
    heap.schedule(items[1], At(800)); // moved later
    heap.cancel(items[5]);
    heap.cancel(items[5]); // twice is harmless
    EXPECT_EQ(heap.size(), 5u);
    EXPECT_EQ(heap.due(items[2]), At(300));

    EXPECT_EQ(TakeAll(heap, At(49)), std::vector<int>{});
    EXPECT_EQ(TakeAll(heap, At(50)), std::vector<int>{4}); // due exactly now is due
    EXPECT_EQ(TakeAll(heap, At(300)), (std::vector<int>{3, 2}));
    // What remains is item 0 at 500 and item 1 at 800, its time of 100 having been replaced;
    // otherwise it would have come out with the items due by 300.
    EXPECT_EQ(TakeAll(heap, At(10000)), (std::vector<int>{0, 1}));
    EXPECT_EQ(heap.size(), 0u);
}

// Against a look at every item, over many random schedules, moves and cancels: at each tick
// the heap gives exactly the items the look finds due.
TEST(DueHeap, GivesAtEveryTickWhatALookAtEveryItemFindsDue)
{
    std::mt19937 random(29);
    constexpr int N = 300;
    std::vector<Item> items(N);
    std::map<int, Clock::time_point> expected; // what is scheduled, by id
    for (int i = 0; i < N; ++i) {
        items[static_cast<std::size_t>(i)].id = i;
    }
    Heap heap;
    int now = 0;
    for (int round = 0; round < 2000; ++round) {
        for (int k = 0; k < 5; ++k) {
            const int id = static_cast<int>(random() % N);
            Item& item = items[static_cast<std::size_t>(id)];
            // About one change in four is a cancel, which may hit an item that is not scheduled.
            if (random() % 4 == 0) {
                heap.cancel(item);
                expected.erase(id);
            } else {
                // The due time may be the present moment, and is at most 4999 ms ahead, so items
                // from many rounds wait together.
                const Clock::time_point due = At(now + static_cast<int>(random() % 5000));
                heap.schedule(item, due);
                expected[id] = due;
            }
        }
        now += static_cast<int>(random() % 400);
        std::set<int> walk;
        // Collects what is due and drops it from the plan in one pass; erase returns the next
        // position, so the iterator stays valid.
        for (auto it = expected.begin(); it != expected.end();) {
            if (it->second <= At(now)) {
                walk.insert(it->first);
                it = expected.erase(it);
            } else {
                ++it;
            }
        }
        const std::vector<int> taken = TakeAll(heap, At(now));
        // Compared as sets because items due at the same moment have no agreed order. The size
        // check after it catches an item handed out twice, which a set would hide.
        ASSERT_EQ(std::set<int>(taken.begin(), taken.end()), walk) << "round " << round;
        ASSERT_EQ(taken.size(), walk.size());
        ASSERT_EQ(heap.size(), expected.size());
    }
}

// ---- the server's resends and timeouts, tick by tick ----

Clock::time_point fakeNow = T0;

// Installed as the session clock by the fixture; it reads the global, so the test moves time by
// assigning fakeNow.
Clock::time_point FakeNow()
{
    return fakeNow;
}

constexpr std::uint32_t SUBJECT = 4001;
constexpr std::uint32_t WATCHER = 4002;
const std::string PASSWORD = "timers-pw";

struct TimerCase
{
    const char* name;
    int resendS;
    int limit;
    int timeoutS;
    bool ackReply; // the subject acknowledges its login reply
    // Seconds after T0 at which the subject sends a keep-alive. They must be in ascending order,
    // as runCase walks them once.
    std::vector<int> heardAt;
    int tickEvery;
    int lastTick;
    std::vector<int> resentAt; // ticks that resent the login reply
    // Empty when the session should outlive the last tick.
    std::optional<int> endedAt;
};

class ServerTimers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Local to SetUp, so it is gone before a server opens the same file.
        Store store;
        QString error;
        ASSERT_TRUE(store.open(dir_.filePath(QStringLiteral("db.sqlite")), &error))
            << error.toStdString();
        Accounts accounts(store);
        for (const std::uint32_t uin : {SUBJECT, WATCHER}) {
            ASSERT_EQ(accounts.add(uin, QByteArray::fromStdString(PASSWORD), 1, &error),
                      AddResult::Added)
                << error.toStdString();
        }
        SessionClock() = &FakeNow;
    }
    // The clock is set for the whole process, not for one server, so it has to be put back for
    // whatever test runs next.
    void TearDown() override { SessionClock() = &Clock::now; }

    // The ticks at which the subject's login reply came again, and the one at which the
    // watcher was told the subject is gone.
    void runCase(const TimerCase& c)
    {
        ServerSettings settings;
        settings.address = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free port, which boundPort then reports.
        settings.port = 0;
        settings.dbPath = dir_.filePath(QStringLiteral("db.sqlite"));
        // An hour, so that the server's own timer stays out of the way and only the calls to
        // onTick below do the work.
        settings.tick = Millis(3600000); // the test ticks
        settings.resendInterval = Millis(c.resendS * 1000);
        settings.resendLimit = c.limit;
        settings.sessionTimeout = Millis(c.timeoutS * 1000);
        settings.echo = false;
        settings.pbkdf2Iterations = 1;
        settings.loginWorkers = 1;
        Icq5Server server(settings);
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();

        // The previous case left the clock at its last tick; both logins here have to start from
        // T0.
        fakeNow = T0;
        ScriptedClient watcher(server.boundPort(), WATCHER, PASSWORD);
        // The watcher logs in first and names the subject, so it is told when the subject comes
        // and goes.
        ASSERT_TRUE(watcher.loginFully({SUBJECT}));
        ScriptedClient subject(server.boundPort(), SUBJECT, PASSWORD);
        // Set before the login, because the packet that may stay unacknowledged is the reply to
        // that very login.
        subject.setAutoAck(c.ackReply);
        ASSERT_EQ(subject.login(), icq5::SRV_LOGIN_REPLY);
        ASSERT_TRUE(watcher.takeAbout(icq5::SRV_USER_ONLINE, SUBJECT).has_value());

        // Counts the first reply too, so the loop compares counts before and after a tick and not
        // with zero.
        const auto replies = [&] {
            return std::count_if(subject.history().begin(), subject.history().end(),
                                 [](const icq5test::ReceivedPacket& p) {
                                     return p.header.command == icq5::SRV_LOGIN_REPLY;
                                 });
        };
        std::vector<int> resentAt;
        std::optional<int> endedAt;
        std::size_t heard = 0;
        for (int t = c.tickEvery; t <= c.lastTick; t += c.tickEvery) {
            // Plays the keep-alives due by this tick at their own times, before the clock reaches
            // the tick. Waiting for the acknowledgement makes sure the server has handled each one
            // before time moves on.
            while (heard < c.heardAt.size() && c.heardAt[heard] <= t) {
                fakeNow = T0 + std::chrono::seconds(c.heardAt[heard++]);
                ASSERT_TRUE(subject.waitForAck(subject.sendKeepAlive()));
            }
            fakeNow = T0 + std::chrono::seconds(t);
            // Keeps the watcher's own session from timing out, or nobody would be told that the
            // subject is gone.
            ASSERT_TRUE(watcher.waitForAck(watcher.sendKeepAlive())) << c.name << " at " << t;
            const auto before = replies();
            server.onTick();
            // What the tick sent is in the sockets already; one pass of the loop reads it.
            QTest::qWait(20);
            if (replies() > before) {
                resentAt.push_back(t);
            }
            // With a wait of 0 it takes only what has arrived by now, so the offline notice is put
            // down to the tick that caused it.
            if (!endedAt && watcher.takeAbout(icq5::SRV_USER_OFFLINE, SUBJECT, 0)) {
                endedAt = t;
            }
        }
        EXPECT_EQ(resentAt, c.resentAt) << c.name;
        EXPECT_EQ(endedAt, c.endedAt) << c.name;
        server.stop();
    }

private:
    // One directory and database serve all the cases of the test; both are removed with the
    // fixture.
    QTemporaryDir dir_;
};

TEST_F(ServerTimers, ResendsAndTimeoutsFallOnTheTicksOfALookAtEverySession)
{
    // Each interval runs from the tick that resent, not from the time it was due. With ticks every
    // 3 seconds, 10 falls to 12, then 22 to 24, then 34 to 36, where the limit of 2 ends the
    // session; counting from the due times would give 21 for the second. The timeout must be
    // exceeded: heard at 20 with 30 allowed, the session survives tick 50 and ends at 51. In the
    // case with both due at 20, the limit of 6 would still allow a resend, so it is the timeout
    // that wins.
    const std::vector<TimerCase> cases = {
        {"unacknowledged: resent each interval, given up at the limit",
         10,
         2,
         300,
         false,
         {},
         1,
         40,
         {10, 20},
         30},
        {"ticks coarser than the interval: the first tick past each due time",
         10,
         2,
         300,
         false,
         {},
         3,
         45,
         {12, 24},
         36},
        {"the limit counts resends, not ticks", 4, 3, 300, false, {}, 1, 30, {4, 8, 12}, 16},
        {"silent: ended at the first tick past the timeout, not at it",
         10,
         6,
         30,
         true,
         {},
         1,
         40,
         {},
         31},
        {"a datagram heard moves the timeout", 10, 6, 30, true, {20}, 1, 60, {}, 51},
        {"a timeout and a resend due at one tick: ended, not resent",
         10,
         6,
         19,
         false,
         {},
         5,
         30,
         {10},
         20},
        {"acknowledged and heard in time: neither",
         10,
         2,
         30,
         true,
         {15, 30, 45},
         5,
         60,
         {},
         std::nullopt},
    };
    for (const TimerCase& c : cases) {
        // A failed ASSERT inside runCase leaves only that call, so the remaining cases still run.
        runCase(c);
    }
}

} // namespace
