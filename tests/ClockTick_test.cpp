// SPDX-License-Identifier: GPL-3.0-or-later
// The one-second tick driven by direct calls: the counters, the panels, the keep-alive, the
// resend schedule of an unanswered packet, and the busy-server login retries.
#include "ClientTestHelpers.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"

#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Drives the client's one-second tick by calling ClockTick directly, so minutes of session time
// pass without a real clock, and checks the outcome in the state behind Live(), the debug window,
// the session log and the datagrams reaching a loopback peer. TickTest tests acknowledge by
// calling AcknowledgePacket, ServedTest sends acknowledgements over the socket, and LoginRetryTest
// takes logins and then has them refused. Take hands over what has piled up at the peer, so a test
// empties it before the step whose datagrams it wants to judge.
struct Panels
{
    std::string timer;
    std::string keepAlive;
    // Counts from 1, like the window's list; 0 means the picture shown is not in the list.
    int picture = 0;
    std::string state;
};

// What the debug window's status bar shows; the picture as its index in the window's list.
Panels ShownPanels()
{
    ICQControl* window = DebugWindow();
    const PanelStatusBar* bar = window->StatusBar();
    Panels panels{bar->PanelText(1).toStdString(), bar->PanelText(2).toStdString(), 0,
                  bar->PanelText(3).toStdString()};
    // QPixmap copies that share their data have the same cacheKey, so this finds the list entry
    // the panel was given without comparing pixels.
    const qint64 shown = bar->PanelPicture(3).cacheKey();
    for (int index = 1; index <= window->Images()->Count(); ++index) {
        if (window->Images()->Picture(index).cacheKey() == shown) {
            panels.picture = index;
        }
    }
    return panels;
}

// Gives "" for a packet that is not a text code, so a wrong packet shows up as a failed
// comparison.
std::string TextCodeOf(const ReceivedPacket& datagram)
{
    if (datagram.decoded.command != icq5::CMD_SEND_TEXT_CODE) {
        return "";
    }
    return icq5::ParseTextCode(datagram.decoded.parameters).text;
}

// Searches for a part of a line, for messages whose sequence number the test does not know.
bool LogMentions(const std::string& fragment)
{
    const std::vector<std::string> lines = SessionLogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(fragment) != std::string::npos;
    });
}

// Looks at both the count and the list of each slot, so a count that has drifted away from its
// list fails as well.
bool AllSlotsEmpty()
{
    return std::all_of(
        Live().Reliability.TimingWheel.begin(), Live().Reliability.TimingWheel.end(),
        [](const WheelSlot& slot) { return slot.EntryCount == 0 && slot.SeqList.empty(); });
}

class TickTest : public ::testing::Test
{
protected:
    TickTest()
    {
        // Starts with an empty wheel and resend table, so the datagrams a test counts come from
        // its own packets.
        Live().Reliability = ReliabilityState{};
        ConnectToPeer(peer);
        Live().Session.Uin = 4711;
        Live().Session.Password = "pw";
        Live().LocalIp = "127.0.0.1";
    }

    // Ticks until the session ends or `ticks` have run; the datagrams of each tick by tick.
    std::map<int, std::vector<ReceivedPacket>> Run(int ticks)
    {
        std::map<int, std::vector<ReceivedPacket>> sent;
        for (int i = 1; i <= ticks; ++i) {
            ClockTick();
            std::vector<ReceivedPacket> got = Take(peer);
            // A silent tick gets no key. The size of the map is therefore the number of ticks on
            // which something went out, not the number of datagrams, and the keys count from 1 at
            // the start of this call, whatever TickCounter says.
            if (!got.empty()) {
                sent[i] = std::move(got);
            }
        }
        return sent;
    }

    TestSeams fakes;
    LoopbackPeer peer;
};

TEST_F(TickTest, FirstTickShowsTimerOneAndTheDisconnectedPicture)
{
    ClockTick();
    const Panels panels = ShownPanels();
    EXPECT_EQ(panels.timer, "Timer : 1");
    EXPECT_EQ(panels.keepAlive, "KeepAlive Timer : 0");
    EXPECT_EQ(panels.picture, 2);
    EXPECT_EQ(panels.state, "Disconnected");
    EXPECT_EQ(Live().TickCounter, 1);
    EXPECT_EQ(Live().Reliability.TicksElapsed, 1U);
}

