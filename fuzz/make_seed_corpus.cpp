// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpora: sessions of real protocol packets, built with the server library's
// encoder and builders, in the record shape of FuzzInput.h.
//
//   make_seed_corpus server DIR   client packets as the local server receives them
//   make_seed_corpus client DIR   server packets as the client receives them
//
// Each server session is written twice: as wire datagrams (scrambled here, checkcode and all)
// and as plain packets that the harness scrambles, so mutations of either kind stay deep.
#include "FuzzInput.h"

#include "Icq5Bytes.h"
#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using icq5::Bytes;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Client packets for the server target.

constexpr std::uint8_t TAG_ENCODE = 0x04;
// Session ORs these flags over a sender number of 0 to 3, which takes the two lowest bits of the
// tag, so flags may start only at 0x04.
constexpr std::uint8_t TAG_TICK = 0x08;
// The OPT_ values are bits of the input's first byte. Session stores the byte as given and changes
// nothing in the packets for it, so a scenario has to choose packets that suit its options.
constexpr std::uint8_t OPT_TRY_AGAIN_1 = 0x01;
constexpr std::uint8_t OPT_NO_ACK = 0x04;
constexpr std::uint8_t OPT_NO_ECHO = 0x08;
constexpr std::uint8_t OPT_THROTTLE = 0x10;
constexpr std::uint8_t OPT_GO_AWAY = 0x20;
constexpr std::uint8_t OPT_TIMEOUT = 0x40;
constexpr std::uint8_t OPT_RANDOM = 0x80;

// One scripted client endpoint: its UIN, session id and both sequence numbers.
struct Peer
{
    // Goes into the tag without a mask, so it must stay within 0 to 3; a 4 would read as
    // TAG_ENCODE.
    std::uint8_t sender;
    std::uint32_t uin;
    std::uint32_t sessionId;
    // The numbers the next packet will carry. Session::send() takes them by reference and advances
    // them, so one Peer object must be used for as long as the same client session goes on.
    std::uint16_t seq1 = 1;
    std::uint16_t seq2 = 1;
};

// One client packet: the plain form and the wire form of the same bytes.
struct Packet
{
    std::uint8_t tag;
    Bytes plain;
    Bytes wire;
};

// Collects the packets of one scenario in call order and then writes that one list out in two
// forms. The calls return the object itself for chaining. Order matters beyond the sequence
// numbers: each encoded packet consumes two draws, so inserting a packet also changes the wire
// bytes of those after it.
class Session
{
public:
    explicit Session(std::uint8_t options) : options_(options) {}

    // advanceSecond: commands advance both numbers; keep-alive and text codes only the first.
    Session& send(Peer& peer, std::uint16_t command, const Bytes& params, bool advanceSecond = true,
                  bool tick = false)
    {
        icq5::ClientHeader header;
        header.uin = peer.uin;
        header.sessionId = peer.sessionId;
        header.command = command;
        header.seq1 = peer.seq1++;
        // A packet that does not advance the second number carries 0 there and leaves the peer's
        // counter alone. In login_session the sixth numbered command goes out as 6/6, the
        // keep-alive as 7/0 and the message after it as 8/7.
        header.seq2 = advanceSecond ? peer.seq2++ : 0;
        Packet p;
        p.tag = static_cast<std::uint8_t>(peer.sender | (tick ? TAG_TICK : 0));
        p.plain = icq5::AssembleClientPlain(header, params);
        // Encoded here rather than in wireInput(), so the draws follow the order of the calls and
        // both output methods can stay const.
        p.wire = encode(header, params);
        packets_.push_back(p);
        return *this;
    }
    // The client's acknowledgement carries the server's sequence number.
    Session& ack(Peer& peer, std::uint16_t serverSeq, bool tick = false)
    {
        // Built without touching the peer's counters, since the number belongs to the server's
        // sequence: an ack between two commands leaves no gap in the client's own numbers. It
        // still uses up two draws in encode().
        icq5::ClientHeader header;
        header.uin = peer.uin;
        header.sessionId = peer.sessionId;
        header.command = icq5::CMD_ACK;
        header.seq1 = serverSeq;
        header.seq2 = 0;
        const Bytes params("\x11\x22\x33\x44", 4);
        packets_.push_back({static_cast<std::uint8_t>(peer.sender | (tick ? TAG_TICK : 0)),
                            icq5::AssembleClientPlain(header, params), encode(header, params)});
        return *this;
    }
    // Bytes as they are, in both forms (for damaged datagrams).
    Session& raw(std::uint8_t sender, const Bytes& bytes)
    {
        // Equal plain and wire forms are the mark by which plainInput() knows that these bytes
        // must not be scrambled.
        packets_.push_back({sender, bytes, bytes});
        return *this;
    }
    Session& tickAfterLast()
    {
        packets_.back().tag |= TAG_TICK;
        return *this;
    }

