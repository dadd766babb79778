// SPDX-License-Identifier: GPL-3.0-or-later
// The server under load: a real icq5d process, 1 000 scripted clients logged in with contact
// lists, keep-alives running, and every client sending one text message a second to another.
// Measures the relay time from the sender's send to the receiver's arrival (both in this
// process, one clock), counts messages that never arrive, and reads the server's CPU time from
// /proc. Sends are spread evenly over each second, as independent users would send them; the
// clients live on several threads so the load generator's own event loop stays out of the way.
#include "Accounts.h"
#include "ScriptedClient.h"
#include "Store.h"

#include "Icq5Commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using icq5test::ReceivedPacket;
using icq5test::ScriptedClient;

constexpr int CLIENTS = 1000;
constexpr std::uint32_t FIRST_UIN = 200001;
constexpr int CONTACTS_EACH = 10;
constexpr int LOGIN_BATCH = 10;
constexpr int LOAD_THREADS = 8;
constexpr int KEEP_ALIVE_MS = 10000; // ten times the client's own rate, so every client sends
constexpr int WARM_UP_MS = 3000;
constexpr int MEASURE_MS = 20000;
constexpr int DRAIN_MS = 3000;
constexpr double TARGET_P99_MS = 5.0;
const std::string PASSWORD = "bench-pw";
constexpr int PBKDF2_ITERATIONS = 1000;

int Argument(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// utime + stime of a process, in seconds.
double CpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0.0;
    }
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0.0;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

// Datagrams the kernel dropped at the IPv4 UDP socket bound to the port, because its receive
// buffer was full; -1 when no such socket is listed.
long long SocketDrops(quint16 port)
{
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray local = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    file.readLine(); // the heading
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() > 12 && fields[1].endsWith(':' + local)) {
            return fields.last().toLongLong();
        }
    }
    return -1;
}

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || timer.elapsed() >= ms) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    return done();
}

struct Server
{
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    qint64 pid = 0;

    QString DbPath() const { return dir.filePath(QStringLiteral("icq5d.sqlite")); }

    // The accounts through the server's own account code, in one transaction.
    bool AddAccounts(int count)
    {
        icq5d::Store store;
        QString error;
        if (!store.open(DbPath(), &error)) {
            std::fprintf(stderr, "icq5d_bench: %s\n", qPrintable(error));
            return false;
        }
        icq5d::Accounts accounts(store);
        store.db().transaction();
        for (int i = 0; i < count; ++i) {
            if (accounts.add(FIRST_UIN + static_cast<std::uint32_t>(i),
                             QByteArray::fromStdString(PASSWORD), PBKDF2_ITERATIONS,
                             &error) != icq5d::AddResult::Added) {
                std::fprintf(stderr, "icq5d_bench: %s\n", qPrintable(error));
                return false;
            }
        }
        return store.db().commit();
    }

    bool Start()
    {
        // Its log goes to a file: a pipe would make the server wait on this busy process.
        process.setStandardErrorFile(dir.filePath(QStringLiteral("icq5d.log")));
        process.start(QStringLiteral(ICQ5D_PATH),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--db"), DbPath(), QStringLiteral("--pbkdf2-iterations"),
                       QString::number(PBKDF2_ITERATIONS), QStringLiteral("--no-echo")});
        if (!process.waitForStarted(5000)) {
            return false;
        }
        pid = process.processId();
        static const QRegularExpression listening(QStringLiteral("^listening on [^ ]*:([0-9]+)$"),
                                                  QRegularExpression::MultilineOption);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000 && process.state() == QProcess::Running) {
            QFile log(dir.filePath(QStringLiteral("icq5d.log")));
            if (log.open(QIODevice::ReadOnly)) {
                const auto match = listening.match(QString::fromUtf8(log.readLine()).trimmed());
                if (match.hasMatch()) {
                    port = static_cast<quint16>(match.captured(1).toUInt());
                    return true;
                }
            }
            Wait(10);
        }
        return false;
    }

    void Stop()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }
};

struct Figures
{
    std::size_t sent = 0;
    std::size_t delivered = 0;
    std::size_t duplicates = 0;
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
    double serverCpu = 0; // share of one core over the measured window
    double benchCpu = 0;
    double loginSeconds = 0;
    long long serverDrops = -1; // at the server's socket, logins included
};

