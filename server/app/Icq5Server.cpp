// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icq5Server.h"

#include "PostgresConnection.h"

#include "Icq5ServerNames.h"
#include "ServerLog.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5Directory.h"
#include "Icq5ServerPacket.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>

namespace icq5d {

namespace {

// Notices that fit one multi-packet comfortably inside a small datagram.
constexpr std::size_t NOTICES_PER_MULTI = 20;
// Room for a few thousand datagrams: a burst that arrives while the server is held up (the disk
// under its log, the scheduler) waits in the kernel instead of being dropped. The kernel caps it
// at its own maximum.
constexpr int RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;
// Datagrams handled before what they made is sent: enough to share one write of the log among
// many, few enough that the first answer of a burst does not wait long.
constexpr int DATAGRAMS_PER_BATCH = 64;
// The largest UDP payload.
constexpr qint64 MAX_DATAGRAM = 65536;
// How long a log line may wait in the buffer when nothing is sent.
constexpr Millis LOG_FLUSH_INTERVAL{100};
// How often the database file is compared with what its path names: a file deleted or
// replaced under the server is noticed within a second.
constexpr Millis DATABASE_WATCH_INTERVAL{500};

// The commands of a logged-in client; an acknowledgement is never answered, and the login and
// commands this server does not know may come without a session.
bool NeedsSession(std::uint16_t command)
{
    return command != icq5::CMD_ACK && command != icq5::CMD_LOGIN &&
           ClientCommandName(command) != nullptr;
}

} // namespace

Icq5Server::Icq5Server(ServerSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), io_(DATAGRAMS_PER_BATCH, MAX_DATAGRAM),
      throttle_(ThrottleSettings{settings_.throttleAfter, settings_.throttleWindow,
                                 settings_.throttleBase, settings_.throttleMax,
                                 DEFAULT_THROTTLE_ENTRIES}),
      checks_(settings_.loginWorkers, settings_.loginQueue), faultRandom_(settings_.faults.seed)
{
    tryAgainLeft_ = settings_.faults.tryAgain;
    connect(&socket_, &QUdpSocket::readyRead, this, &Icq5Server::onReadyRead);
    connect(&socket_, &QUdpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // What the read that re-arms the notifier says when nothing came meanwhile.
        if (e == QAbstractSocket::TemporaryError) {
            return;
        }
        floodLine(Flood::SendFailed,
                  [this] { return QStringLiteral("socket error: %1").arg(socket_.errorString()); });
    });
    connect(&tick_, &QTimer::timeout, this, [this] {
        const Batch batch(*this);
        onTick();
    });
    connect(&logFlush_, &QTimer::timeout, this, [] { FlushLog(); });
    connect(&watch_, &QTimer::timeout, this, &Icq5Server::watchDatabase);
}

Icq5Server::~Icq5Server()
{
    stop();
}

