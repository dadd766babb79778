// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramBatch.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace icq5d {

namespace {

// Returns the length of the structure it filled in, which the kernel needs beside the address.
// Whatever is not IPv6 is written as IPv4.
socklen_t ToSockaddr(const QHostAddress& address, quint16 port, sockaddr_storage* out)
{
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        return sizeof *in6;
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(out);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    // Qt gives the IPv4 address in host order, hence htonl(); the IPv6 bytes above are already in
    // network order.
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof *in4;
}

quint16 PortOf(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

} // namespace

// Slot i of the headers, vectors and addresses describes one datagram, for receiving and sending
// alike. Only receiving uses the buffers, where slot i starts at i * largest.
DatagramBatch::DatagramBatch(int capacity, std::size_t largest)
    : capacity_(capacity), largest_(largest),
      buffers_(new char[static_cast<std::size_t>(capacity) * largest]),
      headers_(static_cast<std::size_t>(capacity)), vectors_(static_cast<std::size_t>(capacity)),
      addresses_(static_cast<std::size_t>(capacity))
{
    received_.reserve(static_cast<std::size_t>(capacity));
}

const std::vector<DatagramBatch::Received>& DatagramBatch::receive(int descriptor, int* error)
{
    received_.clear();
    *error = 0;
    // Rebuilt on every call: fill() points the same slots at outgoing data, and the kernel
    // overwrites the name length with the sender's.
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        vectors_[i] = iovec{buffers_.get() + i * largest_, largest_};
        headers_[i] = mmsghdr{};
        headers_[i].msg_hdr.msg_name = &addresses_[i];
        headers_[i].msg_hdr.msg_namelen = sizeof addresses_[i];
        headers_[i].msg_hdr.msg_iov = &vectors_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
    }
    int n = 0;
    do {
        n = ::recvmmsg(descriptor, headers_.data(), static_cast<unsigned>(capacity_), MSG_DONTWAIT,
                       nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // An empty queue is the normal end of reading and leaves the error at 0.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = errno;
        }
        return received_;
    }
    for (int i = 0; i < n; ++i) {
        const auto& address = addresses_[static_cast<std::size_t>(i)];
        // The data is not copied: each entry points into buffers_, which the next receive()
        // overwrites.
        received_.push_back(Received{QHostAddress(reinterpret_cast<const sockaddr*>(&address)),
                                     PortOf(address), buffers_.get() + i * largest_,
                                     headers_[static_cast<std::size_t>(i)].msg_len});
    }
    return received_;
}

// Prepares the slots for out[from] onwards and returns how many were filled. With a capacity of
// 64, 150 datagrams go as 64, 64 and 22 if the kernel takes each group whole. `from` must not
// exceed out.size(), or the unsigned subtraction wraps.
std::size_t DatagramBatch::fill(const std::vector<Outgoing>& out, std::size_t from)
{
    const std::size_t count = std::min(out.size() - from, headers_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Outgoing& o = out[from + i];
        // iovec has no const form, but sending only reads the bytes. They stay in `out`, which
        // must live until sendSome() has returned.
        vectors_[i] = iovec{const_cast<char*>(o.datagram.constData()),
                            static_cast<std::size_t>(o.datagram.size())};
        headers_[i] = mmsghdr{};
        headers_[i].msg_hdr.msg_name = &addresses_[i];
        headers_[i].msg_hdr.msg_namelen = ToSockaddr(o.to, o.port, &addresses_[i]);
        headers_[i].msg_hdr.msg_iov = &vectors_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
    }
    return count;
}

// May send fewer than `count`. sendmmsg reports an error only when the first datagram fails, so
// send() can blame exactly that one, skip it and go on with the next.
int DatagramBatch::sendSome(int descriptor, std::size_t count)
{
    int sent = 0;
    do {
        sent = ::sendmmsg(descriptor, headers_.data(), static_cast<unsigned>(count), 0);
    } while (sent < 0 && errno == EINTR);
    lastError_ = sent < 0 ? errno : 0;
    return sent;
}

} // namespace icq5d
