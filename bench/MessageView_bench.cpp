// SPDX-License-Identifier: GPL-3.0-or-later
// The received-message window, shown offscreen, against a QTextEdit fed the same messages two
// ways: as the window fed its QTextEdit before (one edit a message, the newest scrolled into
// view, repainted at every turn), and as a careful Qt program would, on the view's own cadence
// (read-only, no undo, the messages gathered and inserted in one edit at most every 40 ms, the
// newest scrolled into view once, the event loop painting after each). An event-loop turn
// after every message, as intake gives one per datagram. Reports time and heap per message,
// and how the window's cost after 250 000 messages compares with its cost when empty.
#include "BenchResults.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modMainTransport.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmMessageRecv.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int SCALING_MESSAGES = 10000;
constexpr int SCALING_PREFILL = 250000;
constexpr double TARGET = 10.0;

void Turn()
{
    QCoreApplication::processEvents();
}

MessageRecord Message(std::int64_t n)
{
    MessageRecord message;
    message.Uin = 300000 + static_cast<std::int32_t>(n % 1000);
    message.MessageType = MSG_TEXT;
    message.Text = "Are you there? This is message " + std::to_string(n);
    message.DateText = "05-03-2001";
    message.TimeText = "09:04";
    return message;
}

frmMessageRecv* FreshWindow()
{
    delete frmMessageRecv::Instance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frmMessageRecv* window = frmMessageRecv::Open();
    Turn();
    return window;
}

void BM_MessageWindow(benchmark::State& state)
{
    frmMessageRecv* window = FreshWindow();
    const std::size_t before = HeapInUse();
    std::int64_t n = 0;
    for (auto _ : state) {
        ShowReceivedMessage(Message(n++));
        Turn();
    }
    window->View()->Flush();
    Turn();
    // Over the messages still kept: the window lets the oldest go past its limit, and what it
    // let go of is neither in the heap nor in the count.
    const int kept = window->View()->BlockCount();
    state.counters["bytes_per_message"] =
        static_cast<double>(HeapInUse() - before) / static_cast<double>(std::max(kept, 1));
    state.counters["messages_kept"] = kept;
    delete window;
}

QTextCharFormat HeaderFormat()
{
    QTextCharFormat header;
    header.setForeground(QColor(0, 0x80, 0x80));
    header.setFontItalic(true);
    return header;
}

QTextCharFormat BodyFormat()
{
    QTextCharFormat body;
    body.setForeground(QColor(0, 0, 0));
    body.setFontWeight(QFont::Bold);
    return body;
}

QString HeaderText(const MessageRecord& message)
{
    return QString::number(message.Uin) + QStringLiteral(" says:\n");
}

QString BodyText(const MessageRecord& message)
{
    return QString::fromLatin1(message.Text.c_str()) + QStringLiteral("\n\n");
}

// What the window did with its QTextEdit, piece by piece in one edit.
void ShowInTextEdit(QTextEdit* edit, const MessageRecord& message)
{
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(HeaderText(message), HeaderFormat());
    cursor.insertText(BodyText(message), BodyFormat());
    cursor.endEditBlock();
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
}

QTextEdit* ShownTextEdit()
{
    auto* edit = new QTextEdit();
    edit->setReadOnly(true);
    edit->setUndoRedoEnabled(false);
    edit->resize(frmMessageRecv::Open()->View()->size());
    delete frmMessageRecv::Instance();
    edit->show();
    Turn();
    return edit;
}

void BM_TextEdit(benchmark::State& state)
{
    QTextEdit* edit = ShownTextEdit();
    const std::size_t before = HeapInUse();
    std::int64_t n = 0;
    for (auto _ : state) {
        ShowInTextEdit(edit, Message(n++));
        Turn();
    }
    state.counters["bytes_per_message"] =
        static_cast<double>(HeapInUse() - before) / static_cast<double>(n);
    delete edit;
}

// Messages wait as their two texts and go into the edit in one edit 40 ms after the first of
// them, as the view's own refresh does.
class GatheredMessages
{
public:
    explicit GatheredMessages(QTextEdit* edit) : edit_(edit) {}

    void Append(const MessageRecord& message)
    {
        pending_.emplace_back(HeaderText(message), BodyText(message));
        timer_.Arm();
    }

