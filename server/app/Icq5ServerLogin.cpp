// SPDX-License-Identifier: GPL-3.0-or-later
// Logins: the slow-down, the password check on a worker, and the session that follows. The
// socket's thread never waits for a check; the verdict comes back through the event loop and
// the login goes on there, so that sessions are only ever touched by one thread.
#include "Icq5Server.h"

#include "Icq5ServerNames.h"
#include "ServerLog.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <algorithm>

namespace icq5d {

// Carries a login from its packet to an online session or a refusal. handleLogin answers resends,
// acknowledges a new login and, as throttle_ judges, passes it on, delays it by a timer or turns
// it away. beginLogin parses it, looks up the account and parks the login in checking_ while the
// password is checked; onChecked takes it out again with the verdict, and completeLogin opens the
// session. checking_ and sessions_ are both keyed by endpoint, and a ticket ties a verdict to its
// login. The throttle hears started when a check is queued, finished with its verdict, then
// succeeded if it passed.
void Icq5Server::handleLogin(const QHostAddress& from, quint16 port,
                             const icq5::DecodedClientPacket& p)
{
    const Endpoint key = endpointKey(from, port);
    const auto same = [&p](std::uint32_t uin, std::uint32_t sessionId, std::uint16_t seq) {
        return uin == p.uin && sessionId == p.sessionId && seq == p.seq1;
    };
    const auto it = sessions_.find(key);
    // A resend has to match the UIN, the session id and a sequence number the session has seen;
    // completeLogin remembers the login's own number for this. Anything else falls through as a
    // new login, and the running session stays until the password is proven.
    if (it != sessions_.end() && it->second->uin == p.uin && it->second->sessionId == p.sessionId &&
        it->second->recent.contains(p.seq1)) {
        it->second->lastHeard = SessionNow();
        sendAck(*it->second, p);
        floodLine(Flood::LoginResent, [&] {
            return QStringLiteral("resent CMD_LOGIN seq %1 from UIN %2 acknowledged again, not "
                                  "acted on")
                .arg(p.seq1)
                .arg(p.uin);
        });
        return;
    }
    // Between beginLogin and onChecked the login is in checking_ and not yet in sessions_, so a
    // resend has to be looked for here too. A different login from the same endpoint is dropped,
    // which leaves the entry and its running check alone.
    const auto checking = checking_.find(key);
    if (checking != checking_.end()) {
        const icq5::DecodedClientPacket& first = checking->second.packet;
        sendAckTo(from, port, p);
        if (same(first.uin, first.sessionId, first.seq1)) {
            floodLine(Flood::LoginResent, [&] {
                return QStringLiteral("resent CMD_LOGIN seq %1 from UIN %2 acknowledged again, "
                                      "not acted on: its password is being checked")
                    .arg(p.seq1)
                    .arg(p.uin);
            });
        } else {
            floodLine(Flood::LoginHeld, [&] {
                return QStringLiteral("login for UIN %1 from %2 dropped: the password of an "
                                      "earlier one from there is being checked")
                    .arg(p.uin)
                    .arg(peer(from, port));
            });
        }
        return;
    }
    // Acknowledged before the throttle is asked, so that the client does not resend while its
    // login is held back or checked.
    sendAckTo(from, port, p);

    const LoginThrottle::Source source = LoginThrottle::sourceKey(from);
    const auto now = Clock::now();
    const LoginThrottle::Judgement judged = throttle_.judge(source, p.uin, now);
    if (!judged.delay) {
        beginLogin(from, port, p);
        return;
    }
    const QString counted = judged.byUin
                                ? QStringLiteral("for UIN %1").arg(p.uin)
                                : QStringLiteral("from %1").arg(LoginThrottle::text(source));
    // One login per source may wait, and held_ bounds the waiting ones over all sources, since
    // each keeps a timer and a copy of its packet.
    if (judged.holding || held_ >= static_cast<int>(throttle_.capacity())) {
        floodLine(Flood::LoginHeld, [&] {
            return judged.holding ? QStringLiteral("login for UIN %1 from %2 answered with "
                                                   "SRV_TRY_AGAIN: an earlier login from %3 is "
                                                   "still held back")
                                        .arg(p.uin)
                                        .arg(peer(from, port), LoginThrottle::text(source))
                                  : QStringLiteral("login for UIN %1 from %2 answered with "
                                                   "SRV_TRY_AGAIN: %3 logins are held back "
                                                   "already")
                                        .arg(p.uin)
                                        .arg(peer(from, port))
                                        .arg(held_);
        });
        // Acknowledged logins are never resent: without an answer, a user behind a busy
        // address would wait for good.
        refuse(from, port, p, icq5::SRV_TRY_AGAIN);
        return;
    }
    // The flag and the counter are set together here and taken back together in the timer below;
    // missing one would leave the source blocked or the limit used up.
    throttle_.hold(source, true);
    ++held_;
    floodLine(Flood::LoginHeld, [&] {
        return QStringLiteral("login for UIN %1 from %2 held back %3 ms after %4 failed logins "
                              "%5%6")
            .arg(p.uin)
            .arg(peer(from, port))
            .arg(judged.delay->count())
            .arg(judged.failures)
            .arg(counted, judged.checking > 0
                              ? QStringLiteral(" (and %1 still being checked)").arg(judged.checking)
                              : QString());
    });
    // The packet and addresses are captured by value, as the caller's references may be gone when
    // the timer fires. The hold is released even if the server has stopped; only the login itself
    // depends on running_. It goes straight to beginLogin, without a second judgement that could
    // delay it again.
    QTimer::singleShot(*judged.delay, this, [this, from, port, p, source] {
        const Batch batch(*this);
        throttle_.hold(source, false);
        --held_;
        if (running_) {
            beginLogin(from, port, p);
        }
    });
}

void Icq5Server::beginLogin(const QHostAddress& from, quint16 port,
                            const icq5::DecodedClientPacket& p)
{
    const Endpoint key = endpointKey(from, port);
    // A set number of logins is turned away before anything is parsed: with tryAgainLeft_ at 2,
    // the next two get SRV_TRY_AGAIN and log 1 and 0 more.
    if (tryAgainLeft_ > 0) {
        --tryAgainLeft_;
        LogLine(QStringLiteral("fault: login for UIN %1 from %2 answered with SRV_TRY_AGAIN "
                               "(%3 more)")
                    .arg(p.uin)
                    .arg(peer(from, port))
                    .arg(tryAgainLeft_));
        refuse(from, port, p, icq5::SRV_TRY_AGAIN);
        return;
    }
    const LoginThrottle::Source source = LoginThrottle::sourceKey(from);
    icq5::LoginBlock block = icq5::ParseLoginBlock(p.parameters);
    // A block that cannot be parsed gets no reply beyond the acknowledgement already sent, but
    // counts as a failure for both source and UIN.
    if (!block.ok()) {
        // As good as a wrong password to whoever tries them by the thousand.
        throttle_.failed(source, p.uin, Clock::now());
        floodLine(Flood::LoginIgnored, [&] {
            return QStringLiteral("login for UIN %1 from %2 ignored: %3")
                .arg(p.uin)
                .arg(peer(from, port), QString::fromStdString(block.error));
        });
        return;
    }
    if (settings_.echo && p.uin == settings_.echoUin) {
        floodLine(Flood::LoginRefused, [&] {
            return QStringLiteral("login for UIN %1 from %2 refused: it is the echo account")
                .arg(p.uin)
                .arg(peer(from, port));
        });
        refuse(from, port, p, icq5::SRV_INVALID_UIN);
        return;
    }
    Credentials stored;
    QString error;
    const LookupResult found = accounts_.credentials(p.uin, &stored, &error);
    // Failed means the lookup itself gave no answer, so the client is told to try again and no
    // failure is counted.
    if (found == LookupResult::Failed) {
        floodLine(Flood::LoginBusy, [&] {
            return QStringLiteral("login for UIN %1 from %2 answered with SRV_TRY_AGAIN: %3")
                .arg(p.uin)
                .arg(peer(from, port), error);
        });
        refuse(from, port, p, icq5::SRV_TRY_AGAIN);
        return;
    }
    const bool known = found == LookupResult::Found;
    // A UIN without an account is nobody's login: it never goes before the failing ones. (Its
    // answer tells that it has none anyway.)
    const bool clean = known && throttle_.clean(source, p.uin, Clock::now());
    // Asked before throttle_.started and before checking_ is filled, so a login turned away here
    // leaves nothing to undo.
    if (checks_.full(clean)) {
        floodLine(Flood::LoginBusy, [&] {
            return QStringLiteral("login for UIN %1 from %2 answered with SRV_TRY_AGAIN: %3 "
                                  "password checks wait already, about %4 ms of work")
                .arg(p.uin)
                .arg(peer(from, port))
                .arg(checks_.waiting())
                .arg(checks_.expectedWait(clean).count());
        });
        refuse(from, port, p, icq5::SRV_TRY_AGAIN);
        return;
    }

    // The check gets its own copy, then the block's buffer is overwritten and emptied, because the
    // block lives on in checking_ until the verdict. The fill has to come before clear, which
    // would leave it an empty range.
    QByteArray password(block.password.data(), static_cast<qsizetype>(block.password.size()));
    std::fill(block.password.begin(), block.password.end(), '\0');
    block.password.clear();

    PendingLogin login;
    login.address = from;
    login.port = port;
    login.source = source;
    // The header only: what a waiting check keeps is multiplied by thousands in a flood.
    login.packet.version = p.version;
    login.packet.uin = p.uin;
    login.packet.sessionId = p.sessionId;
    login.packet.command = p.command;
    login.packet.seq1 = p.seq1;
    login.packet.seq2 = p.seq2;
    login.block = std::move(block);
    login.ticket = ++nextTicket_;
    // A running check counts towards the delay from now on, so guesses sent in a burst add up
    // before the first verdict is in. onChecked takes it back with finished.
    throttle_.started(login.source, p.uin);
    const std::uint64_t ticket = login.ticket;
    checking_[key] = std::move(login);
    // An unknown UIN is checked against dummy_, so it costs a password check too; known travels
    // along, and onChecked refuses such a login whatever the verdict says. The callback holds key
    // and ticket rather than an iterator, since the entry may be gone or replaced by then.
    checks_.check(this, std::move(password), known ? stored : dummy_, settings_.pbkdf2Iterations,
                  clean, [this, key, ticket, known](const Verdict& verdict) {
                      const Batch batch(*this);
                      onChecked(key, ticket, known, verdict);
                  });
}

void Icq5Server::onChecked(const Endpoint& key, std::uint64_t ticket, bool known,
                           const Verdict& verdict)
{
    const auto it = checking_.find(key);
    // A verdict is dropped when its login is no longer the one waiting under this endpoint, or
    // when the server has stopped or lost its database meanwhile.
    if (it == checking_.end() || it->second.ticket != ticket || !running_ || databaseLost_) {
        return;
    }
    // Moved out before the erase: p refers into this local, and a reference into the map entry
    // would dangle for the rest of the method.
    const PendingLogin login = std::move(it->second);
    checking_.erase(it);
    const icq5::DecodedClientPacket& p = login.packet;
    const bool failed = !known || !verdict.match;
    // Told once for either outcome and before any answer, so the pending check turns into a
    // failure or just goes away. An unknown UIN counts like a wrong password.
    throttle_.finished(login.source, p.uin, failed, Clock::now());
    if (!known) {
        floodLine(Flood::LoginRefused, [&] {
            return QStringLiteral("login from %1 refused: unknown UIN %2")
                .arg(peer(login.address, login.port))
                .arg(p.uin);
        });
        refuse(login.address, login.port, p, icq5::SRV_INVALID_UIN);
        return;
    }
    if (!verdict.match) {
        floodLine(Flood::LoginRefused, [&] {
            return QStringLiteral("login for UIN %1 from %2 refused: wrong password")
                .arg(p.uin)
                .arg(peer(login.address, login.port));
        });
        refuse(login.address, login.port, p, icq5::SRV_WRONG_PASSWORD);
        return;
    }
    if (verdict.upgrade) {
        QString error;
        // The login still succeeds if the upgrade cannot be written; the old key stays valid.
        if (!accounts_.replaceCredentials(p.uin, *verdict.upgrade, &error)) {
            LogLine(QStringLiteral("UIN %1: could not rehash: %2").arg(p.uin).arg(error));
        }
    }
    completeLogin(login);
}

void Icq5Server::completeLogin(const PendingLogin& login)
{
    const icq5::DecodedClientPacket& p = login.packet;
    const QHostAddress& from = login.address;
    const quint16 port = login.port;
    const Endpoint key = endpointKey(from, port);

    // Only now, with the password proven, may the login end another session: a forged login
    // from someone's address and port must not log them out.
    throttle_.succeeded(login.source, p.uin);
    ++metrics_.logins;
    if (sessions_.count(key) != 0) {
        endSession(key, QStringLiteral("a new login came from the same address"));
    }
    // One session per UIN: a login elsewhere throws the older one out. SRV_GO_AWAY would tell
    // its client that its session is unknown, and it would log in again in turn.
    if (const auto older = ofUin_.find(p.uin); older != ofUin_.end()) {
        Session& other = *older->second;
        // Copied, so that endSession is not handed a reference into the very session it ends.
        const Endpoint otherKey = other.key;
        sendDatagram(other.address, other.port,
                     buildFor(other, icq5::SRV_FORCE_DISCONNECT, other.nextSeq++, {}));
        endSession(otherKey,
                   QStringLiteral("UIN %1 logged in from %2").arg(p.uin).arg(peer(from, port)));
    }

    const icq5::LoginBlock& block = login.block;
    auto session = std::make_unique<Session>();
    // s stays valid when the pointer is moved into sessions_, as the Session itself does not move.
    // sessions_ owns it; ofUin_ holds a plain pointer, so its entry must not outlive the session.
    Session& s = *session;
    s.address = from;
    s.port = port;
    s.key = key;
    s.phase = Phase::Online;
    s.uin = p.uin;
    s.sessionId = p.sessionId;
    s.status = block.status;
    s.realIp = block.ip;
    s.tcpPort = block.port;
    s.loginFlag = block.loginFlag;
    s.tcpVersion = block.fixed2;
    s.lastHeard = SessionNow();
    // The login counts as the first packet, so goAwayAfter set to 1 sends the client away at the
    // end of this method; 0 turns that off.
    s.packetsReceived = 1;
    s.recent.remember(p.seq1);
    startTimers(s);
    sessions_[key] = std::move(session);
    ofUin_[s.uin] = &s;

    LogLine(QStringLiteral("UIN %1 logged in from %2, status %3")
                .arg(s.uin)
                .arg(peer(from, port), StatusText(s.status)));
    sendQueued(s, icq5::SRV_LOGIN_REPLY, icq5::LoginReplyParams(ToIpv4(from)));
    loadPrivacy(s);
    retell(s, {}, false);
    if (settings_.faults.goAwayAfter > 0 && s.packetsReceived >= settings_.faults.goAwayAfter) {
        sendAway(s);
    }
}

// Answers a login that gets no session, so the header is built from the request: its session id
// and UIN go back to the client. The command also picks the failure counter, so a login to the
// echo account is counted as an unknown UIN.
void Icq5Server::refuse(const QHostAddress& from, quint16 port, const icq5::DecodedClientPacket& p,
                        std::uint16_t command)
{
    if (command == icq5::SRV_WRONG_PASSWORD) {
        metrics_.loginFailed(LoginFailure::WrongPassword);
    } else if (command == icq5::SRV_INVALID_UIN) {
        metrics_.loginFailed(LoginFailure::UnknownUin);
    } else if (command == icq5::SRV_TRY_AGAIN) {
        metrics_.loginFailed(LoginFailure::TryAgain);
    }
    icq5::ServerHeader header;
    header.sessionId = p.sessionId;
    header.command = command;
    header.seq1 = 1; // the first packet of the session that was not to be
    header.uin = p.uin;
    sendDatagram(from, port, icq5::BuildServerPacket(header, {}));
}

} // namespace icq5d
