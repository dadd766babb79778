// SPDX-License-Identifier: GPL-3.0-or-later
// Datagram intake with the real windows offscreen: a loopback peer plays the server and keeps
// 64 datagrams in flight, sending the next one whenever the client's acknowledgement of an
// earlier one arrives. The baseline is the same peer against a bare QUdpSocket that reads each
// datagram and replies at once. The peer is this program started again as a child process
// (--peer), so neither side's time includes the sending; it times each run itself and reports
// its own CPU use. Every datagram the client takes in is parsed, acknowledged, dispatched,
// logged to the debug window and shown in the contact tree (1 000 nodes) or the message
// window; after each run the log's line count and every node's picture are checked.
//
// Each message goes into the history, which its own thread writes, and is acknowledged once it
// is stored. The mix runs once more the way the history was written before it had a thread of
// its own: on the UI thread, as the message arrives, in a transaction committed at the end of
// the event loop's turn, with the acknowledgement sent before the message is handled.
#include "profile/HistoryStore.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"

#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

constexpr int IN_FLIGHT = 64;
constexpr int REPETITIONS = 8; // each figure is the best of them
constexpr int DATAGRAMS_PER_RUN = 8192;
constexpr int TREE_NODES = 1000;
constexpr int NOTICES_PER_MULTI = 20;
constexpr double TARGET = 0.6;
constexpr std::uint32_t OWN_UIN = 424242;
constexpr std::uint32_t SESSION_ID = 0x01020304;

enum Kind { MIX, NOTICES, MULTI, MESSAGES, KIND_COUNT };
// Where the history is written.
enum Path { OWN_THREAD, UI_THREAD };
// The reporter's key of the mix with the history written on the UI thread.
constexpr int MIX_ON_UI_THREAD = 100;
constexpr double HISTORY_TARGET = 1.2;
const char* const KIND_NAMES[KIND_COUNT] = {"mix", "status notices", "multi-packets of 20",
                                            "messages"};

// What one datagram does to the client: the log lines it writes.
struct Datagram
{
    QByteArray bytes;
    int logLines = 0;
};

std::vector<std::uint32_t> treeUins;

icq5::Bytes Packet(std::uint16_t command, std::uint16_t seq, const icq5::Bytes& params)
{
    icq5::ServerHeader header;
    header.sessionId = SESSION_ID;
    header.command = command;
    header.seq1 = seq;
    header.uin = OWN_UIN;
    return icq5::BuildServerPacket(header, params);
}

