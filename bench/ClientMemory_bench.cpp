// SPDX-License-Identifier: GPL-3.0-or-later
// The client's memory over a long run: text messages go through the real intake
// (ProcessServerDatagram: parsed, acknowledged to a loopback socket, dispatched, logged twice,
// shown in the open received-message window), with a turn of the event loop every 64, as a
// busy session would have. The process's resident size after 100 000 messages is the baseline
// for the size after 1 000 000. Each figure is read twice: as the kernel reports it, and after
// malloc_trim hands the heap's free pages back; the row uses the first, what a user's process
// monitor shows.
#include "protocol/receive/UDPReceive.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmMessageRecv.h"

#include "IntakeSession.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <string>

namespace {

constexpr std::uint32_t OWN_UIN = 424242;
constexpr std::uint32_t SESSION_ID = 0x01020304;
constexpr int BASELINE_MESSAGES = 100000;
constexpr int MESSAGES = 1000000;
constexpr int TURN_EVERY = 64;
constexpr double TARGET = 1.3;

ByteText Message(int n)
{
    return IntakeSession::OnlineMessage(static_cast<std::uint16_t>(n),
                                        1000 + static_cast<std::uint32_t>(n % 50),
                                        "Are you there? This is message " + std::to_string(n));
}

struct Reading
{
    double resident;
    double trimmed;
    int logLines;
    int paragraphs;
    double seconds;
};

Reading Read(std::chrono::steady_clock::time_point start)
{
    QCoreApplication::processEvents();
    DebugWindow()->LogModel()->Flush();
    Reading r{};
    r.resident = ResidentMegabytes();
    malloc_trim(0);
    r.trimmed = ResidentMegabytes();
    r.logLines = DebugWindow()->LogModel()->LineCount();
    frmMessageRecv* window = frmMessageRecv::Instance();
    r.paragraphs = window != nullptr ? window->View()->ParagraphCount() : 0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

void Print(const char* name, int messages, const Reading& r)
{
    std::printf("%-10s %9d messages: VmRSS %7.1f MB, after malloc_trim %7.1f MB; log %8d lines, "
                "view %8d paragraphs; %.1f s\n",
                name, messages, r.resident, r.trimmed, r.logLines, r.paragraphs, r.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const TemporaryProfile profile;
    // Made before the application, so it outlives the routines that end the application.
    ClientSession client;
    QApplication app(argc, argv);
    SubscribeWindows(client);
    StartTransport();
    InstallDefaultSeams();
    const IntakeSession session(OWN_UIN, SESSION_ID);
    QCoreApplication::processEvents();

    const auto start = std::chrono::steady_clock::now();
    const Reading before = Read(start);
    Print("start", 0, before);
    Reading baseline{};
    for (int n = 1; n <= MESSAGES; ++n) {
        ProcessServerDatagram(Message(n));
        if (n % TURN_EVERY == 0) {
            QCoreApplication::processEvents();
        }
        if (n == BASELINE_MESSAGES) {
            baseline = Read(start);
            Print("baseline", n, baseline);
        }
    }
    const Reading after = Read(start);
    Print("after", MESSAGES, after);

    // The newest message must be the last one shown.
    const RichTextView* view = frmMessageRecv::Instance()->View();
    const QString expected =
        QStringLiteral("Are you there? This is message ") + QString::number(MESSAGES);
    bool shown = false;
    for (int p = view->ParagraphCount() - 1; p >= 0 && p >= view->ParagraphCount() - 8; --p) {
        shown = shown || view->ParagraphText(p) == expected;
    }
    if (!shown) {
        std::printf("the newest message is not in the view\n");
        return 1;
    }

    const double ratio = after.resident / baseline.resident;
    std::printf("after malloc_trim: %.2fx (%.1f MB vs %.1f MB)\n", after.trimmed / baseline.trimmed,
                after.trimmed, baseline.trimmed);
    std::printf("@row|8|client memory after 1 000 000 messages through intake against 100 "
                "000|%.2fx (%.1f MB vs %.1f MB)|<= %.1fx|%s\n",
                ratio, after.resident, baseline.resident, TARGET,
                ratio <= TARGET ? "met" : "MISSED");
    delete frmMessageRecv::Instance();
    return 0;
}
