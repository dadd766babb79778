// SPDX-License-Identifier: GPL-3.0-or-later
// The resend table and the timing wheel: where a packet is filed, in which order a due slot
// is handled, and what an acknowledgement or a clear leaves behind.
#include "LoopbackPeer.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The raw datagrams the client has sent since the last call, in order.
std::vector<std::string> Take(LoopbackPeer& peer)
{
    // Polling comes first so that datagrams still waiting on the socket are counted; the clear
    // afterwards makes the next call start from nothing.
    peer.poll();
    std::vector<std::string> got;
    for (const ReceivedPacket& packet : peer.packets()) {
        got.push_back(packet.raw);
    }
    peer.clear();
    return got;
}

class QueueTest : public ::testing::Test
{
protected:
    // Live() is state shared by the tests, so the tables are emptied before each one. The members
    // are already built when this body runs, which is why the peer's port is known, and host and
    // port must be set before UdpConnect. The log is cleared last, so that a test sees only the
    // lines it causes itself.
    QueueTest()
    {
        Live().Reliability = ReliabilityState{};
        Live().ServerHost = QStringLiteral("127.0.0.1");
        Live().ServerPort = peer.port();
        Live().ConnectionState = LoggingIn;
        UdpConnect(0);
        ClearDebugLog();
    }

    // The resend pass of the given tick, as the clock tick runs it after advancing.
    static void PassAt(int tick)
    {
        // The counter is set directly, so the ticks between two calls are skipped and their slots
        // are not handled. A test has to name each tick whose slot it wants emptied.
        Live().TickCounter = static_cast<std::int16_t>(tick);
        ResendTick();
    }

    TestSeams fakes;
    LoopbackPeer peer;
};

// The slot is the tick plus ten, modulo the 60 slots of the wheel: 55 gives 65, so slot 5, and
// 32639 gives 32649, which is 9 more than 544 times 60.
TEST_F(QueueTest, PacketIsFiledTenTicksAheadAlsoAcrossTheWrap)
{
    struct Case
    {
        int tick;
        int slot;
    };
    const Case cases[] = {{0, 10}, {49, 59}, {55, 5}, {32639, 9}};
    for (const Case& c : cases) {
        // The rows all use number 500, so without this reset the table entry of the row before
        // would satisfy the checks on packet and attempts.
        Live().Reliability = ReliabilityState{};
        Live().TickCounter = static_cast<std::int16_t>(c.tick);
        QueuePacket("pkt", 500, 1);
        EXPECT_EQ(Live().Reliability.TimingWheel[c.slot].EntryCount, 1) << c.tick;
        // 500 is 0x01F4, written as four hex digits per packet with F4 in front.
        EXPECT_EQ(Live().Reliability.TimingWheel[c.slot].SeqList, "F401")
            << c.tick; // low byte first
        EXPECT_EQ(Live().Reliability.ResendTable[500].Packet, "pkt");
        EXPECT_EQ(Live().Reliability.ResendTable[500].Attempts, 1);
    }
}

TEST_F(QueueTest, PacketComesDueExactlyTenTicksLater)
{
    Live().TickCounter = 32639;
    QueuePacket("late", 9, 1);
    // Tick 0 follows 32639, so these are the first nine ticks after queueing, and tick 9 is the
    // tenth.
    for (int tick = 0; tick < 9; ++tick) {
        PassAt(tick);
    }
    EXPECT_TRUE(Take(peer).empty());
    PassAt(9);
    EXPECT_EQ(Take(peer), std::vector<std::string>{"late"});
}

