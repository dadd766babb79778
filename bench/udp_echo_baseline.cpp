// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for a UDP server on this machine: every datagram straight back to its sender,
// read and written many at a time with recvmmsg and sendmmsg. icq5d_scale_bench drives it with
// the same datagrams at the same rate as the server and compares the CPU each costs.
// Usage: udp_echo_baseline ADDRESS [--sync FILE] — prints "listening on ADDRESS:PORT" once
// bound. With --sync, a batch holding a message is written to FILE and synced before it is
// echoed, as a durable server must before it answers: the floor for one that stores messages.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr int BATCH = 64;
constexpr int DATAGRAM = 2048;
constexpr int BUFFER_BYTES = 4 * 1024 * 1024;
// In the scale benchmark's traffic only messages are longer: keep-alives and acknowledgements
// carry 4 bytes of parameters.
constexpr unsigned MESSAGE_BYTES = 40;
// Written round like a write-ahead log that restarts once checkpointed.
constexpr off_t LOG_BYTES = 4 * 1024 * 1024;

volatile std::sig_atomic_t stopping = 0;

void onSignal(int)
{
    stopping = 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* address = argc > 1 ? argv[1] : "127.0.0.1";
    const int log = argc > 3 && std::strcmp(argv[2], "--sync") == 0
                        ? ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                        : -2;
    if (log == -1) {
        std::perror("udp_echo_baseline: --sync");
        return 1;
    }
    off_t logAt = 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (fd < 0 || ::inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        std::fprintf(stderr, "udp_echo_baseline: bad address %s\n", address);
        return 1;
    }
    const int size = BUFFER_BYTES;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::perror("udp_echo_baseline: bind");
        return 1;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::printf("listening on %s:%u\n", address, ntohs(local.sin_port));
    std::fflush(stdout);

    static std::array<std::array<char, DATAGRAM>, BATCH> buffers;
    std::array<iovec, BATCH> iov{};
    std::array<sockaddr_in, BATCH> peers{};
    std::array<mmsghdr, BATCH> messages{};
    while (stopping == 0) {
        for (int i = 0; i < BATCH; ++i) {
            iov[i] = iovec{buffers[i].data(), DATAGRAM};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &peers[i];
            messages[i].msg_hdr.msg_namelen = sizeof peers[i];
        }
        const int n = ::recvmmsg(fd, messages.data(), BATCH, MSG_WAITFORONE, nullptr);
        if (n <= 0) {
            continue;
        }
        bool stored = false;
        for (int i = 0; i < n; ++i) {
            iov[i].iov_len = messages[i].msg_len;
            if (log >= 0 && messages[i].msg_len > MESSAGE_BYTES) {
                logAt = logAt >= LOG_BYTES ? 0 : logAt;
                const ssize_t written =
                    ::pwrite(log, buffers[i].data(), messages[i].msg_len, logAt);
                logAt += written > 0 ? written : 0;
                stored = true;
            }
        }
        if (stored) {
            ::fdatasync(log);
        }
        int sent = 0;
        while (sent < n) {
            const int m =
                ::sendmmsg(fd, messages.data() + sent, static_cast<unsigned>(n - sent), 0);
            if (m <= 0) {
                break;
            }
            sent += m;
        }
    }
    ::close(fd);
    if (log >= 0) {
        ::close(log);
    }
    return 0;
}
