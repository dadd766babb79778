// SPDX-License-Identifier: GPL-3.0-or-later
// The debug log against a QPlainTextEdit fed the same lines, both shown (offscreen) and both
// given an event-loop turn every few lines, as datagrams and ticks give the real program.
// Reports time and heap per line, and how the log's cost at a million lines compares with its
// cost at the start.
#include "diagnostics/ICQControl.h"
#include "diagnostics/modDebug.h"
#include "session/modDeclaration.h"
#include "ui/modNotifyWindows.h"

#include "BenchResults.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int LINES_PER_TURN = 4;
constexpr int SCALING_LINES = 10000;
constexpr int SCALING_PREFILL = 990000;

// With the stamp (17), the tag (7) and " - ", 80 characters before the line break.
const std::string TEXT = "Server acknowledged packet 12345 from 127.0.0.1:4000.";

void Turn()
{
    QCoreApplication::processEvents();
}

ICQControl* FreshDebugWindow()
{
    delete DebugWindow(false);
    ICQControl* window = DebugWindow();
    window->Timer()->stop();
    ClearDebugLogView();
    Turn();
    return window;
}

void BM_WriteDebugLog(benchmark::State& state)
{
    const std::int64_t perTurn = state.range(0);
    ICQControl* window = FreshDebugWindow();
    const std::size_t before = HeapInUse();
    std::int64_t lines = 0;
    for (auto _ : state) {
        WriteDebugLog("UDPRecv", TEXT);
        if (++lines % perTurn == 0) {
            Turn();
        }
    }
    window->LogModel()->Flush();
    Turn();
    state.counters["bytes_per_line"] =
        static_cast<double>(HeapInUse() - before) / static_cast<double>(lines);
    state.counters["stored_per_line"] =
        static_cast<double>(window->LogModel()->StoredBytes()) / static_cast<double>(lines);
    delete window;
}

void BM_PlainTextEdit(benchmark::State& state)
{
    const std::int64_t perTurn = state.range(0);
    auto* edit = new QPlainTextEdit();
    edit->resize(608, 429);
    edit->show();
    Turn();
    const std::string line = "(05 Mar 09:04:07)UDPRecv - " + TEXT;
    const std::size_t before = HeapInUse();
    std::int64_t lines = 0;
    for (auto _ : state) {
        edit->appendPlainText(
            QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
        if (++lines % perTurn == 0) {
            Turn();
        }
    }
    Turn();
    state.counters["bytes_per_line"] =
        static_cast<double>(HeapInUse() - before) / static_cast<double>(lines);
    delete edit;
}

// The same 10 000 lines into an empty log and into one that already holds 990 000.
void BM_WriteDebugLogScaling(benchmark::State& state)
{
    const auto prefill = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ICQControl* window = FreshDebugWindow();
        for (int i = 0; i < prefill; ++i) {
            WriteDebugLog("UDPRecv", TEXT);
        }
        window->LogModel()->Flush();
        Turn();
        state.ResumeTiming();
        for (int i = 1; i <= SCALING_LINES; ++i) {
            WriteDebugLog("UDPRecv", TEXT);
            if (i % LINES_PER_TURN == 0) {
                Turn();
            }
        }
        window->LogModel()->Flush();
        Turn();
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * SCALING_LINES);
}

// A turn every 4 lines is a datagram's worth; every 256 lines is a burst.
BENCHMARK(BM_WriteDebugLog)->Arg(LINES_PER_TURN)->Arg(256)->MinTime(2.0);
BENCHMARK(BM_PlainTextEdit)->Arg(LINES_PER_TURN)->Arg(256)->MinTime(2.0);
BENCHMARK(BM_WriteDebugLogScaling)
    ->Arg(0)
    ->Arg(SCALING_PREFILL)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Prints the ratios once every run is in.
class RatioReporter : public ResultsReporter
{
public:
    RatioReporter() : ResultsReporter("bytes_per_line") {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* perTurn : {"4", "256"}) {
            const std::string arg = std::string("/") + perTurn + "/";
            const Result* log = Find("BM_WriteDebugLog" + arg);
            const Result* edit = Find("BM_PlainTextEdit" + arg);
            if (log != nullptr && edit != nullptr) {
                std::printf("\nturn every %s lines, per line: debug log %.3f us, %.0f bytes; "
                            "QPlainTextEdit %.3f us, %.0f bytes\nQPlainTextEdit / debug log: "
                            "%.1fx time, %.1fx heap\n",
                            perTurn, log->seconds * 1e6, log->bytes, edit->seconds * 1e6,
                            edit->bytes, edit->seconds / log->seconds, edit->bytes / log->bytes);
            }
        }
        const Result* first = Find("BM_WriteDebugLogScaling/0/");
        const Result* last = Find("BM_WriteDebugLogScaling/990000/");
        if (first != nullptr && last != nullptr) {
            std::printf("10 000 lines: first %.2f ms, after 990 000 %.2f ms: %.2fx\n",
                        first->seconds * 1e3, last->seconds * 1e3, last->seconds / first->seconds);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // never the user's profile
    SubscribeWindows();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
