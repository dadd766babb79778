// SPDX-License-Identifier: GPL-3.0-or-later
// The server at scale: 20 000 clients logging in to one real icq5d, then relaying one message
// each every ten seconds with keep-alives, then the same datagrams at the same rate against a
// bare recvmmsg/sendmmsg echo program. Reports how a login's cost grows with the number
// online, the datagrams the kernel dropped at the server's socket, the relay's p99, and the
// server's CPU per datagram against the echo's.
//
// The clients live in child processes (one process may hold only so many sockets: at most
// CLIENTS_PER_CHILD each), each a single epoll loop over its share, speaking the protocol
// through the server library's encoder as the tests' scripted clients do. Every client has a
// loopback address of its own (127.16.0.1 on), as clients behind as many hosts would. Times
// come from CLOCK_MONOTONIC, which all processes share, so a message's latency is its receipt
// in one child minus its send in another.
//
// ICQ5D_SCALE_CLIENTS=150000 ICQ5D_SCALE_RELAY_ONLY=1 runs the relay alone at a larger count,
// without the echo and the keep-alive rows. The session memory row (after logins, and after
// 1 200 keep-alives from each of the first MEMORY_CLIENTS clients) comes with the full run.
#include "Accounts.h"
#include "LoadAccounts.h"
#include "LoadBenchBasics.h"
#include "ProcessFigures.h"
#include "ScriptedClient.h"
#include "Store.h"

#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int CLIENTS = 20000;
constexpr int SMALL = 1000; // the login cost this is compared with
constexpr int CHILDREN = 4;
// Well under the descriptor limit a process is given here (20 000).
constexpr int CLIENTS_PER_CHILD = 15000;
constexpr int MEMORY_CLIENTS = 500;
constexpr int MEMORY_PACKETS = 1200;
constexpr double TARGET_MEMORY_RATIO = 1.5;
constexpr std::uint32_t FIRST_UIN = 300001;
constexpr int CONTACTS_EACH = 10;
constexpr int LOGIN_WINDOW = 16; // logins in flight per child
constexpr std::int64_t RESEND_NS = 2'000'000'000;
constexpr std::int64_t PERIOD_NS = 10'000'000'000; // a message and a keep-alive each
// Keep-alives alone, from everybody every two seconds: the plainest datagram and its answer.
constexpr std::int64_t KEEP_ALIVE_ONLY_NS = 2'000'000'000;
constexpr int WARM_UP_MS = 5000;
constexpr int MEASURE_MS = 30000;
constexpr int DRAIN_MS = 3000;
constexpr double TARGET_LOGIN_RATIO = 1.2;
constexpr double TARGET_P99_MS = 5.0;
constexpr double TARGET_CPU_RATIO = 3.0;
constexpr double TARGET_SYNC_CPU_RATIO = 1.2;
// One password for all accounts: the parent writes it to the database and each client sends it in
// its login block.
const std::string PASSWORD = "scale-pw";
// The cheapest derivation the server accepts: the bench measures the loop, not PBKDF2, and
// 20 000 accounts are written in a moment.
constexpr int PBKDF2_ITERATIONS = 1;

