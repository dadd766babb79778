// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedClient.h"

#include "Icq5ClientCommands.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace icq5test {

namespace {

// addUser() and start() both pass this count, so accounts are made and served under the same
// setting; run() alone does not add it.
constexpr int TEST_PBKDF2_ITERATIONS = 1000;

} // namespace

Presence ReadUserOnline(const ReceivedPacket& p)
{
    icq5::ByteReader in(p.parameters);
    Presence out;
    out.uin = in.u32();
    out.ip = in.ip();
    // The first reader stands at offset 8, after the UIN and the address, so a second reader
    // starts at 17 to pass over the nine bytes before the status.
    icq5::ByteReader status(p.parameters, 17);
    out.status = status.u16();
    return out;
}

std::uint32_t ReadUin(const ReceivedPacket& p)
{
    return icq5::ByteReader(p.parameters).u32();
}

// The status follows the four-byte UIN that ReadUin() reads, hence offset 4.
std::uint16_t ReadStatusUpdate(const ReceivedPacket& p)
{
    return icq5::ByteReader(p.parameters, 4).u16();
}

namespace {

// Reads a length-prefixed text and leaves the reader after it. The length counts the terminating
// zero, so 3, 'h', 'i', 0 gives "hi". One zero at most is dropped, and a length of 0 gives an
// empty body.
icq5::Bytes Body(icq5::ByteReader& in)
{
    const std::uint16_t length = in.u16();
    icq5::Bytes body(in.take(length));
    if (!body.empty() && body.back() == '\0') {
        body.pop_back();
    }
    return body;
}

} // namespace

Message ReadOnlineMessage(const ReceivedPacket& p)
{
    icq5::ByteReader in(p.parameters);
    Message m;
    m.from = in.u32();
    m.type = in.u16();
    m.body = Body(in);
    return m;
}

// The reads must stay in wire order. Unlike an online message, the date sits between sender and
// type: 4 bytes of UIN, 2 of year and 4 single bytes put the type at offset 10.
Message ReadOfflineMessage(const ReceivedPacket& p)
{
    icq5::ByteReader in(p.parameters);
    Message m;
    m.from = in.u32();
    m.year = in.u16();
    m.month = in.u8();
    m.day = in.u8();
    m.hour = in.u8();
    m.minute = in.u8();
    m.type = in.u16();
    m.body = Body(in);
    return m;
}

icq5::Bytes CorruptCheckcode(const icq5::Bytes& wire)
{
    icq5::Bytes out = wire;
    // A datagram too short for a client header comes back unchanged, as there is no whole
    // checkcode to alter.
    if (out.size() < icq5::CLIENT_HEADER_SIZE) {
        return out;
    }
    // The checkcode travels shuffled, so it is unshuffled, changed in its lowest bit and shuffled
    // again before it goes back in place. The rest of the packet stays as it was.
    const std::uint32_t c =
        icq5::UnshuffleCheckcode(icq5::ByteReader(wire, icq5::CHECKCODE_OFFSET).u32()) ^ 1u;
    icq5::Bytes s;
    icq5::PutU32(s, icq5::ShuffleCheckcode(c));
    out.replace(icq5::CHECKCODE_OFFSET, 4, s);
    return out;
}

// Binding to port 0 lets the system pick a free port, so several clients can run side by side. The
// generator is seeded afresh for each client, which makes session ids and starting sequence
// numbers differ between runs. The keep-alive timer is connected here but stays idle until
// setKeepAlive().
ScriptedClient::ScriptedClient(quint16 serverPort, std::uint32_t uin, std::string password,
                               QHostAddress server)
    : server_(std::move(server)), serverPort_(serverPort), uin_(uin),
      password_(std::move(password)), random_(QRandomGenerator::global()->generate())
{
    connect(&socket_, &QUdpSocket::readyRead, this, &ScriptedClient::onReadyRead);
    connect(&keepAlive_, &QTimer::timeout, this, [this] { sendKeepAlive(); });
    socket_.bind(QHostAddress::LocalHost, 0);
}

ScriptedClient::~ScriptedClient() = default;