TEST_F(TickTest, ThirdPanelFollowsTheConnectionState)
{
    struct Case
    {
        std::int32_t state;
        int picture;
        const char* text;
    };
    const Case cases[] = {
        {Disconnected, 2, "Disconnected"},
        {LoggingIn, 3, "Login/Registering..."},
        {Connected, 1, "Connected"},
    };
    // The state is written straight into Live(), with no login behind it, and the panel is
    // expected to follow on the very next tick.
    for (const Case& c : cases) {
        Live().ConnectionState = c.state;
        ClockTick();
        EXPECT_EQ(ShownPanels().picture, c.picture) << c.text;
        EXPECT_EQ(ShownPanels().state, c.text);
    }
}

// The timer panel shows the counter modulo 60: 59 ticks on to 60 and shows 0. The wrap value 32640
// is 544 times 60, so the panel goes 59, 0, 1 across the wrap without a jump. TicksElapsed has no
// such wrap here and simply counts the three ticks.
TEST_F(TickTest, TickCounterWrapsAt32640WhileTicksElapsedGoesOn)
{
    Live().TickCounter = 59;
    ClockTick();
    EXPECT_EQ(ShownPanels().timer, "Timer : 0");

    Live().TickCounter = 32639;
    ClockTick();
    EXPECT_EQ(Live().TickCounter, 0);
    EXPECT_EQ(ShownPanels().timer, "Timer : 0");
    ClockTick();
    EXPECT_EQ(Live().TickCounter, 1);
    EXPECT_EQ(ShownPanels().timer, "Timer : 1");
    EXPECT_EQ(Live().Reliability.TicksElapsed, 3U);
}

TEST_F(TickTest, KeepAliveGoesOutAtThe111thConnectedTick)
{
    Live().ConnectionState = Connected;
    // Two unlike start values tell the sequence numbers apart: the keep-alive takes the next first
    // number, 201, but carries 0 as its second, not 9 or 10.
    Live().Session.SeqNum1 = 200;
    Live().Session.SeqNum2 = 9;
    for (int i = 1; i <= 110; ++i) {
        ClockTick();
        ASSERT_EQ(ShownPanels().keepAlive, "KeepAlive Timer : " + std::to_string(i));
    }
    // Nothing may leave during the first 110 ticks; the datagram taken below then belongs to tick
    // 111 alone.
    EXPECT_TRUE(Take(peer).empty());

    ClockTick();
    EXPECT_EQ(ShownPanels().keepAlive, "KeepAlive Timer : 0");
    const std::vector<ReceivedPacket> sent = Take(peer);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_TRUE(sent[0].decoded.ok());
    EXPECT_EQ(sent[0].decoded.command, icq5::CMD_KEEP_ALIVE);
    EXPECT_EQ(sent[0].decoded.seq1, 201);
    EXPECT_EQ(sent[0].decoded.seq2, 0);
    // The first sending already counts as an attempt, so 0 is free to mean that nothing is waiting
    // under this number.
    EXPECT_EQ(Live().Reliability.ResendTable[201].Attempts, 1);
    EXPECT_TRUE(Logged("UDPSend - CMD_KEEP_ALIVE"));

    // The counter is already 0 here, so this tick shows that it does not rise to 1 outside the
    // connected state.
    Live().ConnectionState = LoggingIn;
    ClockTick();
    EXPECT_EQ(Live().KeepAliveCounter, 0);
    EXPECT_EQ(ShownPanels().keepAlive, "KeepAlive Timer : 0");
}

TEST_F(TickTest, ALostKeepAliveIsResentWithinFiveTicksOtherPacketsAfterTen)
{
    Live().ConnectionState = Connected;
    Run(KEEP_ALIVE_AFTER);
    ClockTick(); // the keep-alive goes out
    SendStatusChange(17);
    // A resend keeps its sequence number, so the number noted at the first sending tells which
    // packet a later datagram repeats.
    std::map<std::uint16_t, std::uint16_t> commandOf;
    for (const ReceivedPacket& d : Take(peer)) {
        commandOf[d.decoded.seq1] = d.decoded.command;
    }
    ASSERT_EQ(commandOf.size(), 2U);

    // Neither is acknowledged: the ticks, counted from the first sending, of each resend.
    std::map<std::uint16_t, std::vector<int>> resentAt;
    // Thirty ticks are too few for a second keep-alive, which needs 111, so whatever arrives must
    // be a resend of one of the two packets.
    for (const auto& [tick, datagrams] : Run(30)) {
        for (const ReceivedPacket& d : datagrams) {
            // Checked before the lookup, because operator[] on the map would add an unknown number
            // with command 0 and hide the stray packet.
            ASSERT_EQ(commandOf.count(d.decoded.seq1), 1U) << tick;
            resentAt[commandOf[d.decoded.seq1]].push_back(tick);
        }
    }
    // Only the first wait of a keep-alive is shortened to 5 ticks; after that it follows the usual
    // 10, giving 5, 15 and 25 against 10, 20 and 30.
    EXPECT_EQ(resentAt[icq5::CMD_KEEP_ALIVE], (std::vector<int>{5, 15, 25}));
    EXPECT_EQ(resentAt[icq5::CMD_CHANGE_STATUS], (std::vector<int>{10, 20, 30}));
}

