#include "Icq5Server.h"

#include "ServerLog.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <QNetworkDatagram>

#include <algorithm>

namespace icq5d {

namespace {

// Notices that fit one multi-packet comfortably inside a small datagram.
constexpr std::size_t NOTICES_PER_MULTI = 20;
// Client sequence numbers remembered per session to recognise resends.
constexpr std::size_t RECENT_SEQUENCES = 512;

const char* ClientCommandName(std::uint16_t command)
{
    switch (command) {
    case icq5::CMD_ACK:
        return "CMD_ACK";
    case icq5::CMD_SEND_MESSAGE:
        return "CMD_SEND_MESSAGE";
    case icq5::CMD_LOGIN:
        return "CMD_LOGIN";
    case icq5::CMD_CONTACT_LIST:
        return "CMD_CONTACT_LIST";
    case icq5::CMD_KEEP_ALIVE:
        return "CMD_KEEP_ALIVE";
    case icq5::CMD_SEND_TEXT_CODE:
        return "CMD_SEND_TEXT_CODE";
    case icq5::CMD_ACK_MESSAGES:
        return "CMD_ACK_MESSAGES";
    case icq5::CMD_LOGIN_1:
        return "CMD_LOGIN_1";
    case icq5::CMD_CHANGE_STATUS:
        return "CMD_CHANGE_STATUS";
    case icq5::CMD_ADD_TO_LIST:
        return "CMD_ADD_TO_LIST";
    case icq5::CMD_INVIS_LIST:
        return "CMD_INVIS_LIST";
    case icq5::CMD_VIS_LIST:
        return "CMD_VIS_LIST";
    default:
        return nullptr;
    }
}

const char* ServerCommandName(std::uint16_t command)
{
    switch (command) {
    case icq5::SRV_ACK:
        return "SRV_ACK";
    case icq5::SRV_LOGIN_REPLY:
        return "SRV_LOGIN_REPLY";
    case icq5::SRV_WRONG_PASSWORD:
        return "SRV_WRONG_PASSWORD";
    case icq5::SRV_USER_ONLINE:
        return "SRV_USER_ONLINE";
    case icq5::SRV_USER_OFFLINE:
        return "SRV_USER_OFFLINE";
    case icq5::SRV_OFFLINE_MESSAGE:
        return "SRV_OFFLINE_MESSAGE";
    case icq5::SRV_X2:
        return "SRV_X2";
    case icq5::SRV_GO_AWAY:
        return "SRV_GO_AWAY";
    case icq5::SRV_TRY_AGAIN:
        return "SRV_TRY_AGAIN";
    case icq5::SRV_ONLINE_MESSAGE:
        return "SRV_ONLINE_MESSAGE";
    case icq5::SRV_INVALID_UIN:
        return "SRV_INVALID_UIN";
    case icq5::SRV_STATUS_UPDATE:
        return "SRV_STATUS_UPDATE";
    case icq5::SRV_MULTI_PACKET:
        return "SRV_MULTI_PACKET";
    case icq5::SRV_X1:
        return "SRV_X1";
    default:
        return "SRV_UNKNOWN";
    }
}

QString ClientName(std::uint16_t command)
{
    const char* name = ClientCommandName(command);
    return name ? QString::fromLatin1(name) : QStringLiteral("command %1").arg(command);
}

QString ServerName(std::uint16_t command)
{
    return QString::fromLatin1(ServerCommandName(command));
}

QString StatusText(std::uint32_t status)
{
    return QStringLiteral("0x%1").arg(status, 4, 16, QLatin1Char('0'));
}

icq5::Ipv4 ToIpv4(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok) {
        return {};
    }
    return {static_cast<std::uint8_t>(v4 >> 24), static_cast<std::uint8_t>(v4 >> 16),
            static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)};
}

QByteArray ToQByteArray(const icq5::Bytes& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool IsInvisible(std::uint32_t status)
{
    return (status & icq5::STATUS_INVISIBLE) != 0;
}

} // namespace