bool Icq5Server::start(QString* error)
{
    // A file is locked before it is opened (it may not exist yet); PostgreSQL once connected.
    // Only the file needs a sync of its own: a PostgreSQL commit is durable when it returns.
    const bool file = !IsPostgresUri(settings_.dbPath);
    if (file && !lock_.acquire(settings_.dbPath, error)) {
        return false;
    }
    if (!store_.open(settings_.dbPath, error, true, settings_.dbPasswordFile) ||
        (file ? !walSync_.open(
                    settings_.dbPath, store_.walPath(), settings_.faults.failSyncs, this,
                    [this](std::uint64_t upTo, int failure) { onSynced(upTo, failure); }, error)
              : !store_.claim(error))) {
        walSync_.close();
        store_.close();
        lock_.release();
        return false;
    }
    store_.watchLog([this](int frames) { walSync_.logHolds(frames); });
    // What the last run relayed and its receivers never confirmed waits for their next login.
    const auto lastJournalled = store_.lastJournalId(error);
    if (!lastJournalled) {
        return false;
    }
    if (*lastJournalled > 0) {
        QString why;
        const auto kept = store_.journalToOffline(1, *lastJournalled, &why);
        if (kept) {
            metrics_.messagesStoredOffline += static_cast<std::uint64_t>(*kept);
        } else {
            journalToMove_.emplace_back(1, *lastJournalled);
        }
        // Told once the event loop runs: after "listening on", which scripts read first.
        QTimer::singleShot(0, this, [this, kept, why] {
            if (kept) {
                LogLine(QStringLiteral("%1 messages relayed by the last run and never confirmed "
                                       "are kept offline")
                            .arg(*kept));
            } else {
                storeFailed(why, 0);
            }
        });
    }
    if (settings_.faults.dbFull && !store_.freezeSize(error)) {
        return false;
    }
    if (!socket_.bind(settings_.address, settings_.port, QAbstractSocket::DontShareAddress)) {
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(peer(settings_.address, settings_.port), socket_.errorString());
        return false;
    }
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, RECEIVE_BUFFER_BYTES);
    // One derivation at the server's count: the stand-in key for unknown UINs, and the
    // first guess of what a check costs.
    QElapsedTimer clock;
    clock.start();
    dummy_ = Accounts::derive(QByteArray::number(QRandomGenerator::system()->generate64()),
                              settings_.pbkdf2Iterations);
    checks_.expect(Millis(clock.elapsed()));
    running_ = true;
    tick_.start(settings_.tick);
    logFlush_.start(LOG_FLUSH_INTERVAL);
    watch_.start(DATABASE_WATCH_INTERVAL);
    return true;
}

void Icq5Server::watchDatabase()
{
    const QString lost = lock_.held() ? lock_.lost() : store_.lost();
    if (lost.isEmpty() || databaseLost_) {
        return;
    }
    // Whatever it wrote from here on would be read by nobody: nothing more is acknowledged.
    databaseLost_ = true;
    watch_.stop();
    tick_.stop(); // no resends either
    const QString reason =
        QStringLiteral("the database %1 %2; stopping, nothing more is acknowledged")
            .arg(settings_.dbPath, lost);
    LogLine(reason);
    FlushLog();
    emit databaseLost(reason);
}

void Icq5Server::stop()
{
    const bool wasRunning = running_;
    running_ = false;
    tick_.stop();
    logFlush_.stop();
    watch_.stop();
    checks_.stop();
    checking_.clear();
    passwordsHashing_.clear();
    if (walSync_.isOpen()) {
        walSync_.stopWorker();
        syncing_ = false;
        if (store_.carrying() && !databaseLost_) {
            const Batch batch(*this); // its end commits what was carried
        }
        // What is committed and not yet told goes out once synced, as it would have.
        if (!unsynced_.empty()) {
            syncing_ = true;
            onSynced(commits_, walSync_.syncNow());
        }
        syncing_ = false;
        walSync_.close();
    }
    // Messages still waiting for a client's acknowledgement are kept for its next login.
    for (auto& [key, session] : sessions_) {
        if (!databaseLost_) {
            keepUndelivered(*session);
        }
        session->pending.clear();
        session->unsent.clear();
    }
    if (wasRunning) {
        LogLine(QStringLiteral("the login slow-down holds %1 addresses and %2 UINs (at most %3 "
                               "each)")
                    .arg(throttle_.addresses())
                    .arg(throttle_.uins())
                    .arg(throttle_.capacity()));
        floodLog_.flush(Clock::now(), true);
    }
    if (store_.isOpen() && !databaseLost_) {
        retryStoreWork();
        if (!journalToDelete_.empty() || !journalToMove_.empty()) {
            LogLine(QStringLiteral("%1 confirmed and %2 unconfirmed relayed messages could not be "
                                   "written off the journal; the next start keeps them offline")
                        .arg(journalToDelete_.size())
                        .arg(journalToMove_.size()));
        }
    }
    watchers_.clear();
    ofUin_.clear();
    wakes_.clear();
    sessions_.clear();
    outbox_.clear();
    FlushLog();
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.close();
    }
    store_.close();
    lock_.release();
}

// Asks the socket rather than the settings: with port 0 configured the kernel picks the number,
// and only the socket knows it.
quint16 Icq5Server::boundPort() const
{
    return socket_.localPort();
}

QHostAddress Icq5Server::boundAddress() const
{
    return socket_.localAddress();
}