QByteArray ToQ(const icq5::Bytes& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

icq5::Bytes OnlineNotice(std::uint32_t uin, std::uint16_t status)
{
    icq5::UserOnline user;
    user.uin = uin;
    user.ip = {192, 168, 0, 5};
    user.port = 1234;
    user.realIp = {10, 0, 0, 5};
    user.flag = 4;
    user.status = status;
    user.extra = 3;
    return icq5::UserOnlineParams(user);
}

// The server's side of the session: it knows who is online, so an online notice is only sent
// for a contact shown offline and a status change or offline notice only for one shown online.
// Its own record of the pictures is what the tree must show afterwards.
class Traffic
{
public:
    explicit Traffic(unsigned seed) : random_(seed)
    {
        for (std::uint32_t uin : treeUins) {
            picture_[uin] = OFFLINE_IMAGE;
        }
    }

    void Sync(const std::map<std::uint32_t, int>& shown) { picture_ = shown; }
    const std::map<std::uint32_t, int>& Expected() const { return picture_; }

    std::vector<Datagram> Batch(Kind kind, int count)
    {
        std::vector<Datagram> out;
        out.reserve(static_cast<std::size_t>(count));
        for (int i = 0; out.size() < static_cast<std::size_t>(count); ++i) {
            switch (kind) {
            case MIX: {
                // Of every 64 datagrams: 2 multi-packets, 4 messages, 58 single notices.
                const int slot = i % 64;
                out.push_back(slot % 32 == 0 ? Multi() : slot % 16 == 8 ? Message() : Single());
                break;
            }
            case NOTICES:
                out.push_back(Single());
                break;
            case MULTI:
                out.push_back(Multi());
                break;
            case MESSAGES:
                out.push_back(Message());
                break;
            default:
                return out;
            }
        }
        return out;
    }

private:
    std::uint32_t AnyContact()
    {
        return treeUins[std::uniform_int_distribution<std::size_t>(0,
                                                                   treeUins.size() - 1)(random_)];
    }

    // An online contact changes status or goes offline; an offline one comes online.
    Datagram Single()
    {
        static constexpr std::uint16_t STATUSES[] = {0, 1, 5, 17, 19, 32};
        const std::uint32_t uin = AnyContact();
        const std::uint16_t status = STATUSES[random_() % 6];
        Datagram d;
        d.logLines = 2; // the acknowledgement and the notice
        if (picture_[uin] == OFFLINE_IMAGE) {
            d.bytes = ToQ(Packet(icq5::SRV_USER_ONLINE, seq_++, OnlineNotice(uin, status)));
            picture_[uin] = StatusPicture(status);
        } else if (random_() % 2 == 0) {
            d.bytes =
                ToQ(Packet(icq5::SRV_STATUS_UPDATE, seq_++, icq5::StatusUpdateParams(uin, status)));
            picture_[uin] = StatusPicture(status);
        } else {
            d.bytes = ToQ(Packet(icq5::SRV_USER_OFFLINE, seq_++, icq5::UserOfflineParams(uin)));
            picture_[uin] = OFFLINE_IMAGE;
        }
        return d;
    }

    // Twenty contacts at once, each one changing its picture.
    Datagram Multi()
    {
        std::vector<icq5::Bytes> inner;
        for (int k = 0; k < NOTICES_PER_MULTI; ++k) {
            const std::uint32_t uin = AnyContact();
            if (picture_[uin] == OFFLINE_IMAGE) {
                inner.push_back(Packet(icq5::SRV_USER_ONLINE, 0, OnlineNotice(uin, 0)));
                picture_[uin] = ONLINE_IMAGE;
            } else {
                inner.push_back(Packet(icq5::SRV_USER_OFFLINE, 0, icq5::UserOfflineParams(uin)));
                picture_[uin] = OFFLINE_IMAGE;
            }
        }
        Datagram d;
        d.bytes = ToQ(Packet(icq5::SRV_MULTI_PACKET, seq_++, *icq5::MultiPacketParams(inner)));
        d.logLines = 2 + NOTICES_PER_MULTI; // the acknowledgement, the count, each notice
        return d;
    }

    Datagram Message()
    {
        const std::string body = "Are you there? This is message " + std::to_string(seq_);
        Datagram d;
        d.bytes = ToQ(Packet(icq5::SRV_ONLINE_MESSAGE, seq_++,
                             *icq5::OnlineMessageParams(AnyContact(), icq5::MSG_TEXT, body)));
        d.logLines = 2; // the acknowledgement and the arrival
        return d;
    }

    std::mt19937 random_;
    std::uint16_t seq_ = 1;
    std::map<std::uint32_t, int> picture_;
};

double CpuSecondsOfThisProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One run of the child: the datagrams, where they go, and how far they have got.
struct PeerRun
{
    int fd = -1;
    sockaddr_in to{};
    std::vector<std::string> list;
    std::size_t sent = 0;
    std::size_t received = 0;
    std::chrono::steady_clock::time_point end;

    // The next `n` datagrams, in as few system calls as the kernel allows.
    bool Send(std::size_t n)
    {
        const std::size_t first = sent;
        n = std::min(n, list.size() - first);
        sent += n;
        std::vector<iovec> iov(n);
        std::vector<mmsghdr> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            iov[i] = {list[first + i].data(), list[first + i].size()};
            out[i].msg_hdr.msg_name = &to;
            out[i].msg_hdr.msg_namelen = sizeof to;
            out[i].msg_hdr.msg_iov = &iov[i];
            out[i].msg_hdr.msg_iovlen = 1;
        }
        for (std::size_t done = 0; done < n;) {
            const int r = sendmmsg(fd, out.data() + done, static_cast<unsigned>(n - done), 0);
            if (r <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

    // Sends as many datagrams as replies come back, until every reply is in; false when the
    // replies stop for a second.
    bool Serve()
    {
        std::vector<char> buffers(static_cast<std::size_t>(IN_FLIGHT) * 2048);
        std::vector<iovec> iov(IN_FLIGHT);
        std::vector<mmsghdr> in(IN_FLIGHT);
        for (std::size_t i = 0; i < iov.size(); ++i) {
            iov[i] = {buffers.data() + 2048 * i, 2048};
            in[i].msg_hdr.msg_iov = &iov[i];
            in[i].msg_hdr.msg_iovlen = 1;
        }
        if (!Send(IN_FLIGHT)) {
            return false;
        }
        while (received < list.size()) {
            const int n = recvmmsg(fd, in.data(), IN_FLIGHT, MSG_WAITFORONE, nullptr);
            if (n <= 0 || !Send(static_cast<std::size_t>(n))) {
                return false;
            }
            received += static_cast<std::size_t>(n);
        }
        end = std::chrono::steady_clock::now();
        return true;
    }
};

// The child: reads "run <port> <count>" and the datagrams (each a two-byte little-endian length
// and its bytes) from standard input, sends them to the port, 64 in flight, and writes
// "done <seconds> <cpu seconds>" once every reply is in, or "stopped <replies>" when replies
// stop coming for a second. Replies are taken many per system call where several wait, so the
// peer stays the lighter side. (Two threads on the socket were slower: they contend for it.)
int PeerMain()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    const timeval second{1, 0};
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second) != 0) {
        std::perror("peer");
        return 1;
    }
    std::printf("port %u\n", ntohs(self.sin_port));
    std::fflush(stdout);

    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        unsigned port = 0;
        unsigned count = 0;
        if (std::sscanf(line, "run %u %u", &port, &count) != 2) {
            return 1;
        }
        PeerRun run;
        run.fd = fd;
        run.list.assign(count, {});
        for (std::string& d : run.list) {
            unsigned char size[2];
            if (std::fread(size, 1, 2, stdin) != 2) {
                return 1;
            }
            d.resize(size[0] | static_cast<std::size_t>(size[1]) << 8);
            if (std::fread(d.data(), 1, d.size(), stdin) != d.size()) {
                return 1;
            }
        }
        run.to.sin_family = AF_INET;
        run.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        run.to.sin_port = htons(static_cast<std::uint16_t>(port));
        // Nothing left over from an earlier run counts in this one.
        char scrap[2048];
        while (recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) >= 0) {
        }

        const double cpuBefore = CpuSecondsOfThisProcess();
        const auto start = std::chrono::steady_clock::now();
        if (run.Serve()) {
            std::printf("done %.9f %.6f\n", std::chrono::duration<double>(run.end - start).count(),
                        CpuSecondsOfThisProcess() - cpuBefore);
        } else {
            std::printf("stopped %zu\n", run.received);
        }
        std::fflush(stdout);
    }
    return 0;
}