Icq5Server::Icq5Server(ServerSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), faultRandom_(settings_.faults.seed)
{
    tryAgainLeft_ = settings_.faults.tryAgain;
    connect(&socket_, &QUdpSocket::readyRead, this, &Icq5Server::onReadyRead);
    connect(&socket_, &QUdpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        LogLine(QStringLiteral("socket error: %1").arg(socket_.errorString()));
    });
    connect(&tick_, &QTimer::timeout, this, &Icq5Server::onTick);
}

Icq5Server::~Icq5Server()
{
    stop();
}

bool Icq5Server::start(QString* error)
{
    if (!store_.open(settings_.dbPath, error)) {
        return false;
    }
    if (!socket_.bind(settings_.address, settings_.port, QAbstractSocket::DontShareAddress)) {
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(peer(settings_.address, settings_.port), socket_.errorString());
        return false;
    }
    tick_.start(settings_.tick);
    return true;
}

void Icq5Server::stop()
{
    tick_.stop();
    // Messages still waiting for a client's acknowledgement are kept for its next login.
    for (auto& [key, session] : sessions_) {
        for (auto& [seq, pending] : session->pending) {
            if (pending.message) {
                storeOffline(*pending.message);
            }
        }
        session->pending.clear();
    }
    sessions_.clear();
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.close();
    }
}

quint16 Icq5Server::boundPort() const
{
    return socket_.localPort();
}

QHostAddress Icq5Server::boundAddress() const
{
    return socket_.localAddress();
}

std::string Icq5Server::endpointKey(const QHostAddress& address, quint16 port)
{
    return address.toString().toStdString() + "|" + std::to_string(port);
}

QString Icq5Server::peer(const QHostAddress& address, quint16 port)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    }
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

bool Icq5Server::draw(double probability)
{
    if (probability <= 0) {
        return false;
    }
    if (probability >= 1) {
        return true;
    }
    return std::uniform_real_distribution<double>(0.0, 1.0)(faultRandom_) < probability;
}

void Icq5Server::onReadyRead()
{
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        if (!datagram.isValid()) {
            continue;
        }
        const QByteArray data = datagram.data();
        handleDatagram(datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()),
                       icq5::Bytes(data.constData(), static_cast<std::size_t>(data.size())));
    }
}

void Icq5Server::handleDatagram(const QHostAddress& from, quint16 port, const icq5::Bytes& data)
{
    if (draw(settings_.faults.lossIn)) {
        LogLine(QStringLiteral("fault: ignored a datagram of %1 bytes from %2")
                    .arg(data.size())
                    .arg(peer(from, port)));
        return;
    }
    const icq5::DecodedClientPacket p = icq5::DecodeClientPacket(data);
    if (!p.ok()) {
        LogLine(QStringLiteral("dropped a datagram of %1 bytes from %2: %3")
                    .arg(data.size())
                    .arg(peer(from, port), QString::fromStdString(p.reason)));
        return;
    }
    if (p.command == icq5::CMD_LOGIN) {
        handleLogin(from, port, p);
        return;
    }

    const std::string key = endpointKey(from, port);
    const auto it = sessions_.find(key);
    if (it == sessions_.end()) {
        LogLine(QStringLiteral("dropped %1 seq %2 from %3: no session at this address")
                    .arg(ClientName(p.command))
                    .arg(p.seq1)
                    .arg(peer(from, port)));
        return;
    }
    Session& s = *it->second;
    if (p.uin != s.uin || p.sessionId != s.sessionId) {
        LogLine(QStringLiteral("dropped %1 seq %2 from %3: UIN %4 session %5 is not the session "
                               "of this address")
                    .arg(ClientName(p.command))
                    .arg(p.seq1)
                    .arg(peer(from, port))
                    .arg(p.uin)
                    .arg(p.sessionId));
        return;
    }
    s.lastHeard = Clock::now();

    // Acknowledging an acknowledgement would clear an unrelated packet in the client's
    // resend queue: its sequence number is ours, not the client's.
    if (p.command == icq5::CMD_ACK) {
        onClientAck(s, p.seq1);
        return;
    }
    sendAck(s, p);
    if (s.recent.count(p.seq1) != 0) {
        LogLine(QStringLiteral("resent %1 seq %2 from UIN %3 acknowledged again, not acted on")
                    .arg(ClientName(p.command))
                    .arg(p.seq1)
                    .arg(s.uin));
        return;
    }
    s.recent.insert(p.seq1);
    s.recentOrder.push_back(p.seq1);
    if (s.recentOrder.size() > RECENT_SEQUENCES) {
        s.recent.erase(s.recentOrder.front());
        s.recentOrder.pop_front();
    }
    ++s.packetsReceived;

    if (p.command == icq5::CMD_SEND_TEXT_CODE) {
        onTextCode(s, p);
        return;
    }
    if (s.phase != Phase::Online) {
        LogLine(QStringLiteral("ignored %1 from %2: the session is %3")
                    .arg(ClientName(p.command), peer(from, port),
                         s.phase == Phase::Refused ? QStringLiteral("refused")
                                                   : QStringLiteral("closing")));
        return;
    }
    dispatch(s, p);

    const auto again = sessions_.find(key);
    if (again != sessions_.end() && again->second->phase == Phase::Online &&
        settings_.faults.goAwayAfter > 0 &&
        again->second->packetsReceived >= settings_.faults.goAwayAfter) {
        sendAway(*again->second);
    }
}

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