// Builds the key under which sessions_ finds a client. An IPv4 address and its IPv6-mapped form
// must give the same key, because a dual-stack socket may report either one.
Endpoint Icq5Server::endpointKey(const QHostAddress& address, quint16 port)
{
    Endpoint e;
    e.port = port;
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4) {
        // This is the lower half of the mapped form ::ffff:a.b.c.d. For 0x7F000001 it gives
        // 0xFFFF7F000001, with the upper half left at zero.
        e.low = 0xFFFF00000000ull | ipv4;
        return e;
    }
    const Q_IPV6ADDR a = address.toIPv6Address();
    // Packs the 16 bytes most significant first: bytes 0 to 7 into high, bytes 8 to 15 into low.
    for (int i = 0; i < 8; ++i) {
        e.high = e.high << 8 | a[i];
        e.low = e.low << 8 | a[i + 8];
    }
    // The same link-local address can exist on two interfaces; the hashed scope keeps such clients
    // apart.
    if (const QString scope = address.scopeId(); !scope.isEmpty()) {
        e.scope = static_cast<std::uint32_t>(qHash(scope));
    }
    return e;
}

QString Icq5Server::peer(const QHostAddress& address, quint16 port)
{
    // The brackets separate the port from the colons within an IPv6 address.
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    }
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

// Decides whether a configured fault strikes. The ends need no random number: 0 never strikes, 1
// always does, and neither moves the generator on. The generator is seeded from the settings, so
// equal seeds and equal calls give equal decisions. With 0.25, a draw of 0.2 strikes and 0.25 does
// not.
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

// Reads up to 64 datagrams with one system call and handles them in order. Returns true when the
// batch came back full, which means more may be waiting; a short or failed read returns false and
// ends the caller's inner loop.
bool Icq5Server::readBatch(int descriptor)
{
    const Batch batch(*this);
    int error = 0;
    const auto& datagrams = io_.receive(descriptor, &error);
    if (error != 0) {
        floodLine(Flood::SendFailed,
                  [&] { return QStringLiteral("socket error: %1").arg(qt_error_string(error)); });
    }
    // The bytes lie in io_'s own buffers, so nothing called from this loop may receive on io_
    // again.
    for (const DatagramBatch::Received& d : datagrams) {
        handleDatagram(d.from, d.port, icq5::Bytes(d.data, d.size));
    }
    return static_cast<int>(datagrams.size()) == io_.capacity();
}

void Icq5Server::onReadyRead()
{
    static thread_local std::vector<char> buffer(MAX_DATAGRAM);
    const int descriptor = static_cast<int>(socket_.socketDescriptor());
    for (;;) {
        while (!checkpointing_ && readBatch(descriptor)) {
        }
        if (checkpointing_) {
            return; // read once the copy is over; Qt tells of nothing more until then
        }
        // Qt tells of the next datagram only once it has been asked for one itself. Asked now,
        // the queue is empty, or holds what came since, and the reading goes on.
        QHostAddress from;
        quint16 port = 0;
        const qint64 n = socket_.readDatagram(buffer.data(), MAX_DATAGRAM, &from, &port);
        if (n < 0) {
            return;
        }
        const Batch batch(*this);
        handleDatagram(from, port, icq5::Bytes(buffer.data(), static_cast<std::size_t>(n)));
    }
}