    std::string wireInput() const
    {
        // No TAG_ENCODE is set here, because the bytes are already scrambled. Builder::add()
        // stores the length itself and cuts a packet at MAX_RECORD.
        fuzzinput::Builder b(options_);
        for (const Packet& p : packets_) {
            b.add(p.tag, p.wire);
        }
        return b.bytes();
    }
    std::string plainInput() const
    {
        fuzzinput::Builder b(options_);
        for (const Packet& p : packets_) {
            // Only a packet that reaches the minimum size and whose two forms differ is left for
            // the harness to scramble. Anything else, such as the four-byte datagram from raw(),
            // is written as it stands and without TAG_ENCODE, so damaged bytes arrive in both
            // files exactly as given.
            const bool encodable = p.plain.size() >= icq5::MIN_CLIENT_PACKET && p.plain != p.wire;
            b.add(static_cast<std::uint8_t>(p.tag | (encodable ? TAG_ENCODE : 0)),
                  encodable ? p.plain : p.wire);
        }
        return b.bytes();
    }

private:
    // The two draws in a fixed order: as function arguments their order would be the
    // compiler's choice, and the corpus would differ between compilers.
    Bytes encode(const icq5::ClientHeader& header, const Bytes& params)
    {
        // Two separate statements fix the order; folding them into the call below would lose that.
        const double u1 = draw();
        const double u2 = draw();
        return icq5::EncodeClientPacket(header, params, u1, u2);
    }
    double draw()
    {
        // Fixed, varied draws: the corpus is the same on every run.
        state_ = state_ * 1103515245u + 12345u;
        // Takes the 16 bits above the lowest eight, which gives a value from 0 up to but not
        // including 1. The first draw of a session turns state 12345 into 3554416254 (0xD3DC167E),
        // picks 0xDC16 = 56342 and returns about 0.86. The unsigned 32-bit state wraps by design.
        return static_cast<double>((state_ >> 8) & 0xFFFF) / 65536.0;
    }

    std::uint8_t options_;
    std::vector<Packet> packets_;
    // Every Session starts from the same state, so adding or changing one scenario leaves the
    // bytes of the others as they were.
    std::uint32_t state_ = 12345;
};

Bytes Login(const std::string& password, std::uint32_t status = icq5::STATUS_ONLINE)
{
    icq5::LoginBlock block;
    // A constant instead of the current time, since the corpus has to come out identical on every
    // run.
    block.time = 0x3A9F2C10;
    block.port = 0x1F40;
    block.password = password;
    block.ip = {127, 0, 0, 1};
    block.loginFlag = 4;
    block.status = status;
    return icq5::BuildLoginBlock(block);
}

// Four constant bytes that serve as the whole parameter block of several commands. Being fixed,
// they leave the packet header and the draws as the only things that differ between two
// keep-alives of a session.
Bytes Four()
{
    return Bytes("\x5A\x0C\x7E\x01", 4);
}

// Puts a single number into a parameter block through the library's own writer, so the byte order
// matches that of the other packet fields.
Bytes U32(std::uint32_t v)
{
    Bytes out;
    icq5::PutU32(out, v);
    return out;
}

// Each call returns a new Peer with both sequence numbers back at 1. Within one scenario a second
// call therefore repeats the first packet's header exactly, which is a resend unless the caller
// changes the session id or the numbers.
Peer Alice()
{
    return {0, 2001, 0x1A2B3C4D};
}
Peer Bob()
{
    return {1, 2002, 0x55667788};
}

