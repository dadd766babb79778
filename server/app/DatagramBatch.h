// SPDX-License-Identifier: GPL-3.0-or-later
// Many datagrams per system call on the server's socket: recvmmsg and sendmmsg on the
// descriptor the QUdpSocket owns. Qt's socket sees one call per datagram, and at a few
// thousand datagrams a second those calls were most of the server's time.
#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <sys/socket.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace icq5d {

struct Outgoing
{
    QHostAddress to;
    quint16 port = 0;
    QByteArray datagram;
};

class DatagramBatch
{
public:
    struct Received
    {
        QHostAddress from;
        quint16 port = 0;
        const char* data = nullptr;
        std::size_t size = 0;
    };

    // `capacity` datagrams of up to `largest` bytes each per call.
    DatagramBatch(int capacity, std::size_t largest);

    // What is waiting, up to the capacity, without blocking; valid until the next call. An
    // empty result with `error` set means the call failed (not that nothing was there).
    const std::vector<Received>& receive(int descriptor, int* error);
    int capacity() const { return capacity_; }

    // All of `out`; `failed(index, errno)` for each one the kernel refused.
    template <typename Failed>
    void send(int descriptor, const std::vector<Outgoing>& out, const Failed& failed)
    {
        std::size_t done = 0;
        while (done < out.size()) {
            const std::size_t count = fill(out, done);
            const int sent = sendSome(descriptor, count);
            if (sent < 0) {
                failed(done, lastError_);
                ++done;
                continue;
            }
            done += static_cast<std::size_t>(sent);
        }
    }

private:
    std::size_t fill(const std::vector<Outgoing>& out, std::size_t from);
    int sendSome(int descriptor, std::size_t count);

    int capacity_;
    std::size_t largest_;
    // Allocated, not written: only the pages a datagram lands in are ever touched.
    std::unique_ptr<char[]> buffers_;
    std::vector<mmsghdr> headers_;
    std::vector<iovec> vectors_;
    std::vector<sockaddr_storage> addresses_;
    std::vector<Received> received_;
    int lastError_ = 0;
};

} // namespace icq5d