void Icq5Server::handleDatagram(const QHostAddress& from, quint16 port, const icq5::Bytes& data)
{
    // Within the batch of the read that brought it; a harness's call is a batch of its own.
    const Batch batch(*this);
    if (databaseLost_) {
        return;
    }
    if (draw(settings_.faults.lossIn)) {
        metrics_.drop(Dropped::FaultLoss);
        LogLine(QStringLiteral("fault: ignored a datagram of %1 bytes from %2")
                    .arg(data.size())
                    .arg(peer(from, port)));
        return;
    }
    const icq5::DecodedClientPacket p = icq5::DecodeClientPacket(data);
    if (!p.ok()) {
        metrics_.drop(Dropped::Undecodable);
        floodLine(Flood::Undecodable, [&] {
            return QStringLiteral("dropped a datagram of %1 bytes from %2: %3")
                .arg(data.size())
                .arg(peer(from, port), QString::fromStdString(p.reason));
        });
        return;
    }
    if (p.command == icq5::CMD_LOGIN) {
        handleLogin(from, port, p);
        return;
    }
    if (p.command == icq5::CMD_REG_NEW_USER) {
        handleRegistration(from, port, p);
        return;
    }

    const Endpoint key = endpointKey(from, port);
    const auto it = sessions_.find(key);
    if (it == sessions_.end()) {
        metrics_.drop(Dropped::NoSession);
        floodLine(Flood::NoSession, [&] {
            return QStringLiteral("dropped %1 seq %2 from %3: no session at this address")
                .arg(ClientName(p.command))
                .arg(p.seq1)
                .arg(peer(from, port));
        });
        // A client whose session the server does not know (after a restart, say) learns so and
        // can log in again. One datagram smaller than the one that came: nothing to amplify.
        if (NeedsSession(p.command)) {
            refuse(from, port, p, icq5::SRV_GO_AWAY);
        }
        return;
    }
    Session& s = *it->second;
    if (p.uin != s.uin || p.sessionId != s.sessionId) {
        metrics_.drop(Dropped::ForeignSession);
        floodLine(Flood::ForeignSession, [&] {
            return QStringLiteral("dropped %1 seq %2 from %3: UIN %4 session %5 is not the "
                                  "session of this address")
                .arg(ClientName(p.command))
                .arg(p.seq1)
                .arg(peer(from, port))
                .arg(p.uin)
                .arg(p.sessionId);
        });
        return;
    }
    s.lastHeard = SessionNow();

    // Acknowledging an acknowledgement would clear an unrelated packet in the client's
    // resend queue: its sequence number is ours, not the client's.
    if (p.command == icq5::CMD_ACK) {
        onClientAck(s, p.seq1);
        return;
    }
    if (awaitingStore(key, p.seq1)) {
        // Its acknowledgement goes out with the batch's commit, or not at all.
        LogLine(QStringLiteral("resent %1 seq %2 from UIN %3 is still being stored, not acted on")
                    .arg(ClientName(p.command))
                    .arg(p.seq1)
                    .arg(s.uin));
        return;
    }
    if (s.recent.contains(p.seq1)) {
        sendAck(s, p);
        LogLine(QStringLiteral("resent %1 seq %2 from UIN %3 acknowledged again, not acted on")
                    .arg(ClientName(p.command))
                    .arg(p.seq1)
                    .arg(s.uin));
        return;
    }
    const bool stored = p.command == icq5::CMD_SEND_MESSAGE ||
                        p.command == icq5::CMD_ACK_MESSAGES || p.command == icq5::CMD_META_USER;
    if (s.phase == Phase::Online && stored) {
        // Acknowledged and remembered once stored.
        if (!dispatchStored(s, p)) {
            return;
        }
        ++s.packetsReceived;
    } else {
        sendAck(s, p);
        remember(s, p.seq1);
        ++s.packetsReceived;
        if (p.command == icq5::CMD_SEND_TEXT_CODE) {
            onTextCode(s, p);
            return;
        }
        if (s.phase != Phase::Online) {
            LogLine(QStringLiteral("ignored %1 from %2: the session is closing")
                        .arg(ClientName(p.command), peer(from, port)));
            return;
        }
        dispatch(s, p);
    }

    const auto again = sessions_.find(key);
    if (again != sessions_.end() && again->second->phase == Phase::Online &&
        settings_.faults.goAwayAfter > 0 &&
        again->second->packetsReceived >= settings_.faults.goAwayAfter) {
        sendAway(*again->second);
    }
}

void Icq5Server::remember(Session& s, std::uint16_t seq)
{
    s.recent.remember(seq);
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
    // Off the journal before the line: a line in the log means the row is gone.
    if (it->second.message) {
        confirmDelivered(*it->second.message);
    }
    if (it->second.offlineId != 0) {
        offlineAcknowledged(s, it->second.offlineId);
    }
    LogLine(QStringLiteral("UIN %1 acknowledged %2 seq %3")
                .arg(s.uin)
                .arg(ServerName(it->second.command))
                .arg(seq));
    const bool wasEarliest = wakes_.scheduled(s) && it->second.due == wakes_.due(s);
    s.pending.erase(it);
    s.window = std::min(MAX_SEND_WINDOW, s.window + 1);
    if (wasEarliest) {
        scheduleWake(s);
    }
    sendWaiting(s);
    if (s.phase != Phase::Online && s.pending.empty() && s.unsent.empty()) {
        endSession(s.key, QStringLiteral("sent away"));
    }
}

