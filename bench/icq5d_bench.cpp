// The server under load: a real icq5d process, 1 000 scripted clients logged in with contact
// lists, keep-alives running, and every client sending one text message a second to another.
// Measures the relay time from the sender's send to the receiver's arrival (both in this
// process, one clock), counts messages that never arrive, and reads the server's CPU time from
// /proc. Sends are spread evenly over each second, as independent users would send them.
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
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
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
    poll.start(1);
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
};

double Percentile(std::vector<double>& sorted, double q)
{
    if (sorted.empty()) {
        return 0.0;
    }
    const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

bool RunScenario(int clientCount, Figures& out)
{
    Server server;
    if (!server.dir.isValid() || !server.AddAccounts(clientCount) || !server.Start()) {
        std::fprintf(stderr, "icq5d_bench: the server did not start\n");
        return false;
    }

    // Message id -> send time; a message counts once however often it arrives.
    std::unordered_map<std::uint64_t, Clock::time_point> inFlight;
    std::vector<double> latencies;
    bool measuring = false;
    std::size_t duplicates = 0;
    std::unordered_map<std::uint64_t, bool> seen;

    std::vector<std::unique_ptr<ScriptedClient>> clients;
    clients.reserve(static_cast<std::size_t>(clientCount));
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(std::make_unique<ScriptedClient>(
            server.port, FIRST_UIN + static_cast<std::uint32_t>(i), PASSWORD));
        clients.back()->setAutoAckMessages(true);
    }
    // Logins go in batches, each step of a batch's clients together, as the client does them:
    // login, CMD_LOGIN_1 until SRV_X2, then the contact, visible and invisible lists.
    QElapsedTimer loginTimer;
    loginTimer.start();
    for (int first = 0; first < clientCount; first += LOGIN_BATCH) {
        const int last = std::min(clientCount, first + LOGIN_BATCH);
        auto all = [&](const std::function<bool(ScriptedClient&)>& test) {
            for (int i = first; i < last; ++i) {
                if (!test(*clients[static_cast<std::size_t>(i)])) {
                    return false;
                }
            }
            return true;
        };
        std::vector<std::uint16_t> lastSeq(static_cast<std::size_t>(clientCount));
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
        for (int i = first; i < last; ++i) {
            std::vector<std::uint32_t> contacts;
            for (int k = 1; k <= CONTACTS_EACH; ++k) {
                contacts.push_back(FIRST_UIN + static_cast<std::uint32_t>((i + k) % clientCount));
            }
            ScriptedClient& c = *clients[static_cast<std::size_t>(i)];
            c.sendContactList(contacts);
            c.sendVisibleList();
            lastSeq[static_cast<std::size_t>(i)] = c.sendInvisibleList();
        }
        ok = ok && WaitUntil(
                       [&] {
                           for (int i = first; i < last; ++i) {
                               const auto n = static_cast<std::size_t>(i);
                               if (clients[n]->ackCount(lastSeq[n]) == 0) {
                                   return false;
                               }
                           }
                           return true;
                       },
                       10000);
        if (!ok) {
            std::fprintf(stderr, "icq5d_bench: clients %d to %d did not all log in\n", first,
                         last - 1);
            QFile log(server.dir.filePath(QStringLiteral("icq5d.log")));
            log.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "%s\n", log.readAll().right(3000).constData());
            server.Stop();
            return false;
        }
        for (int i = first; i < last; ++i) {
            ScriptedClient& c = *clients[static_cast<std::size_t>(i)];
            c.clearQueue();
            c.setKeepAlive(KEEP_ALIVE_MS);
            c.setArrivalHook([&](const ReceivedPacket& p) {
                if (p.header.command != icq5::SRV_ONLINE_MESSAGE) {
                    return;
                }
                const icq5test::Message m = icq5test::ReadOnlineMessage(p);
                const std::uint64_t id = std::strtoull(m.body.c_str(), nullptr, 10);
                if (seen[id]) {
                    ++duplicates;
                    return;
                }
                seen[id] = true;
                const auto it = inFlight.find(id);
                if (it == inFlight.end()) {
                    return;
                }
                if (measuring) {
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - it->second)
                            .count());
                }
                inFlight.erase(it);
            });
        }
    }
    out.loginSeconds = static_cast<double>(loginTimer.elapsed()) / 1000.0;
    for (auto& client : clients) {
        client->clearQueue();
    }

    // Client i sends at i/N of every second, to the client half the ring away.
    const auto start = Clock::now();
    std::vector<Clock::time_point> due(static_cast<std::size_t>(clientCount));
    for (int i = 0; i < clientCount; ++i) {
        due[static_cast<std::size_t>(i)] =
            start + std::chrono::microseconds(1000000LL * i / clientCount);
    }
    std::uint64_t nextId = 1;
    std::size_t sentMeasured = 0;
    bool sending = true;
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(1);
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        if (!sending) {
            return;
        }
        const auto now = Clock::now();
        for (int i = 0; i < clientCount; ++i) {
            auto& when = due[static_cast<std::size_t>(i)];
            if (when > now) {
                continue;
            }
            when += std::chrono::seconds(1);
            const std::uint64_t id = nextId++;
            const std::uint32_t target =
                FIRST_UIN + static_cast<std::uint32_t>((i + clientCount / 2) % clientCount);
            inFlight[id] = Clock::now();
            if (measuring) {
                ++sentMeasured;
            }
            clients[static_cast<std::size_t>(i)]->sendMessage(target, icq5::MSG_TEXT,
                                                              std::to_string(id) + " hello");
        }
    });
    pacer.start();

    Wait(WARM_UP_MS);
    // Messages of the warm-up that are still on their way are not counted.
    inFlight.clear();
    measuring = true;
    const double serverBefore = CpuSeconds(server.pid);
    const double benchBefore = CpuSeconds(QCoreApplication::applicationPid());
    const auto measureStart = Clock::now();
    Wait(MEASURE_MS);
    sending = false;
    const double wall = std::chrono::duration<double>(Clock::now() - measureStart).count();
    const double serverAfter = CpuSeconds(server.pid);
    const double benchAfter = CpuSeconds(QCoreApplication::applicationPid());
    Wait(DRAIN_MS);
    measuring = false;
    pacer.stop();

    out.sent = sentMeasured;
    out.delivered = latencies.size();
    out.duplicates = duplicates;
    std::sort(latencies.begin(), latencies.end());
    out.p50 = Percentile(latencies, 0.50);
    out.p99 = Percentile(latencies, 0.99);
    out.p999 = Percentile(latencies, 0.999);
    out.max = latencies.empty() ? 0.0 : latencies.back();
    out.serverCpu = (serverAfter - serverBefore) / wall;
    out.benchCpu = (benchAfter - benchBefore) / wall;

    for (auto& client : clients) {
        client->setKeepAlive(0);
        client->logout();
    }
    Wait(200);
    clients.clear();
    server.Stop();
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
                "(load generator %.1f%%); logins took %.1f s\n",
                clientCount, result.sent, MEASURE_MS / 1000, result.p50, result.p99, result.p999,
                result.max, lost, result.duplicates, 100.0 * result.serverCpu,
                100.0 * result.benchCpu, result.loginSeconds);
    const bool pass = result.p99 <= TARGET_P99_MS && lost == 0 && result.sent > 0;
    std::printf("@row|6|server relay, %d clients, 1 msg/s each|p99 %.2f ms, %zu lost, server "
                "CPU %.0f%% of a core|p99 <= %.0f ms, no loss|%s\n",
                clientCount, result.p99, lost, 100.0 * result.serverCpu, TARGET_P99_MS,
                pass ? "met" : "MISSED");
    return 0;
}