// The whole of `size` bytes through `io` (read or write), whatever the pieces it goes in.
template <typename Io, typename Bytes> bool Whole(int fd, Bytes* p, std::size_t size, Io io)
{
    while (size > 0) {
        const ssize_t n = io(fd, p, size);
        // A signal interrupted the call before any byte moved, so the same piece is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // For a read, 0 means the other end has closed. The caller gets false even when some of
        // the bytes had already arrived.
        if (n <= 0) {
            return false;
        }
        // Stepping by n needs a pointer to single bytes, which is why the callers cast from void
        // to char.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    return Whole(fd, static_cast<const char*>(data), size, ::write);
}

bool ReadAll(int fd, void* data, std::size_t size)
{
    return Whole(fd, static_cast<char*>(data), size, ::read);
}

// The count goes first as 64 bits, then the elements as raw memory. That works because both ends
// are forks of one program and share its layout; T must be trivially copyable. An empty vector
// sends just the count, as Whole does nothing for size 0.
template <typename T> bool SendVector(int fd, const std::vector<T>& v)
{
    const std::uint64_t n = v.size();
    return WriteAll(fd, &n, sizeof n) && WriteAll(fd, v.data(), n * sizeof(T));
}

// The counterpart of SendVector. It blocks until everything has come; after a false return the
// vector may already be resized and hold partial data.
template <typename T> bool ReceiveVector(int fd, std::vector<T>& v)
{
    std::uint64_t n = 0;
    if (!ReadAll(fd, &n, sizeof n)) {
        return false;
    }
    v.resize(n);
    return ReadAll(fd, v.data(), n * sizeof(T));
}

// How a child runs its traffic: bits of the byte after RUN's port.
constexpr std::uint8_t ECHO = 1;
// A separate bit from ECHO, so the two combine: 3 is keep-alives alone against the echo.
constexpr std::uint8_t KEEP_ALIVES_ONLY = 2;

// What the parent tells a child, one byte each.
enum Command : char {
    LOGIN = 'L', // log every client in against the server port that follows
    RUN = 'R',   // start the traffic against the port that follows (the server or the echo)
    MEASURE = 'M',
    END = 'E',    // the measured window is over
    BURST = 'B',  // MEMORY_PACKETS keep-alives from each of the first clients, port follows
    REPORT = 'S', // stop the traffic and report
    QUIT = 'Q',
};

// What a child counted over the measured window.
struct RunCounts
{
    // The struct crosses the control socket as raw bytes, so it must stay plain integers. Sender
    // and receiver may belong to different children, so sent and received are comparable after the
    // parent has summed them.
    std::uint64_t measuredSent = 0;     // messages sent, to be relayed
    std::uint64_t measuredReceived = 0; // of those, arrived at their receivers (in any child)
    std::uint64_t duplicates = 0;
    std::uint64_t datagramsOut = 0; // everything sent
    std::uint64_t datagramsIn = 0;  // everything received
};

// One child's share of the clients and its epoll loop.
class Child
{
public:
    // The seed multiplies an odd constant by index + 1, which gives each child its own sequence
    // and cannot be zero; uniform() would return 0 for ever from a zero state.
    Child(int control, int index, int children, int clients)
        : control_(control), index_(index), children_(children), total_(clients),
          random_(0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(index + 1))
    {
    }

    int run()
    {
        epoll_ = ::epoll_create1(0);
        for (int i = index_; i < total_; i += children_) {
            Client c;
            c.index = i;
            c.uin = FIRST_UIN + static_cast<std::uint32_t>(i);
            c.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            const sockaddr_in local = ClientAddress(i);
            if (c.fd < 0 ||
                ::bind(c.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                std::fprintf(stderr, "icq5d_scale_bench: child %d: socket %d: %s\n", index_,
                             static_cast<int>(clients_.size()), std::strerror(errno));
                return 1;
            }
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = clients_.size();
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
            clients_.push_back(std::move(c));
        }
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = CONTROL;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, control_, &e);
        char ready = 'K';
        WriteAll(control_, &ready, 1);

        for (;;) {
            char command = 0;
            if (!ReadAll(control_, &command, 1)) {
                return 1;
            }
            if (command == QUIT) {
                return 0;
            }
            std::uint16_t port = 0;
            ReadAll(control_, &port, sizeof port);
            setTarget(port);
            if (command == LOGIN) {
                loginAll();
            } else if (command == BURST) {
                burst();
            } else if (command == RUN) {
                std::uint8_t mode = 0;
                ReadAll(control_, &mode, 1);
                traffic((mode & ECHO) != 0, (mode & KEEP_ALIVES_ONLY) != 0);
            }
        }
    }

private:
    static constexpr std::uint64_t CONTROL = ~0ull;

    // The order of a login: the first datagram leads to WaitReply, the login reply to WaitX2, the
    // X2 packet to WaitLists, and the acknowledgement of the last list to Online. No step goes
    // back.
    enum Stage { Idle, WaitReply, WaitX2, WaitLists, Online };

    struct Client
    {
        int fd = -1;
        int index = 0;
        std::uint32_t uin = 0;
        std::uint32_t sessionId = 0;
        // Raised for each new datagram but not for acknowledgements, which carry the server's
        // number, nor for resends, which repeat the old bytes.
        std::uint16_t seq1 = 0;
        std::uint16_t seq2 = 0;
        Stage stage = Idle;
        // The seq1 of the last of the three lists; the server's acknowledgement of that one
        // completes the login.
        std::uint16_t listsSeq = 0;
        // When `unanswered` was last sent, whether for the first time or again.
        std::int64_t lastStep = 0;
        std::vector<icq5::Bytes> unanswered; // what the current stage waits on, for resends
        // Receipt time of the acknowledgement that completed the login.
        std::int64_t doneAt = 0;
    };

    // 127.16.0.1, 127.16.0.2, ...: the last byte 1 to 254.
    static sockaddr_in ClientAddress(int i)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        const auto n = static_cast<std::uint32_t>(i);
        a.sin_addr.s_addr = htonl(0x7F100000u + (n / 254) * 256 + 1 + n % 254);
        return a;
    }

    // The sockets are never connected; each send names this address. Changing it is enough to turn
    // all clients from the server to the echo.
    void setTarget(std::uint16_t port)
    {
        target_ = sockaddr_in{};
        target_.sin_family = AF_INET;
        target_.sin_port = htons(port);
        target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }

    // One xorshift step, then the top 53 bits of the state divided by 2^53. That is as many bits
    // as a double holds exactly, so the result is at least 0 and stays below 1.
    double uniform()
    {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 7;
        random_ ^= random_ << 17;
        return static_cast<double>(random_ >> 11) / 9007199254740992.0;
    }

    icq5::Bytes four()
    {
        icq5::Bytes out;
        icq5::PutU32(out, static_cast<std::uint32_t>(random_ >> 33) & 0x7FFFFFFFu);
        // Called to move the state on, its result unused; without it two calls of four() in a row
        // would return the same bytes.
        uniform();
        return out;
    }

    // Takes both sequence numbers as arguments and leaves the client's counters alone, so an
    // acknowledgement can carry the number of the packet it answers. Each call also draws two
    // random numbers for the encoder.
    icq5::Bytes encode(Client& c, std::uint16_t command, std::uint16_t seq1, std::uint16_t seq2,
                       const icq5::Bytes& params)
    {
        icq5::ClientHeader header;
        header.uin = c.uin;
        header.sessionId = c.sessionId;
        header.command = command;
        header.seq1 = seq1;
        header.seq2 = seq2;
        return icq5::EncodeClientPacket(header, params, uniform(), uniform());
    }

    // For datagrams that use up a number in both sequences. The counters rise before use, so a
    // login, which starts with seq2 at 0, goes out with 1. Both are 16 bits wide and wrap from
    // 65535 to 0.
    icq5::Bytes next(Client& c, std::uint16_t command, const icq5::Bytes& params)
    {
        ++c.seq1;
        ++c.seq2;
        return encode(c, command, c.seq1, c.seq2, params);
    }

    // Each call counts, resends and acknowledgements included: this count later divides the
    // target's CPU time.
    void send(const Client& c, const icq5::Bytes& datagram)
    {
        ::sendto(c.fd, datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
        ++counts_.datagramsOut;
    }

    // Sends a login stage's datagrams and keeps them in place of the previous stage's. loginAll()
    // repeats exactly these bytes, with the same sequence numbers, until the stage is answered.
    void step(Client& c, std::vector<icq5::Bytes> datagrams, Stage stage)
    {
        for (const auto& d : datagrams) {
            send(c, d);
        }
        c.unanswered = std::move(datagrams);
        c.stage = stage;
        c.lastStep = NowNs();
    }

    void startLogin(Client& c)
    {
        // Below 2^30; the first sequence number is drawn below 2^15, which leaves at least half
        // its range before it wraps.
        c.sessionId = static_cast<std::uint32_t>(uniform() * 1073741824.0);
        c.seq1 = static_cast<std::uint16_t>(uniform() * 32768.0);
        c.seq2 = 0;
        icq5::LoginBlock block;
        block.time = static_cast<std::uint32_t>(std::time(nullptr));
        block.password = PASSWORD;
        block.ip = {127, 0, 0, 1};
        block.status = icq5::STATUS_ONLINE;
        step(c, {next(c, icq5::CMD_LOGIN, icq5::BuildLoginBlock(block))}, WaitReply);
    }

    // Reads what arrived for one client and moves its login on.
    void receive(Client& c)
    {
        char buffer[2048];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            ++counts_.datagramsIn;
            if (echo_) {
                continue;
            }
            const icq5::DecodedServerPacket p =
                icq5::DecodeServerPacket(std::string_view(buffer, static_cast<std::size_t>(n)));
            if (!p.ok()) {
                continue;
            }
            const std::uint16_t command = p.header.command;
            if (command == icq5::SRV_ACK) {
                ++acks_;
                if (c.stage == WaitLists && p.header.seq1 == c.listsSeq) {
                    c.stage = Online;
                    c.unanswered.clear();
                    c.doneAt = NowNs();
                    ++online_;
                }
                continue;
            }
            send(c, encode(c, icq5::CMD_ACK, p.header.seq1, 0, four()));
            if (command == icq5::SRV_LOGIN_REPLY && c.stage == WaitReply) {
                step(c, {next(c, icq5::CMD_LOGIN_1, four())}, WaitX2);
            } else if (command == icq5::SRV_X2 && c.stage == WaitX2) {
                std::vector<std::uint32_t> contacts;
                for (int k = 1; k <= CONTACTS_EACH; ++k) {
                    contacts.push_back(FIRST_UIN +
                                       static_cast<std::uint32_t>((c.index + k) % total_));
                }
                std::vector<icq5::Bytes> lists;
                lists.push_back(next(c, icq5::CMD_CONTACT_LIST, icq5::BuildUinList(contacts)));
                lists.push_back(next(c, icq5::CMD_VIS_LIST, icq5::BuildUinList({})));
                lists.push_back(next(c, icq5::CMD_INVIS_LIST, icq5::BuildUinList({})));
                c.listsSeq = c.seq1;
                step(c, std::move(lists), WaitLists);
            } else if (command == icq5::SRV_ONLINE_MESSAGE) {
                arrived(p);
            }
        }
    }

    // The body is "<id> <send time in ns>"; odd ids were sent in the measured window.
    void arrived(const icq5::DecodedServerPacket& p)
    {
        const icq5test::Message m =
            icq5test::ReadOnlineMessage(icq5test::ReceivedPacket{p.header, p.parameters, false});
        // strtoull leaves `end` at the space after the id, and strtoll skips that space to read
        // the send time.
        char* end = nullptr;
        const std::uint64_t id = std::strtoull(m.body.c_str(), &end, 10);
        const std::int64_t sentAt = std::strtoll(end, nullptr, 10);
        // An even id was sent outside the window, in the warm-up or the drain.
        if ((id & 1) == 0) {
            return;
        }
        // One set per child is enough: a message has one receiver and each client lives in one
        // child, so a second copy meets the same set. Only the first arrival gives a latency.
        if (!seenIds_.insert(id).second) {
            ++counts_.duplicates;
            return;
        }
        ++counts_.measuredReceived;
        // The clock is read as the message is handled, so time spent waiting in this child's own
        // loop is part of the latency.
        latencies_.push_back(NowNs() - sentAt);
    }

    // Handles at most 256 ready sockets a call; the rest stay ready for the next. A command from
    // the parent is just flagged, for traffic() to read at a point where it can act on it.
    void poll(int timeoutMs)
    {
        epoll_event events[256];
        const int n = ::epoll_wait(epoll_, events, 256, timeoutMs);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == CONTROL) {
                controlReady_ = true;
                continue;
            }
            receive(clients_[events[i].data.u64]);
        }
    }

    // Keeps up to LOGIN_WINDOW logins open, starting a new one as others complete, then sends the
    // parent one completion time per client. It always reports, even when the deadline passes with
    // some clients not online.
    void loginAll()
    {
        online_ = 0;
        std::size_t nextToStart = 0;
        int inFlight = 0;
        // Ten minutes, so a server that stops answering cannot hold the bench for ever.
        const std::int64_t deadline = NowNs() + 600'000'000'000;
        while (online_ < static_cast<int>(clients_.size()) && NowNs() < deadline) {
            inFlight = 0;
            // Counted afresh on each pass, since receive() changes the stages. Clients from
            // nextToStart on are still idle and do not count.
            for (std::size_t k = firstBusy_; k < nextToStart; ++k) {
                inFlight += clients_[k].stage != Online ? 1 : 0;
            }
            while (inFlight < LOGIN_WINDOW && nextToStart < clients_.size()) {
                startLogin(clients_[nextToStart++]);
                ++inFlight;
            }
            // At most 10 ms, so overdue logins are noticed even when nothing arrives.
            poll(10);
            const std::int64_t now = NowNs();
            for (std::size_t k = firstBusy_; k < nextToStart; ++k) {
                Client& c = clients_[k];
                if (c.stage != Online && now - c.lastStep > RESEND_NS) {
                    for (const auto& d : c.unanswered) {
                        send(c, d);
                    }
                    // Restarts the wait; otherwise the client would send again on each pass of the
                    // loop.
                    c.lastStep = now;
                }
            }
            // Everyone before firstBusy_ is online, so the scans above cover little more than the
            // open window rather than the child's whole share. It stops at the first client not
            // yet online, even if later ones are.
            while (firstBusy_ < nextToStart && clients_[firstBusy_].stage == Online) {
                ++firstBusy_;
            }
        }
        std::vector<std::int64_t> done;
        for (const Client& c : clients_) {
            // 0 stands for a client that did not get online; the parent counts the zeros.
            done.push_back(c.stage == Online ? c.doneAt : 0);
        }
        SendVector(control_, done);
    }

    // Keep-alives from this child's share of the first MEMORY_CLIENTS clients, a round at a
    // time, each round's answers awaited (or 200 ms), so the server's socket never overflows.
    void burst()
    {
        echo_ = false;
        std::vector<std::size_t> busy;
        for (std::size_t k = 0; k < clients_.size(); ++k) {
            if (clients_[k].index < MEMORY_CLIENTS) {
                busy.push_back(k);
            }
        }
        std::uint64_t unanswered = 0;
        for (int round = 0; round < MEMORY_PACKETS; ++round) {
            acks_ = 0;
            for (const std::size_t k : busy) {
                Client& c = clients_[k];
                ++c.seq1;
                send(c, encode(c, icq5::CMD_KEEP_ALIVE, c.seq1, 0, four()));
            }
            const std::int64_t deadline = NowNs() + 200'000'000;
            while (acks_ < busy.size() && NowNs() < deadline) {
                poll(5);
            }
            unanswered += busy.size() - std::min<std::uint64_t>(acks_, busy.size());
        }
        WriteAll(control_, &unanswered, sizeof unanswered);
    }

    // A keep-alive and a message from every client each period, spread evenly over it, until
    // told to report; in front of the echo, an extra datagram per message stands in for the
    // receiver's acknowledgement, so both see the same datagrams in.
    void traffic(bool echo, bool keepAlivesOnly)
    {
        echo_ = echo;
        const std::int64_t kaPeriod = keepAlivesOnly ? KEEP_ALIVE_ONLY_NS : PERIOD_NS;
        counts_ = RunCounts{};
        latencies_.clear();
        // Ids start from the same value in each run, so those of an earlier run would pass for
        // duplicates.
        seenIds_.clear();
        measuring_ = false;
        const std::size_t n = clients_.size();
        const std::int64_t start = NowNs();
        // When client k is due in a given round. With 5 000 clients and a period of 10 s, client 1
        // follows client 0 by 2 ms, and client 2500 is due at 5 s and again at 15 s. Multiplying
        // by k before dividing by n keeps the spacing even.
        const auto dueEvery = [&](std::int64_t period, std::size_t k, std::uint64_t round,
                                  std::int64_t shift) {
            return start + shift + static_cast<std::int64_t>(round) * period +
                   period * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(n);
        };
        const auto kaDue = [&](std::size_t k, std::uint64_t round) {
            return dueEvery(kaPeriod, k, round, 0);
        };
        // Shifted by half a period, so a client's message falls 5 s from its keep-alives. With
        // keep-alives alone the time is the largest possible, so no message ever comes due.
        const auto msgDue = [&](std::size_t k, std::uint64_t round) {
            return keepAlivesOnly ? std::numeric_limits<std::int64_t>::max()
                                  : dueEvery(PERIOD_NS, k, round, PERIOD_NS / 2);
        };
        // The next client to send and its round. Due times rise with both, so looking at this one
        // client is enough to know whether anything is due.
        std::size_t kaNext = 0, msgNext = 0;
        std::uint64_t kaRound = 0, msgRound = 0;
        // The child's index sits above bit 40, which keeps ids of different children apart. Steps
        // of 2 leave the lowest bit free to mark the window: child 1's first id is 2^40 + 2, or
        // 2^40 + 3 if measured.
        std::uint64_t nextId = static_cast<std::uint64_t>(index_) << 40;
        bool reporting = false;
        while (!reporting) {
            const std::int64_t now = NowNs();
            // Catches up on all that is due, so a late pass does not lower the rate. Due times
            // hang on `start`, not on the last send, so delays do not add up.
            while (kaDue(kaNext, kaRound) <= now) {
                Client& c = clients_[kaNext];
                ++c.seq1;
                send(c, encode(c, icq5::CMD_KEEP_ALIVE, c.seq1, 0, four()));
                if (++kaNext == n) {
                    kaNext = 0;
                    ++kaRound;
                }
            }
            while (msgDue(msgNext, msgRound) <= now) {
                Client& c = clients_[msgNext];
                nextId += 2;
                const std::uint64_t id = nextId | (measuring_ ? 1u : 0u);
                counts_.measuredSent += measuring_ ? 1 : 0;
                // The client half way round: client 19999 of 20 000 writes to client 9999, number
                // 310000. With at least 2 000 clients the receiver is never among the sender's ten
                // contacts.
                const auto target =
                    FIRST_UIN + static_cast<std::uint32_t>((c.index + total_ / 2) % total_);
                send(c, next(c, icq5::CMD_SEND_MESSAGE,
                             icq5::BuildSendMessage(target, icq5::MSG_TEXT,
                                                    std::to_string(id) + " " +
                                                        std::to_string(NowNs()))));
                if (echo_) {
                    send(c, encode(c, icq5::CMD_ACK, c.seq1, 0, four()));
                }
                if (++msgNext == n) {
                    msgNext = 0;
                    ++msgRound;
                }
            }
            const std::int64_t soonest =
                std::min(kaDue(kaNext, kaRound), msgDue(msgNext, msgRound));
            // Rounded up: a send a little late is timed from when it leaves, and a loop that
            // wakes early only to wait again would load the generator, not the server.
            const int wait = static_cast<int>(
                std::clamp<std::int64_t>((soonest - NowNs() + 999999) / 1000000, 0, 5));
            // With 2.3 ms to go this waits 3 ms, with anything overdue 0, and never more than 5. A
            // datagram or a command ends the wait sooner.
            poll(wait);
            if (!controlReady_) {
                continue;
            }
            controlReady_ = false;
            char command = 0;
            // The parent is gone. run() then fails its own next read and ends the process.
            if (!ReadAll(control_, &command, 1)) {
                return;
            }
            if (command == MEASURE) {
                measuring_ = true;
                // Drops what the warm-up counted. seenIds_ needs no clearing, as it holds odd ids
                // alone and none has been sent before this point.
                counts_ = RunCounts{};
                latencies_.clear();
            } else if (command == END) {
                measuring_ = false;
                // A copy, because counts_ goes on collecting late arrivals until REPORT. From here
                // new messages get even ids and count neither as sent nor as received.
                windowCounts_ = counts_;
            } else if (command == REPORT) {
                reporting = true;
            }
        }
        // Arrivals after the window still count as arrived; datagram counts are the window's.
        windowCounts_.measuredReceived = counts_.measuredReceived;
        windowCounts_.duplicates = counts_.duplicates;
        // RunTraffic reads the counts first and the latencies second, so this order must not
        // change.
        WriteAll(control_, &windowCounts_, sizeof windowCounts_);
        SendVector(control_, latencies_);
    }

    int control_;
    int index_;
    int children_;
    int total_;
    std::uint64_t random_;
    int epoll_ = -1;
    sockaddr_in target_{};
    std::vector<Client> clients_;
    std::size_t firstBusy_ = 0;
    int online_ = 0;
    std::uint64_t acks_ = 0;
    // Set by poll() and cleared by traffic() just before it reads the one command byte.
    bool controlReady_ = false;
    bool echo_ = false;
    bool measuring_ = false;
    RunCounts counts_;
    RunCounts windowCounts_;
    std::vector<std::int64_t> latencies_;
    std::unordered_set<std::uint64_t> seenIds_; // a resend is not a second arrival
};