TEST_F(TickTest, AnOverduePacketSaysNotAnsweringUntilALaterOneIsAcknowledged)
{
    Live().ConnectionState = Connected;
    SendStatusChange(5);
    // AcknowledgePacket takes a signed number while ResendTable is indexed by the unsigned one,
    // hence the two kinds of cast in this test.
    const auto earlier = static_cast<std::int16_t>(Take(peer).at(0).decoded.seq1);
    SendStatusChange(1);
    const auto overdue = static_cast<std::uint16_t>(Take(peer).at(0).decoded.seq1);
    // Long enough for UNANSWERED_AFTER resends of both packets, since a status change is repeated
    // every RESEND_DELAY_TICKS.
    Run(UNANSWERED_AFTER * RESEND_DELAY_TICKS);
    ASSERT_EQ(CurrentServerSilence(), ServerSilence::Unanswered);

    // Taking a packet sent before it says nothing about this one.
    AcknowledgePacket(earlier);
    EXPECT_EQ(CurrentServerSilence(), ServerSilence::Unanswered);
    SendStatusChange(17);
    const auto later = static_cast<std::int16_t>(Take(peer).at(0).decoded.seq1);
    EXPECT_FALSE(NotAnsweringLine().isEmpty());
    AcknowledgePacket(later);
    EXPECT_EQ(CurrentServerSilence(), ServerSilence::None);
    EXPECT_TRUE(NotAnsweringLine().isEmpty());
    // Only what the user is told changed: the packet still waits to be resent.
    EXPECT_EQ(Live().Reliability.ResendTable[overdue].Attempts, UNANSWERED_AFTER + 1);
}

// Fifty connected ticks, one tick in another state, then 110 more. A count that merely paused
// would reach 111 on the 61st of those; one that starts again from 0 sends nothing until the tick
// after them.
TEST_F(TickTest, AnyOtherStateHoldsTheKeepAliveCountAtZero)
{
    Live().ConnectionState = Connected;
    for (int i = 0; i < 50; ++i) {
        ClockTick();
    }
    Live().ConnectionState = LoggingIn;
    ClockTick();
    Live().ConnectionState = Connected;
    for (int i = 0; i < 110; ++i) {
        ClockTick();
    }
    EXPECT_TRUE(Take(peer).empty()); // the count started again from 0
    ClockTick();
    EXPECT_EQ(Take(peer).size(), 1U);
}

TEST_F(TickTest, NoResendPassWhileDisconnected)
{
    // With the counter at 0 and a resend delay of 10 ticks, the packet lands in slot 10, which the
    // tenth tick below reaches.
    Live().TickCounter = 0;
    QueuePacket("waiting", 3, 1);
    Live().ConnectionState = Disconnected;
    Run(10);
    EXPECT_TRUE(Take(peer).empty());
    // The tick passed over the slot without sending or removing anything, so the packet is still
    // there for the next turn.
    EXPECT_EQ(Live().Reliability.TimingWheel[10].EntryCount, 1);

    // The slot comes round again a whole turn later.
    Live().ConnectionState = LoggingIn;
    // The counter stands at 10, and the wheel comes back to slot 10 at 70, which is tick 60 of
    // this run. Logging in allows the resend pass without counting towards a keep-alive.
    const auto sent = Run(60);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent.begin()->first, 60);
    EXPECT_EQ(sent.begin()->second[0].raw, "waiting");
}

