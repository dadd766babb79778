// SPDX-License-Identifier: GPL-3.0-or-later
// icq5d as a child process on a free loopback port with a temporary database, driven by
// scripted protocol-level clients.
//
// "Nothing came" is never waited out: a packet that must not be answered is followed by one
// that must, and the server handles datagrams in order, so once the second answer is in, an
// answer to the first would have been too.
#include "Icq5dFixture.h"

#include "Icq5ClientCommands.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace icq5test;

namespace {

using Icq5dTest = Icq5dFixture;

// --- login ---

struct LoginCase
{
    // Becomes the suffix of the generated test name, so it must be unique among the cases and hold
    // only letters, digits and underscores.
    const char* name;
    std::uint32_t uin;
    std::string password;
    // The command the server must send besides its acknowledgement: the login reply, or the
    // refusal that fits the reason.
    std::uint16_t answer;
    // A fragment of the log line expected for the case; it is searched for as a substring, not
    // compared whole.
    const char* logged;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the namespace
// of LoginCase. Without it a failing case would be printed as a dump of raw bytes.
void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture is already a GoogleTest test class, so the parameter is mixed in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class Icq5dLogin : public Icq5dTest, public ::testing::WithParamInterface<LoginCase>
{
};

// Runs once for each LoginCase, with a server of its own. The acknowledgement is expected in the
// refused cases too: it confirms receipt of the packet, while the command taken afterwards carries
// the verdict.
TEST_P(Icq5dLogin, AnswersByAccountAndPassword)
{
    start();
    const LoginCase& c = GetParam();
    auto alice = client(c.uin, c.password);
    const std::uint16_t seq = alice->sendLogin();
    EXPECT_TRUE(alice->waitForAck(seq));
    const auto answer = alice->take(c.answer);
    ASSERT_TRUE(answer) << dumpLog();
    EXPECT_EQ(answer->header.uin, c.uin);
    // The answer must repeat the session id the client put into its login, since the client tells
    // its own session's packets by it.
    EXPECT_EQ(answer->header.sessionId, alice->sessionId());
    EXPECT_TRUE(server.waitForLog(QString::fromLatin1(c.logged))) << dumpLog();
    if (c.answer == icq5::SRV_LOGIN_REPLY) {
        // The client's address as the server sees it.
        ASSERT_GE(answer->parameters.size(), 4u);
        // The explicit length of 4 is needed because the address holds zero bytes; built from a
        // plain literal, the string would end after its first byte.
        EXPECT_EQ(answer->parameters.substr(0, 4), std::string("\x7F\x00\x00\x01", 4));
    }
    // An empty string is contained in every string, so without this guard the EmptyPassword case
    // would report a leaked password each time.
    if (!c.password.empty()) {
        EXPECT_FALSE(
            server.log().join(QLatin1Char('\n')).contains(QString::fromStdString(c.password)))
            << "the password reached the log";
    }
}

// BOB_PW is a valid password, but of another account, so WrongPassword also shows that passwords
// are checked per UIN. The lambda turns the case name into the test suffix; by default GoogleTest
// would just number the cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dLogin,
    ::testing::Values(
        LoginCase{"RightPassword", ALICE, ALICE_PW, icq5::SRV_LOGIN_REPLY, "UIN 2001 logged in"},
        LoginCase{"WrongPassword", ALICE, BOB_PW, icq5::SRV_WRONG_PASSWORD, "wrong password"},
        LoginCase{"PasswordPrefix", ALICE, "alice", icq5::SRV_WRONG_PASSWORD, "wrong password"},
        LoginCase{"EmptyPassword", ALICE, "", icq5::SRV_WRONG_PASSWORD, "wrong password"},
        LoginCase{"UnknownUin", NOBODY, ALICE_PW, icq5::SRV_INVALID_UIN, "unknown UIN 2999"},
        LoginCase{"EchoUinIsNoAccount", ECHO, "echo-pw", icq5::SRV_INVALID_UIN, "echo account"}),
    [](const auto& info) { return std::string(info.param.name); });

// A wrong password must leave no usable session behind. Mallory uses Alice's UIN, sends a message
// to Bob as if logged in, and Bob must see nothing of it.
TEST_F(Icq5dTest, RefusedLoginAllowsNothingButTheAcknowledgement)
{
    start();
    auto mallory = client(ALICE, "guess");
    ASSERT_EQ(mallory->login(), icq5::SRV_WRONG_PASSWORD);
    // The refused session takes no commands: a message is dropped unanswered.
    mallory->sendMessage(BOB, icq5::MSG_TEXT, "hi");
    // Waiting for this line before Bob logs in makes sure the message has been handled by then.
    // Otherwise Bob's empty queue might just mean that it was still on its way.
    EXPECT_TRUE(server.waitForLog(QStringLiteral("no session at this address"))) << dumpLog();
    auto bob = online(BOB, BOB_PW);
    barrier(*bob);
    EXPECT_EQ(bob->queued(icq5::SRV_ONLINE_MESSAGE), 0);
}

TEST_F(Icq5dTest, TryAgainAnswersTheFirstLogins)
{
    // With a count of 2 the first two logins are put off although the password is right, and the
    // third goes through. The count belongs to the server, so reopening the client between
    // attempts does not start it afresh.
    start({QStringLiteral("--try-again"), QStringLiteral("2")});
    auto alice = client(ALICE, ALICE_PW);
    EXPECT_EQ(alice->login(), icq5::SRV_TRY_AGAIN);
    alice->reopen();
    EXPECT_EQ(alice->login(), icq5::SRV_TRY_AGAIN);
    alice->reopen();
    EXPECT_EQ(alice->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
}

// The delay starts once three logins have failed, then doubles up to the maximum. With 300 ms and
// a cap of 500 ms, the fourth attempt waits 300 ms, and the fifth would wait 600 ms but is held to
// 500 ms.
TEST_F(Icq5dTest, RepeatedFailuresFromOneAddressAreSlowedDown)
{
    start({QStringLiteral("--throttle-after"), QStringLiteral("3"),
           QStringLiteral("--throttle-delay"), QStringLiteral("300ms"),
           QStringLiteral("--throttle-max"), QStringLiteral("500ms")});
    auto guesser = client(ALICE, "guess");
    // These three failures only reach the threshold. None of them may be delayed yet, which the
    // zero count after the loop confirms.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(guesser->login(), icq5::SRV_WRONG_PASSWORD);
    }
    EXPECT_EQ(server.countLog(QStringLiteral("held back")), 0);

    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(guesser->login(), icq5::SRV_WRONG_PASSWORD);
    // Only a lower bound is checked. An upper one would fail on a busy machine without saying
    // anything about the server.
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_EQ(server.countLog(QStringLiteral("held back 300 ms after 3 failed logins")), 1)
        << dumpLog();

    // Doubling, up to the cap.
    ASSERT_EQ(guesser->login(), icq5::SRV_WRONG_PASSWORD);
    EXPECT_EQ(server.countLog(QStringLiteral("held back 500 ms after 4 failed logins")), 1)
        << dumpLog();

    // The right password from that address waits too, so a fast answer gives nothing away.
    auto alice = client(ALICE, ALICE_PW);
    clock.restart();
    EXPECT_EQ(alice->login(), icq5::SRV_LOGIN_REPLY);
    // Five failures stand against the address by now, so the wait is the capped 500 ms. Throttling
    // goes by address, not by client object: alice is a new client, yet she is held back for the
    // guesser's failures.
    EXPECT_GE(clock.elapsed(), 500);
}

// One UIN has at most one session, and the newer login wins. Bob has Alice on his contact list,
// which lets the test see when she is online and later checks where messages for her UIN go.
TEST_F(Icq5dTest, ASecondLoginOfTheSameUinSendsTheFirstAway)
{
    start();
    auto bob = online(BOB, BOB_PW, {ALICE});
    auto first = online(ALICE, ALICE_PW);
    // Takes the notice of the first login off Bob's queue, and shows that the first session was
    // fully up before the second one replaces it.
    ASSERT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE));
    auto second = online(ALICE, ALICE_PW);
    // Thrown out, not "session unknown", which a client answers by logging in again.
    EXPECT_TRUE(first->take(icq5::SRV_FORCE_DISCONNECT)) << dumpLog();
    EXPECT_EQ(first->queued(icq5::SRV_GO_AWAY), 0);
    // The old session is gone: its packets are dropped.
    first->sendKeepAlive();
    // The old client still has its socket and session id, but the server no longer knows a session
    // at that address, so the keep-alive ends in the log instead of being acknowledged.
    EXPECT_TRUE(server.waitForLog(QStringLiteral("no session at this address")));
    // Messages reach the new one.
    bob->sendMessage(ALICE, icq5::MSG_TEXT, "to the new one");
    // A message is addressed to a UIN, not to an address. It must therefore follow the UIN to the
    // session that took over.
    EXPECT_TRUE(second->take(icq5::SRV_ONLINE_MESSAGE));
}

