// SPDX-License-Identifier: GPL-3.0-or-later
// What the server's defences are worth under attack and failure, against a real icq5d process:
// a correct login and the relay during a wrong-password flood, a crowd logging in against the
// pool's ideal, memory after many one-packet strangers, kill -9 during a message stream, and a
// disk that fills up under a stream. Rotating sources are client sockets bound to 127.x.y.z,
// which Linux delivers on the loopback. The full disk is a real one: a small tmpfs, filled.
#include "Accounts.h"
#include "LoadBenchBasics.h"
#include "ProcessFigures.h"
#include "ScriptedClient.h"
#include "Store.h"

#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using icq5test::ReceivedPacket;
using icq5test::ScriptedClient;

const std::string PASSWORD = "bench-pw";

// Runs the event loop until `done` holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(200);
    }
    return done();
}

double Percentile(std::vector<double> values, double q)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM).
long StatusKb(qint64 pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray name = QByteArray(field) + ':';
    // A /proc file has no size, so it is read whole rather than up to its end.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(name)) {
            return line.mid(name.size()).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// The n-th address of a block of 127/8 kept for one workload; never .0 or .255.
in_addr_t Loopback(int block, int n)
{
    const int b = n / 254 / 254;
    const int c = (n / 254) % 254;
    const int d = n % 254 + 1;
    return htonl((127u << 24) | (static_cast<unsigned>(block + b) << 16) |
                 (static_cast<unsigned>(c + 1) << 8) | static_cast<unsigned>(d));
}

QHostAddress LoopbackAddress(int block, int n)
{
    return QHostAddress(ntohl(Loopback(block, n)));
}

// A CMD_LOGIN as a client at `from` would send it, in one datagram from a socket of its own
// that is closed at once: a source that sends one packet and is gone.
class OnePacketSender
{
public:
    explicit OnePacketSender(quint16 serverPort)
    {
        server_.sin_family = AF_INET;
        server_.sin_port = htons(serverPort);
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }

    bool sendLogin(in_addr_t from, std::uint32_t uin, const std::string& password)
    {
        icq5::LoginBlock block;
        block.time = static_cast<std::uint32_t>(QDateTime::currentSecsSinceEpoch());
        block.password = password;
        block.ip = {127, 0, 0, 1};
        block.status = icq5::STATUS_ONLINE;
        icq5::ClientHeader header;
        header.uin = uin;
        header.sessionId = random_.bounded(1073741824u);
        header.command = icq5::CMD_LOGIN;
        header.seq1 = static_cast<std::uint16_t>(random_.bounded(32768u));
        header.seq2 = 1;
        const icq5::Bytes wire =
            icq5::EncodeClientPacket(header, icq5::BuildLoginBlock(block), random_.generateDouble(),
                                     random_.generateDouble());
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = from;
        const bool sent =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
                     sizeof server_) == static_cast<ssize_t>(wire.size());
        ::close(fd);
        return sent;
    }

private:
    sockaddr_in server_{};
    QRandomGenerator random_{20261225};
};

// A real icq5d child on the loopback; each start logs to a file of its own in `logs`, named
// after the database.
struct Server
{
    QString db;
    QString logDir;
    QProcess process;
    quint16 port = 0;
    qint64 pid = 0;
    int starts = 0;
    QString logPath;

    Server(QString database, QString logs) : db(std::move(database)), logDir(std::move(logs))
    {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~Server() { Stop(SIGKILL); }

    // The accounts through the server's own account code, all with one precomputed key so
    // that writing them costs one derivation.
    bool AddAccounts(const std::vector<std::uint32_t>& uins, int iterations)
    {
        icq5d::Store store;
        QString error;
        if (!store.open(db, &error)) {
            std::fprintf(stderr, "icq5d_hardening_bench: %s\n", qPrintable(error));
            return false;
        }
        icq5d::Accounts accounts(store);
        const QByteArray password = QByteArray::fromStdString(PASSWORD);
        const icq5d::Credentials shared = icq5d::Accounts::derive(password, iterations);
        store.db().transaction();
        for (const std::uint32_t uin : uins) {
            if (accounts.add(uin, password, 1, &error) != icq5d::AddResult::Added ||
                !accounts.replaceCredentials(uin, shared, &error)) {
                std::fprintf(stderr, "icq5d_hardening_bench: %s\n", qPrintable(error));
                return false;
            }
        }
        return store.db().commit();
    }

    bool Start(const QStringList& extra)
    {
        logPath = LogOf(++starts);
        process.setStandardErrorFile(logPath);
        process.start(QStringLiteral(ICQ5D_PATH),
                      QStringList{QStringLiteral("--listen"),
                                  QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--db"),
                                  db, QStringLiteral("--no-echo")} +
                          extra);
        if (!process.waitForStarted(5000)) {
            return false;
        }
        pid = process.processId();
        // Not always the first line: what a start recovers from the journal is told before it.
        static const QRegularExpression listening(QStringLiteral("^listening on [^ ]*:([0-9]+)$"),
                                                  QRegularExpression::MultilineOption);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && process.state() == QProcess::Running) {
            {
                const auto match = listening.match(QString::fromUtf8(Log()));
                if (match.hasMatch()) {
                    port = static_cast<quint16>(match.captured(1).toUInt());
                    return true;
                }
            }
            QThread::msleep(5);
        }
        std::fprintf(stderr, "icq5d_hardening_bench: the server did not start:\n%s\n",
                     Log().constData());
        return false;
    }

