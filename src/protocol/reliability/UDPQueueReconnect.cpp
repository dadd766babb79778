// SPDX-License-Identifier: GPL-3.0-or-later
// A session the user asked for, kept up: logging in again after an unexpected loss, telling
// the user what went wrong, and never fighting a login from another place.
#include "protocol/reliability/UDPQueue.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modNotify.h"

#include <QNetworkInformation>

#include <algorithm>
#include <iterator>

namespace {

const char* const TAG_QUEUE = "UDPQueu";

QString ServerName()
{
    return QStringLiteral("%1:%2").arg(ServerHost).arg(ServerPort);
}

void Schedule()
{
    const std::size_t step = std::min(static_cast<std::size_t>(Reliability.ReconnectAttempts),
                                      std::size(RECONNECT_DELAYS) - 1);
    Reliability.ReconnectCountdown = RECONNECT_DELAYS[step];
    Reliability.ReconnectAttempts += 1;
    WriteDebugLog(TAG_QUEUE, "Connection lost, logging in again in" +
                                 SignPaddedNumber(Reliability.ReconnectCountdown) + " seconds");
    emit Hub().ReconnectChanged(true);
    emit Hub().StatusNotice(ReconnectNotice());
}

void SetRefused(bool refused)
{
    if (Reliability.Refused != refused) {
        Reliability.Refused = refused;
        NoteServerSilence();
    }
}

void Attempt()
{
    Reliability.ReconnectCountdown = 0;
    SetRefused(false); // this attempt finds out anew
    WriteDebugLog(TAG_QUEUE,
                  "Logging in again, attempt" + SignPaddedNumber(Reliability.ReconnectAttempts));
    emit Hub().StatusNotice(QString());
    SendLogin();
    emit Hub().ReconnectChanged(false);
}

} // namespace

void UserLogin()
{
    Reliability.SessionWanted = true;
    Reliability.ReconnectAttempts = 0;
    Reliability.ReconnectCountdown = 0;
    SetRefused(false);
    SendLogin();
}

void StopReconnecting()
{
    const bool pending = Reliability.ReconnectCountdown > 0;
    Reliability.SessionWanted = false;
    Reliability.ReconnectCountdown = 0;
    Reliability.ReconnectAttempts = 0;
    Reliability.GoAwayPending = false;
    Reliability.BackAfterGoAway = false;
    SetRefused(false);
    if (pending) {
        emit Hub().StatusNotice(QString());
        emit Hub().ReconnectChanged(false);
    }
}

void ReconnectNow()
{
    if (Reliability.ReconnectCountdown > 0) {
        Attempt();
    }
}

bool ReconnectPending()
{
    return Reliability.ReconnectCountdown > 0;
}

void SessionLost()
{
    if (Reliability.SessionWanted) {
        Schedule();
    }
}

void LoginUnanswered()
{
    if (!Reliability.SessionWanted) {
        return;
    }
    if (Reliability.ReconnectAttempts > 0) {
        Schedule(); // one attempt of many; the panel counts down to the next
        return;
    }
    // The user's own login: say so, once, and leave the next step to the user.
    Reliability.SessionWanted = false;
    emit Hub().StatusNotice(QString());
    emit Hub().ConnectionProblem(
        QStringLiteral("The server at %1 is not answering. Please check the server in "
                       "Tools > Options and try again later.")
            .arg(ServerName()));
}

void LoggedIn()
{
    const bool wasLost = Reliability.ReconnectAttempts > 0;
    Reliability.ReconnectAttempts = 0;
    Reliability.BackAfterGoAway = Reliability.GoAwayPending;
    Reliability.GoAwayPending = false;
    Reliability.LoggedInAt = Reliability.TicksElapsed;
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
    const bool again = Reliability.BackAfterGoAway &&
                       Reliability.TicksElapsed - Reliability.LoggedInAt < GO_AWAY_AGAIN_WITHIN;
    if (again) {
        WriteDebugLog(TAG_QUEUE, "Sent away again right after logging in again: another login "
                                 "of this UIN holds the session");
        EndedByServer();
        return;
    }
    if (Reliability.SessionWanted) {
        Reliability.GoAwayPending = true;
        Schedule();
    }
}

void ServerRefused()
{
    if (ConnectionState == Disconnected) {
        return;
    }
    const bool wanted = Reliability.SessionWanted;
    // Nothing listens there, so there is nobody to say goodbye to.
    EndLoginAttempt();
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
        Reliability.Refused ? ServerSilenceText() : QStringLiteral("Connection lost");
    return why + QStringLiteral(" \u2014 reconnecting in %1 s").arg(Reliability.ReconnectCountdown);
}

ServerSilence CurrentServerSilence()
{
    if (Reliability.Refused) {
        return ServerSilence::Refused;
    }
    return Reliability.Overdue.empty() ? ServerSilence::None : ServerSilence::Unanswered;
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
    const ServerSilence before = Reliability.ToldSilence;
    if (now == before) {
        return;
    }
    Reliability.ToldSilence = now;
    // The panel's line about a silent session; a refusal's line comes with what follows it.
    if (now == ServerSilence::Unanswered) {
        emit Hub().StatusNotice(ServerSilenceText());
    } else if (before == ServerSilence::Unanswered && Reliability.ReconnectCountdown == 0 &&
               Reliability.LoginRetryCountdown == 0) {
        emit Hub().StatusNotice(QString());
    }
    emit Hub().ServerSilenceChanged();
}

void RunDueReconnect()
{
    if (Reliability.ReconnectCountdown <= 0) {
        return;
    }
    Reliability.ReconnectCountdown -= 1;
    if (Reliability.ReconnectCountdown == 0) {
        Attempt();
    }
}

void WatchNetwork()
{
    static bool asked = false;
    if (asked) {
        return;
    }
    asked = true;
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        WriteDebugLog(TAG_QUEUE, "No network information on this system: reconnecting on a "
                                 "timer only");
        return;
    }
    QNetworkInformation* information = QNetworkInformation::instance();
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, &Hub(),
                     [](QNetworkInformation::Reachability reachability) {
                         if (reachability == QNetworkInformation::Reachability::Online ||
                             reachability == QNetworkInformation::Reachability::Local) {
                             ReconnectNow();
                         }
                     });
}