// --- acknowledgements ---

TEST_F(Icq5dTest, AcknowledgesEveryVerifiedPacketWithItsSequenceNumber)
{
    // Sends one packet of each kind and collects the sequence numbers, then checks them in a
    // second loop. The acknowledgements may thus come in while later packets are still being sent.
    start();
    auto alice = client(ALICE, ALICE_PW);
    std::vector<std::uint16_t> seqs;
    seqs.push_back(alice->sendLogin());
    // The login has to be answered before the other commands go out, because packets from an
    // address without a session are dropped and would get no acknowledgement.
    ASSERT_TRUE(alice->take(icq5::SRV_LOGIN_REPLY));
    seqs.push_back(alice->sendLogin1());
    seqs.push_back(alice->sendContactList({BOB, CAROL}));
    seqs.push_back(alice->sendVisibleList());
    seqs.push_back(alice->sendInvisibleList());
    seqs.push_back(alice->sendAddToList(NOBODY));
    seqs.push_back(alice->sendStatus(icq5::STATUS_AWAY));
    seqs.push_back(alice->sendKeepAlive());
    seqs.push_back(alice->sendMessage(BOB, icq5::MSG_TEXT, "hello"));
    seqs.push_back(alice->sendAckMessages());
    // A command given as a bare number with four arbitrary bytes is to be acknowledged like the
    // named ones.
    seqs.push_back(alice->sendCommand(4242, std::string("\x01\x02\x03\x04", 4)));
    seqs.push_back(alice->sendTextCode("B_MESSAGE_ACK"));
    for (std::uint16_t seq : seqs) {
        EXPECT_TRUE(alice->waitForAck(seq)) << "seq " << seq << "\n" << dumpLog();
        // Exactly one: a second acknowledgement of the same number would mean that the server
        // handled or answered the packet twice.
        EXPECT_EQ(alice->ackCount(seq), 1) << "seq " << seq;
    }
}

// Acknowledging an acknowledgement could go on for ever between two peers. The test sends one by
// hand and then looks for an SRV_ACK that carries its number.
TEST_F(Icq5dTest, ClientAcknowledgementsAreNotAcknowledged)
{
    start();
    auto alice = client(ALICE, ALICE_PW);
    // Off before the login, so that the only acknowledgement of the reply is the one sent below.
    alice->setAutoAck(false);
    const std::uint16_t loginSeq = alice->sendLogin();
    ASSERT_TRUE(alice->take(icq5::SRV_LOGIN_REPLY));
    // The reply is the latest entry of the history here, and seq1 is the number the server gave
    // it, which is the one a client acknowledgement has to name.
    const std::uint16_t replySeq = alice->history().back().header.seq1;
    alice->sendAck(replySeq);
    const std::uint16_t keepAliveSeq = alice->sendKeepAlive();
    // The keep-alive left after the acknowledgement. Once it is answered, a wrong answer to the
    // acknowledgement would have arrived as well.
    ASSERT_TRUE(alice->waitForAck(keepAliveSeq));
    // An SRV_ACK echoing the server's own number would clear an unrelated client packet.
    const int ownPackets = int(loginSeq == replySeq) + int(keepAliveSeq == replySeq);
    // Client and server number their packets independently, so the same number may occur on both
    // sides. If the login and the reply both had number 1 and the keep-alive number 2, one SRV_ACK
    // for 1 would be right, namely the one for the login, and only a second one would be wrong.
    EXPECT_EQ(alice->ackCount(replySeq), ownPackets);
    EXPECT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 acknowledged SRV_LOGIN_REPLY")));
}

// The packet is valid except for its checkcode, and it comes from a live session. What stops it
// can therefore only be the verification, and it must not even be acknowledged.
TEST_F(Icq5dTest, DropsAPacketWhoseCheckcodeDoesNotVerify)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    const icq5::Bytes good = alice->build(icq5::CMD_KEEP_ALIVE, std::string("\x11\x22\x33\x44", 4));
    // The number is read from the intact bytes, because build() returns only the packet and the
    // corrupted copy may no longer decode.
    const std::uint16_t badSeq = icq5::DecodeClientPacket(good).seq1;
    alice->sendRaw(CorruptCheckcode(good));
    barrier(*alice);
    EXPECT_EQ(alice->ackCount(badSeq), 0);
    EXPECT_TRUE(server.waitForLog(QStringLiteral("does not verify"))) << dumpLog();
}