// Numbers are appended to the slot's list and the pass walks it from the end. As packets are put
// back in the order handled, the order turns round each time: slot 23 now ends with packet 1,
// which would go out first on the next pass.
TEST_F(QueueTest, SlotListsNewestLastAndIsHandledNewestFirst)
{
    Live().TickCounter = 3;
    QueuePacket("one", 1, 1);
    QueuePacket("two", 2, 1);
    QueuePacket("three", 300, 1);
    EXPECT_EQ(Live().Reliability.TimingWheel[13].EntryCount, 3);
    EXPECT_EQ(Live().Reliability.TimingWheel[13].SeqList, "0100"
                                                          "0200"
                                                          "2C01");

    PassAt(13);
    EXPECT_EQ(Take(peer), (std::vector<std::string>{"three", "two", "one"}));
    // The line shows the attempt count before it is raised, so the entry already stands at 2 once
    // "Attempt 1" has been logged.
    EXPECT_EQ(SessionLogLines(), (std::vector<std::string>{
                                     "UDPQueu - Resending packet 300 (Attempt 1)",
                                     "UDPQueu - Resending packet 2 (Attempt 1)",
                                     "UDPQueu - Resending packet 1 (Attempt 1)",
                                 }));
    EXPECT_EQ(Live().Reliability.TimingWheel[13].EntryCount, 0);
    EXPECT_TRUE(Live().Reliability.TimingWheel[13].SeqList.empty());
    // Put back ten ticks on, in the order handled.
    EXPECT_EQ(Live().Reliability.TimingWheel[23].SeqList, "2C01"
                                                          "0200"
                                                          "0100");
    EXPECT_EQ(Live().Reliability.ResendTable[300].Attempts, 2);
}

// An acknowledgement only empties the table entry. The number stays in its slot until the pass
// meets it, finds nothing waiting and drops it without putting it back, so slot 20 receives packet
// 7 alone. The tick is not set here; slot 10 rests on a counter that starts at 0.
TEST_F(QueueTest, AcknowledgedPacketIsNeitherResentNorLoggedAndLeavesTheSlot)
{
    QueuePacket("kept", 7, 1);
    QueuePacket("acked", 8, 1);
    AcknowledgePacket(8);
    EXPECT_EQ(Live().Reliability.ResendTable[8].Attempts, 0);
    EXPECT_TRUE(Live().Reliability.ResendTable[8].Packet.empty());
    EXPECT_EQ(Live().Reliability.TimingWheel[10].EntryCount,
              2); // the wheel is not touched by an ack

    PassAt(10);
    EXPECT_EQ(Take(peer), std::vector<std::string>{"kept"});
    EXPECT_EQ(SessionLogLines(),
              std::vector<std::string>{"UDPQueu - Resending packet 7 (Attempt 1)"});
    EXPECT_EQ(Live().Reliability.TimingWheel[10].EntryCount, 0);
    EXPECT_EQ(Live().Reliability.TimingWheel[20].SeqList, "0700");
}

// Repeated acknowledgements are harmless: entry 6 stays at 0 rather than going below it, and the
// neighbour keeps its count of 3.
TEST_F(QueueTest, AckForANumberWithNothingWaitingChangesNothing)
{
    QueuePacket("p", 5, 3);
    AcknowledgePacket(6);
    AcknowledgePacket(6);
    EXPECT_EQ(Live().Reliability.ResendTable[5].Attempts, 3);
    EXPECT_EQ(Live().Reliability.ResendTable[6].Attempts, 0);
    EXPECT_TRUE(SessionLogLines().empty());
}

// Sequence numbers are signed 16-bit values, but the table index and the log use the same bits
// unsigned. So -1 is entry 65535, and -32768 is 0x8000, entry 32768, listed as "0080". Using the
// signed value as an index would reach in front of the table.
TEST_F(QueueTest, NumbersInTheUpperHalfUseTheirUnsignedEntry)
{
    struct Case
    {
        std::int16_t seq;
        std::uint16_t entry;
        const char* group;
    };
    const Case cases[] = {{-1, 65535, "FFFF"}, {-32768, 32768, "0080"}, {32767, 32767, "FF7F"}};
    for (const Case& c : cases) {
        Live().Reliability = ReliabilityState{};
        ClearDebugLog();
        Live().TickCounter = 0;
        QueuePacket("hi", c.seq, 1);
        EXPECT_EQ(Live().Reliability.ResendTable[c.entry].Attempts, 1);
        EXPECT_EQ(Live().Reliability.TimingWheel[10].SeqList, c.group);
        PassAt(10);
        EXPECT_EQ(Take(peer), std::vector<std::string>{"hi"});
        EXPECT_EQ(SessionLogLines(),
                  std::vector<std::string>{"UDPQueu - Resending packet " + std::to_string(c.entry) +
                                           " (Attempt 1)"});
        AcknowledgePacket(c.seq);
        EXPECT_EQ(Live().Reliability.ResendTable[c.entry].Attempts, 0);
    }
}