void ScriptedClient::setKeepAlive(int ms)
{
    if (ms <= 0) {
        keepAlive_.stop();
    } else {
        keepAlive_.start(ms);
    }
}

void ScriptedClient::setReceiveBuffer(int bytes)
{
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
}

// Only the socket's binding changes. Session id, sequence numbers, queue and acknowledgement
// counts carry over, and the readyRead connection holds because the socket object is the same.
void ScriptedClient::reopen()
{
    socket_.close();
    socket_.bind(local_, 0);
}

bool ScriptedClient::reopenAt(const QHostAddress& local)
{
    // Stored before the bind, so later reopen() calls use this address even if the bind fails.
    local_ = local;
    socket_.close();
    return socket_.bind(local_, 0);
}

// Does not touch the sequence counters; callers choose both numbers. Fresh random values go into
// each encoding, so encoding a command again need not give the same bytes, whereas resendLast()
// repeats the saved ones.
icq5::Bytes ScriptedClient::encode(std::uint16_t command, std::uint16_t seq1, std::uint16_t seq2,
                                   const icq5::Bytes& params)
{
    icq5::ClientHeader header;
    header.uin = uin_;
    header.sessionId = sessionId_;
    header.command = command;
    header.seq1 = seq1;
    header.seq2 = seq2;
    return icq5::EncodeClientPacket(header, params, random_.generateDouble(),
                                    random_.generateDouble());
}

// The counters advance before use, so they hold the numbers of the latest packet built. They are
// 16 bits wide and wrap from 65535 to 0. A packet that is built but not sent leaves a gap in the
// numbering.
icq5::Bytes ScriptedClient::build(std::uint16_t command, const icq5::Bytes& params)
{
    ++seq1_;
    ++seq2_;
    return encode(command, seq1_, seq2_, params);
}

void ScriptedClient::sendRaw(const icq5::Bytes& wire)
{
    // Every outgoing datagram lands here, automatic acknowledgements included, so after an
    // incoming packet has been acknowledged resendLast() repeats that acknowledgement and not the
    // last command.
    last_ = wire;
    socket_.writeDatagram(QByteArray(wire.data(), static_cast<qsizetype>(wire.size())), server_,
                          serverPort_);
}

std::uint16_t ScriptedClient::sendNext(std::uint16_t command, const icq5::Bytes& params)
{
    sendRaw(build(command, params));
    return seq1_;
}

// With the counters at 10 and 3, a keep-alive goes out as 11 and 0, and the next ordinary command
// as 12 and 4.
std::uint16_t ScriptedClient::sendWithOwnSeq(std::uint16_t command, const icq5::Bytes& params)
{
    ++seq1_;
    sendRaw(encode(command, seq1_, 0, params));
    return seq1_;
}

std::uint16_t ScriptedClient::sendCommand(std::uint16_t command, const icq5::Bytes& params)
{
    return sendNext(command, params);
}

namespace {

icq5::Bytes RandomFour(QRandomGenerator& random)
{
    icq5::Bytes out;
    icq5::PutU32(out, random.generate() & 0x7FFFFFFFu);
    return out;
}

} // namespace

// Starts a new session: a session id set earlier with setSessionId() is replaced, so a test that
// wants a wrong one must set it after this call. sendNext() advances both counters first, so the
// login packet carries a first number from 1 to 32768 and a second number of 2.
std::uint16_t ScriptedClient::sendLogin(std::uint32_t status)
{
    sessionId_ = random_.bounded(1073741824u);
    seq1_ = static_cast<std::uint16_t>(random_.bounded(32768u));
    seq2_ = 1;
    icq5::LoginBlock block;
    block.time = static_cast<std::uint32_t>(QDateTime::currentSecsSinceEpoch());
    block.password = password_;
    // Fixed, even when reopenAt() has moved the socket to another loopback address.
    block.ip = {127, 0, 0, 1};
    block.status = status;
    return sendNext(icq5::CMD_LOGIN, icq5::BuildLoginBlock(block));
}

std::uint16_t ScriptedClient::sendLogin1()
{
    return sendNext(icq5::CMD_LOGIN_1, RandomFour(random_));
}