// The parent's handle on the peer.
class Peer
{
public:
    struct Figures
    {
        double seconds = 0.0;
        double cpuSeconds = 0.0;  // the peer's own, over the run
        double ownCpuShare = 0.0; // this process's, over the run, of one core
    };

    bool Start()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")});
        if (!process_.waitForStarted(5000) || !WaitForLine(5000)) {
            return false;
        }
        const QByteArray line = process_.readLine().trimmed();
        port_ = static_cast<quint16>(line.mid(5).toUInt());
        return line.startsWith("port ") && port_ != 0;
    }

    void Stop()
    {
        process_.closeWriteChannel(); // the peer ends at the end of its input
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    quint16 Port() const { return port_; }

    // Runs until every datagram of `list` sent to `port` is answered; nothing if the replies
    // stopped coming. This process's event loop runs meanwhile.
    std::optional<Figures> Run(const std::vector<Datagram>& list, quint16 port)
    {
        QByteArray input = "run " + QByteArray::number(port) + ' ' +
                           QByteArray::number(static_cast<qulonglong>(list.size())) + '\n';
        for (const Datagram& d : list) {
            input += static_cast<char>(d.bytes.size() & 0xFF);
            input += static_cast<char>(d.bytes.size() >> 8);
            input += d.bytes;
        }
        const double cpuBefore = CpuSecondsOfThisProcess();
        const auto start = std::chrono::steady_clock::now();
        process_.write(input);
        if (!WaitForLine(60000)) {
            return std::nullopt;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSecondsOfThisProcess() - cpuBefore;
        const QList<QByteArray> fields = process_.readLine().trimmed().split(' ');
        if (fields.size() != 3 || fields[0] != "done") {
            return std::nullopt;
        }
        return Figures{fields[1].toDouble(), fields[2].toDouble(), cpu / wall};
    }

private:
    bool WaitForLine(int ms)
    {
        if (process_.canReadLine()) {
            return true;
        }
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &loop, [&] {
            if (process_.canReadLine()) {
                loop.exit(0);
            }
        });
        QObject::connect(&process_, &QProcess::finished, &loop, [&loop] { loop.exit(1); });
        timeout.start(ms);
        return loop.exec() == 0;
    }

    QProcess process_;
    quint16 port_ = 0;
};

