// SPDX-License-Identifier: GPL-3.0-or-later
// The server under load: a real icq5d process, 1 000 scripted clients logged in with contact
// lists, keep-alives running, and every client sending one text message a second to another.
// Measures the relay time from the sender's send (stamped just before the datagram is written,
// once it is built) to the receiver's arrival (both in this process, one clock), counts
// messages that never arrive, and reads the server's CPU time from /proc. Sends are spread
// evenly over each second, as independent users would send them; the clients live on several
// threads so the load generator's own event loop stays out of the way, and each thread reports
// its CPU time and how late its sends went out, so a saturated generator shows as such rather
// than as server latency; the log also says how long the server waited for a CPU
// (/proc/<pid>/schedstat), which the machine's other load decides.
// With ICQ5D_BENCH_POSTGRESQL=1 the same run follows with the store on a PostgreSQL server of
// the bench's own (fresh, on the same disk, every commit synced), against the SQLite run.
#include "Accounts.h"
#include "LoadAccounts.h"
#include "LoadBenchBasics.h"
#include "PostgresServer.h"
#include "ProcessFigures.h"
#include "ScriptedClient.h"
#include "Store.h"

#include "Icq5ClientCommands.h"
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
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
// A load thread busier than this share of a core may be late with its sends and slow to read
// arrivals, which would count as relay time.
constexpr double SATURATED = 0.8;
const std::string PASSWORD = "bench-pw";
constexpr int PBKDF2_ITERATIONS = 1000;

// Datagrams the kernel has dropped at the socket bound to 127.0.0.1:port because its receive
// buffer was full, asked of the kernel for that one socket (sock_diag); nothing when it cannot
// say. (Scanning /proc/net/udp missed it: QFile::atEnd() is true there once the first read's
// few kilobytes are used up, a /proc file having no size, so on a machine with many UDP
// sockets the server's line was never reached.)
std::optional<std::uint64_t> KernelSocketDrops(quint16 port)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return std::nullopt;
    }
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_UDP;
    ask.request.idiag_ext = 1U << (INET_DIAG_SKMEMINFO - 1);
    ask.request.idiag_states = ~0U;
    // Looked up as a datagram from 127.0.0.1:1 to the socket would be; the kernel calls the
    // socket's own end "dst" here.
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    ask.request.id.idiag_src[0] = loopback;
    ask.request.id.idiag_sport = htons(1);
    ask.request.id.idiag_dst[0] = loopback;
    ask.request.id.idiag_dport = htons(port);
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<std::uint64_t> drops;
    alignas(nlmsghdr) char answer[8192];
    if (send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        const ssize_t length = recv(fd, answer, sizeof answer, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (length > 0 && NLMSG_OK(header, static_cast<unsigned>(length)) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* info = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *info));
            for (const auto* attr = reinterpret_cast<const rtattr*>(info + 1); RTA_OK(attr, left);
                 attr = RTA_NEXT(attr, left)) {
                if (attr->rta_type == INET_DIAG_SKMEMINFO &&
                    RTA_PAYLOAD(attr) >= (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
                    drops = static_cast<const std::uint32_t*>(RTA_DATA(attr))[SK_MEMINFO_DROPS];
                }
            }
        }
    }
    close(fd);
    return drops;
}

// Time the process's main thread has spent ready to run but waiting for a CPU, in seconds.
double RunQueueSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0.0;
    }
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    return fields.size() >= 2 ? fields[1].toDouble() / 1e9 : 0.0;
}

// This thread's CPU time, in seconds.
double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

// The PostgreSQL server of the run that uses one, else none: the store is an SQLite file.
icq5test::PostgresServer* postgres = nullptr;

struct Server
{
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    qint64 pid = 0;

    QString DbPath() const
    {
        return postgres ? postgres->uri() : dir.filePath(QStringLiteral("icq5d.sqlite"));
    }
    QString PasswordFile() const { return postgres ? postgres->passwordFile() : QString(); }

    // The accounts through the server's own account code, in one transaction.
    bool AddAccounts(int count)
    {
        return AddLoadAccounts(DbPath(), FIRST_UIN, count, PASSWORD, PBKDF2_ITERATIONS,
                               "icq5d_bench", PasswordFile());
    }