void Icq5Server::dispatch(Session& s, const icq5::DecodedClientPacket& p)
{
    switch (p.command) {
    case icq5::CMD_KEEP_ALIVE:
        LogLine(QStringLiteral("keep-alive from UIN %1").arg(s.uin));
        break;
    case icq5::CMD_LOGIN_1:
        onLogin1(s);
        break;
    case icq5::CMD_ACK_MESSAGES:
        onAckMessages(s);
        break;
    case icq5::CMD_CONTACT_LIST:
        onContactList(s, p, false);
        break;
    case icq5::CMD_ADD_TO_LIST:
        onContactList(s, p, true);
        break;
    case icq5::CMD_VIS_LIST:
    case icq5::CMD_INVIS_LIST: {
        const icq5::UinList list = icq5::ParseUinList(p.parameters);
        LogLine(QStringLiteral("%1 of %2 UINs from UIN %3 noted (not applied)%4")
                    .arg(ClientName(p.command))
                    .arg(list.uins.size())
                    .arg(s.uin)
                    .arg(list.ok() ? QString()
                                   : QStringLiteral(": ") + QString::fromStdString(list.error)));
        break;
    }
    case icq5::CMD_CHANGE_STATUS:
        onChangeStatus(s, p);
        break;
    case icq5::CMD_SEND_MESSAGE:
        onSendMessage(s, p);
        break;
    default:
        LogLine(
            QStringLiteral("ignored unknown %1 from UIN %2").arg(ClientName(p.command)).arg(s.uin));
        break;
    }
}

void Icq5Server::onLogin1(Session& s)
{
    sendQueued(s, icq5::SRV_X1, {});
    QString error;
    const auto messages = store_.offlineMessagesFor(s.uin, &error);
    if (!messages) {
        LogLine(
            QStringLiteral("offline messages of UIN %1 cannot be read: %2").arg(s.uin).arg(error));
    }
    s.deliveredOffline.clear();
    for (const StoredMessage& m : messages ? *messages : std::vector<StoredMessage>{}) {
        const QDateTime local = m.sentAt.toLocalTime();
        icq5::OfflineMessage out;
        out.fromUin = m.sender;
        out.year = static_cast<std::uint16_t>(local.date().year());
        out.month = static_cast<std::uint8_t>(local.date().month());
        out.day = static_cast<std::uint8_t>(local.date().day());
        out.hour = static_cast<std::uint8_t>(local.time().hour());
        out.minute = static_cast<std::uint8_t>(local.time().minute());
        out.type = m.type;
        out.body.assign(m.body.constData(), static_cast<std::size_t>(m.body.size()));
        const auto params = icq5::OfflineMessageParams(out);
        if (!params) {
            LogLine(QStringLiteral("offline message %1 for UIN %2 does not fit a packet; kept")
                        .arg(m.id)
                        .arg(s.uin));
            continue;
        }
        sendQueued(s, icq5::SRV_OFFLINE_MESSAGE, *params);
        s.deliveredOffline.push_back(m.id);
    }
    sendQueued(s, icq5::SRV_X2, {});
    LogLine(QStringLiteral("UIN %1 given %2 offline messages")
                .arg(s.uin)
                .arg(s.deliveredOffline.size()));
}