double Percentile(std::vector<double>& sorted, double q)
{
    if (sorted.empty()) {
        return 0.0;
    }
    const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The phases every load thread goes through together.
struct Shared
{
    quint16 port = 0;
    int clientCount = 0;
    std::mutex loginTurn; // one batch of logins at a time reaches the server
    std::atomic<int> loggedIn{0};
    std::atomic<bool> failed{false};
    std::atomic<int> phase{0}; // 0 login, 1 warm-up, 2 measure, 3 drain, 4 stop
};

// One thread's share of the clients, on its own event loop: a single loop polling 1 000
// sockets would measure itself more than the server.
struct LoadResult
{
    std::vector<double> latencies;
    std::size_t sent = 0;
    std::size_t duplicates = 0;
};

void RunLoad(Shared& shared, int first, int last, LoadResult& result)
{
    const int n = shared.clientCount;
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    for (int i = first; i < last; ++i) {
        clients.push_back(std::make_unique<ScriptedClient>(
            shared.port, FIRST_UIN + static_cast<std::uint32_t>(i), PASSWORD));
        clients.back()->setAutoAckMessages(true);
    }
    std::unordered_set<std::uint64_t> seen;
    for (auto& client : clients) {
        client->setArrivalHook([&](const ReceivedPacket& p) {
            if (p.header.command != icq5::SRV_ONLINE_MESSAGE) {
                return;
            }
            // The body is "<id> <send time in ns>".
            const icq5test::Message m = icq5test::ReadOnlineMessage(p);
            char* end = nullptr;
            const std::uint64_t id = std::strtoull(m.body.c_str(), &end, 10);
            const std::int64_t sentAt = std::strtoll(end, nullptr, 10);
            if (!seen.insert(id).second) {
                ++result.duplicates;
                return;
            }
            const int phase = shared.phase.load();
            if ((id & 1) != 0 && (phase == 2 || phase == 3)) {
                result.latencies.push_back(static_cast<double>(NowNs() - sentAt) / 1e6);
            }
        });
    }

    // Logins in batches, each step of a batch's clients together, as the client does them:
    // login, CMD_LOGIN_1 until SRV_X2, then the contact, visible and invisible lists.
    const int count = last - first;
    for (int b = 0; b < count; b += LOGIN_BATCH) {
        std::lock_guard<std::mutex> turn(shared.loginTurn);
        const int end = std::min(count, b + LOGIN_BATCH);
        auto all = [&](const std::function<bool(ScriptedClient&)>& test) {
            for (int k = b; k < end; ++k) {
                if (!test(*clients[static_cast<std::size_t>(k)])) {
                    return false;
                }
            }
            return true;
        };
        std::vector<std::uint16_t> lastSeq(static_cast<std::size_t>(count));
        all([](ScriptedClient& c) { return c.sendLogin(), true; });
        bool ok = WaitUntil(
            [&] {
                return all([](ScriptedClient& c) { return c.queued(icq5::SRV_LOGIN_REPLY) > 0; });
            },
            10000);
        all([](ScriptedClient& c) { return c.sendLogin1(), true; });
        ok = ok &&
             WaitUntil(
                 [&] { return all([](ScriptedClient& c) { return c.queued(icq5::SRV_X2) > 0; }); },
                 10000);
        for (int k = b; k < end; ++k) {
            const int i = first + k;
            std::vector<std::uint32_t> contacts;
            for (int c = 1; c <= CONTACTS_EACH; ++c) {
                contacts.push_back(FIRST_UIN + static_cast<std::uint32_t>((i + c) % n));
            }
            ScriptedClient& client = *clients[static_cast<std::size_t>(k)];
            client.sendContactList(contacts);
            client.sendVisibleList();
            lastSeq[static_cast<std::size_t>(k)] = client.sendInvisibleList();
        }
        ok = ok && WaitUntil(
                       [&] {
                           for (int k = b; k < end; ++k) {
                               const auto at = static_cast<std::size_t>(k);
                               if (clients[at]->ackCount(lastSeq[at]) == 0) {
                                   return false;
                               }
                           }
                           return true;
                       },
                       10000);
        if (!ok) {
            std::fprintf(stderr, "icq5d_bench: clients %d to %d did not all log in\n", first + b,
                         first + end - 1);
            shared.failed = true;
            break;
        }
        for (int k = b; k < end; ++k) {
            clients[static_cast<std::size_t>(k)]->clearQueue();
            clients[static_cast<std::size_t>(k)]->setKeepAlive(KEEP_ALIVE_MS);
        }
    }
    shared.loggedIn += 1;
    WaitUntil([&] { return shared.phase.load() >= 1 || shared.failed.load(); }, 600000);

    // Client i sends at i/N of every second, to the client half the ring away. Odd ids are
    // the messages sent while measuring.
    const auto start = Clock::now();
    std::vector<Clock::time_point> due;
    for (int i = first; i < last; ++i) {
        due.push_back(start + std::chrono::microseconds(1000000LL * i / n));
    }
    std::uint64_t nextId = static_cast<std::uint64_t>(first) << 32;
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        const int phase = shared.phase.load();
        if (phase >= 3) {
            return;
        }
        const auto now = Clock::now();
        for (int k = 0; k < count; ++k) {
            auto& when = due[static_cast<std::size_t>(k)];
            if (when > now) {
                continue;
            }
            when += std::chrono::seconds(1);
            const bool measured = phase == 2;
            nextId += 2;
            const std::uint64_t id = nextId | (measured ? 1u : 0u);
            const int i = first + k;
            const std::uint32_t target = FIRST_UIN + static_cast<std::uint32_t>((i + n / 2) % n);
            result.sent += measured ? 1 : 0;
            clients[static_cast<std::size_t>(k)]->sendMessage(
                target, icq5::MSG_TEXT, std::to_string(id) + " " + std::to_string(NowNs()));
        }
    });
    pacer.start(1);
    WaitUntil([&] { return shared.phase.load() >= 4; }, 600000);
    pacer.stop();
    for (auto& client : clients) {
        client->setKeepAlive(0);
        client->logout();
    }
    Wait(100);
}

