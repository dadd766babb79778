// SPDX-License-Identifier: GPL-3.0-or-later
// The debug log against a QPlainTextEdit fed the same lines, both shown (offscreen) and both
// given an event-loop turn every few lines, as datagrams and ticks give the real program.
// The edit is fed two ways: one append a line, repainted at every turn (how a log window is
// often written, and what the log replaced); and as a careful Qt program would feed it, on the
// log's own cadence: read-only, no undo, no wrapping, the lines gathered and appended in one
// go at most every 40 ms, the event loop painting after each, with and without a block limit.
// Reports time and heap per line kept, and how the log's cost at a million lines compares with
// its cost at the start. Each run's last batch, which its cadence would put on the screen after
// the loop, is flushed and painted inside the last timed iteration.
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/modNotifyWindows.h"

#include "BenchResults.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int LINES_PER_TURN = 4;
constexpr int SCALING_LINES = 10000;
constexpr int SCALING_PREFILL = 990000;
constexpr int BLOCK_LIMIT = 100000;
constexpr double TARGET = 10.0;

// With the stamp (17), the tag (7) and " - ", 80 characters before the line break.
const std::string TEXT = "Server acknowledged packet 12345 from 127.0.0.1:4000.";
const std::string LINE = "(05 Mar 09:04:07)UDPRecv - " + TEXT;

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

// The heap a run grew by, over the lines still kept at its end: what is let go of is not
// counted, and neither are the lines that were.
double BytesPerKeptLine(std::size_t before, std::int64_t kept)
{
    return static_cast<double>(HeapInUse() - before) /
           static_cast<double>(std::max<std::int64_t>(kept, 1));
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
        if (lines == state.max_iterations) {
            window->LogModel()->Flush();
            Turn();
        }
    }
    state.counters["bytes_per_line"] = BytesPerKeptLine(before, window->LogModel()->LineCount());
    state.counters["lines_kept"] = window->LogModel()->LineCount();
    state.counters["stored_per_line"] =
        static_cast<double>(window->LogModel()->StoredBytes()) / static_cast<double>(lines);
    delete window;
}

QPlainTextEdit* ShownEdit()
{
    auto* edit = new QPlainTextEdit();
    edit->resize(608, 429);
    edit->show();
    Turn();
    return edit;
}

void BM_PlainTextEdit(benchmark::State& state)
{
    const std::int64_t perTurn = state.range(0);
    QPlainTextEdit* edit = ShownEdit();
    const std::size_t before = HeapInUse();
    std::int64_t lines = 0;
    for (auto _ : state) {
        edit->appendPlainText(
            QString::fromLatin1(LINE.data(), static_cast<qsizetype>(LINE.size())));
        if (++lines % perTurn == 0 || lines == state.max_iterations) {
            Turn();
        }
    }
    state.counters["bytes_per_line"] = BytesPerKeptLine(before, edit->blockCount());
    delete edit;
}

// Lines wait in one string and go into the edit together 40 ms after the first of them, as
// the log's own refresh does.
class GatheredFeed
{
public:
    explicit GatheredFeed(QPlainTextEdit* edit) : edit_(edit) {}

    void Append(const std::string& line)
    {
        if (!pending_.isEmpty()) {
            pending_ += QLatin1Char('\n');
        }
        pending_ += QLatin1StringView(line.data(), static_cast<qsizetype>(line.size()));
        timer_.Arm();
    }

    void Flush() { timer_.Run(); }

private:
    void Insert()
    {
        if (!pending_.isEmpty()) {
            edit_->appendPlainText(pending_);
            pending_.resize(0); // keeps its capacity for the next batch
        }
    }

    QPlainTextEdit* edit_;
    QString pending_;
    Gatherer timer_{DebugLogModel::REFRESH_MS, [this] { Insert(); }};
};

void BM_PlainTextEditGathered(benchmark::State& state)
{
    const std::int64_t perTurn = state.range(0);
    const int blockLimit = static_cast<int>(state.range(1));
    QPlainTextEdit* edit = ShownEdit();
    edit->setReadOnly(true);
    edit->setUndoRedoEnabled(false);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap); // the log does not wrap either
    edit->setMaximumBlockCount(blockLimit);
    GatheredFeed feed(edit);
    const std::size_t before = HeapInUse();
    std::int64_t lines = 0;
    for (auto _ : state) {
        feed.Append(LINE);
        if (++lines % perTurn == 0) {
            Turn();
        }
        if (lines == state.max_iterations) {
            feed.Flush();
            Turn();
        }
    }
    // The edit starts with one empty block, which the first line fills.
    const std::int64_t kept = blockLimit > 0 ? std::min<std::int64_t>(lines, blockLimit) : lines;
    if (edit->blockCount() != kept) {
        state.SkipWithError("lines missing from the edit");
    }
    state.counters["bytes_per_line"] = BytesPerKeptLine(before, kept);
    delete edit;
}