TEST_F(TickTest, NeverAcknowledgedLoginIsSentElevenTimesThenTheSessionEnds)
{
    // Starting at 50 puts the first resend at 60, which is slot 0, so the schedule is tested
    // across the end of the wheel.
    Live().TickCounter = 50;
    SendLogin();
    const std::vector<ReceivedPacket> first = Take(peer);
    ASSERT_EQ(first.size(), 1U);
    const std::string login = first[0].raw;
    ClearDebugLog();

    const auto sent = Run(120);
    int transmissions = 1;
    for (const auto& [tick, datagrams] : sent) {
        // One datagram per tick also shows that the text code of tick 60 is not queued itself: a
        // resend of it would join the login at tick 70.
        ASSERT_EQ(datagrams.size(), 1U) << tick;
        const ReceivedPacket& d = datagrams[0];
        if (tick == 60) {
            EXPECT_EQ(TextCodeOf(d), "B_MESSAGE_ACK");
        } else if (tick == 120) {
            EXPECT_EQ(TextCodeOf(d), "B_USER_DISCONNECTED");
        } else {
            EXPECT_EQ(tick % 10, 0) << tick;
            EXPECT_EQ(d.raw, login) << tick; // byte for byte
            ++transmissions;
        }
    }
    // The first sending plus the resends at ticks 10 to 110, leaving out 60: 1 + 11 - 1 = 11.
    EXPECT_EQ(transmissions, 11);
    // Eleven ticks from 10 to 110, with the text code at 60 among them, and the farewell at 120.
    EXPECT_EQ(sent.size(), 12U);
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_TRUE(AllSlotsEmpty());
    EXPECT_EQ(ShownPanels().state, "Disconnected");
    EXPECT_EQ(ShownPanels().keepAlive, "KeepAlive Timer : 0");

    std::vector<std::string> queueLines;
    for (const std::string& line : SessionLogLines()) {
        // True only for lines that begin with this prefix; lines that other parts of the client
        // log in the meantime are left out.
        if (line.rfind("UDPQueu - ", 0) == 0) {
            queueLines.push_back(line);
        }
    }
    const std::string seq = std::to_string(static_cast<std::uint16_t>(first[0].decoded.seq1));
    std::vector<std::string> expected;
    // Pass a falls on tick 10 * a. Pass 6 sends the text code in place of the login but still uses
    // up a number, so the log goes from attempt 5 to attempt 7.
    for (int a = 1; a <= 11; ++a) {
        expected.push_back(a == 6 ? "UDPQueu - After 6 unsuccesful resend attempt, we send "
                                    "'B_MESSAGE_ACK'."
                                  : "UDPQueu - Resending packet " + seq + " (Attempt " +
                                        std::to_string(a) + ")");
    }
    expected.push_back("UDPQueu - After 12 unsuccesful resend attempt, we decide to disconnect");
    EXPECT_EQ(queueLines, expected);
    EXPECT_EQ(SessionLogLines().back(), expected.back()); // written after Disconnect's own lines

    // Nothing more goes out once the session has ended.
    EXPECT_TRUE(Run(120).empty());
}

TEST_F(TickTest, LiveServerCostsOneUnansweredPacketNotTheSession)
{
    SendLogin();
    const std::uint16_t loginSeq = Take(peer).at(0).decoded.seq1;
    AcknowledgePacket(static_cast<std::int16_t>(loginSeq));
    Live().ConnectionState = Connected; // as the login reply leaves it
    SendStatusChange(17);
    const std::uint16_t lost = Take(peer).at(0).decoded.seq1;
    ClearDebugLog();

    // The server acknowledges everything it gets except the one status change.
    int keepAlives = 0;
    // Keep-alives fall on ticks 111 and 222. The first is sent after the lost packet and
    // acknowledged before tick 120, so at the give-up pass there is proof that the server still
    // listens, and only the packet is dropped.
    for (int i = 1; i <= 240; ++i) {
        ClockTick();
        for (const ReceivedPacket& d : Take(peer)) {
            if (d.decoded.command == icq5::CMD_KEEP_ALIVE) {
                ++keepAlives;
                AcknowledgePacket(static_cast<std::int16_t>(d.decoded.seq1));
            }
        }
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << i;
    }
    EXPECT_EQ(keepAlives, 2);
    EXPECT_TRUE(Logged("UDPQueu - After 12 unsuccesful resend attempt, packet " +
                       std::to_string(lost) +
                       " dropped: the server is alive but never acknowledged it"));
    EXPECT_FALSE(Logged("UDPQueu - After 12 unsuccesful resend attempt, we decide to disconnect"));
    // The table entry must be cleared together with the wheel slot: a leftover attempt count would
    // make this sequence number look as if it were still waiting.
    EXPECT_EQ(Live().Reliability.ResendTable[lost].Attempts, 0);
    EXPECT_TRUE(Live().Reliability.ResendTable[lost].Packet.empty());
    EXPECT_TRUE(AllSlotsEmpty());
}

