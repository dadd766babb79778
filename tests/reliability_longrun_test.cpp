// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated day connected to a real icq5d: 86 400 ticks of the fake clock, a keep-alive
// every 111 ticks, a message to the echo account every minute and its answer back. Memory
// must stay flat apart from the debug log's own lines, the resend table and the wheel must
// hold nothing acknowledged, and the panels must show the right figures at the end.
#include "protocol/session/ClientSession.h"
#include "reliability_harness.h"

#include "ui/diagnostics/ICQControlLog.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUdpSocket>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>

#if !defined(__SANITIZE_ADDRESS__)
// Every C++ allocation of this program is counted, so memory that stays behind shows up exactly,
// without the allocator's own caching in the figure. (Qt's strings take malloc directly; the
// allocator's totals cover those.)
namespace {
std::atomic<long long> cppLiveBytes{0};

void* Counted(void* p)
{
    if (p != nullptr) {
        cppLiveBytes += static_cast<long long>(malloc_usable_size(p));
    }
    return p;
}

void Release(void* p) noexcept
{
    if (p != nullptr) {
        cppLiveBytes -= static_cast<long long>(malloc_usable_size(p));
        std::free(p);
    }
}

void* Allocate(std::size_t n)
{
    void* p = Counted(std::malloc(n == 0 ? 1 : n));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* AllocateAligned(std::size_t n, std::align_val_t alignment)
{
    void* p = nullptr;
    const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (posix_memalign(&p, a, n == 0 ? 1 : n) != 0) {
        throw std::bad_alloc();
    }
    return Counted(p);
}
} // namespace

void* operator new(std::size_t n)
{
    return Allocate(n);
}
void* operator new[](std::size_t n)
{
    return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return Counted(std::malloc(n == 0 ? 1 : n));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return Counted(std::malloc(n == 0 ? 1 : n));
}
void* operator new(std::size_t n, std::align_val_t a)
{
    return AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return AllocateAligned(n, a);
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    Release(p);
}
#endif

namespace {

using namespace reliability;

constexpr int DAY = 86400;
constexpr int MINUTE = 60;
constexpr int HOUR = 3600;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool HEAP_COUNTS = false; // the sanitizer's allocator keeps its own books
long long CppLiveBytes()
{
    return 0;
}
#else
constexpr bool HEAP_COUNTS = true;
long long CppLiveBytes()
{
    return cppLiveBytes.load();
}
#endif

// Bytes the allocator has handed out and not had back, small blocks and mapped ones.
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Waits for real loopback delivery only: returns as soon as `done` holds.
bool DeliverUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    QCoreApplication::processEvents();
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        if (QUdpSocket* socket = AttachedUdpSocket()) {
            socket->waitForReadyRead(5);
        }
        QCoreApplication::processEvents();
    }
    return true;
}

struct Snapshot
{
    long long heap = 0; // everything malloc handed out
    long long cpp = 0;  // C++ allocations only
    int logLines = 0;
    long long logBytes = 0; // what the debug log's store holds
};

Snapshot Take()
{
    DebugLogModel* log = DebugWindow()->LogModel();
    return Snapshot{HEAP_COUNTS ? static_cast<long long>(HeapInUse()) : 0, CppLiveBytes(),
                    log->LineCount(), static_cast<long long>(log->StoredBytes())};
}

// The text one log line keeps on average, its line break included.
double AverageLineBytes(int from, int to)
{
    DebugLogModel* log = DebugWindow()->LogModel();
    double bytes = 0;
    for (int row = from; row < to; ++row) {
        bytes += static_cast<double>(log->LineText(row).size()) + 2;
    }
    return to > from ? bytes / (to - from) : 0;
}

class LongRunTest : public ServedClient
{
};