Peer* peer = nullptr;

// The run's time as the peer measured it; both sides' CPU use over the runs.
struct CpuUse
{
    double peer = 0.0;
    double own = 0.0;
    double wall = 0.0;
    int runs = 0;

    void Count(benchmark::State& state, const Peer::Figures& f)
    {
        peer += f.cpuSeconds;
        own += f.ownCpuShare;
        wall += f.seconds;
        ++runs;
        state.SetIterationTime(f.seconds);
    }

    void Report(benchmark::State& state) const
    {
        state.counters["peer_cpu"] = peer / wall;
        state.counters["own_cpu"] = own / runs;
    }
};

// The bare receive-and-reply loop.
void BM_BareSocket(benchmark::State& state)
{
    QUdpSocket bare;
    bare.bind(QHostAddress::LocalHost, 0);
    const QByteArray reply(28, '\x05');
    QObject::connect(&bare, &QUdpSocket::readyRead, [&] {
        char buffer[2048];
        while (bare.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            bare.readDatagram(buffer, sizeof buffer, &from, &port);
            bare.writeDatagram(reply, from, port);
        }
    });
    Traffic traffic(7);
    const std::vector<Datagram> list = traffic.Batch(MIX, DATAGRAMS_PER_RUN);
    CpuUse cpu;
    for (auto _ : state) {
        const auto figures = peer->Run(list, bare.localPort());
        if (!figures) {
            state.SkipWithError("replies stopped");
            return;
        }
        cpu.Count(state, *figures);
    }
    state.SetItemsProcessed(state.iterations() * DATAGRAMS_PER_RUN);
    cpu.Report(state);
}

// The history as the client writes it now, or as it wrote it before.
void UsePath(Path path)
{
    static std::unique_ptr<HistoryStore> onUiThread;
    static QMetaObject::Connection appending;
    Conversations& conversations = Conversations::Get();
    if (path == UI_THREAD && !onUiThread) {
        conversations.CloseHistory(); // and with it the held acknowledgements
        onUiThread = std::make_unique<HistoryStore>(Live().Session.Uin);
        onUiThread->CommitAtEndOfTurn(true);
        appending =
            QObject::connect(&conversations, &Conversations::Added, [](const HistoryEntry& entry) {
                if (!entry.Outgoing) {
                    onUiThread->Append(entry);
                }
            });
    } else if (path == OWN_THREAD && onUiThread) {
        QObject::disconnect(appending);
        onUiThread.reset();
        conversations.OpenHistory(Live().Session.Uin);
    }
}