// Decides at the give-up pass between dropping one packet and ending the session. An acknowledged
// packet saves the session only if it was sent after the lost one, and an unanswered login ends it
// even then.
TEST_F(TickTest, OnlyALaterPacketAcknowledgedInTheSameSessionKeepsTheSession)
{
    struct Case
    {
        const char* name;
        bool acknowledgeEarlier; // a packet sent before the lost one
        bool acknowledgeLater;   // a packet sent after it
        // The login itself stays unanswered, while the packets sent after it are acknowledged.
        bool lostIsTheLogin;
        bool survives;
    };
    const Case cases[] = {
        {"nothing acknowledged", false, false, false, false},
        {"only an earlier packet", true, false, false, false},
        {"a later packet", false, true, false, true},
        {"both", true, true, false, true},
        {"the login, later packets taken", false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Live().Reliability = ReliabilityState{};
        Take(peer);  // the farewell of the case before
        SendLogin(); // a new session: nothing acknowledged yet
        const auto login = static_cast<std::int16_t>(Take(peer).at(0).decoded.seq1);
        if (!c.lostIsTheLogin) {
            SendStatusChange(5); // the earlier packet
            const auto earlier = static_cast<std::int16_t>(Take(peer).at(0).decoded.seq1);
            // In these cases the login is taken, so it cannot be what ends the session; it was
            // sent first and therefore does not speak for the lost packet either.
            AcknowledgePacket(login);
            if (c.acknowledgeEarlier) {
                AcknowledgePacket(earlier);
            }
        }
        SendStatusChange(1); // the lost packet, or one more after the login
        const auto lost = static_cast<std::int16_t>(Take(peer).at(0).decoded.seq1);
        SendStatusChange(17); // the later packet
        const auto later = static_cast<std::int16_t>(Take(peer).at(0).decoded.seq1);
        if (c.acknowledgeLater) {
            AcknowledgePacket(later);
            if (c.lostIsTheLogin) {
                // Leaves the login as the one packet still waiting, so the outcome of this case
                // can depend on nothing else.
                AcknowledgePacket(lost);
            }
        }
        // The packets of a case are sent with no tick between them, so they share the give-up pass
        // at tick 120. The state stays at logging in, which keeps keep-alives from adding a later
        // packet of their own.
        for (int tick = 1; tick <= 120 && Live().ConnectionState != Disconnected; ++tick) {
            ClockTick();
            Take(peer);
        }
        EXPECT_EQ(Live().ConnectionState != Disconnected, c.survives);
        EXPECT_TRUE(AllSlotsEmpty());
        // A surviving session is ended by hand, so the next case starts from a closed one just as
        // after a failure.
        if (Live().ConnectionState != Disconnected) {
            Disconnect();
        }
    }
}

// A server on the loopback that answers through the client's real socket, intake and
// dispatcher: it acknowledges what the client sends, except what `lost` picks.
class ServedTest : public TickTest
{
protected:
    // Takes in what the client sent, acknowledges it and lets the client handle the acks.
    // Returns what came in.
    std::vector<ReceivedPacket> Serve(const std::function<bool(const ReceivedPacket&)>& lost)
    {
        std::vector<ReceivedPacket> got = Take(peer);
        for (const ReceivedPacket& packet : got) {
            const std::uint16_t command = packet.decoded.command;
            // Acknowledgements and text codes are not waiting in the resend table, so they get no
            // answer. The predicate stands last and is not asked about them, which matters for one
            // that keeps state between calls.
            if (command == icq5::CMD_ACK || command == icq5::CMD_SEND_TEXT_CODE || lost(packet)) {
                continue;
            }
            const auto seq = static_cast<std::int16_t>(packet.decoded.seq1);
            EXPECT_TRUE(peer.sendToClient(peer.ack(packet.decoded.seq1)));
            // Runs the event loop until the client has handled this acknowledgement. Without the
            // wait, the next tick could resend a packet whose answer is still on its way. EXPECT
            // is used because ASSERT cannot return from a function with a result.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return Live()
                               .Reliability.ResendTable[static_cast<std::uint16_t>(seq)]
                               .Attempts == 0;
                },
                5000));
        }
        return got;
    }

    // Sends a server packet and waits until the client has answered it with CMD_ACK.
    void Reply(const icq5::Bytes& packet)
    {
        ASSERT_TRUE(peer.sendToClient(packet));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                peer.poll();
                return !peer.withCommand(icq5::CMD_ACK).empty();
            },
            5000));
    }
};