std::uint16_t ScriptedClient::sendKeepAlive()
{
    return sendWithOwnSeq(icq5::CMD_KEEP_ALIVE, RandomFour(random_));
}

std::uint16_t ScriptedClient::sendAckMessages()
{
    return sendNext(icq5::CMD_ACK_MESSAGES, RandomFour(random_));
}

std::uint16_t ScriptedClient::sendContactList(const std::vector<std::uint32_t>& uins)
{
    return sendNext(icq5::CMD_CONTACT_LIST, icq5::BuildUinList(uins));
}

std::uint16_t ScriptedClient::sendVisibleList(const std::vector<std::uint32_t>& uins)
{
    return sendNext(icq5::CMD_VIS_LIST, icq5::BuildUinList(uins));
}

std::uint16_t ScriptedClient::sendInvisibleList(const std::vector<std::uint32_t>& uins)
{
    return sendNext(icq5::CMD_INVIS_LIST, icq5::BuildUinList(uins));
}

std::uint16_t ScriptedClient::sendAddToList(std::uint32_t uin)
{
    icq5::Bytes params;
    icq5::PutU32(params, uin);
    return sendNext(icq5::CMD_ADD_TO_LIST, params);
}

std::uint16_t ScriptedClient::sendStatus(std::uint32_t status)
{
    icq5::Bytes params;
    icq5::PutU32(params, status);
    return sendNext(icq5::CMD_CHANGE_STATUS, params);
}

std::uint16_t ScriptedClient::sendMessage(std::uint32_t target, std::uint16_t type,
                                          std::string_view body)
{
    return sendNext(icq5::CMD_SEND_MESSAGE, icq5::BuildSendMessage(target, type, body));
}

std::uint16_t ScriptedClient::sendTextCode(std::string_view text)
{
    return sendWithOwnSeq(icq5::CMD_SEND_TEXT_CODE, icq5::BuildTextCode(text));
}

// Leaves both own counters alone, so acknowledgements sent between commands do not disturb the
// command numbering.
void ScriptedClient::sendAck(std::uint16_t serverSeq)
{
    sendRaw(encode(icq5::CMD_ACK, serverSeq, 0, RandomFour(random_)));
}

void ScriptedClient::onReadyRead()
{
    // Reads until nothing is pending, because one readyRead signal may stand for several
    // datagrams.
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        // Datagrams from another port are dropped without counting as malformed.
        if (!datagram.isValid() || datagram.senderPort() != serverPort_) {
            continue;
        }
        const QByteArray data = datagram.data();
        const icq5::DecodedServerPacket decoded = icq5::DecodeServerPacket(
            std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        if (!decoded.ok()) {
            ++malformed_;
            continue;
        }
        // Acknowledgements are only counted, by the client number they carry. They are neither
        // acknowledged in turn nor queued, so take() cannot find them.
        if (decoded.header.command == icq5::SRV_ACK) {
            ++acks_[decoded.header.seq1];
            continue;
        }
        if (autoAck_) {
            sendAck(decoded.header.seq1);
        }
        // A multi-packet is queued itself and then followed by its contents: one holding three
        // good packets adds four entries. Repeated packets are not filtered out, so with automatic
        // acknowledgement off each retransmission shows up again.
        ReceivedPacket packet{decoded.header, decoded.parameters, false};
        accept(packet);
        if (decoded.header.command == icq5::SRV_MULTI_PACKET) {
            const icq5::SplitMulti split = icq5::SplitMultiPacket(decoded.parameters);
            // A bad split counts once as malformed, but the packets that were split off are still
            // handled.
            if (!split.ok()) {
                ++malformed_;
            }
            for (const auto& inner : split.packets) {
                const icq5::DecodedServerPacket one = icq5::DecodeServerPacket(inner);
                if (!one.ok()) {
                    ++malformed_;
                    continue;
                }
                accept(ReceivedPacket{one.header, one.parameters, true});
            }
        }
    }
}