void BM_Intake(benchmark::State& state)
{
    const auto kind = static_cast<Kind>(state.range(0));
    UsePath(static_cast<Path>(state.range(1)));
    QTreeWidget* tree = frmICQMain::Instance()->ContactTree();
    auto shown = [tree] {
        std::map<std::uint32_t, int> pictures;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* node = tree->topLevelItem(i);
            pictures[node->text(0).toUInt()] = frmICQMain::Picture(node);
        }
        return pictures;
    };
    Traffic traffic(11 + static_cast<unsigned>(kind));
    traffic.Sync(shown());
    DebugLogModel* log = DebugWindow()->LogModel();
    const std::int64_t linesBefore = log->LineCount() + log->DroppedLines();
    std::int64_t linesExpected = 0;
    CpuUse cpu;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Datagram> list = traffic.Batch(kind, DATAGRAMS_PER_RUN);
        for (const Datagram& d : list) {
            linesExpected += d.logLines;
        }
        state.ResumeTiming();
        const auto figures = peer->Run(list, AttachedUdpSocket()->localPort());
        if (!figures) {
            state.SkipWithError("acknowledgements stopped");
            return;
        }
        cpu.Count(state, *figures);
    }
    state.SetItemsProcessed(state.iterations() * DATAGRAMS_PER_RUN);
    cpu.Report(state);

    // Everything the datagrams should have done, done.
    const std::int64_t written = log->LineCount() + log->DroppedLines() - linesBefore;
    if (written != linesExpected) {
        std::fprintf(stderr, "log lines: %lld written, %lld expected\n",
                     static_cast<long long>(written), static_cast<long long>(linesExpected));
        state.SkipWithError("log lines missing");
        return;
    }
    if (shown() != traffic.Expected()) {
        state.SkipWithError("contact tree not up to date");
        return;
    }
    state.counters["log_lines"] = static_cast<double>(written);
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end()) {
                continue;
            }
            const std::string name = run.benchmark_name();
            int kind = -1;
            if (name.rfind("BM_Intake/", 0) == 0) {
                kind = std::atoi(name.c_str() + 10);
                const std::size_t path = name.find('/', 10);
                if (path != std::string::npos && std::atoi(name.c_str() + path + 1) == UI_THREAD) {
                    kind += MIX_ON_UI_THREAD;
                }
            }
            Best& best = best_[kind];
            if (rate->second.value > best.rate) {
                auto counter = [&run](const char* name) {
                    const auto it = run.counters.find(name);
                    return it != run.counters.end() ? it->second.value : 0.0;
                };
                best.rate = rate->second.value;
                best.peerCpu = counter("peer_cpu");
                best.ownCpu = counter("own_cpu");
            }
        }
    }

    void PrintRatios() const
    {
        const auto bare = best_.find(-1);
        if (bare == best_.end()) {
            return;
        }
        // A side near 100% of its core is the one that sets the pace.
        std::printf("\nbest of the repetitions, datagrams per second; CPU time in that run, as a "
                    "share of one core, of this process and of the peer\n");
        std::printf("%-22s %12s %8s %10s %10s\n", "", "per second", "share", "own CPU", "peer CPU");
        std::printf("%-22s %12.0f %8s %9.0f%% %9.0f%%\n", "bare QUdpSocket", bare->second.rate,
                    "1.00", 100.0 * bare->second.ownCpu, 100.0 * bare->second.peerCpu);
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            const auto it = best_.find(kind);
            if (it == best_.end()) {
                continue;
            }
            const double share = it->second.rate / bare->second.rate;
            std::printf("%-22s %12.0f %8.2f %9.0f%% %9.0f%%\n", KIND_NAMES[kind], it->second.rate,
                        share, 100.0 * it->second.ownCpu, 100.0 * it->second.peerCpu);
            // The target is the mix's; the single kinds show where its time goes. A
            // multi-packet carries twenty notices' work in one datagram, so its rate per
            // datagram is not comparable with a loop that does nothing per datagram.
            if (kind == MIX) {
                std::printf("@row|2|intake, %s, 1 000 contacts, peer in its own process|%.2f of "
                            "the bare socket's datagrams per second (%.0f vs %.0f)|>= %.1f|%s\n",
                            KIND_NAMES[kind], share, it->second.rate, bare->second.rate, TARGET,
                            share >= TARGET ? "met" : "MISSED");
            } else {
                std::printf("@row|2|intake, %s only|%.2f of the bare socket's datagrams per "
                            "second (%.0f vs %.0f)|-|-\n",
                            KIND_NAMES[kind], share, it->second.rate, bare->second.rate);
            }
        }
        PrintHistoryRatio();
    }

