// SPDX-License-Identifier: GPL-3.0-or-later
// The keep-alive margin: a session survives a link that loses three datagrams in ten each way
// for half an hour, with the server's default session timeout. Time runs a hundred times faster
// for both sides: a client tick every 10 ms, the server's durations a hundredth of its defaults.
#include "protocol/session/ClientSession.h"
#include "reliability_harness.h"

#include "Icq5Server.h"

namespace {

using namespace reliability;

constexpr int SPEED_UP = 100;
constexpr int TICK_MS = 1000 / SPEED_UP;

TEST_F(ServedClient, HalfAnHourThroughThirtyPercentLossEachWayWithoutASpuriousDisconnect)
{
    const icq5d::ServerSettings defaults;
    // The server waits for two and a half of the client's keep-alive intervals: one keep-alive
    // lost on the way, and its resends, cannot end a session.
    EXPECT_GE(defaults.sessionTimeout.count(), 5 * (KEEP_ALIVE_AFTER + 1) * 1000 / 2);

    const auto scaled = [](icq5d::Millis ms) {
        return QStringLiteral("%1ms").arg(ms.count() / SPEED_UP);
    };
    ASSERT_TRUE(
        StartServer({"--loss-in", "0.3", "--loss-out", "0.3", "--seed", "7", "--session-timeout",
                     scaled(defaults.sessionTimeout), "--resend-interval",
                     scaled(defaults.resendInterval), "--tick", scaled(defaults.tick)}));
    OpenClient();
    MenuItem("mnuLogin")->trigger();
    ASSERT_TRUE(TickUntil([] { return Live().ConnectionState == Connected; }, 300, TICK_MS));

    constexpr int HALF_AN_HOUR = 30 * 60;
    for (int tick = 1; tick <= HALF_AN_HOUR; ++tick) {
        Pump(TICK_MS);
        ClockTick();
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << tick;
    }
    EXPECT_GE(CountLogged("CMD_KEEP_ALIVE"), HALF_AN_HOUR / (KEEP_ALIVE_AFTER + 1) - 1);
    EXPECT_EQ(server.countLog(QStringLiteral("ended:")), 0); // neither timed out nor given up
    EXPECT_FALSE(Logged("Connection lost"));
}

} // namespace