void Icq5Server::onAckMessages(Session& s)
{
    QString error;
    if (!store_.deleteOfflineMessages(s.deliveredOffline, &error)) {
        LogLine(QStringLiteral("offline messages of UIN %1 cannot be deleted: %2")
                    .arg(s.uin)
                    .arg(error));
        return;
    }
    LogLine(QStringLiteral("UIN %1 confirmed %2 offline messages; deleted")
                .arg(s.uin)
                .arg(s.deliveredOffline.size()));
    s.deliveredOffline.clear();
}

void Icq5Server::onContactList(Session& s, const icq5::DecodedClientPacket& p, bool single)
{
    std::vector<std::uint32_t> uins;
    std::string error;
    if (single) {
        const icq5::SingleValue one = icq5::ParseAddToList(p.parameters);
        error = one.error;
        if (one.ok()) {
            uins.push_back(one.value);
        }
    } else {
        const icq5::UinList list = icq5::ParseUinList(p.parameters);
        error = list.error;
        // What could be read of a damaged list is still used.
        uins = list.uins;
    }
    if (!error.empty()) {
        LogLine(QStringLiteral("%1 from UIN %2 is malformed: %3")
                    .arg(ClientName(p.command))
                    .arg(s.uin)
                    .arg(QString::fromStdString(error)));
    }
    std::vector<icq5::Bytes> notices;
    std::set<std::uint32_t> seen;
    for (std::uint32_t uin : uins) {
        if (!seen.insert(uin).second) {
            continue;
        }
        s.watched.insert(uin);
        if (settings_.echo && uin == settings_.echoUin) {
            notices.push_back(echoOnlineParams());
        } else if (Session* other = onlineSession(uin); other && visible(*other)) {
            notices.push_back(userOnlineParams(*other));
        }
    }
    LogLine(QStringLiteral("UIN %1 watches %2 more UINs, %3 of them online")
                .arg(s.uin)
                .arg(seen.size())
                .arg(notices.size()));
    sendOnlineNotices(s, notices);
}

void Icq5Server::onChangeStatus(Session& s, const icq5::DecodedClientPacket& p)
{
    const icq5::SingleValue value = icq5::ParseChangeStatus(p.parameters);
    if (!value.ok()) {
        LogLine(QStringLiteral("status change from UIN %1 ignored: %2")
                    .arg(s.uin)
                    .arg(QString::fromStdString(value.error)));
        return;
    }
    const bool wasVisible = visible(s);
    s.status = value.value;
    const bool nowVisible = visible(s);
    LogLine(QStringLiteral("UIN %1 changed status to %2").arg(s.uin).arg(StatusText(s.status)));
    if (wasVisible && nowVisible) {
        notifyWatchers(s.uin, icq5::SRV_STATUS_UPDATE,
                       icq5::StatusUpdateParams(s.uin, static_cast<std::uint16_t>(s.status),
                                                static_cast<std::uint16_t>(s.status >> 16)));
    } else if (wasVisible) {
        notifyWatchers(s.uin, icq5::SRV_USER_OFFLINE, icq5::UserOfflineParams(s.uin));
    } else if (nowVisible) {
        notifyWatchers(s.uin, icq5::SRV_USER_ONLINE, userOnlineParams(s));
    }
}

void Icq5Server::onSendMessage(Session& s, const icq5::DecodedClientPacket& p)
{
    const icq5::SendMessageBlock m = icq5::ParseSendMessage(p.parameters);
    if (!m.ok()) {
        LogLine(QStringLiteral("message from UIN %1 dropped: %2")
                    .arg(s.uin)
                    .arg(QString::fromStdString(m.error)));
        return;
    }
    if (settings_.echo && m.targetUin == settings_.echoUin) {
        if (m.type != icq5::MSG_TEXT && m.type != icq5::MSG_URL) {
            LogLine(QStringLiteral("echo account ignores message type %1 from UIN %2")
                        .arg(m.type)
                        .arg(s.uin));
            return;
        }
        const auto params = icq5::OnlineMessageParams(settings_.echoUin, m.type, m.body);
        if (params) {
            LogLine(QStringLiteral("echo account answers UIN %1 (type %2, %3 bytes)")
                        .arg(s.uin)
                        .arg(m.type)
                        .arg(m.body.size()));
            sendQueued(s, icq5::SRV_ONLINE_MESSAGE, *params,
                       StoredMessage{0, s.uin, settings_.echoUin, QDateTime::currentDateTimeUtc(),
                                     m.type, ToQByteArray(m.body)});
        }
        return;
    }
    deliverOrStore(s, m.targetUin, m.type, m.body);
}