// Three rounds, each getting further into the server: datagrams that are no packets, verified
// packets with broken blocks, and verified packets with random blocks. The server must live
// through them and go on serving Alice.
TEST_F(Icq5dTest, SurvivesMalformedDatagramsAndCommandBlocks)
{
    start();
    QUdpSocket raw;
    const QList<QByteArray> junk = {QByteArray(), QByteArray("x"), QByteArray(24, '\0'),
                                    QByteArray(40, '\xFF'),
                                    QByteArray::fromHex("0200000000000000000000000000000000000000"
                                                        "0000000000")};
    for (const QByteArray& datagram : junk) {
        // A bare socket is used because a scripted client would wrap the bytes into a proper
        // packet.
        raw.writeDatagram(datagram, QHostAddress::LocalHost, server.port());
    }
    auto alice = online(ALICE, ALICE_PW);
    // Verified packets whose blocks are cut short or inconsistent.
    const std::vector<std::pair<std::uint16_t, icq5::Bytes>> blocks = {
        {icq5::CMD_SEND_MESSAGE, std::string("\xD2\x07\x00\x00\x01\x00\x10\x00hi", 10)},
        {icq5::CMD_CONTACT_LIST, std::string("\x05\x01\x00\x00\x00", 5)},
        {icq5::CMD_CHANGE_STATUS, std::string("\x01", 1)},
        {icq5::CMD_SEND_TEXT_CODE, std::string("\xFF\xFF", 2)},
        {icq5::CMD_ADD_TO_LIST, std::string("\x01\x02\x03\x04\x05\x06", 6)},
    };
    for (const auto& [command, params] : blocks) {
        // The acknowledgement covers the packet, not its content, so it is due even where the
        // block cannot be read. Waiting for it also ties each block to its own round trip.
        EXPECT_TRUE(alice->waitForAck(alice->sendCommand(command, params)));
    }
    // Verified packets of every command but the login, with random blocks.
    QRandomGenerator random(12345);
    // The generator has a fixed seed, so a failure comes back with the same bytes on the next run.
    // Eleven commands with 20 packets each make 220 packets.
    for (std::uint16_t command :
         {icq5::CMD_ACK, icq5::CMD_SEND_MESSAGE, icq5::CMD_CONTACT_LIST, icq5::CMD_KEEP_ALIVE,
          icq5::CMD_SEND_TEXT_CODE, icq5::CMD_ACK_MESSAGES, icq5::CMD_LOGIN_1,
          icq5::CMD_CHANGE_STATUS, icq5::CMD_ADD_TO_LIST, icq5::CMD_INVIS_LIST,
          icq5::CMD_VIS_LIST}) {
        for (int i = 0; i < 20; ++i) {
            // The block is 1 to 64 bytes long, since bounded(64) gives 0 to 63.
            icq5::Bytes params(1 + random.bounded(64), '\0');
            for (char& byte : params) {
                byte = static_cast<char>(random.bounded(256));
            }
            alice->sendCommand(command, params);
        }
    }
    // None of the random packets was waited for. This round trip shows that the server has worked
    // through them and that Alice's session is still usable.
    barrier(*alice);
    EXPECT_TRUE(server.running());
    // A minimum rather than an exact count, as five junk datagrams were sent from the bare socket
    // and the check asks for four of them in the log.
    EXPECT_GE(server.countLog(QStringLiteral("dropped a datagram")), 4) << dumpLog();
    EXPECT_TRUE(server.waitForLog(QStringLiteral("message from UIN 2001 dropped")));
    EXPECT_TRUE(server.waitForLog(QStringLiteral("CMD_CONTACT_LIST from UIN 2001 is malformed")));
}

// The acknowledgement of the first copy may have been lost, so a repeat has to be acknowledged
// again. Delivering it again would show Bob the message twice.
TEST_F(Icq5dTest, AResentPacketIsAcknowledgedAgainButActedOnOnce)
{
    start();
    auto bob = online(BOB, BOB_PW);
    auto alice = online(ALICE, ALICE_PW);
    const std::uint16_t seq = alice->sendMessage(BOB, icq5::MSG_TEXT, "once");
    ASSERT_TRUE(alice->waitForAck(seq));
    alice->resendLast();
    // Two acknowledgements for one number: one for the original, one for the copy. The wait polls,
    // because the client receives its packets through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->ackCount(seq) == 2; }, WAIT_MS));
    alice->sendMessage(BOB, icq5::MSG_TEXT, "second");
    // The predicate picks out the second message and leaves the earlier ones queued. As it was
    // sent last, a repeated "once" would be in the queue by now, and the count below would be 2.
    ASSERT_TRUE(bob->take(icq5::SRV_ONLINE_MESSAGE, WAIT_MS, [](const ReceivedPacket& p) {
        return ReadOnlineMessage(p).body == "second";
    }));
    EXPECT_EQ(bob->queued(icq5::SRV_ONLINE_MESSAGE), 1);
    EXPECT_EQ(ReadOnlineMessage(*bob->take(icq5::SRV_ONLINE_MESSAGE)).body, "once");
}

// A session is bound to its address, session id and UIN together. Each of the two packets has just
// one of the latter wrong and must be dropped without an acknowledgement.
TEST_F(Icq5dTest, DropsPacketsOfAnotherSessionOrUin)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    const std::uint32_t realId = alice->sessionId();
    // XOR with a non-zero value gives a different id whatever the real one is.
    alice->setSessionId(realId ^ 0x55);
    const std::uint16_t wrongSession = alice->sendKeepAlive();
    alice->setSessionId(realId);
    alice->setUin(BOB);
    const std::uint16_t wrongUin = alice->sendKeepAlive();
    // Both values must be back in place before the barrier, which needs packets that the server
    // accepts.
    alice->setUin(ALICE);
    barrier(*alice);
    EXPECT_EQ(alice->ackCount(wrongSession), 0);
    EXPECT_EQ(alice->ackCount(wrongUin), 0);
    EXPECT_EQ(server.countLog(QStringLiteral("is not the session of this address")), 2)
        << dumpLog();
}

// --- server packets are resent until acknowledged ---