TEST_F(LongRunTest, ADayConnectedStaysFlatAndEndsWithTheRightFigures)
{
    fakes.recordLog = false; // the debug window's log is the one this test weighs
    ASSERT_TRUE(StartServer());
    OpenClient();
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(DeliverUntil([] { return WaitingPackets() == 0; }));
    const int startTick = Live().TickCounter;
    const int connectedAtStart = Live().KeepAliveCounter; // ticks connected before the day begins
    const int logStartLines = DebugWindow()->LogModel()->LineCount();

    frmMessageSend::Open();
    frmMessageSend* dialog = frmMessageSend::Instance();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"))->setText(QString::number(ECHO_UIN));
    auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("txtMessage"));
    auto* send = dialog->findChild<QPushButton*>(QStringLiteral("cmdSend"));

    constexpr int WARM_UP = 3 * HOUR;
    Snapshot afterWarmUp;
    int mostInWheel = 0;
    int messages = 0;
    for (int tick = 1; tick <= DAY; ++tick) {
        Tick();
        if (tick % MINUTE == 0) {
            const QString words = QStringLiteral("minute %1").arg(tick / MINUTE);
            text->setPlainText(words);
            send->click();
            ++messages;
            ASSERT_TRUE(DeliverUntil([&] {
                return WaitingPackets() == 0 && ReceivedText().contains(words + QLatin1Char('\n'));
            })) << "tick "
                << tick;
        } else if (WaitingPackets() != 0) {
            ASSERT_TRUE(DeliverUntil([] { return WaitingPackets() == 0; })) << "tick " << tick;
        }
        int inWheel = 0;
        for (const WheelSlot& slot : Live().Reliability.TimingWheel) {
            inWheel += slot.EntryCount;
        }
        // The login's own packets leave the wheel within the first ten ticks.
        if (tick > RESEND_DELAY_TICKS) {
            mostInWheel = std::max(mostInWheel, inWheel);
        }
        if (tick % HOUR == 0) {
            ASSERT_TRUE(TableMatchesWheel()) << "tick " << tick;
            // The user reads the hour's answers and closes the window.
            CloseWindow(frmMessageRecv::Instance());
            // The fake clock's own record of every seed drawn is test bookkeeping.
            fakes.seeds = {};
            // Something in Qt makes a one-time allocation of about 50 KiB at a moment that
            // depends on timing, seen as late as the second hour; growth is counted after it.
            if (tick == WARM_UP) {
                afterWarmUp = Take();
            }
        }
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << tick;
    }
    const Snapshot atEnd = Take();

    // Memory: what the log added, and everything else.
    const int lines = atEnd.logLines - afterWarmUp.logLines;
    const long long logGrowth = atEnd.logBytes - afterWarmUp.logBytes;
    const long long cppGrowth = atEnd.cpp - afterWarmUp.cpp;
    const long long heapGrowth = atEnd.heap - afterWarmUp.heap;
    const auto perLine = [lines](long long bytes) {
        return lines > 0 ? static_cast<double>(bytes) / lines : 0.0;
    };
    if (!HEAP_COUNTS) {
        std::cout << "[ figures  ] memory is not measured under the sanitizer; the heap "
                     "figures below read 0\n";
    }
    std::cout << "[ figures  ] " << messages << " messages and their answers, "
              << atEnd.logLines - logStartLines << " log lines in the day; after the third hour "
              << lines << " lines of " << AverageLineBytes(afterWarmUp.logLines, atEnd.logLines)
              << " bytes of text each, plus a " << sizeof(std::uint32_t) * 3 << "-byte row\n"
              << "[ figures  ] log store +" << logGrowth << " bytes (" << perLine(logGrowth)
              << " per line, in 256 KiB chunks); C++ heap +" << cppGrowth << " ("
              << perLine(cppGrowth) << " per line), beyond the log " << cppGrowth - logGrowth
              << "; malloc in use +" << heapGrowth << " (" << perLine(heapGrowth)
              << " per line), beyond the log " << heapGrowth - logGrowth << "; at most "
              << mostInWheel << " packets in the wheel\n";
    if (HEAP_COUNTS) {
        // Nothing but the log may grow: a leak of a few bytes per message or packet would
        // show here. The allocator's totals also hold its caches, so they get a wide margin.
        EXPECT_LT(std::abs(cppGrowth - logGrowth), 32 * 1024);
        EXPECT_LT(heapGrowth - logGrowth, 1024 * 1024);
    }

    // Nothing acknowledged is kept; the wheel drops its last groups within ten ticks.
    EXPECT_LE(mostInWheel, 2); // a message and a keep-alive within ten ticks
    Tick(RESEND_DELAY_TICKS);
    EXPECT_TRUE(AllSlotsEmpty());
    EXPECT_TRUE(TableMatchesWheel());
    EXPECT_EQ(WaitingPackets(), 0);

    // The figures, worked out from the day and not from the client's counters.
    const int ticks = DAY + RESEND_DELAY_TICKS;
    const int expectedTick = (startTick + ticks) % TICK_WRAP;
    const int connected = connectedAtStart + ticks;
    EXPECT_EQ(Live().TickCounter, expectedTick);
    const PanelStatusBar* bar = DebugWindow()->StatusBar();
    std::cout << "[ figures  ] panels at the end: \"" << bar->PanelText(1).toStdString() << "\", \""
              << bar->PanelText(2).toStdString() << "\", \"" << bar->PanelText(3).toStdString()
              << "\"; " << connected / 111 << " keep-alives\n";
    EXPECT_EQ(bar->PanelText(1), QStringLiteral("Timer : %1").arg(expectedTick % 60));
    EXPECT_EQ(bar->PanelText(2), QStringLiteral("KeepAlive Timer : %1").arg(connected % 111));
    EXPECT_EQ(bar->PanelText(3), QStringLiteral("Connected"));
    EXPECT_EQ(bar->PanelPicture(3).cacheKey(), DebugWindow()->Images()->Picture(1).cacheKey());
    EXPECT_EQ(server.countLog(QStringLiteral("keep-alive from UIN %1").arg(CLIENT_UIN)),
              connected / 111);
    EXPECT_EQ(server.countLog(QStringLiteral("echo account answers UIN %1").arg(CLIENT_UIN)),
              messages);
    EXPECT_EQ(CountLogged("UDPQueu - "), 0) << "a packet was resent";
}

// Acknowledging a packet gives its memory back, so a long session does not keep one buffer
// for every sequence number it ever used.
TEST(ResendMemory, AnAcknowledgedOrDroppedPacketKeepsNoBuffer)
{
    TestSeams fakes;
    const ByteText packet(200, 'x');
    QueuePacket(packet, 4711, 1);
    ASSERT_EQ(Live().Reliability.ResendTable[4711].Packet, packet);
    AcknowledgePacket(4711);
    EXPECT_TRUE(Live().Reliability.ResendTable[4711].Packet.empty());
    EXPECT_LT(Live().Reliability.ResendTable[4711].Packet.capacity(), packet.size());

    // Never acknowledged while the server answers other packets: dropped at the twelfth pass.
    Live().ConnectionState = LoggingIn;
    QueuePacket(packet, 4712, 1);
    QueuePacket(packet, 4713, 1); // sent after it, and taken
    AcknowledgePacket(4713);
    for (int tick = 0; tick < 120; ++tick) {
        ClockTick();
    }
    ASSERT_EQ(Live().Reliability.ResendTable[4712].Attempts, 0);
    EXPECT_LT(Live().Reliability.ResendTable[4712].Packet.capacity(), packet.size());
}

} // namespace