void Icq5Server::deliverOrStore(Session& from, std::uint32_t target, std::uint16_t type,
                                const icq5::Bytes& body)
{
    const StoredMessage message{
        0, target, from.uin, QDateTime::currentDateTimeUtc(), type, ToQByteArray(body)};
    if (Session* to = onlineSession(target)) {
        const auto params = icq5::OnlineMessageParams(from.uin, type, body);
        if (params) {
            LogLine(QStringLiteral("message from UIN %1 to UIN %2 relayed (type %3, %4 bytes)")
                        .arg(from.uin)
                        .arg(target)
                        .arg(type)
                        .arg(body.size()));
            sendQueued(*to, icq5::SRV_ONLINE_MESSAGE, *params, message);
            return;
        }
    }
    QString error;
    const auto known = accounts_.exists(target, &error);
    if (!known) {
        LogLine(QStringLiteral("message from UIN %1 to UIN %2 lost: %3")
                    .arg(from.uin)
                    .arg(target)
                    .arg(error));
        return;
    }
    if (!*known) {
        LogLine(QStringLiteral("message from UIN %1 to UIN %2 dropped: no such account")
                    .arg(from.uin)
                    .arg(target));
        return;
    }
    storeOffline(message);
}

void Icq5Server::storeOffline(const StoredMessage& message)
{
    QString error;
    if (!store_.storeOfflineMessage(message, &error)) {
        LogLine(QStringLiteral("message from UIN %1 to UIN %2 could not be stored: %3")
                    .arg(message.sender)
                    .arg(message.recipient)
                    .arg(error));
        return;
    }
    LogLine(QStringLiteral("message from UIN %1 to UIN %2 stored offline (type %3, %4 bytes)")
                .arg(message.sender)
                .arg(message.recipient)
                .arg(message.type)
                .arg(message.body.size()));
}

void Icq5Server::onTextCode(Session& s, const icq5::DecodedClientPacket& p)
{
    const icq5::TextCode code = icq5::ParseTextCode(p.parameters);
    if (!code.ok()) {
        LogLine(QStringLiteral("text code from UIN %1 ignored: %2")
                    .arg(s.uin)
                    .arg(QString::fromStdString(code.error)));
        return;
    }
    if (code.text == "B_USER_DISCONNECTED") {
        endSession(s.key, QStringLiteral("logged out"));
        return;
    }
    LogLine(QStringLiteral("text code \"%1\" from UIN %2").arg(Printable(code.text)).arg(s.uin));
}

void Icq5Server::onClientAck(Session& s, std::uint16_t seq)
{
    const auto it = s.pending.find(seq);
    if (it == s.pending.end()) {
        LogLine(QStringLiteral("CMD_ACK seq %1 from UIN %2 for nothing outstanding")
                    .arg(seq)
                    .arg(s.uin));
        return;
    }
    LogLine(QStringLiteral("UIN %1 acknowledged %2 seq %3")
                .arg(s.uin)
                .arg(ServerName(it->second.command))
                .arg(seq));
    s.pending.erase(it);
    if (s.phase != Phase::Online && s.pending.empty()) {
        endSession(s.key, s.phase == Phase::Refused ? QStringLiteral("refusal acknowledged")
                                                    : QStringLiteral("sent away"));
    }
}

void Icq5Server::sendAck(const Session& s, const icq5::DecodedClientPacket& p)
{
    sendAckTo(s.address, s.port, p);
}

void Icq5Server::sendAckTo(const QHostAddress& to, quint16 port, const icq5::DecodedClientPacket& p)
{
    if (settings_.faults.noAck) {
        LogLine(QStringLiteral("fault: %1 seq %2 from %3 not acknowledged")
                    .arg(ClientName(p.command))
                    .arg(p.seq1)
                    .arg(peer(to, port)));
        return;
    }
    icq5::ServerHeader header;
    header.sessionId = p.sessionId;
    header.command = icq5::SRV_ACK;
    header.seq1 = p.seq1;
    header.seq2 = p.seq2;
    header.uin = p.uin;
    sendDatagram(to, port, icq5::BuildServerPacket(header, {}));
}

