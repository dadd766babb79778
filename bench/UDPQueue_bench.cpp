// SPDX-License-Identifier: GPL-3.0-or-later
// The resend tick when the wheel is nearly full against the same tick when nothing else waits.
// The due slot holds the same packets in both cases (resent through the real socket to a
// loopback sink, logged to the shown debug window, and queued again); the only difference is
// 60 000 packets waiting in the other 59 slots. A tick that scanned the table or the wheel
// would show it here. A tick with nothing due takes a few nanoseconds, so it is timed a
// thousand at a time, and a ratio only counts against the target when the two ticks are also
// FLOOR_NS apart: a scan of even the 60 slots costs more than that, noise of a nanosecond
// does not.
#include "protocol/packet/UDPPacket.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/modNotifyWindows.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QUdpSocket>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int WAITING = 60000;
constexpr int DUE_TICK = 100; // slot 40; its packets go back into slot 50
constexpr double TARGET = 1.2;
constexpr double FLOOR_NS = 20.0;
constexpr int TICKS_PER_BATCH = 1000;

QUdpSocket* sink = nullptr;

void Drain()
{
    QCoreApplication::processEvents();
    while (sink->hasPendingDatagrams()) {
        sink->readDatagram(nullptr, 0);
    }
}

ByteText PacketFor(std::int16_t seq)
{
    SessionRecord s;
    s.Uin = 12345678;
    s.SessionId = 16909060;
    s.Command = 270;
    s.SeqNum1 = static_cast<std::int16_t>(seq - 1);
    s.Parameters = std::string(72, 'A'); // 60 bytes in all
    return BuildNextPacket(s);
}

// `due` packets in the due slot; `waiting` more spread over the other 59 slots.
void Fill(int due, int waiting)
{
    Live().Reliability = ReliabilityState{};
    int seq = 0;
    for (int i = 0; i < waiting; ++i) {
        // Ticks DUE_TICK-9 ... DUE_TICK+49 file into every slot but the due one.
        Live().TickCounter = static_cast<std::int16_t>(DUE_TICK - 9 + i % (WHEEL_SLOTS - 1));
        QueuePacket(PacketFor(static_cast<std::int16_t>(seq)), static_cast<std::int16_t>(seq), 1);
        ++seq;
    }
    Live().TickCounter = static_cast<std::int16_t>(DUE_TICK - RESEND_DELAY_TICKS);
    for (int i = 0; i < due; ++i) {
        QueuePacket(PacketFor(static_cast<std::int16_t>(seq)), static_cast<std::int16_t>(seq), 1);
        ++seq;
    }
    Live().TickCounter = DUE_TICK;
}

void BM_ResendTick(benchmark::State& state)
{
    const int due = static_cast<int>(state.range(0));
    const int waiting = static_cast<int>(state.range(1));
    Fill(due, waiting);
    ClearDebugLogView();
    Drain();

    WheelSlot& dueSlot = Live().Reliability.TimingWheel[DUE_TICK % WHEEL_SLOTS];
    WheelSlot& backSlot =
        Live().Reliability.TimingWheel[(DUE_TICK + RESEND_DELAY_TICKS) % WHEEL_SLOTS];
    const WheelSlot dueSaved = dueSlot;
    const WheelSlot backSaved = backSlot;
    std::int64_t passes = 0;
    if (due == 0) {
        // Nothing to restore: a batch of ticks, timed by the library.
        for (auto _ : state) {
            for (int t = 0; t < TICKS_PER_BATCH; ++t) {
                ResendTick();
            }
        }
        state.counters["ticks_per_iteration"] = TICKS_PER_BATCH;
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ResendTick();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());

        // The same packets come due again, as fresh as before; the sink and the view keep up.
        dueSlot = dueSaved;
        backSlot.EntryCount = backSaved.EntryCount;
        backSlot.SeqList.resize(backSaved.SeqList.size());
        for (std::size_t k = 0; k < dueSaved.SeqList.size(); k += 4) {
            const auto seq = static_cast<std::uint16_t>(std::stoul(
                dueSaved.SeqList.substr(k + 2, 2) + dueSaved.SeqList.substr(k, 2), nullptr, 16));
            Live().Reliability.ResendTable[seq].Attempts = 1;
        }
        if (++passes % 64 == 0) {
            Drain();
        }
    }
    Drain();
    state.SetItemsProcessed(state.iterations() * due);
}

void Register()
{
    for (int due : {0, 16}) {
        for (int waiting : {0, WAITING}) {
            auto* b = benchmark::RegisterBenchmark("BM_ResendTick", BM_ResendTick)
                          ->Args({due, waiting})
                          ->Repetitions(5)
                          ->Unit(due == 0 ? benchmark::kNanosecond : benchmark::kMicrosecond);
            if (due > 0) {
                b->UseManualTime();
            }
        }
    }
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
            // BM_ResendTick/<due>/<waiting>/...
            int due = 0;
            int waiting = 0;
            if (std::sscanf(run.benchmark_name().c_str(), "BM_ResendTick/%d/%d", &due, &waiting) !=
                2) {
                continue;
            }
            // Per tick: a run of the nothing-due case is a batch of them.
            const double ns = run.GetAdjustedRealTime() *
                              (1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit)) /
                              (due == 0 ? TICKS_PER_BATCH : 1);
            auto& best = best_[{due, waiting}];
            if (best == 0.0 || ns < best) {
                best = ns;
            }
        }
    }

    void PrintRatios() const
    {
        std::printf("\nbest of the repetitions, ns per tick\n");
        std::printf("%8s %14s %14s %8s\n", "due", "none waiting", "60000 waiting", "ratio");
        for (int due : {0, 16}) {
            const auto none = best_.find({due, 0});
            const auto full = best_.find({due, WAITING});
            if (none == best_.end() || full == best_.end()) {
                continue;
            }
            const double ratio = full->second / none->second;
            const bool met = ratio <= TARGET || full->second - none->second <= FLOOR_NS;
            std::printf("%8d %14.1f %14.1f %7.2fx\n", due, none->second, full->second, ratio);
            std::printf("@row|5|ResendTick, %d due, 60 000 waiting elsewhere|%.2fx the tick with "
                        "none waiting (%.*f ns vs %.*f ns per tick%s)|<= %.1fx, or within %.0f "
                        "ns|%s\n",
                        due, ratio, due == 0 ? 1 : 0, full->second, due == 0 ? 1 : 0, none->second,
                        due == 0 ? ", 1 000 ticks a run" : "", TARGET, FLOOR_NS,
                        met ? "met" : "MISSED");
        }
    }

private:
    std::map<std::pair<int, int>, double> best_;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application, so it outlives the routines that end the application.
    ClientSession client;
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // never the user's profile
    SubscribeWindows(client);
    StartTransport();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    InstallDefaultSeams();
    DebugWindow()->Timer()->stop(); // ticks come from the benchmark alone

    QUdpSocket receiver;
    receiver.bind(QHostAddress::LocalHost, 0);
    sink = &receiver;
    Live().ServerHost = QStringLiteral("127.0.0.1");
    Live().ServerPort = receiver.localPort();
    UdpConnect(0);
    Live().ConnectionState = Connected;

    Register();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    Live().ConnectionState = Disconnected;
    delete DebugWindow(false);
    return 0;
}