void Icq5Server::sendAck(const Session& s, const icq5::DecodedClientPacket& p)
{
    sendAckTo(s.address, s.port, p);
}

// Copies session, sequence numbers and UIN from the client's packet, so it needs no Session. An
// acknowledgement is not queued for resending: if it is lost, the client sends its packet again
// and is answered again.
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

// Uses the session's own number, unlike an acknowledgement, which repeats the client's.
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

std::uint16_t Icq5Server::sendQueued(Session& s, std::uint16_t command, const icq5::Bytes& params,
                                     std::optional<StoredMessage> message, qint64 offlineId)
{
    const std::uint16_t seq = s.nextSeq++;
    PendingPacket packet;
    packet.datagram = buildFor(s, command, seq, params);
    packet.command = command;
    packet.message = std::move(message);
    packet.offlineId = offlineId;
    if (const auto old = s.pending.find(seq); old != s.pending.end()) {
        // 65536 packets later and still unacknowledged: keep the message, not the packet.
        if (old->second.message) {
            keepOffline(*old->second.message);
        }
        s.pending.erase(old);
    }
    if (s.unsent.empty() && static_cast<int>(s.pending.size()) < s.window) {
        transmit(s, seq, std::move(packet));
    } else {
        s.unsent.emplace_back(seq, std::move(packet));
    }
    return seq;
}

void Icq5Server::transmit(Session& s, std::uint16_t seq, PendingPacket packet)
{
    packet.due = SessionNow() + settings_.resendInterval;
    auto& slot = s.pending[seq];
    slot = std::move(packet);
    if (!wakes_.scheduled(s) || slot.due < wakes_.due(s)) {
        wakes_.schedule(s, slot.due);
    }
    LogLine(QStringLiteral("sent %1 seq %2 to UIN %3")
                .arg(ServerName(slot.command))
                .arg(seq)
                .arg(s.uin));
    sendDatagram(s.address, s.port, slot.datagram);
}

void Icq5Server::sendWaiting(Session& s)
{
    while (!s.unsent.empty() && static_cast<int>(s.pending.size()) < s.window) {
        auto [seq, packet] = std::move(s.unsent.front());
        s.unsent.pop_front();
        transmit(s, seq, std::move(packet));
    }
}

// Every packet built here passes through this point, including resends, so the configured faults
// apply to each attempt anew. Loss is drawn first; a datagram that is dropped is not considered
// for duplication.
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
            // The lambda keeps its own copies, because the session may have ended by the time it
            // runs. With `this` as context the timer does not fire once the server object is gone.
            QTimer::singleShot(settings_.faults.delay, this,
                               [this, to, port, bytes] { writeDatagram(to, port, bytes); });
        } else {
            writeDatagram(to, port, bytes);
        }
    }
}

// Inside a batch the datagram waits in outbox_. Outside one, as with a delayed datagram whose
// timer fires on its own, it leaves at once. Either way the log is flushed first, so the line
// about a datagram is written before the datagram goes out.
void Icq5Server::writeDatagram(const QHostAddress& to, quint16 port, const QByteArray& datagram)
{
    if (batching_ > 0) {
        outbox_.push_back(Outgoing{to, port, datagram});
        return;
    }
    FlushLog();
    sendNow(to, port, datagram);
}

