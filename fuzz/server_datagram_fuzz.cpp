// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the local server's datagram handling. Every input runs against a fresh
// server (empty sessions, a database holding two accounts and no offline messages), so a
// finding replays the same way on its own. Records come from up to four client endpoints;
// a record can ask for its bytes to be scrambled with a valid checkcode first, which lets the
// fuzzer go past the decoder into login, commands and relay, and for a server tick after it.
#include "FuzzInput.h"

#include "Accounts.h"
#include "Icq5Server.h"
#include "Store.h"

#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkProxyFactory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

// Options byte.
constexpr std::uint8_t OPT_TRY_AGAIN = 0x03; // the first 0..3 logins get SRV_TRY_AGAIN
constexpr std::uint8_t OPT_NO_ACK = 0x04;
constexpr std::uint8_t OPT_NO_ECHO = 0x08;
constexpr std::uint8_t OPT_THROTTLE = 0x10; // slow-down after two failed logins
constexpr std::uint8_t OPT_GO_AWAY = 0x20;  // SRV_GO_AWAY after four packets
constexpr std::uint8_t OPT_TIMEOUT = 0x40;  // every tick ends every session as silent
constexpr std::uint8_t OPT_RANDOM = 0x80;   // seeded loss and duplication both ways

// Record tag.
constexpr std::uint8_t TAG_SENDER = 0x03;
constexpr std::uint8_t TAG_ENCODE = 0x04; // the bytes are a plain packet: scramble them first
constexpr std::uint8_t TAG_TICK = 0x08;   // a server tick after the datagram

struct Fixture
{
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    QString dbPath;
    std::unique_ptr<icq5d::Store> store; // our own connection, to clear what a run stored
    // The client endpoints: the server's replies land here instead of on a closed port.
    std::array<std::unique_ptr<QUdpSocket>, 4> peers;
};

Fixture* fixture = nullptr;

[[noreturn]] void Fail(const QString& what)
{
    std::fprintf(stderr, "server_datagram_fuzz: %s\n", what.toLocal8Bit().constData());
    std::abort();
}

QString TempBase()
{
    // A RAM file system keeps SQLite's syncs cheap; any temp directory works.
    const QDir shm(QStringLiteral("/dev/shm"));
    if (shm.exists() && QFileInfo(shm.path()).isWritable()) {
        return shm.path();
    }
    return QDir::tempPath();
}

const std::map<std::uint32_t, std::string> PASSWORDS = {{2001, "alpha-pass"}, {2002, "beta-pass"}};

// Endpoint and UIN of every login in the input that carried the account's password.
using Logins = std::set<std::pair<std::size_t, std::uint32_t>>;

void NoteLogin(Logins& logins, std::size_t peer, std::string_view datagram)
{
    const icq5::DecodedClientPacket p = icq5::DecodeClientPacket(datagram);
    if (!p.ok() || p.command != icq5::CMD_LOGIN) {
        return;
    }
    const icq5::LoginBlock block = icq5::ParseLoginBlock(p.parameters);
    const auto account = PASSWORDS.find(p.uin);
    if (block.ok() && account != PASSWORDS.end() && block.password == account->second) {
        logins.insert({peer, p.uin});
    }
}