// Serves whole datagrams and packets inside a multi-packet alike, so an SRV_X2 in either place
// triggers CMD_ACK_MESSAGES. That answer advances both sequence numbers, which matters to a test
// that predicts them.
void ScriptedClient::accept(const ReceivedPacket& p)
{
    if (arrivalHook_) {
        arrivalHook_(p);
    }
    history_.push_back(p);
    queue_.push_back(p);
    if (p.header.command == icq5::SRV_X2 && autoAckMessages_) {
        sendAckMessages();
    }
}

// Waiting runs the event loop, which lets onReadyRead() fill the counts. An acknowledgement that
// came earlier satisfies it at once.
bool ScriptedClient::waitForAck(std::uint16_t seq, int timeoutMs)
{
    return QTest::qWaitFor([&] { return acks_.count(seq) != 0; }, timeoutMs);
}

int ScriptedClient::ackCount(std::uint16_t seq) const
{
    const auto it = acks_.find(seq);
    return it == acks_.end() ? 0 : it->second;
}

// Looks through the queue before waiting, so a packet that has already arrived is found without
// delay. Packets that do not match keep their place and order; a timeout gives an empty optional.
std::optional<ReceivedPacket> ScriptedClient::take(std::uint16_t command, int timeoutMs,
                                                   std::function<bool(const ReceivedPacket&)> match)
{
    std::optional<ReceivedPacket> found;
    auto look = [&] {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->header.command == command && (!match || match(*it))) {
                // Copied before erase() destroys the element. The search ends right there because
                // erasing invalidates the deque's iterators.
                found = *it;
                queue_.erase(it);
                return true;
            }
        }
        return false;
    };
    if (!look()) {
        (void)QTest::qWaitFor(look, timeoutMs);
    }
    return found;
}

std::optional<ReceivedPacket> ScriptedClient::takeAbout(std::uint16_t command, std::uint32_t uin,
                                                        int timeoutMs)
{
    return take(command, timeoutMs, [uin](const ReceivedPacket& p) { return ReadUin(p) == uin; });
}

// Does not run the event loop, so it counts only what has been read so far.
int ScriptedClient::queued(std::uint16_t command) const
{
    int n = 0;
    for (const auto& p : queue_) {
        n += p.header.command == command ? 1 : 0;
    }
    return n;
}

