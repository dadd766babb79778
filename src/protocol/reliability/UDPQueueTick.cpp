// SPDX-License-Identifier: GPL-3.0-or-later
// The one-second clock tick, the keep-alive count and the busy-server login retries.
#include "protocol/diagnostics/modDebug.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "protocol/session/modNotify.h"

#include <algorithm>

namespace {

const char* const TAG_RECV = "UDPRecv";

void RunDueLoginRetry()
{
    if (Live().Reliability.LoginRetryCountdown <= 0) {
        return;
    }
    Live().Reliability.LoginRetryCountdown -= 1;
    if (Live().Reliability.LoginRetryCountdown > 0) {
        return;
    }
    // SendLogin starts a fresh series; this retry belongs to the running one.
    const int refusals = Live().Reliability.LoginRetryRefusals;
    const std::uint64_t started = Live().Reliability.LoginRetryStarted;
    UdpClose();
    UdpConnect(0);
    SendLogin();
    Live().Reliability.LoginRetryRefusals = refusals;
    Live().Reliability.LoginRetryStarted = started;
    WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, trying to login again...");
}

void ShowPanels()
{
    TickPanels panels;
    panels.TimerText = "Timer :" + SignPaddedNumber(Live().TickCounter % WHEEL_SLOTS);
    panels.KeepAliveText = "KeepAlive Timer :" + SignPaddedNumber(Live().KeepAliveCounter);
    switch (Live().ConnectionState) {
    case Disconnected:
        panels.StatePicture = 2;
        panels.StateText = "Disconnected";
        break;
    case Connected:
        panels.StatePicture = 1;
        panels.StateText = "Connected";
        break;
    default:
        panels.StatePicture = 3;
        panels.StateText = "Login/Registering...";
        break;
    }
    if (Live().Reliability.ReconnectCountdown > 0) {
        panels.Notice = ReconnectNotice();
    } else if (Live().Reliability.LoginRetryCountdown > 0) {
        panels.Notice = QStringLiteral("server busy, retrying in %1 s")
                            .arg(Live().Reliability.LoginRetryCountdown);
    }
    if (!panels.Notice.isEmpty()) {
        emit Hub().StatusNotice(panels.Notice);
    }
    emit Hub().ClockTicked(panels);
}

} // namespace

void ClockTick()
{
    ++Live().Reliability.TicksElapsed;
    const int tick = Live().TickCounter + 1;
    Live().TickCounter = static_cast<std::int16_t>(tick >= TICK_WRAP || tick < 0 ? 0 : tick);

    // Before the resends, so an attempt scheduled by this tick's give-up waits whole seconds.
    RunDueReconnect();
    if (Live().ConnectionState != Disconnected) {
        ResendTick();
    }
    RunDueLoginRetry();

    if (Live().ConnectionState == Connected) {
        Live().KeepAliveCounter = static_cast<std::int16_t>(Live().KeepAliveCounter + 1);
        if (Live().KeepAliveCounter > KEEP_ALIVE_AFTER) {
            SendKeepAlive();
            Live().KeepAliveCounter = 0;
        }
    } else {
        Live().KeepAliveCounter = 0;
    }
    ShowPanels();
}

void ScheduleLoginRetry()
{
    if (Live().Reliability.LoginRetryCountdown > 0) {
        // Another answer to the attempt already waiting (a duplicate, or the reply to a
        // resent login): it neither counts nor moves the retry.
        WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, next login attempt in" +
                                    SignPaddedNumber(Live().Reliability.LoginRetryCountdown) +
                                    " seconds");
        return;
    }
    Live().Reliability.LoginRetryRefusals += 1;
    if (Live().Reliability.LoginRetryRefusals == 1) {
        Live().Reliability.LoginRetryStarted = Live().Reliability.TicksElapsed;
    }
    if (Live().Reliability.TicksElapsed - Live().Reliability.LoginRetryStarted >=
        LOGIN_RETRY_GIVE_UP_AFTER) {
        const int refusals = Live().Reliability.LoginRetryRefusals;
        WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, giving up after" +
                                    SignPaddedNumber(refusals) + " refused logins");
        StopReconnecting();
        Disconnect();
        ReportLoginOutcome("The server is busy and refused " + std::to_string(refusals) +
                           " logins in a row. Please try again later.");
        return;
    }
    const int doublings = std::min(Live().Reliability.LoginRetryRefusals - 1, 4);
    Live().Reliability.LoginRetryCountdown =
        std::min(LOGIN_RETRY_FIRST_DELAY << doublings, LOGIN_RETRY_MAX_DELAY);
    WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, next login attempt in" +
                                SignPaddedNumber(Live().Reliability.LoginRetryCountdown) +
                                " seconds");
}

void CancelLoginRetry()
{
    const bool waiting = Live().Reliability.LoginRetryCountdown > 0;
    Live().Reliability.LoginRetryCountdown = 0;
    Live().Reliability.LoginRetryRefusals = 0;
    Live().Reliability.LoginRetryStarted = 0;
    if (waiting) {
        emit Hub().StatusNotice(QString());
    }
}