// Builds each scenario in its own block, so peers and counters cannot leak from one to the next.
// The key becomes the file name, and emplace() keeps the first entry on a repeated key, so a
// reused name would drop the later scenario without an error. The acknowledged server numbers are
// written by hand: nothing here runs a server, so a change to the commands before an ack may call
// for a new number.
std::map<std::string, Session> ServerSessions()
{
    std::map<std::string, Session> out;
    const Bytes bye = icq5::BuildTextCode("B_USER_DISCONNECTED");

    {
        Peer a = Alice();
        Session s(0);
        // The acks run from 1 to 5 across the session, placed between the commands that should
        // have drawn the server's packets. The text code at the end, like the keep-alive, does not
        // advance the second number.
        s.send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .ack(a, 1)
            .send(a, icq5::CMD_LOGIN_1, Four())
            .ack(a, 2)
            .ack(a, 3)
            .send(a, icq5::CMD_ACK_MESSAGES, Four())
            .send(a, icq5::CMD_CONTACT_LIST, icq5::BuildUinList({2002, 1000, 2001}))
            .ack(a, 4)
            .send(a, icq5::CMD_VIS_LIST, icq5::BuildUinList({2002}))
            .send(a, icq5::CMD_INVIS_LIST, icq5::BuildUinList({}))
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false)
            .send(a, icq5::CMD_SEND_MESSAGE, icq5::BuildSendMessage(1000, icq5::MSG_TEXT, "hello"))
            .ack(a, 5)
            .send(a, icq5::CMD_SEND_MESSAGE,
                  icq5::BuildSendMessage(1000, icq5::MSG_URL, "a page\xFEhttp://127.0.0.1/"))
            .send(a, icq5::CMD_CHANGE_STATUS, U32(icq5::STATUS_AWAY))
            .send(a, icq5::CMD_SEND_TEXT_CODE, bye, false);
        out.emplace("login_session", s);
    }
    {
        Peer a = Alice();
        Peer b = Bob();
        Session s(0);
        // Both clients' packets are interleaved in one list, yet each Peer counts for itself.
        // After Bob's text code two more messages go out, one to him while he is gone and one to
        // UIN 9999, which no peer in these scenarios uses.
        s.send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .send(a, icq5::CMD_CONTACT_LIST, icq5::BuildUinList({2002}))
            .send(b, icq5::CMD_LOGIN, Login("beta-pass", icq5::STATUS_NA))
            .send(b, icq5::CMD_CONTACT_LIST, icq5::BuildUinList({2001, 1000}))
            .send(b, icq5::CMD_CHANGE_STATUS, U32(icq5::STATUS_DND))
            .send(a, icq5::CMD_SEND_MESSAGE,
                  icq5::BuildSendMessage(2002, icq5::MSG_TEXT, "hi bob\xFE with a separator"))
            .ack(b, 3)
            .send(b, icq5::CMD_SEND_MESSAGE,
                  icq5::BuildSendMessage(2001, icq5::MSG_URL, "see\xFEhttp://localhost/x"))
            .send(b, icq5::CMD_CHANGE_STATUS, U32(icq5::STATUS_INVISIBLE))
            .send(b, icq5::CMD_CHANGE_STATUS, U32(icq5::STATUS_ONLINE))
            .send(a, icq5::CMD_ADD_TO_LIST, U32(1000))
            .send(b, icq5::CMD_SEND_TEXT_CODE, bye, false)
            .send(a, icq5::CMD_SEND_MESSAGE, icq5::BuildSendMessage(2002, icq5::MSG_TEXT, "later"))
            .send(a, icq5::CMD_SEND_MESSAGE,
                  icq5::BuildSendMessage(9999, icq5::MSG_TEXT, "nobody"));
        Peer b2 = Bob();
        // Without a new session id this login would carry the same header as Bob's first one,
        // because a fresh Peer starts at 1/1 again.
        b2.sessionId = 0x0BADCAFE;
        s.send(b2, icq5::CMD_LOGIN, Login("beta-pass"))
            .send(b2, icq5::CMD_LOGIN_1, Four())
            .ack(b2, 2)
            .ack(b2, 3)
            .ack(b2, 4)
            .send(b2, icq5::CMD_ACK_MESSAGES, Four(), true, true);
        out.emplace("two_users_relay_offline", s);
    }
    {
        Peer a = Alice();
        Session s(OPT_THROTTLE);
        // The three failed attempts and the login with the usual password come from one Peer and
        // are numbered 1 to 4, so they are new attempts and not resends of one packet.
        s.send(a, icq5::CMD_LOGIN, Login("wrong"))
            .ack(a, 1)
            .send(a, icq5::CMD_LOGIN, Login("wrong again"))
            .send(a, icq5::CMD_LOGIN, Login("still wrong"))
            .send(a, icq5::CMD_LOGIN, Login("alpha-pass"), true, true)
            .send(a, icq5::CMD_LOGIN_1, Four(), true, true);
        out.emplace("wrong_passwords_throttled", s);
    }
    {
        Peer stranger{3, 3333, 0x01020304};
        // UIN 1000 is otherwise only a recipient or a list entry; here it tries to log in itself,
        // from the same sender slot that Alice uses.
        Peer echo{0, 1000, 0x0A0B0C0D};
        Session s(0);
        s.send(stranger, icq5::CMD_LOGIN, Login("whatever"))
            .send(stranger, icq5::CMD_KEEP_ALIVE, Four(), false)
            .ack(stranger, 1)
            .send(echo, icq5::CMD_LOGIN, Login("echo"));
        out.emplace("unknown_uin_and_echo", s);
    }
    {
        Peer a = Alice();
        Session s(OPT_TRY_AGAIN_1);
        // The second login has the numbers 2/2 and so is a fresh attempt, unlike the repeated
        // login in resend_and_damage.
        s.send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .ack(a, 1)
            .send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .send(a, icq5::CMD_LOGIN_1, Four());
        out.emplace("try_again", s);
    }
    {
        Peer a = Alice();
        Session s(OPT_GO_AWAY);
        s.send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .send(a, icq5::CMD_LOGIN_1, Four())
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false)
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false)
            .ack(a, 5)
            .send(a, icq5::CMD_SEND_TEXT_CODE, icq5::BuildTextCode("B_USER_DISCONNECTED"), false);
        out.emplace("go_away", s);
    }
    {
        Peer a = Alice();
        Peer elsewhere = Alice();
        // The same UIN and password from another endpoint with another session id. The first
        // endpoint then sends a keep-alive under its old id, and Bob's last message has two
        // possible receivers.
        elsewhere.sender = 3;
        elsewhere.sessionId = 0x77777777;
        Peer b = Bob();
        Session s(0);
        s.send(b, icq5::CMD_LOGIN, Login("beta-pass"))
            .send(b, icq5::CMD_CONTACT_LIST, icq5::BuildUinList({2001}))
            .send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .send(elsewhere, icq5::CMD_LOGIN, Login("alpha-pass"))
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false)
            .send(b, icq5::CMD_SEND_MESSAGE,
                  icq5::BuildSendMessage(2001, icq5::MSG_TEXT, "which?"));
        out.emplace("second_login_elsewhere", s);
    }
    {
        Peer a = Alice();
        Peer b = Bob();
        Session s(OPT_NO_ACK);
        // The session contains no ack at all, and its last four records carry TAG_TICK, so time
        // passes while whatever the server sent stays unacknowledged.
        s.send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .send(b, icq5::CMD_LOGIN, Login("beta-pass"))
            .send(b, icq5::CMD_CONTACT_LIST, icq5::BuildUinList({2001}))
            .send(a, icq5::CMD_SEND_MESSAGE, icq5::BuildSendMessage(2002, icq5::MSG_TEXT, "lost?"),
                  true, true)
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false, true)
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false, true)
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false, true);
        out.emplace("resends_give_up", s);
    }
    {
        Peer a = Alice();
        Session s(OPT_TIMEOUT);
        s.send(a, icq5::CMD_LOGIN, Login("alpha-pass"), true, true)
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false);
        out.emplace("silent_session_times_out", s);
    }
    {
        Peer six{2, 2002, 0x66666666};
        Peer a = Alice();
        Session s(OPT_NO_ECHO);
        // The body of the type 12 message is split into several literals because a hex escape
        // takes in every hex digit that follows: the f of "first" or the e of "e@x" directly after
        // \xFE would become part of the escape. An l, as in "last", is no hex digit and needs no
        // split.
        s.send(six, icq5::CMD_LOGIN, Login("beta-pass"))
            .send(six, icq5::CMD_CONTACT_LIST, icq5::BuildUinList({1000, 2001}))
            .send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .send(a, icq5::CMD_SEND_MESSAGE,
                  icq5::BuildSendMessage(2002, 12,
                                         "nick\xFE"
                                         "first\xFElast\xFE"
                                         "e@x"))
            .send(six, icq5::CMD_SEND_MESSAGE,
                  icq5::BuildSendMessage(1000, icq5::MSG_TEXT, "echo off"));
        out.emplace("ipv6_peer_no_echo", s);
    }
    {
        Peer a = Alice();
        Peer b = Bob();
        Session s(OPT_RANDOM);
        s.send(a, icq5::CMD_LOGIN, Login("alpha-pass"))
            .send(b, icq5::CMD_LOGIN, Login("beta-pass"))
            .send(a, icq5::CMD_CONTACT_LIST, icq5::BuildUinList({2002}))
            .send(b, icq5::CMD_SEND_MESSAGE, icq5::BuildSendMessage(2001, icq5::MSG_TEXT, "one"))
            .send(b, icq5::CMD_SEND_MESSAGE, icq5::BuildSendMessage(2001, icq5::MSG_TEXT, "two"),
                  true, true)
            .ack(a, 3)
            .send(a, icq5::CMD_KEEP_ALIVE, Four(), false, true);
        out.emplace("random_faults", s);
    }
    {
        Peer a = Alice();
        Session s(0);
        s.send(a, icq5::CMD_LOGIN, Login("alpha-pass"));
        // A resend of the same packet, then damaged and foreign datagrams.
        Peer again = Alice();
        // A new Peer gives the same header and parameters as the first login, so the plain forms
        // are equal, while the wire form is encoded with later draws. The raw datagrams that
        // follow pass explicit lengths, since a literal with zero bytes would otherwise end at the
        // first of them.
        s.send(again, icq5::CMD_LOGIN, Login("alpha-pass"))
            .raw(0, Bytes("\x05\x00\x00\x00", 4))
            .raw(0, Bytes(24, '\0'))
            .raw(1, Bytes("\x03\x00", 2) + Bytes(30, 'x'));
        Peer bad = Alice();
        // Jumps ahead of the number 1 that the logins used, which leaves a gap in the client's
        // sequence.
        bad.seq1 = 7;
        s.send(bad, icq5::CMD_KEEP_ALIVE, Four(), false);
        out.emplace("resend_and_damage", s);
    }
    return out;
}

