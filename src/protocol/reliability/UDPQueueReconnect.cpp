// SPDX-License-Identifier: GPL-3.0-or-later
// A session the user asked for, kept up: logging in again after an unexpected loss, telling
// the user what went wrong, and never fighting a login from another place.
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modNotify.h"

#include <QNetworkInformation>

#include <algorithm>
#include <iterator>

namespace {

// Runs a countdown kept in Live().Reliability: a lost session arms it, RunDueReconnect counts it
// down, and at zero a new login goes out. SessionWanted decides whether a loss is followed by
// another login at all, while ReconnectAttempts picks the delay and tells a retry from the user's
// own login. A login reply resets the attempts, and StopReconnecting drops the wish as well. The
// rest turns Refused and the overdue packets into one silence state, told to the hub only when it
// differs from the last one told.
const char* const TAG_QUEUE = "UDPQueu";

QString ServerName()
{
    return QStringLiteral("%1:%2").arg(Live().ServerHost).arg(Live().ServerPort);
}

void Schedule()
{
    // The count before this attempt is the index, held at the last entry: 0 gives 5 seconds, 3
    // gives 40, and 4 or more gives 60.
    const std::size_t step =
        std::min(static_cast<std::size_t>(Live().Reliability.ReconnectAttempts),
                 std::size(RECONNECT_DELAYS) - 1);
    Live().Reliability.ReconnectCountdown = RECONNECT_DELAYS[step];
    Live().Reliability.ReconnectAttempts += 1;
    WriteDebugLog(TAG_QUEUE, "Connection lost, logging in again in" +
                                 SignPaddedNumber(Live().Reliability.ReconnectCountdown) +
                                 " seconds");
    emit Hub().ReconnectChanged(true);
    // Sent after the countdown is set, because ReconnectNotice reads the seconds from it.
    emit Hub().StatusNotice(ReconnectNotice());
}

void SetRefused(bool refused)
{
    if (Live().Reliability.Refused != refused) {
        Live().Reliability.Refused = refused;
        NoteServerSilence();
    }
}

void Attempt()
{
    // Zeroed first, so ReconnectPending is already false while the login goes out.
    // ReconnectAttempts stays as it is: LoginUnanswered needs it to see that this login was a
    // retry.
    Live().Reliability.ReconnectCountdown = 0;
    SetRefused(false); // this attempt finds out anew
    WriteDebugLog(TAG_QUEUE, "Logging in again, attempt" +
                                 SignPaddedNumber(Live().Reliability.ReconnectAttempts));
    emit Hub().StatusNotice(QString());
    SendLogin();
    emit Hub().ReconnectChanged(false);
}

} // namespace

void UserLogin()
{
    Live().Reliability.SessionWanted = true;
    // Zero marks the login as the user's own, so if it goes unanswered the user is told and no
    // retry is scheduled.
    Live().Reliability.ReconnectAttempts = 0;
    Live().Reliability.ReconnectCountdown = 0;
    SetRefused(false);
    SendLogin();
}

void StopReconnecting()
{
    // Read before the reset below; the hub hears of a cancelled attempt only if one was waiting.
    const bool pending = Live().Reliability.ReconnectCountdown > 0;
    Live().Reliability.SessionWanted = false;
    Live().Reliability.ReconnectCountdown = 0;
    Live().Reliability.ReconnectAttempts = 0;
    Live().Reliability.GoAwayPending = false;
    Live().Reliability.BackAfterGoAway = false;
    SetRefused(false);
    if (pending) {
        emit Hub().StatusNotice(QString());
        emit Hub().ReconnectChanged(false);
    }
}

void ReconnectNow()
{
    if (Live().Reliability.ReconnectCountdown > 0) {
        Attempt();
    }
}

bool ReconnectPending()
{
    return Live().Reliability.ReconnectCountdown > 0;
}

void SessionLost()
{
    if (Live().Reliability.SessionWanted) {
        Schedule();
    }
}

void LoginUnanswered()
{
    if (!Live().Reliability.SessionWanted) {
        return;
    }
    // Schedule has raised the count before any retry runs. After a loss it is 1, so a first retry
    // left unanswered leads to the 10-second delay.
    if (Live().Reliability.ReconnectAttempts > 0) {
        Schedule(); // one attempt of many; the panel counts down to the next
        return;
    }
    // The user's own login: say so, once, and leave the next step to the user.
    Live().Reliability.SessionWanted = false;
    emit Hub().StatusNotice(QString());
    emit Hub().ConnectionProblem(
        QStringLiteral("The server at %1 is not answering. Please check the server in "
                       "Tools > Options and try again later.")
            .arg(ServerName()));
}

void LoggedIn()
{
    // Taken before the count is cleared, since a count above zero is the only sign that this login
    // follows a loss.
    const bool wasLost = Live().Reliability.ReconnectAttempts > 0;
    Live().Reliability.ReconnectAttempts = 0;
    // The mark moves from the lost session to the new one. A login that does not follow
    // SRV_GO_AWAY sets it to false, so an old return cannot count against a later session.
    Live().Reliability.BackAfterGoAway = Live().Reliability.GoAwayPending;
    Live().Reliability.GoAwayPending = false;
    Live().Reliability.LoggedInAt = Live().Reliability.TicksElapsed;
    SetRefused(false);
    emit Hub().StatusNotice(QString());
    if (wasLost) {
        WriteDebugLog(TAG_QUEUE, "Connected again");
        emit Hub().Reconnected();
    }
}