TEST_F(Icq5dTest, ResendsUntilAcknowledgedThenGivesTheSessionUp)
{
    // A limit of 3 means one original and three resends, so four copies, 100 ms apart. The short
    // tick lets the server notice what is due soon after it is.
    start({QStringLiteral("--tick"), QStringLiteral("10ms"), QStringLiteral("--resend-interval"),
           QStringLiteral("100ms"), QStringLiteral("--resend-limit"), QStringLiteral("3")});
    auto bob = online(BOB, BOB_PW, {ALICE});
    bob->setKeepAlive(50);
    auto alice = client(ALICE, ALICE_PW);
    // Alice stays silent after her login, so the reply is never acknowledged and the resending
    // runs to its limit.
    alice->setAutoAck(false);
    alice->sendLogin();
    ASSERT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE));
    // The reply comes once and then three more times, same bytes, same number.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alice->queued(icq5::SRV_LOGIN_REPLY) == 4; }, WAIT_MS));
    const auto& q = alice->queue();
    // A resend keeps its number; a new one would make the client take it for a new packet. The
    // loop also catches any other packet in the queue, which would carry a number of its own.
    for (const auto& p : q) {
        EXPECT_EQ(p.header.seq1, q.front().header.seq1);
    }
    // Giving up on a packet ends the whole session, not just the resending, and watchers see that
    // as a normal departure.
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_OFFLINE, ALICE)) << dumpLog();
    EXPECT_TRUE(server.waitForLog(QStringLiteral("SRV_LOGIN_REPLY seq 1 unacknowledged after 3 "
                                                 "resends")));
}

// The counterpart of the test above: once the acknowledgement is in, the packet must leave the
// resend list while later ones stay on it.
TEST_F(Icq5dTest, AnAcknowledgedPacketIsNotResent)
{
    start({QStringLiteral("--tick"), QStringLiteral("10ms"), QStringLiteral("--resend-interval"),
           QStringLiteral("50ms")});
    auto alice = client(ALICE, ALICE_PW);
    alice->setAutoAck(false);
    ASSERT_EQ(alice->login(), icq5::SRV_LOGIN_REPLY);
    // The first entry of the history is the login reply. It is acknowledged by hand, as automatic
    // acknowledgement is off.
    alice->sendAck(alice->history().front().header.seq1);
    ASSERT_TRUE(server.waitForLog(QStringLiteral("acknowledged SRV_LOGIN_REPLY")));
    // SRV_X1 goes out later and stays unacknowledged: once it has been resent, the reply
    // would have been too.
    alice->sendLogin1();
    // Two copies are the original and one resend.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->queued(icq5::SRV_X1) == 2; }, WAIT_MS));
    EXPECT_EQ(server.countLog(QStringLiteral("resent SRV_LOGIN_REPLY")), 0) << dumpLog();
    // login() has already taken the one reply off the queue, so a reply found here could only be a
    // resend.
    EXPECT_EQ(alice->queued(icq5::SRV_LOGIN_REPLY), 0);
}

// --- presence ---

TEST_F(Icq5dTest, WatchersSeeOnlineStatusChangesInvisibleAndLogout)
{
    start();
    auto alice = online(ALICE, ALICE_PW, {BOB});
    auto bob = online(BOB, BOB_PW);

    // Alice put Bob on her list before he logged in, so this notice comes from his login and not
    // from the answer to her contact list.
    auto on = alice->takeAbout(icq5::SRV_USER_ONLINE, BOB);
    ASSERT_TRUE(on) << dumpLog();
    EXPECT_EQ(ReadUserOnline(*on).status, icq5::STATUS_ONLINE);
    EXPECT_EQ(ReadUserOnline(*on).ip, (icq5::Ipv4{127, 0, 0, 1}));

    bob->sendStatus(icq5::STATUS_DND);
    auto update = alice->takeAbout(icq5::SRV_STATUS_UPDATE, BOB);
    ASSERT_TRUE(update);
    EXPECT_EQ(ReadStatusUpdate(*update), icq5::STATUS_DND);

    // For watchers, going invisible looks the same as logging out: they get an offline notice and
    // no status update.
    bob->sendStatus(icq5::STATUS_INVISIBLE);
    EXPECT_TRUE(alice->takeAbout(icq5::SRV_USER_OFFLINE, BOB));
    // Still invisible, only with another status bit added, so watchers must hear nothing. The next
    // line clears the invisible bit, and Bob appears as newly online with the away status.
    bob->sendStatus(icq5::STATUS_INVISIBLE | icq5::STATUS_AWAY);
    bob->sendStatus(icq5::STATUS_AWAY);
    on = alice->takeAbout(icq5::SRV_USER_ONLINE, BOB);
    ASSERT_TRUE(on);
    EXPECT_EQ(ReadUserOnline(*on).status, icq5::STATUS_AWAY);

    // Bob is visible again at this point, so his logout must be announced a second time.
    bob->logout();
    EXPECT_TRUE(alice->takeAbout(icq5::SRV_USER_OFFLINE, BOB));
    barrier(*alice);
    // Between the invisible changes nothing else was said about Bob.
    EXPECT_EQ(alice->queue().size(), 0u);
    // Logged out: Bob's packets no longer belong to a session.
    bob->sendKeepAlive();
    EXPECT_TRUE(server.waitForLog(QStringLiteral("no session at this address")));
}

TEST_F(Icq5dTest, TheContactListIsAnsweredWithWhoIsOnlineInOneMultiPacket)
{
    start();
    auto bob = online(BOB, BOB_PW);
    auto carol = online(CAROL, CAROL_PW, {}, icq5::STATUS_AWAY);
    auto alice = online(ALICE, ALICE_PW, {BOB, CAROL, NOBODY, ECHO});
    // Unpacking puts the inner packets on the queue one by one, marked insideMulti. After the
    // outer packet is taken, only they should be left.
    ASSERT_TRUE(alice->take(icq5::SRV_MULTI_PACKET));
    std::map<std::uint32_t, std::uint16_t> seen;
    for (const auto& p : alice->queue()) {
        EXPECT_TRUE(p.insideMulti);
        EXPECT_EQ(p.header.command, icq5::SRV_USER_ONLINE);
        seen[ReadUserOnline(p).uin] = ReadUserOnline(p).status;
    }
    // NOBODY was on the list but has no account, so it must be missing. The echo account counts as
    // online although no client is logged in for it.
    EXPECT_EQ(seen, (std::map<std::uint32_t, std::uint16_t>{
                        {BOB, icq5::STATUS_ONLINE}, {CAROL, icq5::STATUS_AWAY}, {ECHO, 0}}));
}

TEST_F(Icq5dTest, AnInvisibleUserIsNotListedAndAddingOneShowsOnlyTheVisible)
{
    start();
    auto bob = online(BOB, BOB_PW, {}, icq5::STATUS_INVISIBLE);
    auto carol = online(CAROL, CAROL_PW);
    auto alice = online(ALICE, ALICE_PW, {BOB});
    // Only Carol's notice may come. Bob was on the list sent before, so if he were shown, his
    // notice would be first in the queue and the UIN check would catch it.
    alice->sendAddToList(CAROL);
    auto on = alice->take(icq5::SRV_USER_ONLINE);
    ASSERT_TRUE(on);
    EXPECT_EQ(ReadUserOnline(*on).uin, CAROL);
    barrier(*alice);
    EXPECT_EQ(alice->queue().size(), 0u) << "the invisible user was shown";
    // Becoming visible tells the watcher.
    bob->sendStatus(icq5::STATUS_ONLINE);
    EXPECT_TRUE(alice->takeAbout(icq5::SRV_USER_ONLINE, BOB));
}