// Sends everything a batch has collected, with one flush of the log for all of it. A datagram the
// kernel refuses is logged and skipped; if it was a queued packet, onTick() resends it later.
void Icq5Server::sendOutbox()
{
    if (outbox_.empty()) {
        return;
    }
    FlushLog();
    std::vector<Outgoing> out;
    // Swapped out first, so that anything queued while this sends goes into a fresh list and does
    // not disturb the one being walked.
    out.swap(outbox_);
    io_.send(static_cast<int>(socket_.socketDescriptor()), out, [&](std::size_t i, int error) {
        floodLine(Flood::SendFailed, [&] {
            return QStringLiteral("cannot send %1 bytes to %2: %3")
                .arg(out[i].datagram.size())
                .arg(peer(out[i].to, out[i].port), qt_error_string(error));
        });
    });
    // Kept for the next batch: no allocation per batch.
    out.clear();
    // Gives the emptied vector back with its capacity, unless something new was queued in the
    // meantime; swapping then would throw that away.
    if (outbox_.empty()) {
        outbox_.swap(out);
    }
}

void Icq5Server::sendNow(const QHostAddress& to, quint16 port, const QByteArray& datagram)
{
    if (socket_.writeDatagram(datagram, to, port) != datagram.size()) {
        floodLine(Flood::SendFailed, [&] {
            return QStringLiteral("cannot send %1 bytes to %2: %3")
                .arg(datagram.size())
                .arg(peer(to, port), socket_.errorString());
        });
    }
}

void Icq5Server::endSession(const Endpoint& key, const QString& reason)
{
    const auto it = sessions_.find(key);
    if (it == sessions_.end()) {
        return;
    }
    std::unique_ptr<Session> s = std::move(it->second);
    sessions_.erase(it);
    wakes_.cancel(*s);
    const std::set<Session*> audienceBefore = audience(*s);
    forget(*s);
    keepUndelivered(*s);
    LogLine(QStringLiteral("session of UIN %1 at %2 ended: %3")
                .arg(s->uin)
                .arg(peer(s->address, s->port), reason));
    tellOffline(s->uin, audienceBefore);
}

void Icq5Server::keepUndelivered(Session& s)
{
    for (auto& [seq, pending] : s.pending) {
        if (pending.message) {
            keepOffline(*pending.message);
        }
    }
    for (auto& [seq, waiting] : s.unsent) {
        if (waiting.message) {
            keepOffline(*waiting.message);
        }
    }
}

void Icq5Server::sendAway(Session& s)
{
    const std::set<Session*> audienceBefore = audience(s);
    s.phase = Phase::Closing;
    LogLine(QStringLiteral("fault: UIN %1 sent away after %2 packets")
                .arg(s.uin)
                .arg(s.packetsReceived));
    sendQueued(s, icq5::SRV_GO_AWAY, {});
    tellOffline(s.uin, audienceBefore);
}

icq5::Bytes Icq5Server::userOnlineParams(const Session& s) const
{
    icq5::UserOnline user;
    user.uin = s.uin;
    user.ip = ToIpv4(s.address);
    user.port = s.tcpPort;
    user.realIp = s.realIp;
    user.flag = s.loginFlag;
    // The 32-bit status is sent as two halves: 0x00010100 becomes status 0x0100 and flags 0x0001.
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
    // The echo UIN has no client that could report an address of its own, so both fields carry the
    // server's.
    user.realIp = user.ip;
    user.status = icq5::STATUS_ONLINE;
    user.extra = icq5::LOGIN_FIXED_2;
    return icq5::UserOnlineParams(user);
}

// Groups notices to save packets and acknowledgements: 45 notices go out as 20, 20 and 5. With 41
// the last one is alone and is sent as a plain SRV_USER_ONLINE without the wrapping.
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
            // The inner packets get no sequence number from the session. Only the outer one is
            // numbered, so the whole group is acknowledged or resent together.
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

// Returns null for a session that is closing, even though ofUin_ may still list it, so callers
// treat such a user as offline.
Icq5Server::Session* Icq5Server::onlineSession(std::uint32_t uin)
{
    const auto it = ofUin_.find(uin);
    return it != ofUin_.end() && it->second->phase == Phase::Online ? it->second : nullptr;
}

// Records the relation on both sides: s.watched lets forget() find the entries again, and
// watchers_ serves notifyWatchers(). Watching the same UIN twice changes nothing.
void Icq5Server::watch(Session& s, std::uint32_t uin)
{
    if (s.watched.insert(uin).second) {
        watchers_[uin].insert(&s);
    }
}