icq5::Bytes Icq5Server::buildFor(Session& s, std::uint16_t command, std::uint16_t seq,
                                 const icq5::Bytes& params) const
{
    icq5::ServerHeader header;
    header.sessionId = s.sessionId;
    header.command = command;
    header.seq1 = seq;
    header.seq2 = 0;
    header.uin = s.uin;
    return icq5::BuildServerPacket(header, params);
}

void Icq5Server::sendQueued(Session& s, std::uint16_t command, const icq5::Bytes& params,
                            std::optional<StoredMessage> message)
{
    const std::uint16_t seq = s.nextSeq++;
    PendingPacket pending;
    pending.datagram = buildFor(s, command, seq, params);
    pending.command = command;
    pending.due = Clock::now() + settings_.resendInterval;
    pending.message = std::move(message);
    const icq5::Bytes datagram = pending.datagram;
    auto& slot = s.pending[seq];
    if (slot.message) {
        // 65536 packets later and still unacknowledged: keep the message, not the packet.
        storeOffline(*slot.message);
    }
    slot = std::move(pending);
    LogLine(
        QStringLiteral("sent %1 seq %2 to UIN %3").arg(ServerName(command)).arg(seq).arg(s.uin));
    sendDatagram(s.address, s.port, datagram);
}

void Icq5Server::sendDatagram(const QHostAddress& to, quint16 port, const icq5::Bytes& datagram)
{
    if (draw(settings_.faults.lossOut)) {
        LogLine(QStringLiteral("fault: a datagram of %1 bytes to %2 not sent")
                    .arg(datagram.size())
                    .arg(peer(to, port)));
        return;
    }
    const int copies = draw(settings_.faults.duplicate) ? 2 : 1;
    if (copies == 2) {
        LogLine(QStringLiteral("fault: a datagram of %1 bytes to %2 sent twice")
                    .arg(datagram.size())
                    .arg(peer(to, port)));
    }
    const QByteArray bytes = ToQByteArray(datagram);
    for (int i = 0; i < copies; ++i) {
        if (settings_.faults.delay.count() > 0) {
            QTimer::singleShot(settings_.faults.delay, this,
                               [this, to, port, bytes] { writeDatagram(to, port, bytes); });
        } else {
            writeDatagram(to, port, bytes);
        }
    }
}

void Icq5Server::writeDatagram(const QHostAddress& to, quint16 port, const QByteArray& datagram)
{
    if (socket_.writeDatagram(datagram, to, port) != datagram.size()) {
        LogLine(QStringLiteral("cannot send %1 bytes to %2: %3")
                    .arg(datagram.size())
                    .arg(peer(to, port), socket_.errorString()));
    }
}

void Icq5Server::endSession(const std::string& key, const QString& reason)
{
    const auto it = sessions_.find(key);
    if (it == sessions_.end()) {
        return;
    }
    std::unique_ptr<Session> s = std::move(it->second);
    sessions_.erase(it);
    const bool wasVisible = visible(*s);
    for (auto& [seq, pending] : s->pending) {
        if (pending.message) {
            storeOffline(*pending.message);
        }
    }
    LogLine(QStringLiteral("session of UIN %1 at %2 ended: %3")
                .arg(s->uin)
                .arg(peer(s->address, s->port), reason));
    if (wasVisible) {
        notifyWatchers(s->uin, icq5::SRV_USER_OFFLINE, icq5::UserOfflineParams(s->uin));
    }
}

void Icq5Server::sendAway(Session& s)
{
    const bool wasVisible = visible(s);
    s.phase = Phase::Closing;
    LogLine(QStringLiteral("fault: UIN %1 sent away after %2 packets")
                .arg(s.uin)
                .arg(s.packetsReceived));
    sendQueued(s, icq5::SRV_GO_AWAY, {});
    if (wasVisible) {
        notifyWatchers(s.uin, icq5::SRV_USER_OFFLINE, icq5::UserOfflineParams(s.uin));
    }
}