// Nobody gets in without the password: an endpoint hears only acknowledgements and refusals
// (an empty SRV_GO_AWAY among them) until it has logged in with the right one, and then only about
// the UIN it logged in as.
void CheckWhatPeersHeard(const Logins& logins)
{
    for (std::size_t peer = 0; peer < fixture->peers.size(); ++peer) {
        QUdpSocket& socket = *fixture->peers[peer];
        while (socket.hasPendingDatagrams()) {
            QByteArray bytes(static_cast<qsizetype>(socket.pendingDatagramSize()), '\0');
            bytes.resize(static_cast<qsizetype>(socket.readDatagram(bytes.data(), bytes.size())));
            const icq5::DecodedServerPacket p = icq5::DecodeServerPacket(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            const std::uint16_t command = p.header.command;
            if (command == icq5::SRV_ACK || command == icq5::SRV_WRONG_PASSWORD ||
                command == icq5::SRV_INVALID_UIN || command == icq5::SRV_TRY_AGAIN) {
                continue;
            }
            // The answer to a packet of a session the server does not know: it tells nothing.
            if (command == icq5::SRV_GO_AWAY && p.parameters.empty()) {
                continue;
            }
            if (logins.count({peer, p.header.uin}) == 0) {
                std::fprintf(stderr, "server command %u for UIN %u went to endpoint %zu\n", command,
                             p.header.uin, peer);
                Fail(QStringLiteral("an endpoint that never logged in with the password heard "
                                    "more than acknowledgements and refusals"));
            }
        }
    }
}

icq5::Bytes Encode(std::string_view plain, std::uint8_t tag)
{
    if (plain.size() < icq5::MIN_CLIENT_PACKET) {
        return icq5::Bytes(plain);
    }
    const double u1 = ((tag >> 4) & 3) / 4.0 + 0.125;
    const double u2 = ((tag >> 6) & 3) / 4.0 + 0.125;
    const icq5::SamplePositions pos = icq5::DrawSamplePositions(plain.size(), u1, u2);
    return icq5::ScrambleClientPacket(plain, pos.r1, pos.r2);
}

icq5d::ServerSettings SettingsFor(std::uint8_t options)
{
    using icq5d::Millis;
    icq5d::ServerSettings s;
    s.address = QHostAddress(QHostAddress::LocalHost);
    s.port = 0;
    s.dbPath = fixture->dbPath;
    s.tick = Millis(3600000);     // never fires: the harness ticks by hand
    s.resendInterval = Millis(0); // every tick resends whatever is outstanding
    s.resendLimit = 2;
    s.sessionTimeout = (options & OPT_TIMEOUT) ? Millis(-1) : Millis(3600000);
    s.echo = (options & OPT_NO_ECHO) == 0;
    s.pbkdf2Iterations = 1;
    s.throttleAfter = (options & OPT_THROTTLE) ? 2 : 0;
    s.throttleWindow = Millis(3600000);
    s.throttleBase = Millis(0); // a held login goes on at the next tick
    s.throttleMax = Millis(0);
    s.faults.tryAgain = options & OPT_TRY_AGAIN;
    s.faults.noAck = (options & OPT_NO_ACK) != 0;
    s.faults.goAwayAfter = (options & OPT_GO_AWAY) ? 4 : 0;
    if (options & OPT_RANDOM) {
        s.faults.lossIn = 0.2;
        s.faults.lossOut = 0.2;
        s.faults.duplicate = 0.2;
        s.faults.seed = 7;
    }
    return s;
}

void ClearStoredMessages()
{
    QSqlQuery query(fixture->store->db());
    if (!query.exec(QStringLiteral("DELETE FROM offline_messages"))) {
        Fail(QStringLiteral("cannot clear the offline messages"));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fixture = new Fixture;
    fixture->app = std::make_unique<QCoreApplication>(*argc, *argv);
    // Loopback only: no proxy look-up (a thread and a file read) on every bind.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    fixture->dir =
        std::make_unique<QTemporaryDir>(TempBase() + QStringLiteral("/icq5d-fuzz-XXXXXX"));
    if (!fixture->dir->isValid()) {
        Fail(QStringLiteral("cannot create a temporary directory"));
    }
    fixture->dbPath = fixture->dir->filePath(QStringLiteral("icq5d.sqlite"));
    // libFuzzer ends the process with exit() and the fixture is never destroyed. Only the
    // files go: by then Qt's own statics, the database connections among them, may be gone.
    std::atexit([] { fixture->dir->remove(); });
    fixture->store = std::make_unique<icq5d::Store>();
    QString error;
    if (!fixture->store->open(fixture->dbPath, &error)) {
        Fail(error);
    }
    // Kept in the file, so the server's own connection writes a log instead of a journal per
    // transaction: cheaper, same behaviour.
    QSqlQuery(fixture->store->db()).exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    icq5d::Accounts accounts(*fixture->store);
    for (const auto& [uin, password] : {std::pair{2001u, "alpha-pass"}, {2002u, "beta-pass"}}) {
        if (accounts.add(uin, QByteArray(password), 1, &error) != icq5d::AddResult::Added) {
            Fail(error);
        }
    }
    for (std::size_t i = 0; i < fixture->peers.size(); ++i) {
        auto socket = std::make_unique<QUdpSocket>();
        // The third endpoint speaks IPv6 when the loopback has it.
        const bool bound = (i == 2 && socket->bind(QHostAddress(QHostAddress::LocalHostIPv6), 0)) ||
                           socket->bind(QHostAddress(QHostAddress::LocalHost), 0);
        if (!bound) {
            Fail(QStringLiteral("cannot bind a loopback socket: ") + socket->errorString());
        }
        fixture->peers[i] = std::move(socket);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzinput::Input input = fuzzinput::Split(data, size);
    ClearStoredMessages();
    {
        icq5d::Icq5Server server(SettingsFor(input.options));
        QString error;
        if (!server.start(&error)) {
            Fail(error);
        }
        Logins logins;
        for (const fuzzinput::Record& record : input.records) {
            const std::size_t peer = record.tag & TAG_SENDER;
            const QUdpSocket& from = *fixture->peers[peer];
            const icq5::Bytes bytes = (record.tag & TAG_ENCODE) ? Encode(record.bytes, record.tag)
                                                                : icq5::Bytes(record.bytes);
            NoteLogin(logins, peer, bytes);
            server.handleDatagram(from.localAddress(), from.localPort(), bytes);
            // A login's verdict and a sync come back from workers: waiting for them keeps a
            // replay the same run after run.
            while (server.loginChecksWaiting() > 0 || server.batchesAwaitingSync() > 0) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            if (record.tag & TAG_TICK) {
                QCoreApplication::sendPostedEvents();
                server.onTick();
            }
        }
        QCoreApplication::sendPostedEvents();
        // What a stop sends is heard too; it keeps unacknowledged messages offline.
        server.stop();
        CheckWhatPeersHeard(logins);
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