TEST_F(Icq5dTest, ASilentSessionTimesOutAndWatchersAreTold)
{
    // Only the timeout tells the two apart: Alice sends a keep-alive well within the 300 ms, while
    // Bob falls silent after his login and is dropped.
    start({QStringLiteral("--tick"), QStringLiteral("10ms"), QStringLiteral("--session-timeout"),
           QStringLiteral("300ms")});
    auto alice = online(ALICE, ALICE_PW, {BOB});
    alice->setKeepAlive(50);
    auto bob = online(BOB, BOB_PW);
    ASSERT_TRUE(alice->takeAbout(icq5::SRV_USER_ONLINE, BOB));
    EXPECT_TRUE(alice->takeAbout(icq5::SRV_USER_OFFLINE, BOB)) << dumpLog();
    EXPECT_TRUE(server.waitForLog(QStringLiteral("session of UIN 2002")));
    EXPECT_EQ(server.countLog(QStringLiteral("session of UIN 2001")), 0) << "kept alive";
}

// --- messages ---

TEST_F(Icq5dTest, MessagesReachAnOnlineUserFromTheSendersUin)
{
    start();
    auto bob = online(BOB, BOB_PW);
    auto alice = online(ALICE, ALICE_PW);
    const std::string url = std::string("Home") + '\xFE' + "http://example.invalid/x";
    // Bytes above 0x7F and a control character have to arrive unchanged, so the server must not
    // convert or filter the text.
    const std::string high = "caf\xE9 \x01\xFE";
    alice->sendMessage(BOB, icq5::MSG_TEXT, "hi bob");
    alice->sendMessage(BOB, icq5::MSG_URL, url);
    alice->sendMessage(BOB, icq5::MSG_TEXT, high);
    // An empty body is a message like the others and must not be swallowed.
    alice->sendMessage(BOB, icq5::MSG_TEXT, "");
    for (const auto& [type, body] :
         std::vector<std::pair<std::uint16_t, std::string>>{{icq5::MSG_TEXT, "hi bob"},
                                                            {icq5::MSG_URL, url},
                                                            {icq5::MSG_TEXT, high},
                                                            {icq5::MSG_TEXT, ""}}) {
        // Messages are taken in the order they arrived, so the loop checks that the server keeps
        // the sending order as well as the content.
        const auto p = bob->take(icq5::SRV_ONLINE_MESSAGE);
        ASSERT_TRUE(p) << dumpLog();
        const Message m = ReadOnlineMessage(*p);
        EXPECT_EQ(m.from, ALICE);
        EXPECT_EQ(m.type, type);
        EXPECT_EQ(m.body, body);
        // The client reads the body to the end of the packet: the terminator is the last byte.
        EXPECT_EQ(p->parameters.back(), '\0');
    }
}

TEST_F(Icq5dTest, AMessageToAUinWithoutAccountIsDropped)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    // The sender gets a plain acknowledgement and no error, as it only says that the packet
    // arrived. That the message was dropped shows in the log alone.
    EXPECT_TRUE(alice->waitForAck(alice->sendMessage(NOBODY, icq5::MSG_TEXT, "anyone?")));
    EXPECT_TRUE(server.waitForLog(QStringLiteral("to UIN 2999 dropped: no such account")));
    EXPECT_EQ(server.countLog(QStringLiteral("stored offline")), 0);
}

TEST_F(Icq5dTest, OfflineMessagesSurviveARestartAndGoAwayOnlyWhenConfirmed)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    // Read before sending, as the lower bound for the timestamp stored with the messages.
    const QDateTime before = QDateTime::currentDateTime();
    alice->sendMessage(BOB, icq5::MSG_TEXT, "while you were out");
    alice->sendMessage(BOB, icq5::MSG_URL, std::string("d") + '\xFE' + "u");
    // Type 4 belongs to the URL message, which was sent second. Once it is stored, the text
    // message has been stored too.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("to UIN 2002 stored offline (type 4")));
    alice.reset();
    ASSERT_EQ(server.stop(), 0);
    // Runs on the same database, so what is delivered below must have come from disk.
    start();

    // Used for both deliveries, so that the second one is held to the same content and order as
    // the first. An ASSERT in a lambda leaves only the lambda; the test itself goes on after it.
    auto expectTwo = [&](ScriptedClient& bob) {
        std::vector<std::uint16_t> order;
        for (const auto& p : bob.history()) {
            order.push_back(p.header.command);
        }
        // The order matters to the client: the stored messages come between SRV_X1 and SRV_X2, so
        // SRV_X2 tells it that there are no more.
        EXPECT_EQ(order, (std::vector<std::uint16_t>{icq5::SRV_LOGIN_REPLY, icq5::SRV_X1,
                                                     icq5::SRV_OFFLINE_MESSAGE,
                                                     icq5::SRV_OFFLINE_MESSAGE, icq5::SRV_X2}));
        const auto first = bob.take(icq5::SRV_OFFLINE_MESSAGE);
        const auto second = bob.take(icq5::SRV_OFFLINE_MESSAGE);
        ASSERT_TRUE(first && second);
        const Message m = ReadOfflineMessage(*first);
        EXPECT_EQ(m.from, ALICE);
        EXPECT_EQ(m.type, icq5::MSG_TEXT);
        EXPECT_EQ(m.body, "while you were out");
        const QDateTime sent(QDate(m.year, m.month, m.day), QTime(m.hour, m.minute));
        // The protocol carries hours and minutes only, so the seconds are cut off and the bound
        // has to be rounded down. With 12:34:56.7 before sending, the stored 12:34:00 is compared
        // with 12:33:59.7. Subtracting just the 56 seconds would leave 12:34:00.7 and fail; the
        // extra second covers the milliseconds.
        EXPECT_GE(sent, before.addSecs(-before.time().second() - 1));
        EXPECT_LE(sent, QDateTime::currentDateTime());
        EXPECT_EQ(ReadOfflineMessage(*second).type, icq5::MSG_URL);
        EXPECT_EQ(ReadOfflineMessage(*second).body, std::string("d") + '\xFE' + "u");
    };

    {
        // No CMD_ACK_MESSAGES: the messages stay.
        auto bob = client(BOB, BOB_PW);
        ASSERT_TRUE(bob->loginFully());
        expectTwo(*bob);
        bob->logout();
        ASSERT_TRUE(server.waitForLog(QStringLiteral("logged out")));
    }
    {
        auto bob = client(BOB, BOB_PW);
        // This client confirms the stored messages with CMD_ACK_MESSAGES, which is what allows the
        // server to delete them.
        bob->setAutoAckMessages(true);
        ASSERT_TRUE(bob->loginFully());
        expectTwo(*bob);
        // Waits until the deletion is done, so that the third login cannot overtake it.
        ASSERT_TRUE(server.waitForLog(QStringLiteral("confirmed 2 offline messages")));
        bob->logout();
    }
    auto bob = client(BOB, BOB_PW);
    ASSERT_TRUE(bob->loginFully());
    // No barrier is needed: loginFully() waits for the end of the login sequence, and stored
    // messages would have come before that.
    EXPECT_EQ(bob->queued(icq5::SRV_OFFLINE_MESSAGE), 0);
}