    bool Start()
    {
        // Its log goes to a file: a pipe would make the server wait on this busy process.
        process.setStandardErrorFile(dir.filePath(QStringLiteral("icq5d.log")));
        QStringList args{QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--db"),
                         DbPath(),
                         QStringLiteral("--pbkdf2-iterations"),
                         QString::number(PBKDF2_ITERATIONS),
                         QStringLiteral("--no-echo")};
        if (postgres) {
            args << QStringLiteral("--db-password-file") << PasswordFile();
        }
        process.start(QStringLiteral(ICQ5D_PATH), args);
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
    double serverCpu = 0;     // share of one core over the measured window
    double serverWaiting = 0; // share of the window its main thread waited for a CPU
    double benchCpu = 0;
    // The load threads' CPU time over the measured window: all of them, and the busiest one,
    // each as a share of one core; how late the sends went out against their plan.
    int loadThreads = 0;
    double loadCpu = 0;
    double busiestThreadCpu = 0;
    double lateP99 = 0, lateMax = 0;
    double loginSeconds = 0;
    // At the server's socket: while measuring and draining, and since it was opened (logins
    // included); nothing when the kernel could not be asked.
    std::optional<std::uint64_t> dropsMeasured;
    std::optional<std::uint64_t> dropsTotal;
};

double Percentile(std::vector<double>& sorted, double q)
{
    if (sorted.empty()) {
        return 0.0;
    }
    const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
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

    // Every message's send time, by its id, which is all its body carries; the receiving
    // thread looks it up.
    struct Stamp
    {
        std::atomic<std::int64_t> sentNs{0};
        std::atomic<bool> measured{false};
    };
    std::unique_ptr<Stamp[]> stamps;
    std::size_t stampCount = 0;
    std::atomic<std::size_t> nextId{0};
};

// One thread's share of the clients, on its own event loop: a single loop polling 1 000
// sockets would measure itself more than the server.
struct LoadResult
{
    std::vector<double> latencies;
    std::vector<double> lateness; // ms after its planned time, of each measured send
    std::size_t sent = 0;
    std::size_t duplicates = 0;
    double cpuSeconds = 0; // over the measured window, as this thread saw it
    double wallSeconds = 0;
};

// 127.1.0.1, 127.1.0.2, ...: all of 127.0.0.0/8 is the local host's.
QHostAddress ClientAddress(int i)
{
    return QHostAddress((127U << 24) | (1U << 16) | static_cast<std::uint32_t>(i / 250) << 8 |
                        static_cast<std::uint32_t>(i % 250 + 1));
}

void RunLoad(Shared& shared, int first, int last, LoadResult& result)
{
    const int n = shared.clientCount;
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    for (int i = first; i < last; ++i) {
        clients.push_back(std::make_unique<ScriptedClient>(
            shared.port, FIRST_UIN + static_cast<std::uint32_t>(i), PASSWORD));
        clients.back()->setAutoAckMessages(true);
        // Each user from an address of its own, as independent users are: the server lets
        // only a few logins from one address be checked at a time.
        if (!clients.back()->reopenAt(ClientAddress(i))) {
            std::fprintf(stderr, "icq5d_bench: no socket on %s\n",
                         qPrintable(ClientAddress(i).toString()));
            shared.failed = true;
        }
    }
    std::unordered_set<std::uint64_t> seen;
    for (auto& client : clients) {
        client->setArrivalHook([&](const ReceivedPacket& p) {
            if (p.header.command != icq5::SRV_ONLINE_MESSAGE) {
                return;
            }
            const std::int64_t arrived = NowNs();
            const icq5test::Message m = icq5test::ReadOnlineMessage(p);
            const std::uint64_t id = std::strtoull(m.body.c_str(), nullptr, 10);
            if (id >= shared.stampCount) {
                return;
            }
            if (!seen.insert(id).second) {
                ++result.duplicates;
                return;
            }
            const Shared::Stamp& stamp = shared.stamps[id];
            const int phase = shared.phase.load();
            if (stamp.measured.load() && (phase == 2 || phase == 3)) {
                result.latencies.push_back(static_cast<double>(arrived - stamp.sentNs.load()) /
                                           1e6);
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

    // Client i sends at i/N of every second, to the client half the ring away.
    const auto start = Clock::now();
    std::vector<Clock::time_point> due;
    for (int i = first; i < last; ++i) {
        due.push_back(start + std::chrono::microseconds(1000000LL * i / n));
    }
    // This thread's CPU time over the measured window, from the first pacer turn of the
    // window to the first after it.
    double cpuStart = -1;
    Clock::time_point wallStart;
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        const int phase = shared.phase.load();
        if (phase == 2 && cpuStart < 0) {
            cpuStart = ThreadCpuSeconds();
            wallStart = Clock::now();
        } else if (phase >= 3 && cpuStart >= 0 && result.wallSeconds == 0) {
            result.cpuSeconds = ThreadCpuSeconds() - cpuStart;
            result.wallSeconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
        }
        if (phase >= 3) {
            return;
        }
        for (int k = 0; k < count; ++k) {
            auto& when = due[static_cast<std::size_t>(k)];
            const auto now = Clock::now();
            if (when > now) {
                continue;
            }
            const bool measured = phase == 2;
            if (measured) {
                result.lateness.push_back(
                    std::chrono::duration<double, std::milli>(now - when).count());
            }
            when += std::chrono::seconds(1);
            const std::size_t id = shared.nextId++;
            if (id >= shared.stampCount) {
                continue;
            }
            const int i = first + k;
            const std::uint32_t target = FIRST_UIN + static_cast<std::uint32_t>((i + n / 2) % n);
            result.sent += measured ? 1 : 0;
            ScriptedClient& client = *clients[static_cast<std::size_t>(k)];
            const icq5::Bytes wire =
                client.build(icq5::CMD_SEND_MESSAGE,
                             icq5::BuildSendMessage(target, icq5::MSG_TEXT, std::to_string(id)));
            Shared::Stamp& stamp = shared.stamps[id];
            stamp.measured = measured;
            stamp.sentNs = NowNs();
            client.sendRaw(wire);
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
    // Every send of the run, with room to spare.
    shared.stampCount =
        static_cast<std::size_t>(clientCount) * ((WARM_UP_MS + MEASURE_MS + DRAIN_MS) / 1000 + 10);
    shared.stamps = std::make_unique<Shared::Stamp[]>(shared.stampCount);
    const int threads =
        std::max(1, std::min(Argument("ICQ5D_BENCH_THREADS", LOAD_THREADS), clientCount));
    out.loadThreads = threads;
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
        QFile log(server.dir.filePath(QStringLiteral("icq5d.log")));
        if (log.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "icq5d_bench: the server's log:\n%s\n",
                         log.readAll().right(3000).constData());
        }
        shared.phase = 4;
        for (auto& w : workers) {
            w->wait();
        }
        server.Stop();
        return false;
    }

    shared.phase = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(WARM_UP_MS));
    const std::optional<std::uint64_t> dropsBefore = KernelSocketDrops(server.port);
    const double serverBefore = CpuSeconds(server.pid);
    const double waitingBefore = RunQueueSeconds(server.pid);
    const double benchBefore = CpuSeconds(QCoreApplication::applicationPid());
    const auto measureStart = Clock::now();
    shared.phase = 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(MEASURE_MS));
    shared.phase = 3;
    const double wall = std::chrono::duration<double>(Clock::now() - measureStart).count();
    const double serverAfter = CpuSeconds(server.pid);
    const double waitingAfter = RunQueueSeconds(server.pid);
    const double benchAfter = CpuSeconds(QCoreApplication::applicationPid());
    std::this_thread::sleep_for(std::chrono::milliseconds(DRAIN_MS));
    shared.phase = 4;
    for (auto& w : workers) {
        w->wait();
    }
    out.dropsTotal = KernelSocketDrops(server.port);
    if (dropsBefore && out.dropsTotal && *out.dropsTotal >= *dropsBefore) {
        out.dropsMeasured = *out.dropsTotal - *dropsBefore;
    }
    server.Stop();

    std::vector<double> latencies;
    std::vector<double> lateness;
    for (const LoadResult& r : results) {
        latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
        lateness.insert(lateness.end(), r.lateness.begin(), r.lateness.end());
        out.sent += r.sent;
        out.duplicates += r.duplicates;
        if (r.wallSeconds > 0) {
            out.loadCpu += r.cpuSeconds / r.wallSeconds;
            out.busiestThreadCpu = std::max(out.busiestThreadCpu, r.cpuSeconds / r.wallSeconds);
        }
    }
    std::sort(lateness.begin(), lateness.end());
    out.lateP99 = Percentile(lateness, 0.99);
    out.lateMax = lateness.empty() ? 0.0 : lateness.back();
    out.delivered = latencies.size();
    std::sort(latencies.begin(), latencies.end());
    out.p50 = Percentile(latencies, 0.50);
    out.p99 = Percentile(latencies, 0.99);
    out.p999 = Percentile(latencies, 0.999);
    out.max = latencies.empty() ? 0.0 : latencies.back();
    out.serverCpu = (serverAfter - serverBefore) / wall;
    out.serverWaiting = (waitingAfter - waitingBefore) / wall;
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

// The same run with the store on PostgreSQL, told against `onSqlite`.
void ComparePostgres(int clientCount, const Figures& onSqlite)
{
    icq5test::PostgresServer server;
    QString error;
    if (server.start(&error) != icq5test::PostgresServer::Started::Yes) {
        std::printf("@row|6|store on PostgreSQL against SQLite, one node|PostgreSQL did not "
                    "start: %s|-|MISSED\n",
                    qPrintable(error.simplified()));
        return;
    }
    postgres = &server;
    Figures onPostgres;
    const bool done = RunScenario(clientCount, onPostgres);
    postgres = nullptr;
    if (!done) {
        std::printf("@row|6|store on PostgreSQL against SQLite, one node|the run failed|-|"
                    "MISSED\n");
        return;
    }
    const std::size_t lost = onPostgres.sent - onPostgres.delivered;
    const double relay = onPostgres.p99 / std::max(onSqlite.p99, 1e-6);
    const double logins = onPostgres.loginSeconds / std::max(onSqlite.loginSeconds, 1e-6);
    std::printf("\non PostgreSQL: %zu messages: relay p50 %.3f ms, p99 %.3f ms, max %.3f ms; %zu "
                "lost; server CPU %.1f%% of a core; logins took %.1f s\n",
                onPostgres.sent, onPostgres.p50, onPostgres.p99, onPostgres.max, lost,
                100.0 * onPostgres.serverCpu, onPostgres.loginSeconds);
    const bool saturated = onPostgres.busiestThreadCpu > SATURATED;
    std::printf("@row|6|store on PostgreSQL against SQLite, one node, %d clients|relay p99 %.2fx "
                "(%.2f ms against %.2f ms), logins %.2fx (%.1f s against %.1f s), %zu lost%s|"
                "p99 <= 2x, logins <= 1.5x, no loss|%s\n",
                clientCount, relay, onPostgres.p99, onSqlite.p99, logins, onPostgres.loginSeconds,
                onSqlite.loginSeconds, lost, saturated ? " (load generator saturated)" : "",
                saturated                                    ? "not valid"
                : relay <= 2.0 && logins <= 1.5 && lost == 0 ? "met"
                                                             : "MISSED");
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
    auto count = [](const std::optional<std::uint64_t>& n) {
        return n ? std::to_string(*n) : std::string("unknown (the kernel would not say)");
    };
    std::printf("\n%d clients, %zu messages in %d s: relay p50 %.3f ms, p99 %.3f ms, p99.9 %.3f "
                "ms, max %.3f ms; %zu lost, %zu duplicates; server CPU %.1f%% of a core; logins "
                "took %.1f s; datagrams dropped at the server's socket: %s while measuring, %s "
                "since it opened\n",
                clientCount, result.sent, MEASURE_MS / 1000, result.p50, result.p99, result.p999,
                result.max, lost, result.duplicates, 100.0 * result.serverCpu, result.loginSeconds,
                count(result.dropsMeasured).c_str(), count(result.dropsTotal).c_str());
    std::printf("load generator: %d threads, %.1f%% of a core in all (this process %.1f%%), the "
                "busiest thread %.1f%%; sends after their planned time by p99 %.3f ms, max %.3f "
                "ms\n",
                result.loadThreads, 100.0 * result.loadCpu, 100.0 * result.benchCpu,
                100.0 * result.busiestThreadCpu, result.lateP99, result.lateMax);
    std::printf("the server's main thread waited for a CPU %.1f%% of the measured window\n",
                100.0 * result.serverWaiting);
    const bool saturated = result.busiestThreadCpu > SATURATED;
    const bool pass = result.p99 <= TARGET_P99_MS && lost == 0 && result.sent > 0;
    std::printf("@row|6|server relay, %d clients, 1 msg/s each, absolute figures|p99 %.2f ms, %zu "
                "lost, server CPU %.0f%% of a core; load generator's busiest of %d threads %.0f%% "
                "of a core%s|p99 <= %.0f ms, no loss|%s\n",
                clientCount, result.p99, lost, 100.0 * result.serverCpu, result.loadThreads,
                100.0 * result.busiestThreadCpu,
                saturated ? " (saturated: the latency is partly the generator's)" : "",
                TARGET_P99_MS,
                saturated ? "not valid"
                : pass    ? "met"
                          : "MISSED");
    if (qEnvironmentVariableIntValue("ICQ5D_BENCH_POSTGRESQL") == 1) {
        ComparePostgres(clientCount, result);
    }
    return 0;
}