// Takes the earliest of the four possible answers in the queue. sendLogin() does not empty the
// queue, so an answer left from an earlier attempt would be taken first.
std::uint16_t ScriptedClient::login(std::uint32_t status, int timeoutMs)
{
    sendLogin(status);
    std::uint16_t answer = 0;
    (void)QTest::qWaitFor(
        [&] {
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                const auto c = it->header.command;
                if (c == icq5::SRV_LOGIN_REPLY || c == icq5::SRV_WRONG_PASSWORD ||
                    c == icq5::SRV_INVALID_UIN || c == icq5::SRV_TRY_AGAIN) {
                    answer = c;
                    queue_.erase(it);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return answer;
}

// Each step waits with its own timeout, so a slow server can hold this for several times WAIT_MS.
// The acknowledgements of the contact and invisible lists are awaited; that of the visible list is
// not.
bool ScriptedClient::loginFully(const std::vector<std::uint32_t>& contacts, std::uint32_t status)
{
    if (login(status) != icq5::SRV_LOGIN_REPLY) {
        return false;
    }
    sendLogin1();
    if (!take(icq5::SRV_X1) || !take(icq5::SRV_X2)) {
        return false;
    }
    const std::uint16_t list = sendContactList(contacts);
    sendVisibleList();
    const std::uint16_t last = sendInvisibleList();
    return waitForAck(list) && waitForAck(last);
}

// --- Icq5dProcess ---

Icq5dProcess::Icq5dProcess(QString program) : program_(std::move(program))
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
}

Icq5dProcess::~Icq5dProcess()
{
    // Ends the child before the members go, so that it is no longer running when its temporary
    // directory is removed.
    if (running()) {
        stop();
    }
}

QString Icq5dProcess::dbPath() const
{
    return dir_.filePath(QStringLiteral("icq5d.sqlite"));
}

// Shared by run() and start(), which keeps account commands and the server on the same database.
QStringList Icq5dProcess::databaseArgs() const
{
    return QStringList{QStringLiteral("--db"), db_.isEmpty() ? dbPath() : db_} + dbOptions_;
}

// Uses a process of its own, so it can run while the server is up. It blocks without running the
// event loop, so clients in this process handle nothing meanwhile. The exit code stays -1 if the
// program cannot start, crashes or exceeds a minute.
Icq5dProcess::Result Icq5dProcess::run(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(program_, databaseArgs() + args);
    Result r;
    if (!p.waitForStarted(WAIT_MS)) {
        r.err = p.errorString().toUtf8();
        return r;
    }
    if (!input.isEmpty()) {
        p.write(input);
    }
    // Gives the child end-of-file on its input; without it, a command that reads to the end would
    // hang until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool Icq5dProcess::addUser(std::uint32_t uin, const std::string& password)
{
    const Result r =
        run({QStringLiteral("--pbkdf2-iterations"), QString::number(TEST_PBKDF2_ITERATIONS),
             QStringLiteral("--add-user"), QString::number(uin), QString::fromStdString(password)});
    return r.exitCode == 0;
}

bool Icq5dProcess::start(const QStringList& args)
{
    // Cleared first, so that a "listening on" line from an earlier run cannot be taken for this
    // one's.
    lines_.clear();
    partial_.clear();
    port_ = 0;
    lastArgs_ = args;
    process_.start(program_,
                   QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                       databaseArgs() +
                       QStringList{QStringLiteral("--pbkdf2-iterations"),
                                   QString::number(TEST_PBKDF2_ITERATIONS)} +
                       args);
    if (!process_.waitForStarted(WAIT_MS)) {
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("^listening on [^ ]*:([0-9]+)$"));
    (void)QTest::qWaitFor(
        [&] {
            drain();
            for (const QString& line : lines_) {
                const auto m = listening.match(line);
                if (m.hasMatch()) {
                    port_ = static_cast<quint16>(m.captured(1).toUInt());
                    return true;
                }
            }
            // Ends the wait early when the child has exited, for example over a bad option; the
            // port is then still 0 and start() returns false.
            return process_.state() == QProcess::NotRunning;
        },
        WAIT_MS);
    return port_ != 0;
}

int Icq5dProcess::stop(int signal)
{
    // Without a child processId() is 0, and kill() with 0 would signal the test's own process
    // group. The last exit code is returned instead.
    if (process_.state() == QProcess::NotRunning) {
        return process_.exitCode();
    }
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    // A child held by pause() does not act on SIGTERM until resumed, so it runs into this timeout
    // and is killed.
    if (!process_.waitForFinished(WAIT_MS)) {
        process_.kill();
        process_.waitForFinished();
        drain();
        return -1;
    }
    drain();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool Icq5dProcess::running() const
{
    return process_.state() != QProcess::NotRunning;
}

// Output arrives in arbitrary pieces, so an unfinished line waits in partial_ for its newline.
// Decoding whole lines only also keeps a multi-byte character from being cut in two.
void Icq5dProcess::drain()
{
    partial_ += process_.readAllStandardError();
    qsizetype newline;
    while ((newline = partial_.indexOf('\n')) >= 0) {
        lines_.push_back(QString::fromUtf8(partial_.left(newline)));
        partial_.remove(0, newline + 1);
    }
}

QStringList Icq5dProcess::log()
{
    drain();
    return lines_;
}

// A matching line logged earlier since start() satisfies this at once; to wait for a further one,
// compare countLog() before and after.
bool Icq5dProcess::waitForLog(const QString& fragment, int timeoutMs)
{
    return QTest::qWaitFor([&] { return countLog(fragment) > 0; }, timeoutMs);
}

// Counts lines, not occurrences: a line holding the fragment twice adds one.
int Icq5dProcess::countLog(const QString& fragment)
{
    drain();
    int n = 0;
    for (const QString& line : lines_) {
        n += line.contains(fragment) ? 1 : 0;
    }
    return n;
}

} // namespace icq5test