// Replaces an existing file completely, so a seed that became shorter keeps no old tail. A failed
// open leaves the stream in its failed state, and the single test at the end reports that as well.
bool Write(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Returns the number of files, two for each session, or -1 at the first failure. Files written
// before the failure stay in place.
int WriteServerCorpus(const fs::path& dir)
{
    int written = 0;
    for (const auto& [name, session] : ServerSessions()) {
        if (!Write(dir / (name + "_wire"), session.wireInput()) ||
            !Write(dir / (name + "_plain"), session.plainInput())) {
            return -1;
        }
        written += 2;
    }
    return written;
}

// ---------------------------------------------------------------------------------------
// Server packets for the client target.

constexpr std::uint8_t START_CONNECTED = 0;
// These values repeat those in client_datagram_fuzz.cpp, and nothing checks that they agree: a
// change there must be made here too, or the seeds will start other states and take other paths
// than intended. The start state fills the two low bits of the options byte, and OPT_SOCKET_CLOSED
// is the bit above.
constexpr std::uint8_t START_LOGGING_IN = 1;
constexpr std::uint8_t START_DISCONNECTED = 2;
constexpr std::uint8_t START_BUSY = 3;
constexpr std::uint8_t OPT_SOCKET_CLOSED = 0x04;
constexpr std::uint8_t PATH_SERVER = 0;
constexpr std::uint8_t PATH_SOCKET = 1;
constexpr std::uint8_t PATH_PORT = 2;
constexpr std::uint8_t PATH_ADDRESS = 3;
// The tick choice sits in bits 2 and 3 of the tag, and the harness shifts it down to index its
// table {0, 1, 11, 121}. TICKS_11 is 0x08, which gives index 2 and so 11 ticks.
constexpr std::uint8_t TICKS_1 = 0x04;
constexpr std::uint8_t TICKS_11 = 0x08;
constexpr std::uint8_t TICKS_121 = 0x0C;
// The harness acts on this bit last, after the datagram and its ticks.
constexpr std::uint8_t CLOSE_MESSAGES = 0x10;

// What the harness's session uses: own UIN, session id and first sequence number.
constexpr std::uint32_t OWN_UIN = 2001;
constexpr std::uint32_t SESSION_ID = 0x1A2B3C4D;
// The harness loads the same number into the client before each input, so FIRST_SEQ, FIRST_SEQ + 1
// and so on name the client's own packets in the order it sends them.
constexpr std::uint16_t FIRST_SEQ = 0x1234;

// The server side of one session: its own sequence numbers, starting at 1.
class ServerSide
{
public:
    // Takes the next server number on each call, so the order in which packets are built is the
    // order of their numbers, even if a packet is delivered later or twice.
    Bytes packet(std::uint16_t command, const Bytes& params = {})
    {
        return build(command, next_++, params);
    }
    // Carries the client's number and uses up none of the server's, so acks can be put anywhere
    // without renumbering the packets around them.
    Bytes ack(std::uint16_t clientSeq) const { return build(icq5::SRV_ACK, clientSeq, {}); }
    // For a number of the caller's choice, as in packets nested in a multi-packet. It leaves next_
    // alone, so the caller must avoid numbers that packet() will reach, unless a duplicate is
    // wanted.
    Bytes build(std::uint16_t command, std::uint16_t seq, const Bytes& params,
                std::uint16_t version = 5) const
    {
        icq5::ServerHeader h;
        h.version = version;
        h.sessionId = SESSION_ID;
        h.command = command;
        h.seq1 = seq;
        h.seq2 = 0;
        h.uin = OWN_UIN;
        return icq5::BuildServerPacket(h, params);
    }

private:
    std::uint16_t next_ = 1;
};

Bytes Online(std::uint32_t uin, std::uint16_t status = icq5::STATUS_ONLINE)
{
    icq5::UserOnline u;
    u.uin = uin;
    u.ip = {192, 168, 0, 5};
    u.port = 0x1F40;
    u.realIp = {10, 0, 0, 7};
    u.flag = 4;
    u.status = status;
    u.extra = icq5::LOGIN_FIXED_2;
    return icq5::UserOnlineParams(u);
}

Bytes OnlineMessage(std::uint32_t from, std::uint16_t type, const std::string& body)
{
    return *icq5::OnlineMessageParams(from, type, body);
}

Bytes OfflineMessage(std::uint32_t from, std::uint16_t type, const std::string& body)
{
    // A fixed time stamp, equal to the date and minute at which the harness holds the client's
    // clock.
    icq5::OfflineMessage m;
    m.fromUin = from;
    m.year = 2001;
    m.month = 3;
    m.day = 5;
    m.hour = 9;
    m.minute = 4;
    m.type = type;
    m.body = body;
    return *icq5::OfflineMessageParams(m);
}

// Each element must be a complete packet with its own header, as build() returns it. The result is
// only the parameter block and still has to be wrapped in an SRV_MULTI_PACKET.
Bytes Multi(const std::vector<Bytes>& inner)
{
    return *icq5::MultiPacketParams(inner);
}

// Older header layouts, which the server library does not build: version, then the fields.
Bytes OldHeader(std::uint16_t version, std::uint16_t command, std::uint16_t seq,
                const Bytes& params)
{
    // Before the parameters, version 2 has 6 bytes (version, command, sequence). Version 3 adds
    // ten more for 16, and version 4 also puts four zero bytes after the version, for 20. Any
    // higher number, such as the 6 used below, gets the layout of version 3.
    Bytes out;
    icq5::PutU16(out, version);
    if (version == 4) {
        icq5::PutU32(out, 0);
    }
    icq5::PutU16(out, command);
    icq5::PutU16(out, seq);
    if (version >= 3) {
        icq5::PutU16(out, 0);
        icq5::PutU32(out, OWN_UIN);
        icq5::PutU32(out, 0);
    }
    out += params;
    return out;
}

// One scenario for the client target. Unlike Session it has a single form, as server packets are
// stored here as built, with no scrambling step for the harness to do.
struct ClientSeed
{
    std::uint8_t options;
    std::vector<std::pair<std::uint8_t, Bytes>> records;
    std::string bytes() const
    {
        fuzzinput::Builder b(options);
        for (const auto& [tag, datagram] : records) {
            b.add(tag, datagram);
        }
        return b.bytes();
    }
};

// Follows the same pattern as ServerSessions(): one block and one ServerSide per scenario, with a
// name that must be unique. The options byte chooses the state the harness sets up before the
// first record, so the sequence numbers acknowledged here have to fit what that state has already
// sent.
std::map<std::string, ClientSeed> ClientSeeds()
{
    std::map<std::string, ClientSeed> out;
    const std::string sep = "\xFE";
    {
        ServerSide srv;
        ClientSeed s{START_LOGGING_IN, {}};
        // Elements of a braced list are evaluated from left to right, so the packet() calls number
        // themselves in delivery order: the login reply is 1, SRV_X1 is 2, and the closing message
        // is 7. The two notices inside the multi-packet take 20 and 21 to stay clear of that run.
        s.records = {
            {PATH_SOCKET, srv.ack(FIRST_SEQ)},
            {PATH_SOCKET,
             srv.packet(icq5::SRV_LOGIN_REPLY, icq5::LoginReplyParams({127, 0, 0, 1}))},
            {PATH_SERVER, srv.ack(FIRST_SEQ + 1)},
            {PATH_SERVER, srv.ack(FIRST_SEQ + 2)},
            {PATH_SERVER, srv.packet(icq5::SRV_X1)},
            {PATH_SERVER, srv.packet(icq5::SRV_OFFLINE_MESSAGE,
                                     OfflineMessage(2002, icq5::MSG_TEXT, "while you were out"))},
            {PATH_SERVER,
             srv.packet(icq5::SRV_OFFLINE_MESSAGE,
                        OfflineMessage(1000, icq5::MSG_URL, "a page" + sep + "http://127.0.0.1/"))},
            {PATH_SERVER, srv.packet(icq5::SRV_X2)},
            {PATH_SERVER, srv.packet(icq5::SRV_MULTI_PACKET,
                                     Multi({srv.build(icq5::SRV_USER_ONLINE, 20,
                                                      Online(2002, icq5::STATUS_AWAY)),
                                            srv.build(icq5::SRV_USER_ONLINE, 21, Online(1000))}))},
            {PATH_SOCKET | TICKS_11,
             srv.packet(icq5::SRV_ONLINE_MESSAGE, OnlineMessage(2002, icq5::MSG_TEXT, "hello"))},
        };
        out.emplace("login_session", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_CONNECTED, {}};
        // UIN 2002 stands twice in the harness's contact list, 31337 is not in it, and 100663295
        // is its largest entry. The last notice has only two parameter bytes, fewer than a 32-bit
        // UIN needs.
        s.records = {
            {PATH_SERVER, srv.packet(icq5::SRV_USER_ONLINE, Online(2002, icq5::STATUS_AWAY))},
            {PATH_SERVER,
             srv.packet(icq5::SRV_STATUS_UPDATE, icq5::StatusUpdateParams(2002, icq5::STATUS_DND))},
            {PATH_SERVER, srv.packet(icq5::SRV_STATUS_UPDATE, icq5::StatusUpdateParams(2002, 2))},
            {PATH_SERVER, srv.packet(icq5::SRV_STATUS_UPDATE,
                                     icq5::StatusUpdateParams(1000, icq5::STATUS_OFFLINE))},
            {PATH_SERVER, srv.packet(icq5::SRV_USER_OFFLINE, icq5::UserOfflineParams(2002))},
            {PATH_SERVER, srv.packet(icq5::SRV_USER_ONLINE, Online(31337, icq5::STATUS_NA))},
            {PATH_SERVER, srv.packet(icq5::SRV_USER_ONLINE, Online(100663295, 0x0120))},
            {PATH_SERVER, srv.packet(icq5::SRV_USER_OFFLINE, Bytes("\x07\x00", 2))},
        };
        out.emplace("status_notices", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_CONNECTED, {}};
        const std::vector<std::pair<std::uint16_t, std::string>> bodies = {
            {icq5::MSG_TEXT, "plain text with a separator" + sep + " inside"},
            {icq5::MSG_URL, "description" + sep + "http://localhost/page"},
            {icq5::MSG_AUTH_REQUEST, "nick" + sep + "First" + sep + "Last" + sep + "e@example.org" +
                                         sep + "1" + sep + "please" + sep + "more" + sep +
                                         "still more"},
            {icq5::MSG_AUTH_ALLOW_REASON, "ok" + sep + "fine"},
            {icq5::MSG_AUTH_ALLOW, ""},
            {icq5::MSG_ADDED, "nick" + sep + "First" + sep + "Last" + sep + "e@example.org"},
            {13, "nick" + sep + "First" + sep + "Last" + sep + "e@x" + sep + "0" + sep + "page"},
            {14, "nick" + sep + "Fi"},
            {icq5::MSG_CONTACTS, "2" + sep + "2002" + sep + "bob" + sep + "1000" + sep + "echo"},
            {999, "an unknown type"},
            {0xFFFF, "type -1"},
            {icq5::MSG_TEXT,
             std::string("controls \x01\x07\x1B[31m\r\n\t<b>markup</b>\x7F\x9F", 32)},
        };
        // None of these records closes the message window, so the messages pile up behind one
        // another until the record after the loop closes it.
        for (const auto& [type, body] : bodies) {
            s.records.emplace_back(
                PATH_SERVER, srv.packet(icq5::SRV_ONLINE_MESSAGE, OnlineMessage(2002, type, body)));
        }
        s.records.emplace_back(PATH_SERVER | CLOSE_MESSAGES,
                               srv.packet(icq5::SRV_OFFLINE_MESSAGE,
                                          OfflineMessage(2002, icq5::MSG_URL, "d" + sep + "u")));
        // Arrives after the window was closed by the record before, and through the real socket
        // instead of the direct path.
        s.records.emplace_back(PATH_SOCKET, srv.packet(icq5::SRV_OFFLINE_MESSAGE,
                                                       OfflineMessage(1000, icq5::MSG_ADDED, "x")));
        out.emplace("messages_of_every_type", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_LOGGING_IN, {}};
        s.records = {{PATH_SERVER, srv.ack(FIRST_SEQ)},
                     {PATH_SERVER, srv.packet(icq5::SRV_WRONG_PASSWORD)},
                     {PATH_SERVER, srv.packet(icq5::SRV_INVALID_UIN)}};
        out.emplace("login_refused", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_LOGGING_IN, {}};
        // Six refusals, each waited out; the acknowledgements in between keep the server
        // visibly alive, so the resend queue does not give up first.
        for (int i = 0; i < 6; ++i) {
            // One round lasts 77 ticks: 11 after the refusal and 11 after each of the six acks.
            // The acks name sequence number 1, not the login's 0x1234.
            s.records.emplace_back(PATH_SOCKET | TICKS_11, srv.packet(icq5::SRV_TRY_AGAIN));
            for (int k = 0; k < 6; ++k) {
                s.records.emplace_back(PATH_SERVER | TICKS_11, srv.ack(1));
            }
        }
        out.emplace("server_busy", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_BUSY, {}};
        // START_BUSY leaves packets waiting in the resend queue. Three numbers are acknowledged,
        // the third followed by 121 ticks and the last packet by another 121, which gives both the
        // resend and the keep-alive timing room to run.
        s.records = {{PATH_SERVER, srv.ack(FIRST_SEQ)},
                     {PATH_SERVER, srv.ack(FIRST_SEQ + 1)},
                     {PATH_SERVER | TICKS_121, srv.ack(FIRST_SEQ + 2)},
                     {PATH_SERVER | TICKS_121, srv.packet(icq5::SRV_X1)}};
        out.emplace("resends_and_keep_alive", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_CONNECTED, {}};
        // The status notice comes after the server has sent the client away, and the login reply
        // holds two bytes where an address takes four.
        s.records = {
            {PATH_SERVER, srv.packet(icq5::SRV_GO_AWAY)},
            {PATH_SERVER, srv.packet(icq5::SRV_USER_ONLINE, Online(2002))},
            {PATH_SERVER | TICKS_1, srv.packet(icq5::SRV_LOGIN_REPLY, Bytes("\xC0\xA8", 2))}};
        out.emplace("sent_away", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_LOGGING_IN, {}};
        // Filled in by hand because ServerSide::build() puts OWN_UIN into every header, and this
        // packet has to name a different UIN.
        icq5::ServerHeader h;
        h.sessionId = SESSION_ID;
        h.command = icq5::SRV_NEW_UIN;
        h.seq1 = 1;
        h.uin = 4242;
        s.records = {{PATH_SERVER, icq5::BuildServerPacket(h, "")},
                     {PATH_SERVER | TICKS_11, srv.ack(FIRST_SEQ)}};
        out.emplace("new_uin", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_CONNECTED, {}};
        // After the older layouts and an unknown version come datagrams cut at different depths:
        // empty, half a version field, a version with one byte behind it, then an ack and a
        // message shortened with substr(). The empty one still forms a record, as a tag with
        // length 0.
        s.records = {
            {PATH_SERVER, OldHeader(2, icq5::SRV_ACK, FIRST_SEQ, {})},
            {PATH_SERVER, OldHeader(3, icq5::SRV_USER_ONLINE, 3, Online(2002))},
            {PATH_SERVER, OldHeader(4, icq5::SRV_ONLINE_MESSAGE, 4,
                                    OnlineMessage(2002, icq5::MSG_TEXT, "from version 4"))},
            {PATH_SERVER, OldHeader(6, icq5::SRV_ACK, 5, {})},
            {PATH_SERVER, Bytes()},
            {PATH_SERVER, Bytes("\x05", 1)},
            {PATH_SERVER, Bytes("\x05\x00\x00", 3)},
            {PATH_SERVER, srv.build(icq5::SRV_ACK, 0xFFFF, {}).substr(0, 11)},
            {PATH_SERVER,
             srv.build(icq5::SRV_ONLINE_MESSAGE, 9, OnlineMessage(2002, 1, "cut")).substr(0, 27)},
        };
        out.emplace("header_versions_and_short", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_CONNECTED, {}};
        const Bytes one = srv.build(icq5::SRV_USER_ONLINE, 30, Online(2002));
        const Bytes two = srv.build(icq5::SRV_USER_OFFLINE, 31, icq5::UserOfflineParams(1000));
        // In the parameter block byte 0 is the number of packets, and bytes 1 and 2 are the length
        // of the first one. The edits below change only these fields and leave the packets intact,
        // so the parser meets a false count or length in front of valid data.
        Bytes overlong = Multi({one, two});
        overlong[0] = 5; // more packets announced than present
        Bytes pastEnd = Multi({one});
        pastEnd[1] = '\x7F'; // a length running past the end
        Bytes huge = Multi({one});
        // With both bytes set the length is 65535 in either byte order, far more than the block
        // holds.
        huge[1] = '\xFF';
        huge[2] = '\xFF';
        // The packets numbered 30 and 31 occur in several records, so the client also sees
        // repeated sequence numbers. The fifth record nests one multi-packet inside another, with
        // a further packet after it.
        s.records = {
            {PATH_SERVER, srv.packet(icq5::SRV_MULTI_PACKET, Bytes(1, '\0'))},
            {PATH_SERVER, srv.packet(icq5::SRV_MULTI_PACKET, overlong)},
            {PATH_SERVER, srv.packet(icq5::SRV_MULTI_PACKET, pastEnd)},
            {PATH_SERVER, srv.packet(icq5::SRV_MULTI_PACKET, huge)},
            {PATH_SERVER,
             srv.packet(icq5::SRV_MULTI_PACKET,
                        Multi({srv.build(icq5::SRV_MULTI_PACKET, 32, Multi({one, two})), two}))},
            {PATH_SOCKET,
             srv.packet(icq5::SRV_MULTI_PACKET, Multi({srv.build(icq5::SRV_ACK, FIRST_SEQ, {}),
                                                       srv.build(icq5::SRV_X2, 33, {})}))},
        };
        out.emplace("multi_packets", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_CONNECTED, {}};
        // The 999 is written as std::uint16_t because the range-for deduces one element type for
        // the whole list, and a plain int among the others would not compile.
        for (const std::uint16_t command :
             {icq5::SRV_INFO_REPLY, icq5::SRV_EXT_INFO_REPLY, icq5::SRV_META_USER,
              icq5::SRV_USER_FOUND, icq5::SRV_END_OF_SEARCH, icq5::SRV_FORCE_DISCONNECT,
              icq5::SRV_SYSTEM_MESSAGE, icq5::SRV_RAND_USER, std::uint16_t{999}}) {
            s.records.emplace_back(PATH_SERVER, srv.packet(command, Bytes("\x01\x02\x03\x04", 4)));
        }
        out.emplace("other_replies", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_CONNECTED, {}};
        // Built once, so all three deliveries carry the same number 1. The harness aborts if
        // either copy from a stranger adds a log line or draws an answer; the last copy then comes
        // from the real server socket.
        const Bytes message =
            srv.packet(icq5::SRV_ONLINE_MESSAGE, OnlineMessage(2002, icq5::MSG_TEXT, "spoofed"));
        s.records = {{PATH_PORT, message},
                     {PATH_ADDRESS, message},
                     {PATH_PORT, srv.packet(icq5::SRV_GO_AWAY)},
                     {PATH_SOCKET, message}};
        out.emplace("strangers", s);
    }
    {
        ServerSide srv;
        ClientSeed s{START_DISCONNECTED, {}};
        // The harness closed the client's socket for this state. If it is still closed at the
        // second record, PATH_SOCKET hands the bytes straight to ProcessDatagram() with the
        // server's address.
        s.records = {
            {PATH_SERVER, srv.packet(icq5::SRV_LOGIN_REPLY, icq5::LoginReplyParams({10, 1, 2, 3}))},
            {PATH_SOCKET | TICKS_121, srv.packet(icq5::SRV_X2)}};
        out.emplace("reply_while_disconnected", s);
    }
    {
        ServerSide srv;
        // The harness closes the socket only after START_BUSY has sent its packets, so the queue
        // is already filled when the 121 ticks run without an open socket.
        ClientSeed s{START_BUSY | OPT_SOCKET_CLOSED, {}};
        s.records = {{PATH_SOCKET, srv.packet(icq5::SRV_X2)},
                     {PATH_SERVER | TICKS_121, srv.packet(icq5::SRV_TRY_AGAIN)}};
        out.emplace("socket_closed", s);
    }
    return out;
}

// Writes one file for each seed, without a suffix, and returns -1 at the first failure like its
// server counterpart.
int WriteClientCorpus(const fs::path& dir)
{
    int written = 0;
    for (const auto& [name, seed] : ClientSeeds()) {
        if (!Write(dir / name, seed.bytes())) {
            return -1;
        }
        ++written;
    }
    return written;
}

} // namespace

// Exits with 2 for wrong arguments, 1 when a file cannot be written and 0 on success.
int main(int argc, char** argv)
{
    if (argc != 3 || (std::string(argv[1]) != "server" && std::string(argv[1]) != "client")) {
        std::fprintf(stderr, "usage: %s server|client DIR\n", argv[0]);
        return 2;
    }
    const fs::path dir(argv[2]);
    std::error_code ec;
    // An error here is not reported by itself: if the directory cannot be made, the first Write()
    // into it fails and leads to the message below. A directory that already exists is no error.
    fs::create_directories(dir, ec);
    const int written =
        std::string(argv[1]) == "server" ? WriteServerCorpus(dir) : WriteClientCorpus(dir);
    if (written < 0) {
        std::fprintf(stderr, "%s: cannot write the corpus into %s\n", argv[0], dir.c_str());
        return 1;
    }
    std::printf("%d seeds written to %s\n", written, dir.c_str());
    return 0;
}