// Sending is not delivery. A message counts as delivered when the receiver acknowledges it; if the
// resends run out first, it goes to the offline store instead of being lost.
TEST_F(Icq5dTest, AMessageNeverAcknowledgedByItsReceiverIsKeptOffline)
{
    start({QStringLiteral("--tick"), QStringLiteral("10ms"), QStringLiteral("--resend-interval"),
           QStringLiteral("50ms"), QStringLiteral("--resend-limit"), QStringLiteral("2")});
    auto alice = online(ALICE, ALICE_PW);
    alice->setKeepAlive(20);
    {
        auto bob = online(BOB, BOB_PW);
        // Switched off only after the login is complete, so the message is the packet that stays
        // unacknowledged.
        bob->setAutoAck(false);
        bob->setKeepAlive(20);
        alice->sendMessage(BOB, icq5::MSG_TEXT, "did you get it?");
        ASSERT_TRUE(bob->take(icq5::SRV_ONLINE_MESSAGE));
        ASSERT_TRUE(server.waitForLog(QStringLiteral("to UIN 2002 stored offline"))) << dumpLog();
    }
    auto bob = client(BOB, BOB_PW);
    ASSERT_TRUE(bob->loginFully());
    const auto kept = bob->take(icq5::SRV_OFFLINE_MESSAGE);
    ASSERT_TRUE(kept);
    EXPECT_EQ(ReadOfflineMessage(*kept).body, "did you get it?");
    // The stored copy must still name the original sender.
    EXPECT_EQ(ReadOfflineMessage(*kept).from, ALICE);
}

TEST_F(Icq5dTest, TheEchoAccountAnswersTextAndUrlMessages)
{
    start();
    auto alice = online(ALICE, ALICE_PW, {ECHO});
    const auto on = alice->take(icq5::SRV_USER_ONLINE);
    ASSERT_TRUE(on);
    EXPECT_EQ(ReadUserOnline(*on).uin, ECHO);
    const std::string url = std::string("desc") + '\xFE' + "http://a.invalid/";
    alice->sendMessage(ECHO, icq5::MSG_TEXT, "ping");
    // This type gets no echo. It is sent between the other two, so a wrong answer to it would turn
    // up as the second message in the loop.
    alice->sendMessage(ECHO, icq5::MSG_ADDED, "ignored");
    alice->sendMessage(ECHO, icq5::MSG_URL, url);
    for (const auto& [type, body] : std::vector<std::pair<std::uint16_t, std::string>>{
             {icq5::MSG_TEXT, "ping"}, {icq5::MSG_URL, url}}) {
        const auto p = alice->take(icq5::SRV_ONLINE_MESSAGE);
        ASSERT_TRUE(p) << dumpLog();
        const Message m = ReadOnlineMessage(*p);
        EXPECT_EQ(m.from, ECHO);
        EXPECT_EQ(m.type, type);
        EXPECT_EQ(m.body, body);
    }
    barrier(*alice);
    EXPECT_EQ(alice->queued(icq5::SRV_ONLINE_MESSAGE), 0);
}

TEST_F(Icq5dTest, WithoutEchoItsUinIsNobody)
{
    start({QStringLiteral("--no-echo")});
    auto alice = online(ALICE, ALICE_PW, {ECHO});
    alice->sendMessage(ECHO, icq5::MSG_TEXT, "ping");
    // With the echo account off, its UIN gets the same treatment as one without an account.
    EXPECT_TRUE(server.waitForLog(QStringLiteral("to UIN 1000 dropped: no such account")));
    EXPECT_EQ(alice->queued(icq5::SRV_USER_ONLINE), 0);
    EXPECT_EQ(alice->queued(icq5::SRV_ONLINE_MESSAGE), 0);
}

// --- faults ---

TEST_F(Icq5dTest, GoAwayAfterNPacketsSendsTheSessionAway)
{
    // The sixth packet is the one that triggers the fault. For Alice the login, CMD_LOGIN_1 and
    // three keep-alives make five; the keep-alive after the check is the sixth.
    start({QStringLiteral("--go-away-after"), QStringLiteral("6")});
    // Five packets (acknowledgements do not count): Bob stays.
    auto bob = online(BOB, BOB_PW, {ALICE});
    auto alice = client(ALICE, ALICE_PW);
    ASSERT_EQ(alice->login(), icq5::SRV_LOGIN_REPLY);
    alice->sendLogin1();
    for (int i = 0; i < 3; ++i) {
        alice->sendKeepAlive();
    }
    ASSERT_TRUE(alice->take(icq5::SRV_X2));
    EXPECT_EQ(alice->queued(icq5::SRV_GO_AWAY), 0);
    alice->sendKeepAlive();
    EXPECT_TRUE(alice->take(icq5::SRV_GO_AWAY)) << dumpLog();
    // The fault ends the session on the server as well, so Alice's watchers are told.
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_OFFLINE, ALICE));
}