TEST_F(ServedTest, SessionOutlivesOnePacketTheServerNeverAcknowledges)
{
    SendLogin();
    Serve([](const ReceivedPacket&) { return false; });
    Reply(peer.loginReply());
    ASSERT_EQ(Live().ConnectionState, Connected);
    Serve([](const ReceivedPacket&) { return false; }); // login 1 and the three lists

    SendStatusChange(5);
    const auto isStatus = [](const ReceivedPacket& p) {
        return p.decoded.command == icq5::CMD_CHANGE_STATUS;
    };
    std::uint16_t lost = 0;
    int statusTransmissions = 0;
    for (int i = 1; i <= 240; ++i) {
        // Serving comes before the tick, so the first round sees the original sending and a resend
        // is seen one round after the tick that made it.
        for (const ReceivedPacket& p : Serve(isStatus)) {
            if (isStatus(p)) {
                lost = p.decoded.seq1;
                ++statusTransmissions;
            }
        }
        ClockTick();
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << i;
    }
    // The first sending and ten resends; the sixth pass, at tick 60, sends a text code instead.
    EXPECT_EQ(statusTransmissions, 11);
    EXPECT_TRUE(Logged("UDPQueu - After 12 unsuccesful resend attempt, packet " +
                       std::to_string(lost) +
                       " dropped: the server is alive but never acknowledged it"));
    EXPECT_EQ(Live().Reliability.ResendTable[lost].Attempts, 0);
}

TEST_F(ServedTest, AcknowledgementsOfTheLastSessionDoNotKeepALoginToADeadServerWaiting)
{
    // A session whose every packet was taken, a logout, and at once a new login to a server
    // that has just died: at the give-up pass the session ends, the login is not dropped.
    SendLogin();
    Serve([](const ReceivedPacket&) { return false; });
    Reply(peer.loginReply());
    Serve([](const ReceivedPacket&) { return false; });
    ASSERT_EQ(Live().ConnectionState, Connected);
    Disconnect();
    SendLogin();
    // Taken without an answer: the farewell of the old session and the new login. From here on the
    // server is silent.
    Take(peer);
    for (int tick = 1; tick < 120; ++tick) {
        ClockTick();
        ASSERT_EQ(Live().ConnectionState, LoggingIn) << "tick " << tick;
    }
    ClockTick();
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_TRUE(Logged("UDPQueu - After 12 unsuccesful resend attempt, we decide to disconnect"));
    EXPECT_TRUE(AllSlotsEmpty());
}

TEST_F(ServedTest, AServerThatDiesRightAfterTheLoginEndsTheSessionAt120Seconds)
{
    // It took the login and answered it, then took nothing more: login 1 and the lists were
    // sent after the last packet it took, so none of them may be dropped for the session.
    SendLogin();
    Serve([](const ReceivedPacket&) { return false; });
    Reply(peer.loginReply());
    // Removes login 1 and the lists without acknowledging them, which leaves the login as the last
    // packet the server took.
    Take(peer);
    for (int tick = 1; tick < 120; ++tick) {
        ClockTick();
        // The keep-alive of tick 111 goes unanswered too, so it gives the pass at tick 120 no
        // reason to spare the session.
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << tick;
    }
    ClockTick();
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_TRUE(Logged("UDPQueu - After 12 unsuccesful resend attempt, we decide to disconnect"));
    EXPECT_FALSE(LogMentions("dropped: the server is alive but never acknowledged it"));
}

TEST_F(ServedTest, AServerThatNeverTakesLoginOneKeepsTheSession)
{
    // As an independent server does: everything is acknowledged but CMD_LOGIN_1.
    const auto isLogin1 = [](const ReceivedPacket& p) {
        return p.decoded.command == icq5::CMD_LOGIN_1;
    };
    SendLogin();
    Serve(isLogin1);
    Reply(peer.loginReply());
    // The lists are acknowledged, and so are the keep-alives that follow, so login 1 is dropped at
    // its give-up pass while the session goes on.
    for (int i = 1; i <= 240; ++i) {
        Serve(isLogin1);
        ClockTick();
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << i;
    }
    EXPECT_TRUE(LogMentions("dropped: the server is alive but never acknowledged it"));
    EXPECT_FALSE(LogMentions("we decide to disconnect"));
}

