#include "Icq5Server.h"

#include "Icq5ServerNames.h"
#include "ServerLog.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <algorithm>

namespace icq5d {

void Icq5Server::handleLogin(const QHostAddress& from, quint16 port,
                             const icq5::DecodedClientPacket& p)
{
    const auto it = sessions_.find(endpointKey(from, port));
    if (it != sessions_.end() && it->second->uin == p.uin && it->second->sessionId == p.sessionId &&
        it->second->recent.count(p.seq1) != 0) {
        it->second->lastHeard = Clock::now();
        sendAck(*it->second, p);
        LogLine(QStringLiteral("resent CMD_LOGIN seq %1 from UIN %2 acknowledged again, not "
                               "acted on")
                    .arg(p.seq1)
                    .arg(p.uin));
        return;
    }
    sendAckTo(from, port, p);

    const QString address = from.toString();
    auto& throttle = throttles_[address];
    const auto delay = throttleDelay(from);
    if (delay) {
        if (throttle.holding) {
            LogLine(QStringLiteral("login for UIN %1 from %2 dropped: an earlier login from %3 "
                                   "is still held back")
                        .arg(p.uin)
                        .arg(peer(from, port), address));
            return;
        }
        throttle.holding = true;
        LogLine(QStringLiteral("login for UIN %1 from %2 held back %3 ms after %4 failed logins "
                               "from %5")
                    .arg(p.uin)
                    .arg(peer(from, port))
                    .arg(delay->count())
                    .arg(throttle.failures.size())
                    .arg(address));
        QTimer::singleShot(*delay, this, [this, from, port, p, address] {
            throttles_[address].holding = false;
            processLogin(from, port, p);
        });
        return;
    }
    processLogin(from, port, p);
}

std::optional<Millis> Icq5Server::throttleDelay(const QHostAddress& from)
{
    auto& throttle = throttles_[from.toString()];
    const auto now = Clock::now();
    while (!throttle.failures.empty() &&
           now - throttle.failures.front() > settings_.throttleWindow) {
        throttle.failures.pop_front();
    }
    const auto failures = static_cast<int>(throttle.failures.size());
    if (settings_.throttleAfter <= 0 || failures < settings_.throttleAfter) {
        return std::nullopt;
    }
    const int doublings = std::min(failures - settings_.throttleAfter, 30);
    const auto delay = settings_.throttleBase.count() << doublings;
    return Millis(std::min<long long>(delay, settings_.throttleMax.count()));
}

void Icq5Server::recordFailure(const QHostAddress& from)
{
    throttles_[from.toString()].failures.push_back(Clock::now());
}

void Icq5Server::processLogin(const QHostAddress& from, quint16 port,
                              const icq5::DecodedClientPacket& p)
{
    const std::string key = endpointKey(from, port);
    if (sessions_.count(key) != 0) {
        endSession(key, QStringLiteral("a new login came from the same address"));
    }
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
    icq5::LoginBlock block = icq5::ParseLoginBlock(p.parameters);
    if (!block.ok()) {
        LogLine(QStringLiteral("login for UIN %1 from %2 ignored: %3")
                    .arg(p.uin)
                    .arg(peer(from, port), QString::fromStdString(block.error)));
        return;
    }
    if (settings_.echo && p.uin == settings_.echoUin) {
        LogLine(QStringLiteral("login for UIN %1 from %2 refused: it is the echo account")
                    .arg(p.uin)
                    .arg(peer(from, port)));
        refuse(from, port, p, icq5::SRV_INVALID_UIN);
        return;
    }

    QString error;
    QByteArray password(block.password.data(), static_cast<qsizetype>(block.password.size()));
    std::fill(block.password.begin(), block.password.end(), '\0');
    const CheckResult result = accounts_.check(p.uin, password, settings_.pbkdf2Iterations, &error);
    password.fill('\0');

    switch (result) {
    case CheckResult::Failed:
        LogLine(QStringLiteral("login for UIN %1 from %2 answered with SRV_TRY_AGAIN: %3")
                    .arg(p.uin)
                    .arg(peer(from, port), error));
        refuse(from, port, p, icq5::SRV_TRY_AGAIN);
        return;
    case CheckResult::UnknownUin:
        recordFailure(from);
        LogLine(QStringLiteral("login from %1 refused: unknown UIN %2")
                    .arg(peer(from, port))
                    .arg(p.uin));
        refuse(from, port, p, icq5::SRV_INVALID_UIN);
        return;
    case CheckResult::WrongPassword:
        recordFailure(from);
        LogLine(QStringLiteral("login for UIN %1 from %2 refused: wrong password")
                    .arg(p.uin)
                    .arg(peer(from, port)));
        refuse(from, port, p, icq5::SRV_WRONG_PASSWORD);
        return;
    case CheckResult::Ok:
        if (!error.isEmpty()) {
            LogLine(QStringLiteral("UIN %1: %2").arg(p.uin).arg(error));
        }
        break;
    }

    // One session per UIN: a login elsewhere sends the older one away.
    std::vector<std::string> older;
    for (auto& [otherKey, other] : sessions_) {
        if (other->uin == p.uin && other->phase != Phase::Refused) {
            older.push_back(otherKey);
        }
    }
    for (const auto& otherKey : older) {
        Session& other = *sessions_.at(otherKey);
        sendDatagram(other.address, other.port,
                     buildFor(other, icq5::SRV_GO_AWAY, other.nextSeq++, {}));
        endSession(otherKey,
                   QStringLiteral("UIN %1 logged in from %2").arg(p.uin).arg(peer(from, port)));
    }

    auto session = std::make_unique<Session>();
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
    s.lastHeard = Clock::now();
    s.packetsReceived = 1;
    s.recent.insert(p.seq1);
    s.recentOrder.push_back(p.seq1);
    sessions_[key] = std::move(session);
    online_[s.uin] = &s;

    LogLine(QStringLiteral("UIN %1 logged in from %2, status %3")
                .arg(s.uin)
                .arg(peer(from, port), StatusText(s.status)));
    sendQueued(s, icq5::SRV_LOGIN_REPLY, icq5::LoginReplyParams(ToIpv4(from)));
    if (visible(s)) {
        notifyWatchers(s.uin, icq5::SRV_USER_ONLINE, userOnlineParams(s));
    }
    if (settings_.faults.goAwayAfter > 0 && s.packetsReceived >= settings_.faults.goAwayAfter) {
        sendAway(s);
    }
}

void Icq5Server::refuse(const QHostAddress& from, quint16 port, const icq5::DecodedClientPacket& p,
                        std::uint16_t command)
{
    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.address = from;
    s.port = port;
    s.key = endpointKey(from, port);
    s.phase = Phase::Refused;
    s.uin = p.uin;
    s.sessionId = p.sessionId;
    s.lastHeard = Clock::now();
    s.packetsReceived = 1;
    s.recent.insert(p.seq1);
    s.recentOrder.push_back(p.seq1);
    sessions_[s.key] = std::move(session);
    sendQueued(s, command, {});
}

} // namespace icq5d
