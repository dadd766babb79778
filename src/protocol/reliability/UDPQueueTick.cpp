// SPDX-License-Identifier: GPL-3.0-or-later
// The one-second clock tick, the keep-alive count and the busy-server login retries.
#include "protocol/diagnostics/modDebug.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "protocol/session/modNotify.h"

#include <algorithm>

namespace {

const char* const TAG_RECV = "UDPRecv";

void RunDueLoginRetry()
{
    if (Reliability.LoginRetryCountdown <= 0) {
        return;
    }
    Reliability.LoginRetryCountdown -= 1;
    if (Reliability.LoginRetryCountdown > 0) {
        return;
    }
    // SendLogin starts a fresh series; this retry belongs to the running one.
    const int refusals = Reliability.LoginRetryRefusals;
    const std::uint64_t started = Reliability.LoginRetryStarted;
    UdpClose();
    UdpConnect(0);
    SendLogin();
    Reliability.LoginRetryRefusals = refusals;
    Reliability.LoginRetryStarted = started;
    WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, trying to login again...");
}

void ShowPanels()
{
    TickPanels panels;
    panels.TimerText = "Timer :" + SignPaddedNumber(TickCounter % WHEEL_SLOTS);
    panels.KeepAliveText = "KeepAlive Timer :" + SignPaddedNumber(KeepAliveCounter);
    switch (ConnectionState) {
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
    if (Reliability.ReconnectCountdown > 0) {
        panels.Notice = ReconnectNotice();
    } else if (Reliability.LoginRetryCountdown > 0) {
        panels.Notice =
            QStringLiteral("server busy, retrying in %1 s").arg(Reliability.LoginRetryCountdown);
    }
    if (!panels.Notice.isEmpty()) {
        emit Hub().StatusNotice(panels.Notice);
    }
    emit Hub().ClockTicked(panels);
}

} // namespace

void ClockTick()
{
    ++Reliability.TicksElapsed;
    const int tick = TickCounter + 1;
    TickCounter = static_cast<std::int16_t>(tick >= TICK_WRAP || tick < 0 ? 0 : tick);

    // Before the resends, so an attempt scheduled by this tick's give-up waits whole seconds.
    RunDueReconnect();
    if (ConnectionState != Disconnected) {
        ResendTick();
    }
    RunDueLoginRetry();

    if (ConnectionState == Connected) {
        KeepAliveCounter = static_cast<std::int16_t>(KeepAliveCounter + 1);
        if (KeepAliveCounter > KEEP_ALIVE_AFTER) {
            SendKeepAlive();
            KeepAliveCounter = 0;
        }
    } else {
        KeepAliveCounter = 0;
    }
    ShowPanels();
}

void ScheduleLoginRetry()
{
    if (Reliability.LoginRetryCountdown > 0) {
        // Another answer to the attempt already waiting (a duplicate, or the reply to a
        // resent login): it neither counts nor moves the retry.
        WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, next login attempt in" +
                                    SignPaddedNumber(Reliability.LoginRetryCountdown) + " seconds");
        return;
    }
    Reliability.LoginRetryRefusals += 1;
    if (Reliability.LoginRetryRefusals == 1) {
        Reliability.LoginRetryStarted = Reliability.TicksElapsed;
    }
    if (Reliability.TicksElapsed - Reliability.LoginRetryStarted >= LOGIN_RETRY_GIVE_UP_AFTER) {
        const int refusals = Reliability.LoginRetryRefusals;
        WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, giving up after" +
                                    SignPaddedNumber(refusals) + " refused logins");
        StopReconnecting();
        Disconnect();
        ReportLoginOutcome("The server is busy and refused " + std::to_string(refusals) +
                           " logins in a row. Please try again later.");
        return;
    }
    const int doublings = std::min(Reliability.LoginRetryRefusals - 1, 4);
    Reliability.LoginRetryCountdown =
        std::min(LOGIN_RETRY_FIRST_DELAY << doublings, LOGIN_RETRY_MAX_DELAY);
    WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, next login attempt in" +
                                SignPaddedNumber(Reliability.LoginRetryCountdown) + " seconds");
}

void CancelLoginRetry()
{
    const bool waiting = Reliability.LoginRetryCountdown > 0;
    Reliability.LoginRetryCountdown = 0;
    Reliability.LoginRetryRefusals = 0;
    Reliability.LoginRetryStarted = 0;
    if (waiting) {
        emit Hub().StatusNotice(QString());
    }
}