TEST_F(ServedTest, ASessionOutlivesAServerWithA120SecondLifetimeThatLosesOneKeepAlive)
{
    // That server ends a session it has heard nothing from for 120 s.
    constexpr int LIFETIME = 120;
    bool lostOne = false;
    // Loses one keep-alive and remembers it. The resend has the same command but finds lostOne
    // set, so it is acknowledged.
    const auto losesTheFirstKeepAlive = [&](const ReceivedPacket& p) {
        if (lostOne || p.decoded.command != icq5::CMD_KEEP_ALIVE) {
            return false;
        }
        lostOne = true;
        return true;
    };
    SendLogin();
    Serve(losesTheFirstKeepAlive);
    Reply(peer.loginReply());
    Serve(losesTheFirstKeepAlive);
    int heardAt = 0;
    for (int tick = 1; tick <= 3 * LIFETIME; ++tick) {
        ClockTick();
        const bool lostBefore = lostOne;
        const std::size_t got = Serve(losesTheFirstKeepAlive).size();
        // A datagram lost on this very tick does not count as heard. At tick 111 one arrives and
        // is lost, so 1 > 1 fails; its resend at 116 gives 1 > 0 and sets heardAt to 116. With the
        // usual delay of 10 the resend would come at 121, too late for a lifetime of 120.
        if (got > (lostOne && !lostBefore ? 1U : 0U)) {
            heardAt = tick;
        }
        ASSERT_LT(tick - heardAt, LIFETIME) << "the server ends the session at tick " << tick;
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << tick;
    }
    EXPECT_TRUE(lostOne);
    // Covers both the line of the sixth pass and that of the twelfth: no packet may get that far
    // when a single one is lost.
    EXPECT_FALSE(LogMentions("unsuccesful resend attempt"));
}

TEST_F(ServedTest, SilentServerStillEndsTheSessionAfter120Seconds)
{
    SendLogin();
    Serve([](const ReceivedPacket&) { return false; });
    Reply(peer.loginReply());
    Take(peer);
    // From here on the server acknowledges nothing.
    for (int i = 1; i < 120; ++i) {
        ClockTick();
        ASSERT_EQ(Live().ConnectionState, Connected) << "tick " << i;
    }
    ClockTick();
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_TRUE(Logged("UDPQueu - After 12 unsuccesful resend attempt, we decide to disconnect"));
    EXPECT_TRUE(AllSlotsEmpty());
}

TEST_F(ServedTest, BusyServerIsRetriedWithGrowingDelaysThenGivenUp)
{
    SendLogin();
    std::vector<int> delays;
    int sinceLogin = 0;
    // The delays add up to 615 ticks, so 800 rounds are enough to reach the end of the series and
    // still stop a client that never gives up.
    for (int i = 0; i < 800 && Live().ConnectionState != Disconnected; ++i) {
        int logins = 0;
        // Serve acknowledges the login before it is refused, so a resend of the same login cannot
        // be mistaken for a retry.
        for (const ReceivedPacket& p : Serve([](const ReceivedPacket&) { return false; })) {
            logins += p.decoded.command == icq5::CMD_LOGIN ? 1 : 0;
        }
        if (logins > 0) {
            // The login of round 0 was sent by the test itself and has no delay before it.
            if (i > 0) {
                delays.push_back(sinceLogin);
            }
            sinceLogin = 0;
            Reply(peer.packet(icq5::SRV_TRY_AGAIN));
            Take(peer);
        }
        ClockTick();
        ++sinceLogin;
    }
    EXPECT_EQ(delays, (std::vector<int>{5, 10, 20, 40, 60, 60, 60, 60, 60, 60, 60, 60, 60}));
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    ASSERT_EQ(fakes.boxes.size(), 1U);
    EXPECT_EQ(fakes.boxes[0].title, QStringLiteral("Login Error"));
    EXPECT_TRUE(fakes.boxes[0].warningIcon);
}

class LoginRetryTest : public TickTest
{
protected:
    // Runs after the TickTest constructor has connected the peer, so this first login already
    // arrives there.
    LoginRetryTest()
    {
        SendLogin();
        AckLogins(); // this server acknowledges, then refuses
    }

    // Acknowledging here is what makes TicksToNextLogin reliable: an unanswered login would be
    // resent after 10 ticks and counted as a new one. Other packets are taken and discarded.
    int AckLogins()
    {
        int logins = 0;
        for (const ReceivedPacket& d : Take(peer)) {
            if (d.decoded.command == icq5::CMD_LOGIN) {
                ++logins;
                AcknowledgePacket(static_cast<std::int16_t>(d.decoded.seq1));
            }
        }
        return logins;
    }

    // Ticks until the next login goes out; the number of ticks that took (0: none in 200).
    int TicksToNextLogin()
    {
        // The limit lies well above the longest delay of 60, so a result of 0 means that no retry
        // is waiting.
        for (int i = 1; i <= 200; ++i) {
            ClockTick();
            if (AckLogins() > 0) {
                return i;
            }
        }
        return 0;
    }
};

