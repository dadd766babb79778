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
constexpr std::uint8_t TAG_TICK = 0x08;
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
    std::uint8_t sender;
    std::uint32_t uin;
    std::uint32_t sessionId;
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
        header.seq2 = advanceSecond ? peer.seq2++ : 0;
        Packet p;
        p.tag = static_cast<std::uint8_t>(peer.sender | (tick ? TAG_TICK : 0));
        p.plain = icq5::AssembleClientPlain(header, params);
        p.wire = icq5::EncodeClientPacket(header, params, draw(), draw());
        packets_.push_back(p);
        return *this;
    }
    // The client's acknowledgement carries the server's sequence number.
    Session& ack(Peer& peer, std::uint16_t serverSeq, bool tick = false)
    {
        icq5::ClientHeader header;
        header.uin = peer.uin;
        header.sessionId = peer.sessionId;
        header.command = icq5::CMD_ACK;
        header.seq1 = serverSeq;
        header.seq2 = 0;
        const Bytes params("\x11\x22\x33\x44", 4);
        packets_.push_back({static_cast<std::uint8_t>(peer.sender | (tick ? TAG_TICK : 0)),
                            icq5::AssembleClientPlain(header, params),
                            icq5::EncodeClientPacket(header, params, draw(), draw())});
        return *this;
    }
    // Bytes as they are, in both forms (for damaged datagrams).
    Session& raw(std::uint8_t sender, const Bytes& bytes)
    {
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
            const bool encodable = p.plain.size() >= icq5::MIN_CLIENT_PACKET && p.plain != p.wire;
            b.add(static_cast<std::uint8_t>(p.tag | (encodable ? TAG_ENCODE : 0)),
                  encodable ? p.plain : p.wire);
        }
        return b.bytes();
    }

private:
    double draw()
    {
        // Fixed, varied draws: the corpus is the same on every run.
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<double>((state_ >> 8) & 0xFFFF) / 65536.0;
    }

    std::uint8_t options_;
    std::vector<Packet> packets_;
    std::uint32_t state_ = 12345;
};

Bytes Login(const std::string& password, std::uint32_t status = icq5::STATUS_ONLINE)
{
    icq5::LoginBlock block;
    block.time = 0x3A9F2C10;
    block.port = 0x1F40;
    block.password = password;
    block.ip = {127, 0, 0, 1};
    block.loginFlag = 4;
    block.status = status;
    return icq5::BuildLoginBlock(block);
}

Bytes Four()
{
    return Bytes("\x5A\x0C\x7E\x01", 4);
}

Bytes U32(std::uint32_t v)
{
    Bytes out;
    icq5::PutU32(out, v);
    return out;
}

Peer Alice()
{
    return {0, 2001, 0x1A2B3C4D};
}
Peer Bob()
{
    return {1, 2002, 0x55667788};
}

std::map<std::string, Session> ServerSessions()
{
    std::map<std::string, Session> out;
    const Bytes bye = icq5::BuildTextCode("B_USER_DISCONNECTED");

    {
        Peer a = Alice();
        Session s(0);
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
        s.send(again, icq5::CMD_LOGIN, Login("alpha-pass"))
            .raw(0, Bytes("\x05\x00\x00\x00", 4))
            .raw(0, Bytes(24, '\0'))
            .raw(1, Bytes("\x03\x00", 2) + Bytes(30, 'x'));
        Peer bad = Alice();
        bad.seq1 = 7;
        s.send(bad, icq5::CMD_KEEP_ALIVE, Four(), false);
        out.emplace("resend_and_damage", s);
    }
    return out;
}

bool Write(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::string(argv[1]) != "server" && std::string(argv[1]) != "client")) {
        std::fprintf(stderr, "usage: %s server|client DIR\n", argv[0]);
        return 2;
    }
    const fs::path dir(argv[2]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    const int written = std::string(argv[1]) == "server" ? WriteServerCorpus(dir) : -1;
    if (written < 0) {
        std::fprintf(stderr, "%s: cannot write the corpus into %s\n", argv[0], dir.c_str());
        return 1;
    }
    std::printf("%d seeds written to %s\n", written, dir.c_str());
    return 0;
}