struct FaultCase
{
    const char* name;
    QStringList args;
    // How many acknowledgements of the login packet reach the client: 0 if they are lost or
    // switched off, 2 if each datagram is doubled.
    int acksOfLogin;
    // Says whether the login reply gets through at all. Where it does not, waiting for it would
    // only run into the timeout.
    bool replies;
    const char* logged;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dFault : public Icq5dTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(Icq5dFault, ChangesWhatTheClientSees)
{
    const FaultCase& c = GetParam();
    start(c.args);
    auto alice = client(ALICE, ALICE_PW);
    const std::uint16_t seq = alice->sendLogin();
    // Where nothing reaches the client, this line is the sole sign that the server has seen the
    // login, so it has to come before the count.
    ASSERT_TRUE(server.waitForLog(QString::fromLatin1(c.logged))) << dumpLog();
    if (c.replies) {
        // The acknowledgement leaves before the reply.
        ASSERT_TRUE(alice->take(icq5::SRV_LOGIN_REPLY));
    }
    EXPECT_EQ(alice->ackCount(seq), c.acksOfLogin);
}

// A probability of 1 hits each datagram, which takes chance out of these cases. Losing outgoing
// datagrams costs the acknowledgement as well as the reply, while NoAck leaves the reply alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dFault,
    ::testing::Values(
        FaultCase{"NoAck", {QStringLiteral("--no-ack")}, 0, true, "not acknowledged"},
        FaultCase{"Duplicate",
                  {QStringLiteral("--duplicate"), QStringLiteral("1")},
                  2,
                  true,
                  "sent twice"},
        FaultCase{"Delay", {QStringLiteral("--delay"), QStringLiteral("50")}, 1, true, "logged in"},
        FaultCase{
            "LossOut", {QStringLiteral("--loss-out"), QStringLiteral("1")}, 0, false, "not sent"},
        FaultCase{"LossIn",
                  {QStringLiteral("--loss-in"), QStringLiteral("1")},
                  0,
                  false,
                  "fault: ignored a datagram"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Icq5dTest, HalfTheIncomingDatagramsLostIsTheSameRunForTheSameSeed)
{
    // Returns the number of lost datagrams of one complete run. A start failure is reported with
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    auto run = [&] {
        EXPECT_TRUE(server.start({QStringLiteral("--loss-in"), QStringLiteral("0.5"),
                                  QStringLiteral("--seed"), QStringLiteral("7")}));
        auto alice = client(ALICE, ALICE_PW);
        for (int i = 0; i < 16; ++i) {
            // Corrupted packets are never answered, and each one leaves one of two log lines:
            // ignored by the fault, or failing verification. The two counts therefore add up to 16
            // when the server has seen them all.
            alice->sendRaw(CorruptCheckcode(alice->build(icq5::CMD_KEEP_ALIVE, "abcd")));
        }
        (void)QTest::qWaitFor(
            [&] {
                return server.countLog(QStringLiteral("ignored a datagram")) +
                           server.countLog(QStringLiteral("does not verify")) ==
                       16;
            },
            WAIT_MS);
        const int lost = server.countLog(QStringLiteral("ignored a datagram"));
        EXPECT_EQ(server.stop(), 0);
        return lost;
    };
    const int first = run();
    // Some must be lost and some must pass. With 0 or 16 losses, two equal runs would say nothing
    // about the seed.
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 16);
    EXPECT_EQ(run(), first);
}

// --- the program ---

TEST_F(Icq5dTest, AnnouncesItsPortFirstAndStopsCleanlyOnSignals)
{
    // Both signals must lead to an orderly end with exit code 0 and a last log line, even with a
    // client logged in.
    for (const auto& [signal, name] :
         {std::pair{SIGTERM, "SIGTERM received"}, std::pair{SIGINT, "SIGINT received"}}) {
        start();
        // The first line is where a caller learns the port, since the system picks a free one.
        // Nothing may be logged before it.
        EXPECT_EQ(server.log().first(),
                  QStringLiteral("listening on 127.0.0.1:%1").arg(server.port()));
        auto alice = online(ALICE, ALICE_PW);
        EXPECT_EQ(server.stop(signal), 0) << name;
        EXPECT_TRUE(server.log().join(QLatin1Char('\n')).contains(QLatin1String(name)));
        EXPECT_TRUE(server.log().last().endsWith(QStringLiteral("stopped")));
    }
}

TEST_F(Icq5dTest, ASecondServerOnTheSameDatabaseRefusesToStartAndNamesTheFirst)
{
    start();
    const QString expected =
        QStringLiteral("is in use by another icq5d (pid %1)").arg(server.pid());
    // The same file by its own path and by a detour through its directory.
    const QString detour = QFileInfo(server.dbPath()).absolutePath() + QStringLiteral("/./") +
                           QFileInfo(server.dbPath()).fileName();
    // The two paths differ as text but name the same file, so a lock that went by the path as
    // typed would miss the second.
    for (const QString& path : {server.dbPath(), detour}) {
        // Port 0 asks for a free port, so the second server cannot fail over a port conflict, and
        // the database is the only thing the two share.
        const auto second = server.run({QStringLiteral("--db"), path, QStringLiteral("--listen"),
                                        QStringLiteral("127.0.0.1:0")});
        EXPECT_EQ(second.exitCode, 1) << path.toStdString();
        EXPECT_TRUE(second.err.startsWith("icq5d: the database ")) << second.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(second.err).contains(expected)) << second.err.toStdString();
        EXPECT_FALSE(second.err.contains("listening on")) << second.err.toStdString();
    }
    // The first goes on serving, and an account command beside it is let through.
    ASSERT_EQ(server
                  .run({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                        QStringLiteral("--add-user"), QStringLiteral("4010"),
                        QStringLiteral("added-while-running")})
                  .exitCode,
              0);
    // The account was added by another process, and the running server accepts it without a
    // restart.
    EXPECT_EQ(client(4010, "added-while-running")->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
}

TEST_F(Icq5dTest, AKilledServerLeavesNoLockBehind)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    // SIGKILL cannot be caught, so the server has no chance to tidy up. stop() gives -1 here, as
    // there is no regular exit code.
    EXPECT_EQ(server.stop(SIGKILL), -1);
    start();
    EXPECT_EQ(client(ALICE, ALICE_PW)->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
    // Another database beside it is another lock.
    Icq5dProcess other(QStringLiteral(ICQ5D_PATH));
    ASSERT_TRUE(other.addUser(ALICE, ALICE_PW));
    // The first server is still running, so two servers work side by side as long as their
    // databases differ.
    EXPECT_TRUE(other.start());
}

TEST_F(Icq5dTest, AnswersHelpAndVersion)
{
    const auto help = server.run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option :
         {"--listen", "--db", "--add-user", "--list-users", "--remove-user", "--echo-uin",
          "--no-echo", "--session-timeout", "--loss-in", "--loss-out", "--duplicate", "--delay",
          "--try-again", "--go-away-after", "--no-ack", "--seed", "--registration",
          "--registration-limit", "--search-limit"}) {
        EXPECT_TRUE(help.out.contains(option)) << option;
    }
    const auto version = server.run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("icq5d "));
}