TEST_F(LoginRetryTest, DelaysDoubleUpToSixtyAndRetriesGoOnForTenMinutes)
{
    // A server may keep a crashed client's session for minutes: the retries outlast that.
    const int expectedDelays[] = {5, 10, 20, 40, 60, 60, 60, 60, 60, 60, 60, 60, 60};
    for (const int delay : expectedDelays) {
        ClearDebugLog();
        ScheduleLoginRetry();
        EXPECT_EQ(SessionLogLines(),
                  std::vector<std::string>{"UDPRecv - SRV_TRY_AGAIN Server is busy, next login "
                                           "attempt in " +
                                           std::to_string(delay) + " seconds"});
        EXPECT_EQ(TicksToNextLogin(), delay);
        const std::vector<std::string> lines = SessionLogLines();
        // UdpClose, UdpConnect, then SendLogin (which connects too), then the retry's line.
        ASSERT_GE(lines.size(), 5U);
        const std::size_t n = lines.size();
        EXPECT_EQ(lines[n - 5], "UDPSock - Connection Closed");
        EXPECT_EQ(lines[n - 4].rfind("UDPSock - Connecting to ", 0), 0U);
        EXPECT_EQ(lines[n - 3].rfind("UDPSock - Connecting to ", 0), 0U);
        EXPECT_EQ(lines[n - 2], "UDPSend - Send Login Packet for UIN 4711");
        EXPECT_EQ(lines[n - 1], "UDPRecv - SRV_TRY_AGAIN Server is busy, trying to login again...");
        EXPECT_EQ(Live().ConnectionState, LoggingIn);
    }
    EXPECT_TRUE(fakes.boxes.empty());

    // The refusal that comes 615 seconds after the first ends the series.
    ScheduleLoginRetry();
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    const std::vector<ReceivedPacket> farewell = Take(peer);
    ASSERT_EQ(farewell.size(), 1U);
    EXPECT_EQ(TextCodeOf(farewell[0]), "B_USER_DISCONNECTED");
    ASSERT_EQ(fakes.boxes.size(), 1U);
    EXPECT_EQ(fakes.boxes[0].title, QStringLiteral("Login Error"));
    EXPECT_TRUE(fakes.boxes[0].prompt.endsWith(
        QStringLiteral("The server is busy and refused 14 logins in a row. Please try again "
                       "later.")));
    EXPECT_EQ(TicksToNextLogin(), 0);
}

TEST_F(LoginRetryTest, ARefusalWhileARetryWaitsNeitherCountsNorMovesIt)
{
    ScheduleLoginRetry();
    ClockTick();
    ClockTick();
    ScheduleLoginRetry(); // a duplicate answer to the same login
    // Two of the five ticks are gone, so three remain. Had the duplicate restarted the wait, this
    // would be 5; had it counted as a refusal, 10.
    EXPECT_EQ(TicksToNextLogin(), 3);
    ScheduleLoginRetry();
    // The second refusal that counts gives 10; with the duplicate included it would be 20.
    EXPECT_EQ(Live().Reliability.LoginRetryCountdown, 10);
}

TEST_F(LoginRetryTest, ALoginReplyOrAFreshLoginStartsTheSeriesAgain)
{
    ScheduleLoginRetry();
    EXPECT_EQ(TicksToNextLogin(), 5);
    ScheduleLoginRetry();
    EXPECT_EQ(TicksToNextLogin(), 10);
    CancelLoginRetry(); // the dispatcher, on a login reply
    ScheduleLoginRetry();
    // A third refusal in a row would wait 20, so 5 shows that the count was cleared along with the
    // countdown.
    EXPECT_EQ(Live().Reliability.LoginRetryCountdown, 5);

    // The login sent by a retry leaves the count alone, as the step from 5 to 10 above shows; a
    // login from outside the series clears both the countdown and the count.
    SendLogin(); // the user logs in anew while a retry waits
    AckLogins();
    EXPECT_EQ(Live().Reliability.LoginRetryCountdown, 0);
    EXPECT_EQ(Live().Reliability.LoginRetryRefusals, 0);
    EXPECT_EQ(TicksToNextLogin(), 0);
}

TEST_F(LoginRetryTest, LogoutCancelsAWaitingRetry)
{
    ScheduleLoginRetry();
    Disconnect();
    Take(peer);
    // A retry that outlived the logout would log the user in again; 200 ticks pass without one.
    EXPECT_EQ(TicksToNextLogin(), 0);
    EXPECT_EQ(Live().ConnectionState, Disconnected);
}

} // namespace