    void Flush() { timer_.Run(); }

private:
    void Insert()
    {
        if (pending_.empty()) {
            return;
        }
        QTextCursor cursor(edit_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        for (const auto& [header, body] : pending_) {
            cursor.insertText(header, header_);
            cursor.insertText(body, body_);
        }
        cursor.endEditBlock();
        pending_.clear();
        edit_->setTextCursor(cursor);
        edit_->ensureCursorVisible();
    }

    QTextEdit* edit_;
    const QTextCharFormat header_ = HeaderFormat();
    const QTextCharFormat body_ = BodyFormat();
    std::vector<std::pair<QString, QString>> pending_;
    Gatherer timer_{RichTextView::REFRESH_MS, [this] { Insert(); }};
};

void BM_TextEditGathered(benchmark::State& state)
{
    QTextEdit* edit = ShownTextEdit();
    GatheredMessages feed(edit);
    const std::size_t before = HeapInUse();
    std::int64_t n = 0;
    for (auto _ : state) {
        feed.Append(Message(n++));
        Turn();
    }
    feed.Flush();
    Turn();
    // Three paragraphs a message, and the empty one the document starts with.
    if (edit->document()->blockCount() != 3 * n + 1) {
        state.SkipWithError("messages missing from the edit");
    }
    state.counters["bytes_per_message"] =
        static_cast<double>(HeapInUse() - before) / static_cast<double>(n);
    delete edit;
}

// What both sides pay whatever the widget: a turn of the event loop after every message, with a
// shown edit and a 40 ms timer pending, as the window's refresh and the gathered feed keep one.
void BM_TurnAlone(benchmark::State& state)
{
    QTextEdit* edit = ShownTextEdit();
    QTimer pending;
    pending.setInterval(RichTextView::REFRESH_MS);
    QObject::connect(&pending, &QTimer::timeout, [] {});
    pending.start();
    for (auto _ : state) {
        Turn();
    }
    delete edit;
}

// The same 10 000 messages into an empty window and into one that already holds 250 000.
void BM_MessageWindowScaling(benchmark::State& state)
{
    const auto prefill = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        frmMessageRecv* window = FreshWindow();
        for (int i = 0; i < prefill; ++i) {
            ShowReceivedMessage(Message(i));
        }
        window->View()->Flush();
        Turn();
        state.ResumeTiming();
        for (int i = 0; i < SCALING_MESSAGES; ++i) {
            ShowReceivedMessage(Message(prefill + i));
            Turn();
        }
        window->View()->Flush();
        Turn();
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * SCALING_MESSAGES);
}

BENCHMARK(BM_MessageWindow)->MinTime(2.0);
BENCHMARK(BM_TextEdit)->MinTime(2.0);
BENCHMARK(BM_TextEditGathered)->MinTime(2.0);
BENCHMARK(BM_TurnAlone)->MinTime(1.0);
BENCHMARK(BM_MessageWindowScaling)
    ->Arg(0)
    ->Arg(SCALING_PREFILL)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Prints the ratios once every run is in.
class RatioReporter : public ResultsReporter
{
public:
    RatioReporter() : ResultsReporter("bytes_per_message") {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const Result* window = Find("BM_MessageWindow/");
        const Result* edit = Find("BM_TextEdit/");
        if (window != nullptr && edit != nullptr) {
            const double speed = edit->seconds / window->seconds;
            std::printf("\nper message: window %.2f us, %.0f bytes; QTextEdit %.1f us, %.0f bytes; "
                        "%.0fx\n",
                        window->seconds * 1e6, window->bytes, edit->seconds * 1e6, edit->bytes,
                        speed);
            // Rows of the intake workload: where a received message's time and memory go.
            std::printf("@row|2|received-message window, text messages, window shown, against "
                        "QTextEdit repainted at every event-loop turn|%.0fx faster per message "
                        "(%.2f us vs %.0f us)|-|-\n",
                        speed, window->seconds * 1e6, edit->seconds * 1e6);
            const Result* gathered = Find("BM_TextEditGathered/");
            if (gathered != nullptr) {
                const double fair = gathered->seconds / window->seconds;
                std::printf("messages gathered for 40 ms: QTextEdit %.1f us, %.0f bytes per "
                            "message; %.1fx the window's time\n",
                            gathered->seconds * 1e6, gathered->bytes, fair);
                std::printf("@row|2|received-message window, text messages, window shown, "
                            "against QTextEdit fed on the same 40 ms cadence (read-only, no "
                            "undo, no block limit)|%.1fx faster per message (%.2f us vs %.1f "
                            "us)|>= %.0fx|%s\n",
                            fair, window->seconds * 1e6, gathered->seconds * 1e6, TARGET,
                            fair >= TARGET ? "met" : "MISSED");
            }
            const Result* turn = Find("BM_TurnAlone/");
            if (turn != nullptr) {
                std::printf("@row|2|event-loop turn after every message alone, what the window "
                            "and the edit both pay|%.2f us per message, %.0f%% of the window's "
                            "time|-|-\n",
                            turn->seconds * 1e6, 100.0 * turn->seconds / window->seconds);
            }
            std::printf("@row|2|received-message window memory, heap per message kept|%.0f bytes "
                        "per message (QTextEdit %.0f, fed one edit a message, keeping all)|-|-\n",
                        window->bytes, edit->bytes);
        }
        const Result* first = Find("BM_MessageWindowScaling/0/");
        const Result* last = Find("BM_MessageWindowScaling/" + std::to_string(SCALING_PREFILL));
        if (first != nullptr && last != nullptr) {
            const double ratio = last->seconds / first->seconds;
            std::printf("10 000 messages: first %.2f ms, after 250 000 %.2f ms: %.2fx\n",
                        first->seconds * 1e3, last->seconds * 1e3, ratio);
            std::printf("@row|2|received-message window, 10 000 messages after 250 000 against "
                        "the first|%.2fx (%.2f ms vs %.2f ms)|-|-\n",
                        ratio, last->seconds * 1e3, first->seconds * 1e3);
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
    delete frmMessageRecv::Instance();
    return 0;
}
