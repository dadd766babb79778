// SPDX-License-Identifier: GPL-3.0-or-later
// Datagram intake with the real windows offscreen: a loopback peer plays the server and keeps
// 64 datagrams in flight, sending the next one whenever the client's acknowledgement of an
// earlier one arrives. The baseline is the same peer against a bare QUdpSocket that reads each
// datagram and replies at once. Every datagram the client takes in is parsed, acknowledged,
// dispatched, logged to the debug window and shown in the contact tree (1 000 nodes) or the
// message window; after each run the log's line count and every node's picture are checked.
#include "diagnostics/ICQControl.h"
#include "receive/UDPReceive.h"
#include "session/modDeclaration.h"
#include "session/modMainTransport.h"
#include "ui/UI_Client.h"
#include "ui/frmICQMain.h"
#include "ui/frmMessageRecv.h"
#include "ui/modNotifyWindows.h"

#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <QApplication>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int IN_FLIGHT = 64;
constexpr int DATAGRAMS_PER_RUN = 8192;
constexpr int TREE_NODES = 1000;
constexpr int NOTICES_PER_MULTI = 20;
constexpr double TARGET = 0.5;
constexpr std::uint32_t OWN_UIN = 424242;
constexpr std::uint32_t SESSION_ID = 0x01020304;

enum Kind { MIX, NOTICES, MULTI, MESSAGES, KIND_COUNT };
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

// The server side: sends from a prepared list, one more whenever a reply comes in.
class Peer
{
public:
    Peer()
    {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] { OnReply(); });
    }

    // Runs until `count` replies came back; false if the replies stopped coming.
    bool Run(const std::vector<Datagram>& list, const QHostAddress& to, quint16 port)
    {
        list_ = &list;
        to_ = to;
        port_ = port;
        sent_ = 0;
        replies_ = 0;
        target_ = static_cast<int>(list.size());
        for (int i = 0; i < IN_FLIGHT && sent_ < target_; ++i) {
            SendOne();
        }
        // Replies that stop coming for a whole second end the run as failed.
        QTimer watchdog;
        int seen = -1;
        QObject::connect(&watchdog, &QTimer::timeout, &loop_, [this, &seen] {
            if (replies_ == seen) {
                loop_.exit(1);
            }
            seen = replies_;
        });
        watchdog.start(1000);
        return loop_.exec() == 0;
    }

    QUdpSocket socket;

private:
    void SendOne()
    {
        const Datagram& d = (*list_)[static_cast<std::size_t>(sent_)];
        ++sent_;
        socket.writeDatagram(d.bytes, to_, port_);
    }

    void OnReply()
    {
        char buffer[2048];
        while (socket.hasPendingDatagrams()) {
            socket.readDatagram(buffer, sizeof buffer);
            if (++replies_ == target_) {
                loop_.exit(0);
                return;
            }
            if (sent_ < target_) {
                SendOne();
            }
        }
    }

    const std::vector<Datagram>* list_ = nullptr;
    QHostAddress to_;
    quint16 port_ = 0;
    int sent_ = 0;
    int replies_ = 0;
    int target_ = 0;
    QEventLoop loop_;
};

Peer* peer = nullptr;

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
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!peer->Run(list, QHostAddress::LocalHost, bare.localPort())) {
            state.SkipWithError("replies stopped");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * DATAGRAMS_PER_RUN);
}

void BM_Intake(benchmark::State& state)
{
    const auto kind = static_cast<Kind>(state.range(0));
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
    const int linesBefore = log->LineCount();
    std::int64_t linesExpected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Datagram> list = traffic.Batch(kind, DATAGRAMS_PER_RUN);
        for (const Datagram& d : list) {
            linesExpected += d.logLines;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!peer->Run(list, QHostAddress::LocalHost, AttachedUdpSocket()->localPort())) {
            state.SkipWithError("acknowledgements stopped");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * DATAGRAMS_PER_RUN);

    // Everything the datagrams should have done, done.
    const std::int64_t written = log->LineCount() - linesBefore;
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
            }
            double& best = best_[kind];
            best = std::max(best, rate->second.value);
        }
    }

    void PrintRatios() const
    {
        const auto bare = best_.find(-1);
        if (bare == best_.end()) {
            return;
        }
        std::printf("\nbest of the repetitions, datagrams per second\n");
        std::printf("%-22s %12s %8s\n", "", "per second", "share");
        std::printf("%-22s %12.0f %8s\n", "bare QUdpSocket", bare->second, "1.00");
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            const auto it = best_.find(kind);
            if (it == best_.end()) {
                continue;
            }
            const double share = it->second / bare->second;
            std::printf("%-22s %12.0f %8.2f\n", KIND_NAMES[kind], it->second, share);
            // The target is the mix's; the single kinds show where its time goes. A
            // multi-packet carries twenty notices' work in one datagram, so its rate per
            // datagram is not comparable with a loop that does nothing per datagram.
            if (kind == MIX) {
                std::printf("@row|2|intake, %s, 1 000 contacts|%.2f of the bare socket's "
                            "datagrams per second (%.0f vs %.0f)|>= %.1f|%s\n",
                            KIND_NAMES[kind], share, it->second, bare->second, TARGET,
                            share >= TARGET ? "met" : "MISSED");
            } else {
                std::printf("@row|2|intake, %s only|%.2f of the bare socket's datagrams per "
                            "second (%.0f vs %.0f)|-|-\n",
                            KIND_NAMES[kind], share, it->second, bare->second);
            }
        }
    }

private:
    std::map<int, double> best_;
};

void SetUpClient()
{
    InstallDefaultSeams();
    DebugWindow()->Timer()->stop(); // no ticks: every log line comes from a datagram
    Session.Uin = static_cast<std::int32_t>(OWN_UIN);
    OpenMainWindow();
    frmICQMain* window = frmICQMain::Instance();
    for (int i = window->ContactTree()->topLevelItemCount(); i < TREE_NODES; ++i) {
        window->AppendContact(QString::number(300000 + i), OFFLINE_IMAGE);
    }
    for (int i = 0; i < window->ContactTree()->topLevelItemCount(); ++i) {
        treeUins.push_back(window->ContactTree()->topLevelItem(i)->text(0).toUInt());
    }
    ServerHost = QStringLiteral("127.0.0.1");
    ServerPort = peer->socket.localPort();
    UdpConnect(0);
    Session.SessionId = static_cast<std::int32_t>(SESSION_ID);
    Session.SeqNum1 = 100;
    Session.SeqNum2 = 1;
    ConnectionState = Connected;
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // never the user's profile
    SubscribeWindows();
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
    peer = &server;
    SetUpClient();

    benchmark::RegisterBenchmark("BM_BareSocket", BM_BareSocket)
        ->UseManualTime()
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        benchmark::RegisterBenchmark("BM_Intake", BM_Intake)
            ->Arg(kind)
            ->UseManualTime()
            ->Repetitions(5)
            ->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    ConnectionState = Disconnected;
    return 0;
}