    void Stop(int signal = SIGTERM)
    {
        if (process.state() == QProcess::NotRunning) {
            return;
        }
        ::kill(static_cast<pid_t>(pid), signal);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    QString LogOf(int start) const
    {
        return QDir(logDir).filePath(
            QStringLiteral("%1-%2.log").arg(QFileInfo(db).completeBaseName()).arg(start));
    }

    QByteArray Log() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    int Workers() const
    {
        static const QRegularExpression line(
            QStringLiteral("passwords checked on ([0-9]+) threads"));
        const auto match = line.match(QString::fromUtf8(Log()));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
};

void PrintRow(const std::string& workload, const std::string& measured, const std::string& target,
              bool met)
{
    std::printf("@row|7|%s|%s|%s|%s\n", workload.c_str(), measured.c_str(), target.c_str(),
                met ? "met" : "MISSED");
    std::fflush(stdout);
}

template <typename... Args> std::string Format(const char* format, Args... args)
{
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

bool IsLoginAnswer(std::uint16_t command)
{
    return command == icq5::SRV_LOGIN_REPLY || command == icq5::SRV_TRY_AGAIN ||
           command == icq5::SRV_WRONG_PASSWORD || command == icq5::SRV_INVALID_UIN;
}

// An answer to the login sent since the queue was last cleared.
bool Answered(const ScriptedClient& c)
{
    return c.queued(icq5::SRV_LOGIN_REPLY) + c.queued(icq5::SRV_TRY_AGAIN) +
               c.queued(icq5::SRV_WRONG_PASSWORD) + c.queued(icq5::SRV_INVALID_UIN) >
           0;
}

std::uint16_t LoginAnswer(const ScriptedClient& c)
{
    for (const ReceivedPacket& p : c.history()) {
        if (IsLoginAnswer(p.header.command)) {
            return p.header.command;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 1. A correct login, and the relay of logged-in clients, during a wrong-password flood.

constexpr int FLOOD_RATE = 500; // wrong-password logins a second
constexpr int FLOOD_MS = 24000;
constexpr int FLOOD_PROBES = 20; // one correct login a second, from the flood's second 2 on
constexpr int RELAY_CLIENTS = 200;
constexpr int RELAY_RATE_EACH = 2; // messages a second per client
constexpr double PROBE_TARGET_S = 2.0;
constexpr double RELAY_TARGET_MS = 5.0;
constexpr std::uint32_t RELAY_FIRST = 300001;
constexpr std::uint32_t PROBE_FIRST = 310001;
constexpr std::uint32_t FLOOD_FIRST = 320001;
constexpr int FLOOD_UINS = 10;

struct RelayShared
{
    quint16 port = 0;
    std::atomic<int> phase{0}; // 0 login, 1 before the flood, 2 during, 3 stop
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::vector<double> before; // ms
    std::vector<double> during;
    std::int64_t floodStartNs = 0;
    // The slowest relays of the flood and when they were sent: a stall shows as one cluster.
    std::vector<std::pair<double, double>> slowest; // ms, seconds into the flood
    std::size_t sent[3] = {0, 0, 0};
};

// The logged-in clients on a thread and event loop of their own; client i sends to the one
// half the ring away, spread evenly over every second.
void RunRelay(RelayShared& shared)
{
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    std::set<std::uint64_t> seen;
    for (int i = 0; i < RELAY_CLIENTS; ++i) {
        clients.push_back(std::make_unique<ScriptedClient>(
            shared.port, RELAY_FIRST + static_cast<std::uint32_t>(i), PASSWORD));
        clients.back()->reopenAt(LoopbackAddress(60, i));
        clients.back()->setArrivalHook([&](const ReceivedPacket& p) {
            if (p.header.command != icq5::SRV_ONLINE_MESSAGE) {
                return;
            }
            // "<id> <phase> <send time in ns>"
            const icq5test::Message m = icq5test::ReadOnlineMessage(p);
            char* end = nullptr;
            const std::uint64_t id = std::strtoull(m.body.c_str(), &end, 10);
            const long phase = std::strtol(end, &end, 10);
            const std::int64_t sentAt = std::strtoll(end, nullptr, 10);
            if (!seen.insert(id).second) {
                return;
            }
            const double ms = static_cast<double>(NowNs() - sentAt) / 1e6;
            (phase == 1 ? shared.before : shared.during).push_back(ms);
            if (phase == 2) {
                shared.slowest.emplace_back(ms, static_cast<double>(sentAt - shared.floodStartNs) /
                                                    1e9);
                std::sort(shared.slowest.rbegin(), shared.slowest.rend());
                shared.slowest.resize(std::min<std::size_t>(shared.slowest.size(), 5));
            }
        });
    }
    // In batches the pool takes within the server's queue budget; one told to try again tries
    // again.
    bool ok = true;
    constexpr std::size_t BATCH = 20;
    for (std::size_t b = 0; ok && b < clients.size(); b += BATCH) {
        const std::size_t end = std::min(clients.size(), b + BATCH);
        for (int attempt = 0; attempt < 20; ++attempt) {
            bool all = true;
            for (std::size_t i = b; i < end; ++i) {
                if (clients[i]->queued(icq5::SRV_LOGIN_REPLY) == 0) {
                    clients[i]->clearQueue();
                    clients[i]->reopen();
                    clients[i]->sendLogin();
                    all = false;
                }
            }
            if (all) {
                break;
            }
            WaitUntil(
                [&] {
                    return std::all_of(clients.begin() + static_cast<long>(b),
                                       clients.begin() + static_cast<long>(end),
                                       [](const auto& c) { return Answered(*c); });
                },
                10000);
        }
        for (std::size_t i = b; i < end; ++i) {
            ok = ok && clients[i]->queued(icq5::SRV_LOGIN_REPLY) > 0;
        }
    }
    for (auto& c : clients) {
        c->sendLogin1();
    }
    ok = ok && WaitUntil(
                   [&] {
                       return std::all_of(clients.begin(), clients.end(), [](const auto& c) {
                           return c->queued(icq5::SRV_X2) > 0;
                       });
                   },
                   20000);
    if (!ok) {
        shared.failed = true;
        shared.ready = true;
        return;
    }
    for (auto& c : clients) {
        c->clearQueue();
    }
    shared.ready = true;
    WaitUntil([&] { return shared.phase.load() >= 1; }, 600000);
    const auto start = Clock::now();
    std::vector<Clock::time_point> due;
    for (int i = 0; i < RELAY_CLIENTS; ++i) {
        due.push_back(start +
                      std::chrono::microseconds(1000000LL * i / RELAY_CLIENTS / RELAY_RATE_EACH));
    }
    std::uint64_t nextId = 0;
    const auto every = std::chrono::microseconds(1000000 / RELAY_RATE_EACH);
    while (shared.phase.load() < 3) {
        const auto now = Clock::now();
        const int phase = shared.phase.load();
        for (int i = 0; i < RELAY_CLIENTS; ++i) {
            auto& when = due[static_cast<std::size_t>(i)];
            if (when > now) {
                continue;
            }
            when += every;
            const auto target =
                RELAY_FIRST + static_cast<std::uint32_t>((i + RELAY_CLIENTS / 2) % RELAY_CLIENTS);
            ++shared.sent[phase];
            clients[static_cast<std::size_t>(i)]->sendMessage(target, icq5::MSG_TEXT,
                                                              std::to_string(++nextId) + " " +
                                                                  std::to_string(phase) + " " +
                                                                  std::to_string(NowNs()));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(100);
    }
    // The last messages arrive.
    WaitUntil([] { return false; }, 1000);
    for (auto& c : clients) {
        c->logout();
    }
    WaitUntil([] { return false; }, 100);
}

bool RowFlood(const QString& dir)
{
    Server server(QDir(dir).filePath(QStringLiteral("flood.sqlite")), dir);
    std::vector<std::uint32_t> uins;
    for (int i = 0; i < RELAY_CLIENTS; ++i) {
        uins.push_back(RELAY_FIRST + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < FLOOD_PROBES; ++i) {
        uins.push_back(PROBE_FIRST + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < FLOOD_UINS; ++i) {
        uins.push_back(FLOOD_FIRST + static_cast<std::uint32_t>(i));
    }
    // The default cost of a check: what makes a flood of them expensive.
    if (!server.AddAccounts(uins, icq5d::DEFAULT_PBKDF2_ITERATIONS) || !server.Start({})) {
        return false;
    }
    RelayShared relay;
    relay.port = server.port;
    std::unique_ptr<QThread> relayThread(QThread::create([&] { RunRelay(relay); }));
    relayThread->start();
    while (!relay.ready.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (relay.failed) {
        std::fprintf(stderr, "flood: the relay clients did not all log in\n");
        relayThread->wait();
        return false;
    }
    relay.phase = 1;
    std::this_thread::sleep_for(std::chrono::seconds(5));

    std::atomic<bool> flooding{true};
    std::atomic<long> floodSent{0};
    const auto floodStart = Clock::now();
    relay.floodStartNs = NowNs();
    relay.phase = 2;
    std::thread flood([&] {
        OnePacketSender sender(server.port);
        for (int n = 0; flooding.load(); ++n) {
            std::this_thread::sleep_until(floodStart +
                                          std::chrono::microseconds(1000000LL * n / FLOOD_RATE));
            const auto uin = FLOOD_FIRST + static_cast<std::uint32_t>(n % FLOOD_UINS);
            if (sender.sendLogin(Loopback(10, n), uin, "wrong-pw")) {
                ++floodSent;
            }
        }
    });

    // The probes, each a client that never failed, from an address of its own.
    std::vector<double> answers;
    int admitted = 0;
    int tryAgain = 0;
    int unanswered = 0;
    for (int i = 0; i < FLOOD_PROBES; ++i) {
        const auto due = floodStart + std::chrono::milliseconds(2000 + 1000 * i);
        while (Clock::now() < due) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(500);
        }
        ScriptedClient probe(server.port, PROBE_FIRST + static_cast<std::uint32_t>(i), PASSWORD);
        probe.reopenAt(LoopbackAddress(30, i));
        const auto sentAt = Clock::now();
        probe.sendLogin();
        WaitUntil([&] { return LoginAnswer(probe) != 0; }, 10000);
        const std::uint16_t answer = LoginAnswer(probe);
        if (answer == 0) {
            ++unanswered;
            answers.push_back(10.0);
            continue;
        }
        answers.push_back(SecondsSince(sentAt));
        admitted += answer == icq5::SRV_LOGIN_REPLY ? 1 : 0;
        tryAgain += answer == icq5::SRV_TRY_AGAIN ? 1 : 0;
        if (answer == icq5::SRV_LOGIN_REPLY) {
            probe.logout();
        }
    }
    while (SecondsSince(floodStart) * 1000 < FLOOD_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    flooding = false;
    flood.join();
    const double floodSeconds = SecondsSince(floodStart);
    relay.phase = 3;
    relayThread->wait();
    const long long drops = SocketDrops(server.port);
    server.Stop();

    const double worst = *std::max_element(answers.begin(), answers.end());
    const double median = Percentile(answers, 0.5);
    const double p99Before = Percentile(relay.before, 0.99);
    const double p99During = Percentile(relay.during, 0.99);
    const std::size_t lostDuring = relay.sent[2] - relay.during.size();
    std::printf("\nflood: %ld wrong-password logins in %.1f s (%.0f/s) from %ld addresses, "
                "%lld datagrams dropped at the server's socket\n",
                floodSent.load(), floodSeconds, double(floodSent.load()) / floodSeconds,
                floodSent.load(), drops);
    std::printf("flood: %d correct logins: answered in median %.3f s, worst %.3f s; %d logged in, "
                "%d told to try again, %d unanswered\n",
                FLOOD_PROBES, median, worst, admitted, tryAgain, unanswered);
    std::printf("flood: relay of %d logged-in clients (%d msg/s): p99 %.2f ms before the flood "
                "(%zu messages), p99 %.2f ms, max %.2f ms during it (%zu messages, %zu lost)\n",
                RELAY_CLIENTS, RELAY_CLIENTS * RELAY_RATE_EACH, p99Before, relay.before.size(),
                p99During, Percentile(relay.during, 1.0), relay.during.size(), lostDuring);
    for (const auto& [ms, at] : relay.slowest) {
        std::printf("flood:   relay of %.2f ms, sent %.2f s into the flood\n", ms, at);
    }
    PrintRow(Format("correct login during %d wrong-password logins/s from rotating addresses",
                    FLOOD_RATE),
             Format("worst %.2f s, median %.2f s over %d probes (%d in at once, %d try again)",
                    worst, median, FLOOD_PROBES, admitted, tryAgain),
             Format("answered <= %.0f s every time", PROBE_TARGET_S),
             unanswered == 0 && worst <= PROBE_TARGET_S);
    PrintRow("relay of logged-in clients during that flood",
             Format("p99 %.2f ms (%.2f ms before it), %zu lost", p99During, p99Before, lostDuring),
             Format("p99 <= %.0f ms", RELAY_TARGET_MS),
             p99During <= RELAY_TARGET_MS && !relay.during.empty());
    return true;
}

// ---------------------------------------------------------------------------------------------
// 2. A crowd logs in after a restart, against the pool's ideal.

constexpr int CROWD = 2000;
constexpr int CROWD_ITERATIONS = 10000; // a tenth of the default, so the bench stays short
constexpr int CROWD_IN_FLIGHT = 300;    // below what the server's 2 s queue holds
constexpr int SINGLE_CROWD = 400;       // logins timed against a pool of one
constexpr int SINGLE_IN_FLIGHT = 60;    // what one worker clears well within 2 s
constexpr std::uint32_t CROWD_FIRST = 400001;
constexpr double CROWD_TARGET = 1.5;

struct CrowdResult
{
    double seconds = 0;
    int in = 0;
    int tryAgain = 0;
    int refused = 0;
    double cores = 0; // the server's CPU over the logins
};

// Clients first..first+count-1 log in, each from an address of its own (the slow-down lets one
// address have only a few checks running at a time), `inFlight` at a time; one told to try
// again tries again 200 ms later.
CrowdResult LogInCrowd(Server& server, int first, int count, int inFlight)
{
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    for (int i = first; i < first + count; ++i) {
        clients.push_back(std::make_unique<ScriptedClient>(
            server.port, CROWD_FIRST + static_cast<std::uint32_t>(i), PASSWORD));
        clients.back()->reopenAt(LoopbackAddress(50, i));
    }
    const auto n = static_cast<std::size_t>(count);
    enum class State { Waiting, Sent, In };
    std::vector<State> state(n, State::Waiting);
    std::vector<Clock::time_point> retryAt(n, Clock::time_point{});
    std::vector<std::size_t> retry;
    std::size_t next = 0;
    int sent = 0;
    CrowdResult r;
    const double cpuBefore = CpuSeconds(server.pid);
    const auto start = Clock::now();
    const auto send = [&](std::size_t i) {
        clients[i]->sendLogin();
        state[i] = State::Sent;
        ++sent;
    };
    while (r.in < count && SecondsSince(start) < 60) {
        const auto now = Clock::now();
        for (auto it = retry.begin(); it != retry.end() && sent < inFlight;) {
            if (retryAt[*it] <= now) {
                clients[*it]->clearQueue();
                clients[*it]->reopen();
                send(*it);
                it = retry.erase(it);
            } else {
                ++it;
            }
        }
        while (next < n && sent < inFlight) {
            send(next++);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        for (std::size_t i = 0; i < next; ++i) {
            if (state[i] != State::Sent) {
                continue;
            }
            const ScriptedClient& c = *clients[i];
            const bool again = c.queued(icq5::SRV_TRY_AGAIN) > 0;
            const bool wrong =
                c.queued(icq5::SRV_WRONG_PASSWORD) + c.queued(icq5::SRV_INVALID_UIN) > 0;
            if (c.queued(icq5::SRV_LOGIN_REPLY) > 0) {
                state[i] = State::In;
                --sent;
                ++r.in;
            } else if (again || wrong) {
                r.tryAgain += again ? 1 : 0;
                r.refused += wrong ? 1 : 0;
                state[i] = State::Waiting;
                retryAt[i] = Clock::now() + std::chrono::milliseconds(200);
                retry.push_back(i);
                --sent;
            }
        }
    }
    r.seconds = SecondsSince(start);
    r.cores = (CpuSeconds(server.pid) - cpuBefore) / r.seconds;
    for (auto& c : clients) {
        c->logout();
    }
    WaitUntil([] { return false; }, 200);
    return r;
}

bool RowCrowd(const QString& dir)
{
    Server server(QDir(dir).filePath(QStringLiteral("crowd.sqlite")), dir);
    std::vector<std::uint32_t> uins;
    for (int i = 0; i < CROWD; ++i) {
        uins.push_back(CROWD_FIRST + static_cast<std::uint32_t>(i));
    }
    const QStringList args{QStringLiteral("--pbkdf2-iterations"),
                           QString::number(CROWD_ITERATIONS)};
    if (!server.AddAccounts(uins, CROWD_ITERATIONS)) {
        return false;
    }

    // One worker's pace: the same server with a pool of one, a share of the crowd.
    if (!server.Start(args + QStringList{QStringLiteral("--login-workers"), QStringLiteral("1")})) {
        return false;
    }
    const CrowdResult one = LogInCrowd(server, 0, SINGLE_CROWD, SINGLE_IN_FLIGHT);
    server.Stop();
    const double single = one.seconds * CROWD / SINGLE_CROWD;

    // The server's own check on this thread, on a row of the same file, as a cross-check.
    icq5d::Credentials stored;
    {
        icq5d::Store store;
        QString error;
        if (!store.open(server.db, &error) ||
            icq5d::Accounts(store).credentials(CROWD_FIRST, &stored, &error) !=
                icq5d::LookupResult::Found) {
            std::fprintf(stderr, "crowd: %s\n", qPrintable(error));
            return false;
        }
    }
    const QByteArray password = QByteArray::fromStdString(PASSWORD);
    const auto checkStart = Clock::now();
    for (int i = 0; i < SINGLE_CROWD; ++i) {
        (void)icq5d::Accounts::verify(password, stored, CROWD_ITERATIONS);
    }
    const double oneCheck = SecondsSince(checkStart) / SINGLE_CROWD;

    // The whole crowd after a restart, with the pool the server chooses.
    if (!server.Start(args)) {
        return false;
    }
    // The server writes its log in batches: its start-up lines may follow "listening on".
    int workers = 0;
    for (int wait = 0; wait < 100 && (workers = server.Workers()) == 0; ++wait) {
        QThread::msleep(20);
    }
    const CrowdResult all = LogInCrowd(server, 0, CROWD, CROWD_IN_FLIGHT);
    server.Stop();
    const double ideal = workers > 0 ? single / workers : 0.0;
    const double ratio = ideal > 0 ? all.seconds / ideal : 0.0;
    std::printf("\ncrowd: one worker: %d of %d logins in %.2f s (%.2f cores busy, %d told to try "
                "again), so %.2f s for %d; one check on this thread %.2f ms (%d iterations), "
                "%.2f s for %d\n",
                one.in, SINGLE_CROWD, one.seconds, one.cores, one.tryAgain, single, CROWD,
                oneCheck * 1000, CROWD_ITERATIONS, oneCheck * CROWD, CROWD);
    std::printf("crowd: %d of %d clients logged in after a restart in %.2f s on %d workers "
                "(ideally %.2f s); server CPU %.2f cores; %d told to try again, %d refused\n",
                all.in, CROWD, all.seconds, workers, ideal, all.cores, all.tryAgain, all.refused);
    PrintRow(Format("%d logins after a restart, against (one worker's time) / pool", CROWD),
             Format("%.2fx the ideal (%.2f s vs %.2f s / %d workers), %.1f cores busy", ratio,
                    all.seconds, single, workers, all.cores),
             Format("<= %.1fx, all in", CROWD_TARGET),
             one.in == SINGLE_CROWD && all.in == CROWD && workers > 1 && ratio <= CROWD_TARGET);
    return true;
}

// ---------------------------------------------------------------------------------------------
// 3. Memory after many one-packet strangers.

constexpr int STRANGERS = 100000;
constexpr int STRANGER_RATE = 5000; // a second
// Run twice: with cheap checks most strangers get their check and count against the
// slow-down's tables, the most state they can leave; with the default cost most are told to
// try again.
constexpr int CHEAP_ITERATIONS = 1000;
constexpr std::uint32_t STRANGER_FIRST = 1000000;
constexpr double RSS_TARGET = 1.5;

bool RowStrangers(const QString& dir, int iterations)
{
    Server server(QDir(dir).filePath(QStringLiteral("strangers-%1.sqlite").arg(iterations)), dir);
    const QStringList args{QStringLiteral("--pbkdf2-iterations"), QString::number(iterations)};
    if (!server.AddAccounts({STRANGER_FIRST - 1}, iterations) || !server.Start(args)) {
        return false;
    }
    // Warm: a login, a message to itself, a logout, as any server has seen before a flood.
    {
        ScriptedClient c(server.port, STRANGER_FIRST - 1, PASSWORD);
        if (!c.loginFully()) {
            return false;
        }
        c.waitForAck(c.sendMessage(STRANGER_FIRST - 1, icq5::MSG_TEXT, "warm"));
        c.logout();
        Wait(300);
    }
    const long before = StatusKb(server.pid, "VmRSS");
    OnePacketSender sender(server.port);
    const auto start = Clock::now();
    long sent = 0;
    long half = 0;
    for (int n = 0; n < STRANGERS; ++n) {
        if (n == STRANGERS / 2) {
            half = StatusKb(server.pid, "VmRSS");
        }
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(1000000LL * n / STRANGER_RATE));
        // Each from an address of its own; the bound port is new too.
        sent += sender.sendLogin(Loopback(40, n), STRANGER_FIRST + static_cast<std::uint32_t>(n),
                                 "no-such")
                    ? 1
                    : 0;
    }
    const double took = SecondsSince(start);
    // The checks still queued finish.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long after = StatusKb(server.pid, "VmRSS");
    const long peak = StatusKb(server.pid, "VmHWM");
    const long long drops = SocketDrops(server.port);
    server.Stop();
    const QString log = QString::fromUtf8(server.Log());
    static const QRegularExpression tables(
        QStringLiteral("the login slow-down holds ([0-9]+) addresses and ([0-9]+) UINs"));
    const auto held = tables.match(log);
    const double ratio = before > 0 ? double(after) / double(before) : 0.0;
    // Each such line is either written or counted in a summary.
    static const QRegularExpression tried(
        QStringLiteral("answered a login with SRV_TRY_AGAIN . and ([0-9]+) more like it|answered "
                       "with SRV_TRY_AGAIN"));
    long tryAgain = 0;
    auto lines = tried.globalMatch(log);
    while (lines.hasNext()) {
        const auto m = lines.next();
        tryAgain += m.captured(1).isEmpty() ? 1 : m.captured(1).toLong();
    }
    std::printf("\nstrangers (checks of %d iterations): %ld one-packet logins of unknown UINs in "
                "%.1f s, each from its own address and port, %lld dropped at the server's "
                "socket, %ld told to try again; VmRSS %ld kB before, %ld kB half-way, "
                "%ld kB after (peak %ld kB); at stop the slow-down held %s addresses and %s "
                "UINs\n",
                iterations, sent, took, drops, tryAgain, before, half, after, peak,
                qPrintable(held.captured(1)), qPrintable(held.captured(2)));
    PrintRow(Format("RSS after %d one-packet sources (unknown UINs, new address:port each), "
                    "checks of %d iterations",
                    STRANGERS, iterations),
             Format("%.2fx (%ld kB vs %ld kB; %ld kB half-way)", ratio, after, before, half),
             Format("<= %.1fx", RSS_TARGET), before > 0 && ratio <= RSS_TARGET);
    return true;
}

// ---------------------------------------------------------------------------------------------
// 4 and 5: message streams whose every copy is counted by its text.

constexpr std::uint32_t SENDER = 500001;
constexpr std::uint32_t SENDER_2 = 500002;
constexpr std::uint32_t RECEIVER = 500003;

// What a receiver saw: each text and how often, one copy per server packet (a server resend of
// the same packet in the same session is one copy, as the client's handled-packet ring sees it).
struct Receipts
{
    struct Copy
    {
        int run = 0;
        std::uint16_t seq = 0;
        bool online = false;
    };
    std::map<std::string, std::vector<Copy>> copies;

    void Note(const ScriptedClient& receiver, int run = 0)
    {
        std::set<std::uint16_t> seen;
        for (const ReceivedPacket& p : receiver.history()) {
            const auto command = p.header.command;
            if ((command == icq5::SRV_ONLINE_MESSAGE || command == icq5::SRV_OFFLINE_MESSAGE) &&
                seen.insert(p.header.seq1).second) {
                const bool online = command == icq5::SRV_ONLINE_MESSAGE;
                copies[online ? icq5test::ReadOnlineMessage(p).body
                              : icq5test::ReadOfflineMessage(p).body]
                    .push_back({run, p.header.seq1, online});
            }
        }
    }
};

// The SRV_ONLINE_MESSAGE numbers whose confirmation by `uin` the server took, by its log:
// the line is written once the journal row is gone.
std::set<std::uint16_t> ConfirmedOnline(const QByteArray& log, std::uint32_t uin)
{
    const QRegularExpression line(
        QStringLiteral("UIN %1 acknowledged SRV_ONLINE_MESSAGE seq ([0-9]+)").arg(uin));
    std::set<std::uint16_t> out;
    auto it = line.globalMatch(QString::fromUtf8(log));
    while (it.hasNext()) {
        out.insert(static_cast<std::uint16_t>(it.next().captured(1).toUInt()));
    }
    return out;
}

// Logs the receiver in and waits until every offline message the server handed it has come;
// false when one has not within `ms`.
bool TakeOffline(Server& server, ScriptedClient& receiver, int ms)
{
    receiver.setReceiveBuffer(4 << 20);
    receiver.setAutoAckMessages(true);
    if (receiver.login() != icq5::SRV_LOGIN_REPLY) {
        return false;
    }
    receiver.sendLogin1();
    static const QRegularExpression given(QStringLiteral("UIN ([0-9]+) given ([0-9]+) offline"));
    int expected = -1;
    const auto arrived = [&] {
        std::set<std::uint16_t> seqs;
        for (const ReceivedPacket& p : receiver.history()) {
            if (p.header.command == icq5::SRV_OFFLINE_MESSAGE) {
                seqs.insert(p.header.seq1);
            }
        }
        return static_cast<int>(seqs.size());
    };
    return WaitUntil(
        [&] {
            if (expected < 0) {
                auto it = given.globalMatch(QString::fromUtf8(server.Log()));
                while (it.hasNext()) {
                    const auto m = it.next();
                    if (m.captured(1).toUInt() == receiver.uin()) {
                        expected = m.captured(2).toInt();
                    }
                }
                return false;
            }
            return receiver.queued(icq5::SRV_X2) > 0 && arrived() >= expected;
        },
        ms);
}

// A sender that keeps a window of messages in flight and resends what is not acknowledged,
// the same datagram under the same number, as the client does within a session.
class StreamSender
{
public:
    StreamSender(ScriptedClient& client, std::uint32_t target) : client_(client), target_(target) {}

    void Send(const std::string& text)
    {
        const std::uint16_t seq = client_.sendMessage(target_, icq5::MSG_TEXT, text);
        inFlight_[seq] = {text, client_.lastDatagram(), Clock::now()};
    }
    // Moves the acknowledged into `acknowledged`; resends the rest after `resendMs`.
    void Poll(std::set<std::string>& acknowledged, int resendMs)
    {
        const auto now = Clock::now();
        for (auto it = inFlight_.begin(); it != inFlight_.end();) {
            if (client_.ackCount(it->first) > 0) {
                acknowledged.insert(it->second.text);
                it = inFlight_.erase(it);
                continue;
            }
            if (now - it->second.sentAt >= std::chrono::milliseconds(resendMs)) {
                client_.sendRaw(it->second.wire);
                it->second.sentAt = now;
                ++resends_;
            }
            ++it;
        }
    }
    std::size_t InFlight() const { return inFlight_.size(); }
    long Resends() const { return resends_; }

private:
    struct Pending
    {
        std::string text;
        icq5::Bytes wire;
        Clock::time_point sentAt;
    };
    ScriptedClient& client_;
    std::uint32_t target_;
    std::map<std::uint16_t, Pending> inFlight_;
    long resends_ = 0;
};

struct Tally
{
    std::size_t acknowledgedLost = 0;
    std::size_t duplicated = 0;
    // Of those, the copies before the last were all relayed ones whose confirmation the
    // killed server never took: the one case a restart may repeat.
    std::size_t duplicatedUnconfirmed = 0;
    std::size_t unacknowledgedArrived = 0;
    std::size_t unknown = 0;
};

Tally Count(const std::set<std::string>& sent, const std::set<std::string>& acknowledged,
            const Receipts& receipts, std::vector<std::string>* examples,
            const std::vector<std::set<std::uint16_t>>& confirmed = {})
{
    Tally t;
    for (const std::string& text : acknowledged) {
        const auto it = receipts.copies.find(text);
        if (it == receipts.copies.end()) {
            ++t.acknowledgedLost;
            if (examples->size() < 5) {
                examples->push_back("lost: " + text);
            }
        }
    }
    for (const auto& [text, list] : receipts.copies) {
        if (sent.count(text) == 0) {
            ++t.unknown;
        }
        if (list.size() > 1) {
            ++t.duplicated;
            bool unconfirmed = true;
            for (std::size_t i = 0; i + 1 < list.size(); ++i) {
                const auto run = static_cast<std::size_t>(list[i].run);
                unconfirmed = unconfirmed && list[i].online && run < confirmed.size() &&
                              confirmed[run].count(list[i].seq) == 0;
            }
            t.duplicatedUnconfirmed += unconfirmed ? 1 : 0;
            if (examples->size() < 10 || !unconfirmed) {
                examples->push_back(Format(
                    "%zu copies (%s): %s", list.size(),
                    unconfirmed ? "confirmation never taken" : "CONFIRMED BEFORE", text.c_str()));
            }
        }
        if (acknowledged.count(text) == 0) {
            ++t.unacknowledgedArrived;
        }
    }
    return t;
}

// ---------------------------------------------------------------------------------------------
// 4. kill -9 at random moments during a message stream.

constexpr int KILL_RUNS = 20;
constexpr int KILL_MESSAGES = 10000;
constexpr int KILL_WINDOW = 8; // messages in flight
// Where the kills land is chance: the duplicates are told per 10 000 messages over a few
// series of kills, each with moments of its own.
constexpr int KILL_SERIES = 3;

struct KillSeries
{
    Tally tally;
    std::size_t sent = 0;
    std::size_t acknowledged = 0;
};

bool KillOnce(const QString& dir, int series, KillSeries* out)
{
    Server server(QDir(dir).filePath(QStringLiteral("kill-%1.sqlite").arg(series)), dir);
    if (!server.AddAccounts({SENDER, RECEIVER}, 1000) ||
        !server.Start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")})) {
        return false;
    }
    const QStringList args{QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")};
    QRandomGenerator random(20261225 + static_cast<quint32>(series));
    std::set<std::string> sent;
    std::set<std::string> acknowledged;
    Receipts receipts;
    int next = 0;
    int receiverOnlineKills = 0;
    std::vector<int> killedAfter;
    std::vector<std::set<std::uint16_t>> confirmed; // by run
    const auto start = Clock::now();
    for (int run = 0; run <= KILL_RUNS; ++run) {
        if (run > 0 && !server.Start(args)) {
            return false;
        }
        // Every other run the receiver is online and confirms what it gets, so kills land both
        // on the journal and on the offline table.
        std::unique_ptr<ScriptedClient> receiver;
        const bool online = run % 2 == 0 || run == KILL_RUNS;
        if (online) {
            receiver = std::make_unique<ScriptedClient>(server.port, RECEIVER, PASSWORD);
            if (!TakeOffline(server, *receiver, 60000)) {
                std::fprintf(stderr, "kill: the receiver did not log in (run %d):\n%s\n", run,
                             server.Log().constData());
                return false;
            }
        }
        if (run == KILL_RUNS) {
            // Everything left waited offline and has been taken and confirmed.
            receipts.Note(*receiver, run);
            receiver->logout();
            WaitUntil([] { return false; }, 100);
            server.Stop();
            break;
        }
        ScriptedClient senderClient(server.port, SENDER, PASSWORD);
        if (!senderClient.loginFully()) {
            std::fprintf(stderr, "kill: the sender did not log in\n");
            return false;
        }
        StreamSender stream(senderClient, RECEIVER);
        // The moment of death: after a random share of what is left for this and the later
        // runs, and a random part of a millisecond more.
        const int left = KILL_MESSAGES - next;
        const int share = std::max(1, 2 * left / (KILL_RUNS - run));
        // The stream goes on meanwhile, so the kill finds messages at every step.
        const int killAt = next + 1 + static_cast<int>(random.bounded(std::min(share, left)));
        const auto extra = std::chrono::microseconds(random.bounded(3000u));
        std::optional<Clock::time_point> deadline;
        while (!deadline || Clock::now() < *deadline) {
            while (next < KILL_MESSAGES && stream.InFlight() < KILL_WINDOW) {
                const std::string text = "k" + std::to_string(next++);
                sent.insert(text);
                stream.Send(text);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            stream.Poll(acknowledged, 500);
            if (!deadline && next >= killAt) {
                deadline = Clock::now() + extra;
            }
        }
        server.Stop(SIGKILL);
        // What was already on its way back is read.
        WaitUntil([] { return false; }, 30);
        stream.Poll(acknowledged, 1000000);
        killedAfter.push_back(killAt);
        receiverOnlineKills += online ? 1 : 0;
        confirmed.push_back(ConfirmedOnline(server.Log(), RECEIVER));
        if (receiver) {
            receipts.Note(*receiver, run);
        }
    }
    const double took = SecondsSince(start);
    std::vector<std::string> examples;
    const Tally t = Count(sent, acknowledged, receipts, &examples, confirmed);
    std::printf("\nkill: %zu messages sent over %d runs each ended by kill -9 (%d with the "
                "receiver online), then one more start; %zu acknowledged, %zu acknowledged and "
                "never arrived, %zu arrived more than once (%zu of them relayed copies whose "
                "confirmation the killed server had not taken), %zu unacknowledged arrived, %zu "
                "unknown; %.1f s\n",
                sent.size(), KILL_RUNS, receiverOnlineKills, acknowledged.size(),
                t.acknowledgedLost, t.duplicated, t.duplicatedUnconfirmed, t.unacknowledgedArrived,
                t.unknown, took);
    for (const std::string& e : examples) {
        std::printf("kill:   %s\n", e.c_str());
    }
    *out = KillSeries{t, sent.size(), acknowledged.size()};
    return true;
}

bool RowKill(const QString& dir)
{
    std::vector<KillSeries> all;
    for (int series = 0; series < KILL_SERIES; ++series) {
        KillSeries one;
        if (!KillOnce(dir, series, &one)) {
            return false;
        }
        all.push_back(one);
    }
    std::vector<double> per10k;
    std::size_t lost = 0, duplicated = 0, unconfirmed = 0, unknown = 0, sent = 0, acked = 0;
    for (const KillSeries& k : all) {
        per10k.push_back(10000.0 * static_cast<double>(k.tally.duplicated) /
                         static_cast<double>(std::max<std::size_t>(k.sent, 1)));
        lost += k.tally.acknowledgedLost;
        duplicated += k.tally.duplicated;
        unconfirmed += k.tally.duplicatedUnconfirmed;
        unknown += k.tally.unknown;
        sent += k.sent;
        acked += k.acknowledged;
    }
    std::sort(per10k.begin(), per10k.end());
    PrintRow(Format("kill -9 at random moments, %d series of %d runs, %zu messages", KILL_SERIES,
                    KILL_RUNS, sent),
             Format("%zu acknowledged lost of %zu; duplicates per 10 000 messages min %.1f, "
                    "median %.1f, max %.1f (%zu in all, %zu with the receiver's confirmation in "
                    "flight at the kill)",
                    lost, acked, per10k.front(), per10k[per10k.size() / 2], per10k.back(),
                    duplicated, unconfirmed),
             "0 lost, 0 duplicated", lost == 0 && duplicated == 0 && unknown == 0 && acked > 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// 5. A full disk for 30 s during a stream: a tmpfs of its own, filled with a file and freed.

constexpr int FULL_BEFORE_MS = 10000;
constexpr int FULL_MS = 30000;
constexpr int FULL_AFTER_MS = 15000;
constexpr int FULL_RATE_EACH = 25; // messages a second per sender
constexpr int FULL_RESEND_MS = 1000;
constexpr const char* TMPFS_SIZE = "size=8m";

// Writes until the file system says it is full; the bytes written.
long long FillUp(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    static const std::vector<char> chunk(4096, 'f');
    long long total = 0;
    for (;;) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        total += n;
    }
    ::close(fd);
    return total;
}

bool RowFullDisk(const QString& dir)
{
    const QString mount = QDir(dir).filePath(QStringLiteral("disk"));
    QDir().mkpath(mount);
    if (::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, TMPFS_SIZE) != 0) {
        std::perror("fulldisk: mount tmpfs (needs root)");
        PrintRow("disk full for 30 s during a message stream",
                 "not run: a tmpfs could not be mounted (needs root)", "0 acknowledged lost",
                 false);
        return true;
    }
    struct Unmount
    {
        QString at;
        ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
    } unmount{mount};

    bool ok = true;
    std::set<std::string> sent;
    std::set<std::string> acknowledged;
    Receipts receipts;
    long long filled = 0;
    long resends = 0;
    std::size_t unackedAtFree = 0;
    std::size_t unackedAtEnd = 0;
    double fullFor = 0;
    QByteArray log;
    {
        Server server(QDir(mount).filePath(QStringLiteral("full.sqlite")), dir);
        const QStringList args{QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")};
        if (!server.AddAccounts({SENDER, SENDER_2, RECEIVER}, 1000) || !server.Start(args)) {
            return false;
        }
        ScriptedClient a(server.port, SENDER, PASSWORD);
        ScriptedClient b(server.port, SENDER_2, PASSWORD);
        if (!a.loginFully() || !b.loginFully()) {
            return false;
        }
        // The receiver is offline: every message must grow the file.
        StreamSender streams[2] = {StreamSender(a, RECEIVER), StreamSender(b, RECEIVER)};
        const QString filler = QDir(mount).filePath(QStringLiteral("filler"));
        const auto start = Clock::now();
        Clock::time_point fullAt{};
        bool full = false;
        bool freed = false;
        long n = 0;
        const auto every = std::chrono::microseconds(1000000 / FULL_RATE_EACH / 2);
        auto due = start;
        const int total = FULL_BEFORE_MS + FULL_MS + FULL_AFTER_MS;
        while (SecondsSince(start) * 1000 < total) {
            const double ms = SecondsSince(start) * 1000;
            if (!full && ms >= FULL_BEFORE_MS) {
                filled = FillUp(filler);
                fullAt = Clock::now();
                full = true;
            }
            if (full && !freed && ms >= FULL_BEFORE_MS + FULL_MS) {
                QFile::remove(filler);
                fullFor = SecondsSince(fullAt);
                freed = true;
                unackedAtFree = streams[0].InFlight() + streams[1].InFlight();
            }
            // The stream stops 5 s before the end, so the last resends have time.
            if (Clock::now() >= due && ms < total - 5000) {
                due += every;
                const std::string text = "d" + std::to_string(n) + " " + std::string(200, 'x');
                sent.insert(text);
                streams[n % 2].Send(text);
                ++n;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            for (StreamSender& s : streams) {
                s.Poll(acknowledged, FULL_RESEND_MS);
            }
            QThread::usleep(200);
        }
        unackedAtEnd = streams[0].InFlight() + streams[1].InFlight();
        resends = streams[0].Resends() + streams[1].Resends();
        a.logout();
        b.logout();
        WaitUntil([] { return false; }, 100);
        server.Stop();
        // Whatever was acknowledged must be there after a restart too.
        if (!server.Start(args)) {
            return false;
        }
        ScriptedClient receiver(server.port, RECEIVER, PASSWORD);
        ok = TakeOffline(server, receiver, 90000);
        receipts.Note(receiver);
        receiver.logout();
        WaitUntil([] { return false; }, 100);
        server.Stop();
        log = server.Log();
        for (int i = 1; i < server.starts; ++i) {
            QFile first(server.LogOf(i));
            if (first.open(QIODevice::ReadOnly)) {
                log = first.readAll() + log;
            }
        }
    }
    std::vector<std::string> examples;
    const Tally t = Count(sent, acknowledged, receipts, &examples);
    const QString text = QString::fromUtf8(log);
    static const QRegularExpression cannot(
        QStringLiteral("the database cannot be written: ([^;]*)"));
    static const QRegularExpression again(QStringLiteral(
        "the database can be written again; ([0-9]+) messages were not acknowledged"));
    const auto why = cannot.match(text);
    const auto refused = again.match(text);
    // How long the server itself found the file unwritable, from the stamps of its two lines.
    const auto stamp = [&](qsizetype at) {
        const qsizetype line = text.lastIndexOf(QLatin1Char('\n'), at) + 1;
        return QTime::fromString(text.mid(line, 12), QStringLiteral("HH:mm:ss.zzz"));
    };
    const double refusing =
        why.hasMatch() && refused.hasMatch()
            ? stamp(why.capturedStart()).msecsTo(stamp(refused.capturedStart())) / 1000.0
            : 0.0;
    std::printf("\nfulldisk: tmpfs (%s) with the database, filled by a %lld-byte file for %.1f s "
                "of a %d s stream from 2 senders (%d msg/s, resends every %d ms) to an offline "
                "receiver; the server refused writes for %.1f s; %zu sent, %zu acknowledged, %zu "
                "unacknowledged when the disk freed, "
                "%zu at the end; %ld resends; server: \"%s\", then %s messages not "
                "acknowledged meanwhile; after a restart: %zu acknowledged lost, %zu duplicated, "
                "%zu unknown\n",
                TMPFS_SIZE, filled, fullFor, (FULL_BEFORE_MS + FULL_MS + FULL_AFTER_MS) / 1000,
                2 * FULL_RATE_EACH, FULL_RESEND_MS, refusing, sent.size(), acknowledged.size(),
                unackedAtFree, unackedAtEnd, resends,
                why.hasMatch() ? qPrintable(why.captured(1)) : "(never said it was full)",
                refused.hasMatch() ? qPrintable(refused.captured(1)) : "?", t.acknowledgedLost,
                t.duplicated, t.unknown);
    for (const std::string& e : examples) {
        std::printf("fulldisk:   %s\n", e.c_str());
    }
    const bool bit = why.hasMatch() && unackedAtFree > 0;
    PrintRow("disk full for 30 s during a message stream (tmpfs filled)",
             Format("%zu acknowledged lost, %zu duplicated; writes refused %.1f s, %zu of %zu "
                    "through after the disk freed, %zu never%s",
                    t.acknowledgedLost, t.duplicated, refusing, unackedAtFree, sent.size(),
                    unackedAtEnd, bit ? "" : " (the disk never refused a write)"),
             "0 lost, resends get through",
             ok && bit && t.acknowledgedLost == 0 && t.duplicated == 0 && unackedAtEnd == 0 &&
                 acknowledged.size() == sent.size());
    return true;
}

// ---------------------------------------------------------------------------------------------
// 6. Offline messages handed over while a fifth of the server's datagrams are lost: the client
// confirms them on SRV_X2, as ours does, and logs out 2 s later.

constexpr int HANDOVER_RUNS = 10;
constexpr int HANDOVER_EACH = 20;
constexpr std::uint32_t HANDOVER_UIN = 500001;
constexpr std::uint32_t HANDOVER_SENDER = 500002;

bool RowHandOver(const QString& dir)
{
    Server server(QDir(dir).filePath(QStringLiteral("handover.sqlite")), dir);
    if (!server.AddAccounts({HANDOVER_UIN, HANDOVER_SENDER}, CHEAP_ITERATIONS) ||
        !server.Start({QStringLiteral("--pbkdf2-iterations"), QString::number(CHEAP_ITERATIONS),
                       QStringLiteral("--loss-out"), QStringLiteral("0.2"),
                       QStringLiteral("--seed"), QStringLiteral("24")})) {
        return false;
    }
    // Written beside the running server, as its relay would write them for an offline user.
    icq5d::Store store;
    QString error;
    if (!store.open(server.db, &error)) {
        std::fprintf(stderr, "handover: %s\n", qPrintable(error));
        return false;
    }
    std::set<std::string> stored;
    std::set<std::string> received;
    int logins = 0;
    for (int run = 0; run < HANDOVER_RUNS; ++run) {
        for (int i = 0; i < HANDOVER_EACH; ++i) {
            icq5d::StoredMessage m;
            m.recipient = HANDOVER_UIN;
            m.sender = HANDOVER_SENDER;
            m.sentAt = QDateTime::currentDateTimeUtc();
            m.type = icq5::MSG_TEXT;
            m.body = QByteArray::fromStdString(Format("run %d message %d", run, i));
            if (!store.storeOfflineMessage(m, &error)) {
                std::fprintf(stderr, "handover: %s\n", qPrintable(error));
                return false;
            }
            stored.insert(m.body.toStdString());
        }
        ScriptedClient c(server.port, HANDOVER_UIN, PASSWORD);
        c.setAutoAckMessages(true);
        // A lost login reply is a login tried again, as the client does.
        for (int attempt = 0;
             attempt < 10 && c.login(icq5::STATUS_ONLINE, 2000) != icq5::SRV_LOGIN_REPLY;
             ++attempt) {
            c.reopen();
        }
        ++logins;
        c.sendLogin1();
        WaitUntil([&] { return c.queued(icq5::SRV_X2) > 0; }, 25000);
        WaitUntil([] { return false; }, 2000);
        for (const ReceivedPacket& p : c.history()) {
            if (p.header.command == icq5::SRV_OFFLINE_MESSAGE) {
                received.insert(icq5test::ReadOfflineMessage(p).body);
            }
        }
        c.logout();
        WaitUntil([] { return false; }, 100);
    }
    server.Stop();
    const auto left = store.offlineMessagesFor(HANDOVER_UIN, &error);
    std::set<std::string> kept;
    for (const icq5d::StoredMessage& m : left ? *left : std::vector<icq5d::StoredMessage>{}) {
        kept.insert(m.body.toStdString());
    }
    std::size_t lost = 0;
    for (const std::string& body : stored) {
        lost += received.count(body) == 0 && kept.count(body) == 0 ? 1 : 0;
    }
    std::printf("\nhandover: %zu offline messages over %d logins with --loss-out 0.2: %zu "
                "received, %zu still stored for the next login, %zu lost\n",
                stored.size(), logins, received.size(), kept.size(), lost);
    PrintRow(Format("%d offline messages, %d a login, %d logins, --loss-out 0.2, confirmed on "
                    "SRV_X2 and logged out 2 s later",
                    HANDOVER_RUNS * HANDOVER_EACH, HANDOVER_EACH, HANDOVER_RUNS),
             Format("%zu lost (%zu received, %zu kept for the next login)", lost, received.size(),
                    kept.size()),
             "0 lost", left.has_value() && lost == 0);
    return left.has_value();
}

// ---------------------------------------------------------------------------------------------
// 7. Correct logins during a storm of wrong ones from 30 000 addresses, spread over a few
// accounts or aimed at one.

constexpr int STORM_RATE = 500;
constexpr int STORM_ADDRESSES = 30000;
constexpr int STORM_MS = 22000;
constexpr int STORM_PROBES = 20; // one a second, from the storm's second 2 on
constexpr double STORM_TARGET_S = 2.0;
constexpr std::uint32_t STORM_PROBE_FIRST = 510001;
constexpr std::uint32_t STORM_FIRST = 520001;
constexpr int STORM_UINS = 10;
constexpr std::uint32_t STORM_UNKNOWN_FIRST = 1000001;

// Logs in as `uin` from `from`, trying again 250 ms after SRV_TRY_AGAIN on a new port as the
// client does; seconds until it is in (or `give up`).
double SecondsToLogIn(quint16 port, std::uint32_t uin, const QHostAddress& from, double giveUp)
{
    ScriptedClient c(port, uin, PASSWORD);
    c.reopenAt(from);
    const auto start = Clock::now();
    while (SecondsSince(start) < giveUp) {
        c.clearQueue();
        c.sendLogin();
        WaitUntil([&] { return Answered(c); }, static_cast<int>(giveUp * 1000));
        if (c.queued(icq5::SRV_LOGIN_REPLY) > 0) {
            const double took = SecondsSince(start);
            c.logout();
            WaitUntil([] { return false; }, 20);
            return took;
        }
        WaitUntil([] { return false; }, 250);
        c.reopen();
    }
    return giveUp;
}

bool RowStorm(const QString& dir, bool aimed)
{
    Server server(QDir(dir).filePath(aimed ? QStringLiteral("aimed.sqlite")
                                           : QStringLiteral("spread.sqlite")),
                  dir);
    std::vector<std::uint32_t> uins;
    for (int i = 0; i < STORM_PROBES; ++i) {
        uins.push_back(STORM_PROBE_FIRST + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < STORM_UINS; ++i) {
        uins.push_back(STORM_FIRST + static_cast<std::uint32_t>(i));
    }
    if (!server.AddAccounts(uins, icq5d::DEFAULT_PBKDF2_ITERATIONS) || !server.Start({})) {
        return false;
    }
    // Aimed: the owner has logged in from home before.
    const QHostAddress home = LoopbackAddress(30, 0);
    if (aimed && SecondsToLogIn(server.port, STORM_FIRST, home, 10) >= 10) {
        std::fprintf(stderr, "storm: the owner could not log in before it\n");
        return false;
    }
    std::atomic<bool> storming{true};
    std::atomic<long> sent{0};
    const auto start = Clock::now();
    std::thread storm([&] {
        OnePacketSender sender(server.port);
        for (int n = 0; storming.load(); ++n) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1000000LL * n / STORM_RATE));
            // Spread: every other login for one of the accounts, the rest each for a UIN never
            // seen, so that no count of either kind ever trips.
            const auto uin = aimed ? STORM_FIRST
                             : n % 2 == 0
                                 ? STORM_FIRST + static_cast<std::uint32_t>(n / 2 % STORM_UINS)
                                 : STORM_UNKNOWN_FIRST + static_cast<std::uint32_t>(n);
            if (sender.sendLogin(Loopback(10, n % STORM_ADDRESSES), uin, "wrong-pw")) {
                ++sent;
            }
        }
    });
    std::vector<double> took;
    for (int i = 0; i < STORM_PROBES; ++i) {
        while (SecondsSince(start) < 2.0 + i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(500);
        }
        took.push_back(aimed ? SecondsToLogIn(server.port, STORM_FIRST, home, 10)
                             : SecondsToLogIn(server.port,
                                              STORM_PROBE_FIRST + static_cast<std::uint32_t>(i),
                                              LoopbackAddress(40, i), 10));
    }
    while (SecondsSince(start) * 1000 < STORM_MS) {
        QThread::msleep(5);
    }
    storming = false;
    storm.join();
    const double seconds = SecondsSince(start);
    server.Stop();
    const double worst = *std::max_element(took.begin(), took.end());
    const double median = Percentile(took, 0.5);
    std::printf("\nstorm (%s): %ld wrong logins in %.1f s (%.0f/s) from %d addresses; %d correct "
                "logins in after median %.3f s, worst %.3f s\n",
                aimed ? "aimed at the owner's UIN" : "spread over 10 accounts and unknown UINs",
                sent.load(), seconds, double(sent.load()) / seconds, STORM_ADDRESSES, STORM_PROBES,
                median, worst);
    if (aimed) {
        PrintRow(Format("the owner logging in from home during %d wrong logins/s for its UIN "
                        "from %d addresses",
                        STORM_RATE, STORM_ADDRESSES),
                 Format("in after worst %.2f s, median %.2f s over %d logins", worst, median,
                        STORM_PROBES),
                 "reported (was 30-31.6 s)", true);
    } else {
        PrintRow(Format("correct login during %d wrong logins/s from %d addresses (half for 10 "
                        "accounts, half each for a new unknown UIN)",
                        STORM_RATE, STORM_ADDRESSES),
                 Format("in after worst %.2f s, median %.2f s over %d logins", worst, median,
                        STORM_PROBES),
                 Format("in <= %.0f s every time", STORM_TARGET_S), worst <= STORM_TARGET_S);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// 8. What a refused login costs: an unknown UIN, a wrong password on a row of few iterations
// and one on a row of the server's count, timed from the login to its refusal.

constexpr int COST_ITERATIONS = 20000; // small, so that 300 checks stay short
constexpr int COST_LOW_ITERATIONS = 1000;
constexpr int COST_ROUNDS = 100;
constexpr double COST_TARGET = 1.05;
constexpr std::uint32_t COST_CURRENT = 530001;
constexpr std::uint32_t COST_LOW = 530002;
constexpr std::uint32_t COST_UNKNOWN = 530999;

bool RowCost(const QString& dir)
{
    Server server(QDir(dir).filePath(QStringLiteral("cost.sqlite")), dir);
    if (!server.AddAccounts({COST_CURRENT}, COST_ITERATIONS) ||
        !server.AddAccounts({COST_LOW}, COST_LOW_ITERATIONS) ||
        !server.Start({QStringLiteral("--pbkdf2-iterations"), QString::number(COST_ITERATIONS),
                       QStringLiteral("--throttle-after"), QStringLiteral("0")})) {
        return false;
    }
    const std::uint32_t kinds[3] = {COST_UNKNOWN, COST_LOW, COST_CURRENT};
    std::vector<double> ms[3];
    ScriptedClient c(server.port, COST_CURRENT, "wrong-pw");
    for (int round = 0; round < COST_ROUNDS; ++round) {
        for (int k = 0; k < 3; ++k) {
            c.setUin(kinds[k]);
            c.clearQueue();
            c.reopen();
            const auto start = Clock::now();
            c.sendLogin();
            if (!WaitUntil([&] { return Answered(c); }, 5000)) {
                std::fprintf(stderr, "cost: a login was not answered\n");
                return false;
            }
            ms[k].push_back(SecondsSince(start) * 1000);
        }
    }
    server.Stop();
    const double unknown = Percentile(ms[0], 0.5);
    const double low = Percentile(ms[1], 0.5);
    const double current = Percentile(ms[2], 0.5);
    const double most = std::max({unknown, low, current});
    const double least = std::min({unknown, low, current});
    std::printf("\ncost: median refusal of %d logins each at %d iterations: unknown UIN %.2f ms, "
                "row of %d iterations %.2f ms, row of %d %.2f ms\n",
                COST_ROUNDS, COST_ITERATIONS, unknown, COST_LOW_ITERATIONS, low, COST_ITERATIONS,
                current);
    PrintRow(Format("refused login: unknown UIN / wrong password on a %d-iteration row / on a "
                    "%d-iteration row, server at %d",
                    COST_LOW_ITERATIONS, COST_ITERATIONS, COST_ITERATIONS),
             Format("%.3fx, slowest against quickest (%.2f / %.2f / %.2f ms, median of %d)",
                    most / least, unknown, low, current, COST_ROUNDS),
             Format("<= %.2fx", COST_TARGET), most / least <= COST_TARGET);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Accepts the flags scripts/bench passes to every benchmark.
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }
    // The servers' logs, kept for a look afterwards.
    if (std::getenv("ICQ5D_HARDENING_KEEP") != nullptr) {
        dir.setAutoRemove(false);
        std::printf("logs in %s\n", qPrintable(dir.path()));
    }
    const char* only = std::getenv("ICQ5D_HARDENING_ROWS"); // e.g. "45"
    const auto wanted = [&](char row) { return only == nullptr || std::strchr(only, row); };
    bool ok = true;
    if (wanted('1')) {
        ok = RowFlood(dir.path()) && ok;
    }
    if (wanted('2')) {
        ok = RowCrowd(dir.path()) && ok;
    }
    if (wanted('3')) {
        ok = RowStrangers(dir.path(), CHEAP_ITERATIONS) && ok;
        ok = RowStrangers(dir.path(), icq5d::DEFAULT_PBKDF2_ITERATIONS) && ok;
    }
    if (wanted('4')) {
        ok = RowKill(dir.path()) && ok;
    }
    if (wanted('5')) {
        ok = RowFullDisk(dir.path()) && ok;
    }
    if (wanted('6')) {
        ok = RowHandOver(dir.path()) && ok;
    }
    if (wanted('7')) {
        ok = RowStorm(dir.path(), false) && ok;
        ok = RowStorm(dir.path(), true) && ok;
    }
    if (wanted('8')) {
        ok = RowCost(dir.path()) && ok;
    }
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