// What both sides pay whatever the widget: a turn of the event loop every few iterations with
// a 40 ms timer pending, as the log's refresh and the gathered feed keep one.
void BM_TurnAlone(benchmark::State& state)
{
    const std::int64_t perTurn = state.range(0);
    QPlainTextEdit* edit = ShownEdit();
    QTimer pending;
    pending.setInterval(DebugLogModel::REFRESH_MS);
    QObject::connect(&pending, &QTimer::timeout, [] {});
    pending.start();
    std::int64_t n = 0;
    for (auto _ : state) {
        if (++n % perTurn == 0) {
            Turn();
        }
    }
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
BENCHMARK(BM_PlainTextEditGathered)
    ->Args({LINES_PER_TURN, 0})
    ->Args({LINES_PER_TURN, BLOCK_LIMIT})
    ->MinTime(2.0);
BENCHMARK(BM_TurnAlone)->Arg(LINES_PER_TURN)->MinTime(1.0);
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
        const Result* log = Find("BM_WriteDebugLog/4/");
        const Result* edit = Find("BM_PlainTextEdit/4/");
        if (log != nullptr && edit != nullptr) {
            const double speed = edit->seconds / log->seconds;
            std::printf(
                "@row|3|debug log, 80-character lines, window shown, against QPlainTextEdit "
                "repainted at every event-loop turn|%.0fx faster per line (%.2f us vs "
                "%.0f us)|-|-\n",
                speed, log->seconds * 1e6, edit->seconds * 1e6);
        }
        for (const int limit : {0, BLOCK_LIMIT}) {
            const Result* gathered =
                Find("BM_PlainTextEditGathered/4/" + std::to_string(limit) + "/");
            if (log == nullptr || gathered == nullptr) {
                continue;
            }
            const double speed = gathered->seconds / log->seconds;
            const std::string limitText =
                limit > 0 ? "at most " + std::to_string(limit) + " blocks" : "no block limit";
            std::printf("turn every 4 lines, lines gathered for 40 ms, %s: QPlainTextEdit %.3f "
                        "us, %.0f bytes per line; %.1fx the debug log's time\n",
                        limitText.c_str(), gathered->seconds * 1e6, gathered->bytes, speed);
            // A log without a limit is no log anyone keeps open: the capped edit is the
            // baseline, the other is information.
            const std::string target = limit > 0 ? ">= " + std::to_string(int(TARGET)) + "x" : "-";
            const char* verdict = limit > 0 ? (speed >= TARGET ? "met" : "MISSED") : "-";
            std::printf(
                "@row|3|debug log, 80-character lines, window shown, against QPlainTextEdit "
                "fed on the same 40 ms cadence (read-only, no undo, no wrap, %s)|%.1fx "
                "faster per line (%.2f us vs %.2f us)|%s|%s\n",
                limitText.c_str(), speed, log->seconds * 1e6, gathered->seconds * 1e6,
                target.c_str(), verdict);
        }
        const Result* turn = Find("BM_TurnAlone/4/");
        if (log != nullptr && turn != nullptr) {
            std::printf("the event-loop turn alone, every 4 lines: %.3f us per line (%.0f%% of the "
                        "debug log's time)\n",
                        turn->seconds * 1e6, 100.0 * turn->seconds / log->seconds);
            std::printf("@row|3|event-loop turn every 4 lines alone, what the log and the edit "
                        "both pay|%.2f us per line, %.0f%% of the debug log's time|-|-\n",
                        turn->seconds * 1e6, 100.0 * turn->seconds / log->seconds);
        }
        if (log != nullptr) {
            constexpr double CHARS = 80.0;
            std::printf(
                "@row|3|debug log memory, heap per line kept|%.2fx the characters (%.0f bytes "
                "per %.0f-character line)|<= 3x|%s\n",
                log->bytes / CHARS, log->bytes, CHARS,
                log->bytes / CHARS <= 3.0 ? "met" : "MISSED");
        }
        const Result* first = Find("BM_WriteDebugLogScaling/0/");
        const Result* last = Find("BM_WriteDebugLogScaling/990000/");
        if (first != nullptr && last != nullptr) {
            const double ratio = last->seconds / first->seconds;
            std::printf("10 000 lines: first %.2f ms, after 990 000 %.2f ms: %.2fx\n",
                        first->seconds * 1e3, last->seconds * 1e3, ratio);
            std::printf("@row|3|debug log, last 10 000 of 1 000 000 lines against the first|%.2fx "
                        "(%.2f ms vs %.2f ms)|<= 1.5x|%s\n",
                        ratio, last->seconds * 1e3, first->seconds * 1e3,
                        ratio <= 1.5 ? "met" : "MISSED");
        }
    }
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
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
