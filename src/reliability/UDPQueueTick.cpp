// The one-second clock tick, the keep-alive count and the busy-server login retries.
#include "diagnostics/modDebug.h"
#include "reliability/UDPQueue.h"
#include "send/UDPSend.h"
#include "session/modDeclaration.h"
#include "session/modMain.h"
#include "ui/modNotify.h"

#include <algorithm>

std::uint64_t TicksElapsed = 0;
std::uint64_t LastServerAckTick = 0;
int LoginRetryCountdown = 0;
int LoginRetryRefusals = 0;

namespace {

const char* const TAG_RECV = "UDPRecv";

void RunDueLoginRetry()
{
    if (LoginRetryCountdown <= 0) {
        return;
    }
    LoginRetryCountdown -= 1;
    if (LoginRetryCountdown > 0) {
        return;
    }
    // SendLogin starts a fresh series; this retry belongs to the running one.
    const int refusals = LoginRetryRefusals;
    UdpClose();
    UdpConnect(0);
    SendLogin();
    LoginRetryRefusals = refusals;
    WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, trying to login again...");
}

void ShowPanels()
{
    const std::string timer = "Timer :" + SignPaddedNumber(TickCounter % WHEEL_SLOTS);
    const std::string keepAlive = "KeepAlive Timer :" + SignPaddedNumber(KeepAliveCounter);
    switch (ConnectionState) {
    case Disconnected:
        ShowTickPanels(timer, keepAlive, 2, "Disconnected");
        break;
    case Connected:
        ShowTickPanels(timer, keepAlive, 1, "Connected");
        break;
    default:
        ShowTickPanels(timer, keepAlive, 3, "Login/Registering...");
        break;
    }
}

} // namespace

void ClockTick()
{
    ++TicksElapsed;
    const int tick = TickCounter + 1;
    TickCounter = static_cast<std::int16_t>(tick >= TICK_WRAP || tick < 0 ? 0 : tick);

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

void NoteServerAcknowledged()
{
    LastServerAckTick = TicksElapsed;
}

void ScheduleLoginRetry()
{
    if (LoginRetryCountdown > 0) {
        // Another answer to the attempt already waiting (a duplicate, or the reply to a
        // resent login): it neither counts nor moves the retry.
        WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, next login attempt in" +
                                    SignPaddedNumber(LoginRetryCountdown) + " seconds");
        return;
    }
    LoginRetryRefusals += 1;
    if (LoginRetryRefusals > LOGIN_RETRY_LIMIT) {
        const int refusals = LoginRetryRefusals;
        WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, giving up after" +
                                    SignPaddedNumber(refusals) + " refused logins");
        Disconnect();
        ShowLoginOutcome("The server is busy and refused " + std::to_string(refusals) +
                         " logins in a row. Please try again later.");
        return;
    }
    const int doublings = LoginRetryRefusals - 1;
    LoginRetryCountdown = std::min(LOGIN_RETRY_FIRST_DELAY << doublings, LOGIN_RETRY_MAX_DELAY);
    WriteDebugLog(TAG_RECV, "SRV_TRY_AGAIN Server is busy, next login attempt in" +
                                SignPaddedNumber(LoginRetryCountdown) + " seconds");
}

void CancelLoginRetry()
{
    LoginRetryCountdown = 0;
    LoginRetryRefusals = 0;
}

void ResetReliabilityState()
{
    for (ResendEntry& entry : ResendTable) {
        entry.Packet.clear();
        entry.Attempts = 0;
    }
    ClearTimingWheel();
    TicksElapsed = 0;
    LastServerAckTick = 0;
    CancelLoginRetry();
}