void EndedByServer()
{
    StopReconnecting();
    // Two clients of one UIN must never take turns throwing each other out.
    emit Hub().ConnectionProblem(
        QStringLiteral("The server ended the session, most likely because your UIN logged in "
                       "from another place. Choose File > Login to log in here again."));
}

void SessionUnknown()
{
    // With the login reply at tick 1000, an SRV_GO_AWAY at tick 1059 is 59 ticks later and counts
    // as a repeat; at tick 1060 it is handled as a fresh loss.
    const bool again =
        Live().Reliability.BackAfterGoAway &&
        Live().Reliability.TicksElapsed - Live().Reliability.LoggedInAt < GO_AWAY_AGAIN_WITHIN;
    if (again) {
        WriteDebugLog(TAG_QUEUE, "Sent away again right after logging in again: another login "
                                 "of this UIN holds the session");
        EndedByServer();
        return;
    }
    if (Live().Reliability.SessionWanted) {
        Live().Reliability.GoAwayPending = true;
        Schedule();
    }
}

void ServerRefused()
{
    // With no session or login left to end, a late report must not restart a waiting countdown or
    // move it on to a longer delay.
    if (Live().ConnectionState == Disconnected) {
        return;
    }
    const bool wanted = Live().Reliability.SessionWanted;
    // Nothing listens there, so there is nobody to say goodbye to.
    EndLoginAttempt();
    // Set before Schedule, whose notice then names the refusal as the reason instead of
    // "Connection lost".
    SetRefused(true);
    if (wanted) {
        Schedule();
    } else {
        emit Hub().StatusNotice(ServerSilenceText());
    }
}

QString ReconnectNotice()
{
    const QString why =
        Live().Reliability.Refused ? ServerSilenceText() : QStringLiteral("Connection lost");
    return why + QStringLiteral(" \u2014 reconnecting in %1 s")
                     .arg(Live().Reliability.ReconnectCountdown);
}

ServerSilence CurrentServerSilence()
{
    if (Live().Reliability.Refused) {
        return ServerSilence::Refused;
    }
    const ReliabilityState& state = Live().Reliability;
    // Serials are compared because sequence numbers come round again. With 42 the newest
    // acknowledged, an overdue packet of serial 40 does not count as silence, but one of serial 43
    // does.
    const bool unanswered =
        std::any_of(state.Overdue.begin(), state.Overdue.end(), [&](std::uint16_t sequence) {
            return Live().Reliability.ResendTable[sequence].Serial > state.NewestAcknowledged;
        });
    return unanswered ? ServerSilence::Unanswered : ServerSilence::None;
}

QString ServerSilenceText()
{
    switch (CurrentServerSilence()) {
    case ServerSilence::Refused:
        return QStringLiteral("nothing answers at %1").arg(ServerName());
    case ServerSilence::Unanswered:
        return QStringLiteral("the server at %1 is not answering").arg(ServerName());
    case ServerSilence::None:
        break;
    }
    return QString();
}

QString NotAnsweringLine()
{
    switch (CurrentServerSilence()) {
    case ServerSilence::Refused:
        return QStringLiteral("Not answering: ") + ServerSilenceText();
    case ServerSilence::Unanswered:
        return QStringLiteral("The server at %1 is not answering").arg(ServerName());
    case ServerSilence::None:
        break;
    }
    return QString();
}

void NoteServerSilence()
{
    const ServerSilence now = CurrentServerSilence();
    const ServerSilence before = Live().Reliability.ToldSilence;
    if (now == before) {
        return;
    }
    // Stored before the signals go out, so a receiver that leads back here finds no change and
    // nothing is told twice.
    Live().Reliability.ToldSilence = now;
    // The panel's line about a silent session; a refusal's line comes with what follows it.
    if (now == ServerSilence::Unanswered) {
        emit Hub().StatusNotice(ServerSilenceText());
    } else if (before == ServerSilence::Unanswered && Live().Reliability.ReconnectCountdown == 0 &&
               Live().Reliability.LoginRetryCountdown == 0) {
        emit Hub().StatusNotice(QString());
    }
    emit Hub().ServerSilenceChanged();
}

void RunDueReconnect()
{
    if (Live().Reliability.ReconnectCountdown <= 0) {
        return;
    }
    // A countdown of 5 reaches zero on the fifth call, which makes the attempt.
    Live().Reliability.ReconnectCountdown -= 1;
    if (Live().Reliability.ReconnectCountdown == 0) {
        Attempt();
    }
}

void WatchNetwork()
{
    if (Live().Reliability.NetworkWatched) {
        return;
    }
    // Set before loading, so a system without a backend is asked once and not at every call.
    Live().Reliability.NetworkWatched = true;
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        WriteDebugLog(TAG_QUEUE, "No network information on this system: reconnecting on a "
                                 "timer only");
        return;
    }
    QNetworkInformation* information = QNetworkInformation::instance();
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, &Hub(),
                     [](QNetworkInformation::Reachability reachability) {
                         // Local counts too, which covers a server on the local network. When no
                         // attempt is waiting, ReconnectNow does nothing, so a change during a
                         // live session leaves it alone.
                         if (reachability == QNetworkInformation::Reachability::Online ||
                             reachability == QNetworkInformation::Reachability::Local) {
                             ReconnectNow();
                         }
                     });
}