// The parent's view of a child: its process and the parent's end of their socket pair. Copying it
// does not duplicate the descriptor, and nothing here closes it.
struct ChildHandle
{
    pid_t pid = -1;
    int control = -1;
};

// Runs the server or the echo and finds the port it chose. It must be stopped before its directory
// goes, since the database and the log lie there.
class Program
{
public:
    // Its files in a temporary directory under `parent` (empty: the system's).
    explicit Program(QString path, const QString& parent = {})
        : path_(std::move(path)),
          dir_(parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/icq5d_scale_bench-XXXXXX")
                                : parent + QStringLiteral("/icq5d_scale_bench-XXXXXX"))
    {
    }
    ~Program() { stop(); }

    // Starts it with `args`; reads the port off its "listening on" line on `channel`.
    bool start(const QStringList& args, bool logToFile)
    {
        // The server announces its port on standard error. A file takes that output with no one
        // reading it while the bench sleeps; the echo announces on standard output, which is read
        // through a pipe below.
        if (logToFile) {
            process_.setStandardErrorFile(dir_.filePath(QStringLiteral("log")));
        } else {
            process_.setStandardErrorFile(QProcess::nullDevice());
        }
        process_.start(path_, args);
        if (!process_.waitForStarted(5000)) {
            return false;
        }
        // Multiline, so the announcement may stand among other log lines. The greedy match runs to
        // the last colon, so a line ending in ":40123" gives 40123.
        static const QRegularExpression listening(
            QStringLiteral("^listening on [^ \\n]*:([0-9]+)$"),
            QRegularExpression::MultilineOption);
        QElapsedTimer timer;
        timer.start();
        QByteArray seen;
        // Gives up after ten seconds, or sooner once the process is seen to have ended.
        while (timer.elapsed() < 10000 && process_.state() == QProcess::Running) {
            if (logToFile) {
                QFile log(dir_.filePath(QStringLiteral("log")));
                if (log.open(QIODevice::ReadOnly)) {
                    // The whole log is read again each time and replaces `seen`, whereas the pipe
                    // gives each piece once and is appended.
                    seen = log.readAll();
                }
            } else {
                process_.waitForReadyRead(50);
                seen += process_.readAllStandardOutput();
            }
            const auto m = listening.match(QString::fromUtf8(seen));
            if (m.hasMatch()) {
                port_ = static_cast<quint16>(m.captured(1).toUInt());
                return true;
            }
            QThread::msleep(10);
        }
        return false;
    }
    // Asks with SIGTERM and allows 20 s for an orderly end before killing. It does nothing when no
    // process is running, so the destructor can follow an explicit stop.
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
            if (!process_.waitForFinished(20000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    qint64 pid() const { return process_.processId(); }
    quint16 port() const { return port_; }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QString path_;
    // Declared before process_ and so destroyed after it: the directory outlasts the process that
    // uses it.
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// Called before the server starts, with the same first number and password the children log in
// with.
bool AddAccounts(const QString& dbPath, int count)
{
    return AddLoadAccounts(dbPath, FIRST_UIN, count, PASSWORD, PBKDF2_ITERATIONS,
                           "icq5d_scale_bench");
}

// RUN takes the port and the mode; LOGIN the port.
void Tell(const std::vector<ChildHandle>& children, char command, std::uint16_t port = 0,
          std::uint8_t flag = 0)
{
    for (const ChildHandle& c : children) {
        WriteAll(c.control, &command, 1);
        if (command == LOGIN || command == RUN || command == BURST) {
            WriteAll(c.control, &port, sizeof port);
        }
        if (command == RUN) {
            WriteAll(c.control, &flag, 1);
        }
    }
}

// VmRSS of a process in kB; -1 when it cannot be read.
long ResidentKb(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

// A running total since each child started; callers take the difference of two readings.
double ChildrenCpu(const std::vector<ChildHandle>& children)
{
    double sum = 0;
    for (const ChildHandle& c : children) {
        sum += CpuSeconds(c.pid);
    }
    return sum;
}

// RunTraffic adds to the counts and latencies, so each run needs a fresh one. After a successful
// run the latencies are in ascending order, in nanoseconds.
struct Traffic
{
    RunCounts counts;
    std::vector<std::int64_t> latencies;
    double targetCpu = 0; // seconds over the window
    double generatorCpu = 0;
    double wall = 0;
};

bool RunTraffic(const std::vector<ChildHandle>& children, qint64 targetPid, quint16 port,
                std::uint8_t mode, int measureMs, Traffic& out)
{
    Tell(children, RUN, port, mode);
    QThread::msleep(WARM_UP_MS);
    const double targetBefore = CpuSeconds(targetPid);
    const double generatorBefore = ChildrenCpu(children);
    const std::int64_t start = NowNs();
    Tell(children, MEASURE);
    QThread::msleep(static_cast<unsigned long>(measureMs));
    Tell(children, END);
    out.wall += static_cast<double>(NowNs() - start) / 1e9;
    out.targetCpu += CpuSeconds(targetPid) - targetBefore;
    out.generatorCpu += ChildrenCpu(children) - generatorBefore;
    QThread::msleep(DRAIN_MS);
    Tell(children, REPORT);
    for (const ChildHandle& c : children) {
        RunCounts counts;
        std::vector<std::int64_t> latencies;
        if (!ReadAll(c.control, &counts, sizeof counts) || !ReceiveVector(c.control, latencies)) {
            return false;
        }
        out.counts.measuredSent += counts.measuredSent;
        out.counts.measuredReceived += counts.measuredReceived;
        out.counts.duplicates += counts.duplicates;
        out.counts.datagramsOut += counts.datagramsOut;
        out.counts.datagramsIn += counts.datagramsIn;
        out.latencies.insert(out.latencies.end(), latencies.begin(), latencies.end());
    }
    std::sort(out.latencies.begin(), out.latencies.end());
    return true;
}

double PercentileMs(const std::vector<std::int64_t>& sorted, double q)
{
    if (sorted.empty()) {
        return 0.0;
    }
    // The nearest position: for 1 000 values and q 0.99, 989.01 + 0.5 is cut to 989, the 990th
    // value. An empty list has given 0 already, since size() - 1 would wrap.
    const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[std::min(at, sorted.size() - 1)]) / 1e6;
}

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv)
{
    const int clients = std::max(2 * SMALL, Argument("ICQ5D_SCALE_CLIENTS", CLIENTS));
    const int childCount = std::max({1, Argument("ICQ5D_SCALE_CHILDREN", CHILDREN),
                                     (clients + CLIENTS_PER_CHILD - 1) / CLIENTS_PER_CHILD});
    const bool relayOnly = Argument("ICQ5D_SCALE_RELAY_ONLY", 0) != 0;
    // The children first, before Qt starts any thread: a fork copies only the calling one.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::vector<ChildHandle> children;
    for (int i = 0; i < childCount; ++i) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            return 1;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pair[0]);
            for (const ChildHandle& other : children) {
                ::close(other.control);
            }
            Child child(pair[1], i, childCount, clients);
            ::_exit(child.run());
        }
        ::close(pair[1]);
        children.push_back(ChildHandle{pid, pair[0]});
    }
    for (const ChildHandle& c : children) {
        char ready = 0;
        if (!ReadAll(c.control, &ready, 1) || ready != 'K') {
            std::fprintf(stderr, "icq5d_scale_bench: a load process did not start\n");
            return 1;
        }
    }
    const auto endChildren = [&] {
        Tell(children, QUIT);
        for (const ChildHandle& c : children) {
            ::waitpid(c.pid, nullptr, 0);
        }
    };

    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    const char* override = std::getenv("ICQ5D_SCALE_SERVER");
    const QString serverPath = override != nullptr && *override != '\0'
                                   ? QString::fromLocal8Bit(override)
                                   : QStringLiteral(ICQ5D_PATH);
    // ICQ5D_SCALE_DB_DIR=/dev/shm, say, takes the disk out of the relay: every relayed message
    // is written to the journal and deleted again, each time waiting for the disk.
    const QString dbDir = QString::fromLocal8Bit(qgetenv("ICQ5D_SCALE_DB_DIR"));
    Program server(serverPath, dbDir);
    const QString db = server.file(QStringLiteral("icq5d.sqlite"));
    if (!AddAccounts(db, clients) ||
        !server.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--db"), db, QStringLiteral("--pbkdf2-iterations"),
                       QString::number(PBKDF2_ITERATIONS), QStringLiteral("--no-echo")},
                      true)) {
        std::fprintf(stderr, "icq5d_scale_bench: the server did not start\n");
        endChildren();
        return 1;
    }
    struct statfs where
    {
    };
    const bool inMemory = ::statfs(qPrintable(QFileInfo(db).absolutePath()), &where) == 0 &&
                          where.f_type == TMPFS_MAGIC;
    const char* storage = inMemory ? "database in memory (tmpfs)" : "database on disk";
    std::printf("server %s on port %u, %d clients in %d load processes, %s\n",
                qPrintable(serverPath), server.port(), clients, childCount, storage);

    // (a) Logins: every child logs its share in, LOGIN_WINDOW at a time; the completions,
    // merged, give the cost of a login at each number online.
    const long rssIdle = ResidentKb(server.pid());
    const std::int64_t loginStart = NowNs();
    Tell(children, LOGIN, server.port());
    std::vector<std::int64_t> done;
    for (const ChildHandle& c : children) {
        std::vector<std::int64_t> part;
        ReceiveVector(c.control, part);
        done.insert(done.end(), part.begin(), part.end());
    }
    const long long loginDrops = SocketDrops(server.port());
    const long rssLoggedIn = ResidentKb(server.pid());
    const auto failed = static_cast<int>(std::count(done.begin(), done.end(), 0));
    std::sort(done.begin(), done.end());
    done.erase(done.begin(), done.begin() + failed);
    if (failed > 0 || done.size() < static_cast<std::size_t>(clients)) {
        std::fprintf(stderr, "icq5d_scale_bench: %d clients did not log in\n", failed);
        std::printf("@row|6|logins, %d clients|%d did not log in|all|MISSED\n", clients, failed);
        endChildren();
        return 0;
    }
    const double loginSeconds = static_cast<double>(done.back() - loginStart) / 1e9;
    // 1 000 logins each, about those that took the server through 1 000 online and through
    // N - 600 (the last ones are left out: the window of logins in flight empties there).
    const auto perLogin = [&](int from, int to) {
        return static_cast<double>(done[static_cast<std::size_t>(to)] -
                                   done[static_cast<std::size_t>(from)]) /
               1e3 / (to - from);
    };
    const int largeAt = clients - 600;
    const double smallUs = perLogin(SMALL / 2, SMALL + SMALL / 2);
    const double largeUs = perLogin(largeAt - SMALL / 2, largeAt + SMALL / 2);
    const double loginRatio = largeUs / smallUs;
    std::printf("logins: %d in %.1f s; %.0f us per login at %d online, %.0f us at %d online "
                "(%.2fx); %lld datagrams dropped at the server's socket\n",
                clients, loginSeconds, smallUs, SMALL, largeUs, largeAt, loginRatio, loginDrops);

    // (b) The relay with everybody online.
    const int measureMs = Argument("ICQ5D_SCALE_MEASURE_MS", MEASURE_MS);
    Traffic relay;
    Traffic keepAlives;
    const bool relayRan = RunTraffic(children, server.pid(), server.port(), 0, measureMs, relay) &&
                          (relayOnly || RunTraffic(children, server.pid(), server.port(),
                                                   KEEP_ALIVES_ONLY, measureMs / 2, keepAlives));
    // (b'') Against an echo that syncs the batches holding a message, in the same storage:
    // the server and it take turns with the same driver, so a machine that gets busier or
    // quieter meanwhile weighs on both.
    Program syncEcho(QStringLiteral(UDP_ECHO_BASELINE_PATH), dbDir);
    Traffic syncFloor;
    Traffic relayAgain;
    const bool syncEchoRan =
        relayOnly ||
        (syncEcho.start({QStringLiteral("127.0.0.1"), QStringLiteral("--sync"),
                         syncEcho.file(QStringLiteral("echo.log"))},
                        false) &&
         RunTraffic(children, syncEcho.pid(), syncEcho.port(), ECHO, measureMs / 2, syncFloor) &&
         RunTraffic(children, server.pid(), server.port(), 0, measureMs / 2, relayAgain) &&
         RunTraffic(children, syncEcho.pid(), syncEcho.port(), ECHO, measureMs / 2, syncFloor));
    syncEcho.stop();
    const long long relayDrops = SocketDrops(server.port()) - loginDrops;

    // (b') Session memory: what a session costs at login, against what it costs once its
    // client has sent MEMORY_PACKETS datagrams more.
    const int busy = std::min(MEMORY_CLIENTS, clients);
    long rssBeforeBurst = 0;
    long rssAfterBurst = 0;
    std::uint64_t unanswered = 0;
    if (!relayOnly) {
        rssBeforeBurst = ResidentKb(server.pid());
        Tell(children, BURST, server.port());
        for (const ChildHandle& c : children) {
            std::uint64_t part = 0;
            ReadAll(c.control, &part, sizeof part);
            unanswered += part;
        }
        rssAfterBurst = ResidentKb(server.pid());
    }
    server.stop();
    if (relayOnly) {
        endChildren();
        if (!relayRan) {
            std::fprintf(stderr, "icq5d_scale_bench: the relay failed\n");
            return 1;
        }
    }

    // (c) The same driver, the same datagrams, against the echo.
    Program echo(QStringLiteral(UDP_ECHO_BASELINE_PATH));
    Traffic floor;
    Traffic keepAliveFloor;
    const bool echoRan =
        relayOnly || (echo.start({QStringLiteral("127.0.0.1")}, false) &&
                      RunTraffic(children, echo.pid(), echo.port(), ECHO, measureMs, floor) &&
                      RunTraffic(children, echo.pid(), echo.port(), ECHO | KEEP_ALIVES_ONLY,
                                 measureMs / 2, keepAliveFloor));
    echo.stop();
    if (!relayOnly) {
        endChildren();
    }
    if (!relayRan || !echoRan || !syncEchoRan) {
        std::fprintf(stderr, "icq5d_scale_bench: a traffic phase failed\n");
        return 1;
    }

    const double p50 = PercentileMs(relay.latencies, 0.50);
    const double p99 = PercentileMs(relay.latencies, 0.99);
    const double p999 = PercentileMs(relay.latencies, 0.999);
    const double maxMs = PercentileMs(relay.latencies, 1.0);
    const std::uint64_t lost = relay.counts.measuredSent - relay.counts.measuredReceived;
    const double generatorShare = relay.generatorCpu / (relay.wall * childCount);
    const auto perDatagramUs = [](const Traffic& t) {
        return t.targetCpu * 1e6 / static_cast<double>(t.counts.datagramsOut);
    };
    const double serverUs = perDatagramUs(relay);
    const double echoUs = perDatagramUs(floor);
    const double kaServerUs = perDatagramUs(keepAlives);
    const double kaEchoUs = perDatagramUs(keepAliveFloor);
    const double kaRatio = kaServerUs / kaEchoUs;
    const double cpuRatio = serverUs / echoUs;
    const double bothServerUs =
        (relay.targetCpu + relayAgain.targetCpu) * 1e6 /
        static_cast<double>(relay.counts.datagramsOut + relayAgain.counts.datagramsOut);
    const double syncEchoUs = perDatagramUs(syncFloor);
    const double syncRatio = bothServerUs / syncEchoUs;
    std::printf("relay: %llu messages in %.0f s, p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max "
                "%.3f ms; %llu lost, %llu duplicates; %lld more datagrams dropped at the "
                "server's socket\n",
                static_cast<unsigned long long>(relay.counts.measuredSent), relay.wall, p50, p99,
                p999, maxMs, static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(relay.counts.duplicates), relayDrops);
    std::printf(
        "@row|6|relay, %d clients, 1 message per 10 s each with keep-alives, %s|p99 %.2f "
        "ms, %llu lost, %lld datagrams dropped at the server's socket; load generator at "
        "%.0f%% of its %d cores|p99 <= %.0f ms, 0 lost, 0 dropped, generator < 50%%|%s\n",
        clients, storage, p99, static_cast<unsigned long long>(lost), relayDrops,
        100.0 * generatorShare, childCount, TARGET_P99_MS,
        Verdict(p99 <= TARGET_P99_MS && lost == 0 && relayDrops == 0 && generatorShare < 0.5));
    if (relayOnly) {
        std::printf("load processes: %.1f%% of their %d cores during the relay; the server at "
                    "%.1f%% of a core\n",
                    100.0 * generatorShare, childCount, 100.0 * relay.targetCpu / relay.wall);
        std::printf("@row|6|datagrams dropped at the server's socket during %d logins|%lld|0|%s\n",
                    clients, loginDrops, Verdict(loginDrops == 0));
        return 0;
    }
    std::printf("load processes: %.1f%% of their %d cores during the relay, %.1f%% during the "
                "echo\n",
                100.0 * generatorShare, childCount,
                100.0 * floor.generatorCpu / (floor.wall * childCount));
    std::printf("CPU per datagram in (with what it answers): server %.2f us over %llu, echo "
                "%.2f us over %llu (%.2fx); the echo answered %llu of them\n",
                serverUs, static_cast<unsigned long long>(relay.counts.datagramsOut), echoUs,
                static_cast<unsigned long long>(floor.counts.datagramsOut), cpuRatio,
                static_cast<unsigned long long>(floor.counts.datagramsIn));
    std::printf("keep-alives alone, one per client every %lld s: server %.2f us over %llu, echo "
                "%.2f us over %llu (%.2fx); load processes at %.1f%%\n",
                static_cast<long long>(KEEP_ALIVE_ONLY_NS / 1'000'000'000), kaServerUs,
                static_cast<unsigned long long>(keepAlives.counts.datagramsOut), kaEchoUs,
                static_cast<unsigned long long>(keepAliveFloor.counts.datagramsOut), kaRatio,
                100.0 * keepAlives.generatorCpu / (keepAlives.wall * childCount));

    std::printf("@row|6|login with %d online against %d online|%.2fx (%.0f us vs %.0f us per "
                "login; %d logins in %.1f s)|<= %.1fx|%s\n",
                largeAt, SMALL, loginRatio, largeUs, smallUs, clients, loginSeconds,
                TARGET_LOGIN_RATIO, Verdict(loginRatio <= TARGET_LOGIN_RATIO));
    std::printf("@row|6|datagrams dropped at the server's socket during %d logins|%lld|0|%s\n",
                clients, loginDrops, Verdict(loginDrops == 0));
    std::printf("@row|6|server CPU per datagram in, relay traffic, %s, against a "
                "recvmmsg/sendmmsg echo that stores nothing|%.2fx (%.1f us vs %.1f us)|-|-\n",
                storage, cpuRatio, serverUs, echoUs);
    std::printf(
        "@row|6|server CPU per datagram in, relay traffic, %s, against the echo syncing "
        "each batch that holds a message, taking turns with the server|%.2fx (%.2f us vs "
        "%.2f us over %llu and %llu datagrams)|<= %.1fx|%s\n",
        storage, syncRatio, bothServerUs, syncEchoUs,
        static_cast<unsigned long long>(relay.counts.datagramsOut + relayAgain.counts.datagramsOut),
        static_cast<unsigned long long>(syncFloor.counts.datagramsOut), TARGET_SYNC_CPU_RATIO,
        Verdict(syncRatio <= TARGET_SYNC_CPU_RATIO));
    std::printf("@row|6|server CPU per keep-alive and its answer, %d clients every %lld s, against "
                "the echo|%.2fx (%.1f us vs %.1f us)|<= %.0fx|%s\n",
                clients, static_cast<long long>(KEEP_ALIVE_ONLY_NS / 1'000'000'000), kaRatio,
                kaServerUs, kaEchoUs, TARGET_CPU_RATIO, Verdict(kaRatio <= TARGET_CPU_RATIO));
    // Per session: the growth over the logins, and that plus the busy sessions' growth since.
    const double atLogin = static_cast<double>(rssLoggedIn - rssIdle) / clients;
    const double afterPackets =
        atLogin + static_cast<double>(rssAfterBurst - rssBeforeBurst) / busy;
    const double memoryRatio = afterPackets / atLogin;
    std::printf("server memory (VmRSS): %ld kB idle, %ld kB with %d online (%.2f kB a session); "
                "%ld kB before and %ld kB after %d keep-alives from each of %d clients "
                "(%llu unanswered): %.2f kB a session\n",
                rssIdle, rssLoggedIn, clients, atLogin, rssBeforeBurst, rssAfterBurst,
                MEMORY_PACKETS, busy, static_cast<unsigned long long>(unanswered), afterPackets);
    std::printf("@row|6|server memory per session after %d packets against after login|%.2fx "
                "(%.1f kB vs %.1f kB; %d of %d sessions sent them)|<= %.1fx|%s\n",
                MEMORY_PACKETS, memoryRatio, afterPackets, atLogin, busy, clients,
                TARGET_MEMORY_RATIO,
                Verdict(memoryRatio <= TARGET_MEMORY_RATIO && unanswered == 0));
    return 0;
}