// Takes every plain pointer to this session out of the lookup maps, so it must run before the
// session is destroyed. It leaves s.watched as it is, since the session is about to go.
void Icq5Server::forget(Session& s)
{
    const auto it = ofUin_.find(s.uin);
    // A newer session of the same UIN may already have taken the entry; only the session it points
    // to may remove it.
    if (it != ofUin_.end() && it->second == &s) {
        ofUin_.erase(it);
    }
    for (const std::uint32_t uin : s.watched) {
        const auto w = watchers_.find(uin);
        if (w == watchers_.end()) {
            continue;
        }
        w->second.erase(&s);
        // Empty sets are removed, so the map does not grow with every UIN that was ever watched.
        if (w->second.empty()) {
            watchers_.erase(w);
        }
    }
}

void Icq5Server::startTimers(Session& s)
{
    s.timeoutCheck = s.lastHeard + settings_.sessionTimeout + Clock::duration(1);
    scheduleWake(s);
}

void Icq5Server::scheduleWake(Session& s)
{
    Clock::time_point next = s.timeoutCheck;
    for (const auto& [seq, pending] : s.pending) {
        next = std::min(next, pending.due);
    }
    wakes_.schedule(s, next);
}

bool Icq5Server::wake(Session& s, Clock::time_point now, QString* reason)
{
    if (now - s.lastHeard > settings_.sessionTimeout) {
        *reason = QStringLiteral("nothing heard for %1 ms")
                      .arg(std::chrono::duration_cast<Millis>(now - s.lastHeard).count());
        return false;
    }
    if (s.timeoutCheck <= now) {
        // Heard since: the check moves to where the last datagram puts it.
        s.timeoutCheck = s.lastHeard + settings_.sessionTimeout + Clock::duration(1);
    }
    bool shrunk = false;
    for (auto& [seq, pending] : s.pending) {
        if (pending.due > now) {
            continue;
        }
        if (!shrunk) {
            // Lost on the way: the client or the path takes less than was sent.
            s.window = std::max(MIN_SEND_WINDOW, s.window / 2);
            shrunk = true;
        }
        if (pending.resends >= settings_.resendLimit) {
            *reason = QStringLiteral("%1 seq %2 unacknowledged after %3 resends")
                          .arg(ServerName(pending.command))
                          .arg(seq)
                          .arg(pending.resends);
            return false;
        }
        ++pending.resends;
        pending.due = now + settings_.resendInterval;
        LogLine(QStringLiteral("resent %1 seq %2 to UIN %3 (resend %4)")
                    .arg(ServerName(pending.command))
                    .arg(seq)
                    .arg(s.uin)
                    .arg(pending.resends));
        sendDatagram(s.address, s.port, pending.datagram);
    }
    scheduleWake(s);
    return true;
}

void Icq5Server::onTick()
{
    const auto now = SessionNow();
    // Only the sessions with something due: a resend, or a timeout to look at.
    std::vector<Session*> due;
    while (Session* s = wakes_.takeDue(now)) {
        due.push_back(s);
    }
    std::vector<std::pair<Endpoint, QString>> dead;
    for (Session* s : due) {
        QString reason;
        if (!wake(*s, now, &reason)) {
            dead.emplace_back(s->key, reason);
        }
    }
    for (const auto& [key, reason] : dead) {
        endSession(key, reason);
    }
    retryStoreWork();
    // The slow-down and the flood log keep the steady clock, whatever the sessions read.
    const auto steady = Clock::now();
    throttle_.expire(steady);
    if (throttle_.forgotten() > forgottenTold_) {
        floodLine(Flood::TableFull, [&] {
            return QStringLiteral("the login slow-down is full (%1 addresses, %2 UINs, at most %3 "
                                  "each): %4 more entries forgotten, the least recently used "
                                  "first")
                .arg(throttle_.addresses())
                .arg(throttle_.uins())
                .arg(throttle_.capacity())
                .arg(throttle_.forgotten() - forgottenTold_);
        });
    }
    forgottenTold_ = throttle_.forgotten();
    floodLog_.flush(steady);
}

} // namespace icq5d