private:
    // Time per datagram is the inverse of the rate.
    void PrintHistoryRatio() const
    {
        const auto now = best_.find(MIX);
        const auto before = best_.find(MIX_ON_UI_THREAD);
        if (now == best_.end() || before == best_.end()) {
            return;
        }
        const double ratio = before->second.rate / now->second.rate;
        std::printf("@row|23|intake, mix, each message stored off the UI thread before its "
                    "acknowledgement, against stored on the UI thread after it|%.2fx the time per "
                    "datagram (%.2f us vs %.2f us)|<= %.1fx|%s\n",
                    ratio, 1e6 / now->second.rate, 1e6 / before->second.rate, HISTORY_TARGET,
                    ratio <= HISTORY_TARGET ? "met" : "MISSED");
    }

    struct Best
    {
        double rate = 0.0;
        double peerCpu = 0.0;
        double ownCpu = 0.0;
    };
    std::map<int, Best> best_;
};

void SetUpClient()
{
    InstallDefaultSeams();
    DebugWindow()->Timer()->stop(); // no ticks: every log line comes from a datagram
    Live().Session.Uin = static_cast<std::int32_t>(OWN_UIN);
    // As after the login dialog: every message goes into a fresh history as it arrives.
    QFile::remove(HistoryStore::PathFor(Live().Session.Uin));
    OpenSavedContacts(Live().Session.Uin);
    OpenMainWindow();
    frmICQMain* window = frmICQMain::Instance();
    for (int i = window->ContactTree()->topLevelItemCount(); i < TREE_NODES; ++i) {
        window->AppendContact(QString::number(300000 + i), OFFLINE_IMAGE);
    }
    for (int i = 0; i < window->ContactTree()->topLevelItemCount(); ++i) {
        treeUins.push_back(window->ContactTree()->topLevelItem(i)->text(0).toUInt());
    }
    Live().ServerHost = QStringLiteral("127.0.0.1");
    Live().ServerPort = peer->Port();
    UdpConnect(0);
    Live().Session.SessionId = static_cast<std::int32_t>(SESSION_ID);
    Live().Session.SeqNum1 = 100;
    Live().Session.SeqNum2 = 1;
    Live().ConnectionState = Connected;
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--peer") == 0) {
        return PeerMain();
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application, so it outlives the routines that end the application.
    ClientSession client;
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // never the user's profile
    SubscribeWindows(client);
    StartTransport();
    // The bare loop and the intake take turns, so a change in the machine's load during the
    // run falls on both instead of on whichever ran at the time.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    Peer server;
    if (!server.Start()) {
        std::fprintf(stderr, "UDPReceive_bench: the peer did not start\n");
        return 1;
    }
    peer = &server;
    SetUpClient();

    benchmark::RegisterBenchmark("BM_BareSocket", BM_BareSocket)
        ->UseManualTime()
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        benchmark::RegisterBenchmark("BM_Intake", BM_Intake)
            ->Args({kind, OWN_THREAD})
            ->UseManualTime()
            ->Repetitions(REPETITIONS)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_Intake", BM_Intake)
        ->Args({MIX, UI_THREAD})
        ->UseManualTime()
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    Live().ConnectionState = Disconnected;
    server.Stop();
    return 0;
}