TEST_F(Icq5dTest, RejectsBadOptionsWithAMessage)
{
    // One bad value for each kind of check: an address, a probability above 1, a duration without
    // a number, UIN 0, and an argument that belongs to no option. Exit code 2 marks a wrong
    // command line, as opposed to 1 for a request that could not be carried out.
    for (const QStringList& args :
         {QStringList{QStringLiteral("--listen"), QStringLiteral("nowhere")},
          QStringList{QStringLiteral("--loss-in"), QStringLiteral("1.5")},
          QStringList{QStringLiteral("--session-timeout"), QStringLiteral("soon")},
          QStringList{QStringLiteral("--echo-uin"), QStringLiteral("0")},
          QStringList{QStringLiteral("stray")}}) {
        const auto r = server.run(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.startsWith("icq5d: ")) << r.err.toStdString();
    }
}

// --- account commands ---

TEST_F(Icq5dTest, AccountCommandsKeepPasswordsOutOfTheDatabaseAndTheListing)
{
    const std::string typed = "typed-on-stdin";
    // No password follows the UIN, so the command reads it from standard input, up to the line
    // end.
    auto added = server.run({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                             QStringLiteral("--add-user"), QStringLiteral("4004")},
                            QByteArray::fromStdString(typed + "\n"));
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_EQ(added.out, "added UIN 4004\n");

    const auto listed = server.run({QStringLiteral("--list-users")});
    ASSERT_EQ(listed.exitCode, 0);
    const QList<QByteArray> lines = listed.out.trimmed().split('\n');
    // The three accounts of the fixture and the new one, in order of UIN.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("2001\t"));
    EXPECT_TRUE(lines[3].startsWith("4004\t"));

    // Searches the raw bytes of the file instead of asking the database, so a password would be
    // found in whatever table or page it lay.
    QFile file(server.dbPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (const std::string& secret : {typed, ALICE_PW, BOB_PW, CAROL_PW}) {
        EXPECT_FALSE(bytes.contains(QByteArray::fromStdString(secret))) << secret;
        EXPECT_FALSE(listed.out.contains(QByteArray::fromStdString(secret))) << secret;
    }
    // Nor the stored keys: the listing shows UINs and dates only.
    {
        // The inner block makes the connection and the query go out of scope before
        // removeDatabase(), which Qt requires; otherwise it warns that the connection is still in
        // use.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(server.dbPath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT hash, salt, iterations FROM accounts")));
        while (q.next()) {
            EXPECT_EQ(q.value(0).toByteArray().size(), 32);
            EXPECT_EQ(q.value(1).toByteArray().size(), 16);
            EXPECT_FALSE(listed.out.contains(q.value(0).toByteArray().toHex()));
            EXPECT_EQ(q.value(2).toInt(), 1000);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));

    start();
    auto typedIn = client(4004, typed);
    // Logging in with the text without its newline shows that the line end did not become part of
    // the password.
    EXPECT_EQ(typedIn->login(), icq5::SRV_LOGIN_REPLY);
}

TEST_F(Icq5dTest, AccountCommandsRefuseWhatTheyCannotDo)
{
    struct Case
    {
        QStringList args;
        // Fed to standard input; it matters only to the case that gives no password on the command
        // line.
        QByteArray input;
        int exitCode;
        const char* says;
    };
    // Exit code 1 stands for well-formed requests that the accounts rule out, such as adding an
    // existing UIN or removing a missing one. Code 2 stands for bad input. 2147483648 is 2^31, one
    // more than a signed 32-bit number holds, and the euro sign in the password does not exist in
    // Latin-1.
    const std::vector<Case> cases = {
        {{QStringLiteral("--add-user"), QStringLiteral("2001"), QStringLiteral("again")},
         {},
         1,
         "exists already"},
        {{QStringLiteral("--add-user"), QStringLiteral("12ab"), QStringLiteral("pw")},
         {},
         2,
         "is not a UIN"},
        {{QStringLiteral("--add-user"), QStringLiteral("2147483648"), QStringLiteral("pw")},
         {},
         2,
         "is not a UIN"},
        {{QStringLiteral("--add-user"), QStringLiteral("5005")}, "\n", 2, "must not be empty"},
        {{QStringLiteral("--add-user"), QStringLiteral("5005"), QStringLiteral("p\u20ACw")},
         {},
         2,
         "Latin-1"},
        {{QStringLiteral("--remove-user"), QStringLiteral("5005")}, {}, 1, "no account"},
        {{QStringLiteral("--list-users"), QStringLiteral("--remove-user"), QStringLiteral("2001")},
         {},
         2,
         "give one of"},
    };
    for (const Case& c : cases) {
        const auto r = server.run(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
}

// The removal runs as a separate command beside the live server, which has to notice it at the
// next login.
TEST_F(Icq5dTest, RemovingAnAccountEndsItsLoginsAndItsOfflineMessages)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    alice->sendMessage(CAROL, icq5::MSG_TEXT, "for carol");
    ASSERT_TRUE(server.waitForLog(QStringLiteral("to UIN 2003 stored offline")));
    const auto removed = server.run({QStringLiteral("--remove-user"), QStringLiteral("2003")});
    ASSERT_EQ(removed.exitCode, 0) << removed.err.toStdString();
    EXPECT_EQ(removed.out, "removed UIN 2003\n");
    EXPECT_EQ(client(CAROL, CAROL_PW)->login(), icq5::SRV_INVALID_UIN);
    // The same UIN is added again on purpose: if the old messages were merely left without an
    // owner, the new account would now receive them.
    ASSERT_TRUE(server.addUser(CAROL, CAROL_PW));
    auto carol = online(CAROL, CAROL_PW);
    EXPECT_EQ(carol->queued(icq5::SRV_OFFLINE_MESSAGE), 0);
}

// The accounts are stored with 1000 iterations and the server asks for 2000. The password itself
// is known only during a login, so that is the moment when the hash can be computed anew.
TEST_F(Icq5dTest, AStoredIterationCountBelowTheServersIsRaisedAtLogin)
{
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("2000")});
    ASSERT_EQ(client(ALICE, ALICE_PW)->login(), icq5::SRV_LOGIN_REPLY);
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek2"));
        db.setDatabaseName(server.dbPath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT uin, iterations FROM accounts ORDER BY uin")));
        std::map<qint64, int> iterations;
        while (q.next()) {
            iterations[q.value(0).toLongLong()] = q.value(1).toInt();
        }
        // Only Alice has logged in, so only her count has changed; Bob and Carol keep 1000 until
        // their own next login.
        EXPECT_EQ(iterations, (std::map<qint64, int>{{ALICE, 2000}, {BOB, 1000}, {CAROL, 1000}}));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek2"));
    // The new hash must match the old password, and the second check shows that it still turns
    // down a wrong one.
    EXPECT_EQ(client(ALICE, ALICE_PW)->login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_EQ(client(ALICE, BOB_PW)->login(), icq5::SRV_WRONG_PASSWORD);
}

} // namespace