bool RunScenario(int clientCount, Figures& out)
{
    Server server;
    if (!server.dir.isValid() || !server.AddAccounts(clientCount) || !server.Start()) {
        std::fprintf(stderr, "icq5d_bench: the server did not start\n");
        return false;
    }
    Shared shared;
    shared.port = server.port;
    shared.clientCount = clientCount;
    const int threads = std::max(1, std::min(LOAD_THREADS, clientCount));
    std::vector<LoadResult> results(static_cast<std::size_t>(threads));
    std::vector<std::unique_ptr<QThread>> workers;
    QElapsedTimer loginTimer;
    loginTimer.start();
    for (int t = 0; t < threads; ++t) {
        const int first = clientCount * t / threads;
        const int last = clientCount * (t + 1) / threads;
        workers.emplace_back(
            QThread::create([&shared, first, last, &result = results[static_cast<std::size_t>(t)]] {
                RunLoad(shared, first, last, result);
            }));
        workers.back()->start();
    }
    auto waitFor = [&](const std::function<bool()>& done) {
        while (!done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    waitFor([&] { return shared.loggedIn.load() == threads; });
    out.loginSeconds = static_cast<double>(loginTimer.elapsed()) / 1000.0;
    if (shared.failed) {
        shared.phase = 4;
        for (auto& w : workers) {
            w->wait();
        }
        server.Stop();
        return false;
    }

    shared.phase = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(WARM_UP_MS));
    const double serverBefore = CpuSeconds(server.pid);
    const double benchBefore = CpuSeconds(QCoreApplication::applicationPid());
    const auto measureStart = Clock::now();
    shared.phase = 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(MEASURE_MS));
    shared.phase = 3;
    const double wall = std::chrono::duration<double>(Clock::now() - measureStart).count();
    const double serverAfter = CpuSeconds(server.pid);
    const double benchAfter = CpuSeconds(QCoreApplication::applicationPid());
    std::this_thread::sleep_for(std::chrono::milliseconds(DRAIN_MS));
    shared.phase = 4;
    for (auto& w : workers) {
        w->wait();
    }
    out.serverDrops = SocketDrops(server.port);
    server.Stop();

    std::vector<double> latencies;
    for (const LoadResult& r : results) {
        latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
        out.sent += r.sent;
        out.duplicates += r.duplicates;
    }
    out.delivered = latencies.size();
    std::sort(latencies.begin(), latencies.end());
    out.p50 = Percentile(latencies, 0.50);
    out.p99 = Percentile(latencies, 0.99);
    out.p999 = Percentile(latencies, 0.999);
    out.max = latencies.empty() ? 0.0 : latencies.back();
    out.serverCpu = (serverAfter - serverBefore) / wall;
    out.benchCpu = (benchAfter - benchBefore) / wall;
    return true;
}

Figures result;
bool ran = false;

void BM_Relay(benchmark::State& state)
{
    const int clientCount = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ran = RunScenario(clientCount, result);
        if (!ran) {
            state.SkipWithError("scenario failed");
            break;
        }
        state.SetIterationTime(MEASURE_MS / 1000.0);
    }
    state.counters["p50_ms"] = result.p50;
    state.counters["p99_ms"] = result.p99;
    state.counters["max_ms"] = result.max;
    state.counters["sent"] = static_cast<double>(result.sent);
    state.counters["lost"] = static_cast<double>(result.sent - result.delivered);
    state.counters["server_cpu"] = result.serverCpu;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int clientCount = Argument("ICQ5D_BENCH_CLIENTS", CLIENTS);
    benchmark::RegisterBenchmark("BM_Relay", BM_Relay)
        ->Arg(clientCount)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!ran) {
        return 1;
    }
    const std::size_t lost = result.sent - result.delivered;
    std::printf("\n%d clients, %zu messages in %d s: relay p50 %.3f ms, p99 %.3f ms, p99.9 %.3f "
                "ms, max %.3f ms; %zu lost, %zu duplicates; server CPU %.1f%% of a core "
                "(load generator %.1f%%); logins took %.1f s; %lld datagrams dropped at the "
                "server's socket\n",
                clientCount, result.sent, MEASURE_MS / 1000, result.p50, result.p99, result.p999,
                result.max, lost, result.duplicates, 100.0 * result.serverCpu,
                100.0 * result.benchCpu, result.loginSeconds, result.serverDrops);
    const bool pass = result.p99 <= TARGET_P99_MS && lost == 0 && result.sent > 0;
    std::printf("@row|6|server relay, %d clients, 1 msg/s each|p99 %.2f ms, %zu lost, server "
                "CPU %.0f%% of a core|p99 <= %.0f ms, no loss|%s\n",
                clientCount, result.p99, lost, 100.0 * result.serverCpu, TARGET_P99_MS,
                pass ? "met" : "MISSED");
    return 0;
}
