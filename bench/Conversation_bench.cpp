// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a conversation, to its first painted page: one whose history holds 100 000 messages
// against one with 100, both in the same history file. The window reads one page, so the two
// should cost about the same.
#include "BenchResults.h"
#include "profile/HistoryStore.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modMainTransport.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmConversation.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr std::int32_t OWN = 424242;
constexpr std::int32_t LONG_PEER = 5001;
constexpr std::int32_t SHORT_PEER = 5002;
constexpr int LONG_HISTORY = 100000;
constexpr int SHORT_HISTORY = 100;

// Goes through the store's own Append, one message at a time. Even numbers are outgoing and
// acknowledged, odd ones incoming with no delivery state: message 0 is sent, message 1 received.
void Fill(HistoryStore& store, std::int32_t peer, int count)
{
    // One entry is reused for the whole conversation, so its messages all carry the same time.
    HistoryEntry entry;
    entry.Peer = peer;
    entry.MessageType = 1;
    entry.SentAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        entry.Outgoing = i % 2 == 0;
        entry.State = entry.Outgoing ? Delivery::Acknowledged : Delivery::None;
        entry.Shown =
            QStringLiteral("Message %1 of a long talk about the weather and the trains").arg(i);
        entry.Text = entry.Shown.toLatin1();
        store.Append(entry);
    }
}

// The peer is the benchmark's argument, so it ends up in the run's name, as in
// BM_OpenConversation/5001, by which main finds the result.
void BM_OpenConversation(benchmark::State& state)
{
    const auto peer = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        frmConversation* window = frmConversation::Open(peer, false);
        // Painted: the grab renders what the screen would show.
        benchmark::DoNotOptimize(window->View()->grab());
        // Only opening and painting are timed. Closing has to finish here too: no event loop is
        // running, so objects handed to deleteLater would pile up from one iteration to the next.
        state.PauseTiming();
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenConversation)->Arg(SHORT_PEER)->Arg(LONG_PEER)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin as it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application, so it outlives the routines that end the application.
    ClientSession client;
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // never the user's profile
    // Messages left by an earlier run would add to the counts filled in below.
    QFile::remove(HistoryStore::PathFor(OWN));
    SubscribeWindows(client);
    StartTransport();
    OpenSavedContacts(OWN);
    HistoryStore* store = Conversations::Get().History();
    if (store == nullptr || !store->IsOpen()) {
        std::fprintf(stderr, "Conversation_bench: no history store\n");
        return 1;
    }
    Fill(*store, LONG_PEER, LONG_HISTORY);
    Fill(*store, SHORT_PEER, SHORT_HISTORY);
    benchmark::Initialize(&argc, argv);
    // The benchmark sets no counters, so the heap figure stays 0 and only the times are used.
    ResultsReporter reporter("bytes");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto* shortRun = reporter.Find("BM_OpenConversation/" + std::to_string(SHORT_PEER));
    const auto* longRun = reporter.Find("BM_OpenConversation/" + std::to_string(LONG_PEER));
    // A command-line filter can leave a run out, and Find then returns null; no row is printed in
    // that case.
    if (shortRun != nullptr && longRun != nullptr && shortRun->seconds > 0) {
        // Both limits must hold: 60 ms against 50 ms is 1.20x, yet still MISSED, since 0.06 s is
        // over 0.05.
        const double ratio = longRun->seconds / shortRun->seconds;
        std::printf(
            "\n@row|9|opening a conversation of 100 000 messages to its first painted page, "
            "against one of 100|%.2fx (%.1f ms vs %.1f ms)|<= 1.5x, < 50 ms|%s\n",
            ratio, longRun->seconds * 1e3, shortRun->seconds * 1e3,
            ratio <= 1.5 && longRun->seconds < 0.05 ? "met" : "MISSED");
    }
    CloseProfile();
    return 0;
}