// Queueing again overwrites the table entry but leaves the earlier number in slot 10, so 42 is
// listed in slots 10 and 11 and is sent once for each.
TEST_F(QueueTest, RequeueingANumberReplacesItsPacket)
{
    Live().TickCounter = 0;
    QueuePacket("old", 42, 1);
    Live().TickCounter = 1;
    QueuePacket("new", 42, 1);
    PassAt(10);
    PassAt(11);
    // Both groups stand for the one stored packet.
    EXPECT_EQ(Take(peer), (std::vector<std::string>{"new", "new"}));
}

// Queueing with a count of 6 goes straight to the sixth pass without running the five before it.
// The stored packet is kept, counted up to 7 and filed again in slot 20, so the resending goes on
// afterwards. The text code itself gets no entry in the resend table.
TEST_F(QueueTest, SixthPassSendsTheTextCodeInsteadOfThePacket)
{
    Live().Session.SeqNum1 = 80;
    Live().TickCounter = 0;
    QueuePacket("stored", 42, 6);
    PassAt(10);
    const std::vector<std::string> sent = Take(peer);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_NE(sent[0], "stored");
    EXPECT_EQ(Live().Session.SeqNum1, 81); // the text code took the next number
    EXPECT_EQ(Live().Reliability.ResendTable[81].Attempts, 0);
    EXPECT_EQ(SessionLogLines(),
              (std::vector<std::string>{
                  "UDPSend - Send Text Code : B_MESSAGE_ACK",
                  "UDPQueu - After 6 unsuccesful resend attempt, we send 'B_MESSAGE_ACK'."}));
    EXPECT_EQ(Live().Reliability.ResendTable[42].Attempts, 7);
    EXPECT_EQ(Live().Reliability.ResendTable[42].Packet, "stored");
    EXPECT_EQ(Live().Reliability.TimingWheel[20].SeqList, "2A00");
}

// Giving up empties the whole wheel, including slot 15 with the packet queued at tick 5, and ends
// the pass before packet 1 is looked at. The table is not emptied: entry 2 is still counted up,
// from 12 to 13.
TEST_F(QueueTest, TwelfthPassDisconnectsAndSkipsTheRestOfTheSlot)
{
    Live().TickCounter = 5;
    QueuePacket("other slot", 3, 1);
    Live().TickCounter = 0;
    QueuePacket("older", 1, 1);
    QueuePacket("give-up", 2, 12); // newest, so handled first
    PassAt(10);
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    const std::vector<std::string> lines = SessionLogLines();
    // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
    // logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "UDPQueu - After 12 unsuccesful resend attempt, we decide to "
                            "disconnect");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Resending packet"), std::string::npos) << line;
    }
    EXPECT_EQ(Live().Reliability.ResendTable[1].Attempts, 1); // never reached
    for (const WheelSlot& slot : Live().Reliability.TimingWheel) {
        EXPECT_EQ(slot.EntryCount, 0);
        EXPECT_TRUE(slot.SeqList.empty());
    }
    EXPECT_EQ(Live().Reliability.ResendTable[2].Attempts, 13);
}

// Wheel and table are cleared separately. After this call the packets and their counts are still
// stored, but no slot lists them any more.
TEST_F(QueueTest, ClearTimingWheelLeavesTheTableAsItIs)
{
    QueuePacket("a", 1, 1);
    QueuePacket("b", 2, 5);
    ClearTimingWheel();
    for (const WheelSlot& slot : Live().Reliability.TimingWheel) {
        EXPECT_EQ(slot.EntryCount, 0);
        EXPECT_TRUE(slot.SeqList.empty());
    }
    EXPECT_EQ(Live().Reliability.ResendTable[1].Attempts, 1);
    EXPECT_EQ(Live().Reliability.ResendTable[2].Attempts, 5);
    EXPECT_EQ(Live().Reliability.ResendTable[2].Packet, "b");
}

} // namespace