bool Icq5Server::visible(const Session& s) const
{
    return s.phase == Phase::Online && !IsInvisible(s.status);
}

icq5::Bytes Icq5Server::userOnlineParams(const Session& s) const
{
    icq5::UserOnline user;
    user.uin = s.uin;
    user.ip = ToIpv4(s.address);
    user.port = s.tcpPort;
    user.realIp = s.realIp;
    user.flag = s.loginFlag;
    user.status = static_cast<std::uint16_t>(s.status);
    user.statusFlags = static_cast<std::uint16_t>(s.status >> 16);
    user.extra = s.tcpVersion;
    return icq5::UserOnlineParams(user);
}

icq5::Bytes Icq5Server::echoOnlineParams() const
{
    icq5::UserOnline user;
    user.uin = settings_.echoUin;
    user.ip = ToIpv4(socket_.localAddress());
    user.realIp = user.ip;
    user.status = icq5::STATUS_ONLINE;
    user.extra = icq5::LOGIN_FIXED_2;
    return icq5::UserOnlineParams(user);
}

void Icq5Server::notifyWatchers(std::uint32_t uin, std::uint16_t command, const icq5::Bytes& params)
{
    for (auto& [key, watcher] : sessions_) {
        if (watcher->phase == Phase::Online && watcher->watched.count(uin) != 0) {
            sendQueued(*watcher, command, params);
        }
    }
}

void Icq5Server::sendOnlineNotices(Session& to, const std::vector<icq5::Bytes>& notices)
{
    for (std::size_t start = 0; start < notices.size(); start += NOTICES_PER_MULTI) {
        const std::size_t end = std::min(notices.size(), start + NOTICES_PER_MULTI);
        if (end - start == 1) {
            sendQueued(to, icq5::SRV_USER_ONLINE, notices[start]);
            continue;
        }
        std::vector<icq5::Bytes> inner;
        for (std::size_t i = start; i < end; ++i) {
            icq5::ServerHeader header;
            header.sessionId = to.sessionId;
            header.command = icq5::SRV_USER_ONLINE;
            header.uin = to.uin;
            inner.push_back(icq5::BuildServerPacket(header, notices[i]));
        }
        if (const auto params = icq5::MultiPacketParams(inner)) {
            sendQueued(to, icq5::SRV_MULTI_PACKET, *params);
        }
    }
}

Icq5Server::Session* Icq5Server::onlineSession(std::uint32_t uin)
{
    for (auto& [key, s] : sessions_) {
        if (s->uin == uin && s->phase == Phase::Online) {
            return s.get();
        }
    }
    return nullptr;
}

void Icq5Server::onTick()
{
    const auto now = Clock::now();
    std::vector<std::pair<std::string, QString>> dead;
    for (auto& [key, s] : sessions_) {
        if (now - s->lastHeard > settings_.sessionTimeout) {
            dead.emplace_back(
                key, QStringLiteral("nothing heard for %1 ms")
                         .arg(std::chrono::duration_cast<Millis>(now - s->lastHeard).count()));
            continue;
        }
        for (auto& [seq, pending] : s->pending) {
            if (pending.due > now) {
                continue;
            }
            if (pending.resends >= settings_.resendLimit) {
                dead.emplace_back(key, QStringLiteral("%1 seq %2 unacknowledged after %3 resends")
                                           .arg(ServerName(pending.command))
                                           .arg(seq)
                                           .arg(pending.resends));
                break;
            }
            ++pending.resends;
            pending.due = now + settings_.resendInterval;
            LogLine(QStringLiteral("resent %1 seq %2 to UIN %3 (resend %4)")
                        .arg(ServerName(pending.command))
                        .arg(seq)
                        .arg(s->uin)
                        .arg(pending.resends));
            sendDatagram(s->address, s->port, pending.datagram);
        }
    }
    for (const auto& [key, reason] : dead) {
        endSession(key, reason);
    }
    for (auto it = throttles_.begin(); it != throttles_.end();) {
        auto& failures = it->second.failures;
        while (!failures.empty() && now - failures.front() > settings_.throttleWindow) {
            failures.pop_front();
        }
        if (failures.empty() && !it->second.holding) {
            it = throttles_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace icq5d
