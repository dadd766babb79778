// SPDX-License-Identifier: GPL-3.0-or-later
// The datagram trace: a classic libpcap file of raw IPv4 packets (link type 101), each datagram
// wrapped in the IPv4 and UDP headers it had on the wire, flushed after every packet so the
// file can be read while the program runs.
//
//   file header   magic A1B2C3D4, version 2.4, zone 0, accuracy 0, snap length, link type
//   record        seconds, microseconds, captured length, original length (all little-endian)
//   IPv4 header   20 bytes, big-endian, header checksum filled in
//   UDP header    8 bytes, big-endian, checksum over the pseudo-header filled in
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"

#include <QFile>
#include <QUdpSocket>

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t PCAP_MAGIC = 0xA1B2C3D4;
constexpr std::uint32_t LINKTYPE_RAW_IPV4 = 101;
constexpr std::size_t IP_HEADER = 20;
constexpr std::size_t UDP_HEADER = 8;
constexpr std::size_t MAX_PAYLOAD = 65535 - IP_HEADER - UDP_HEADER;

void PutLittle32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

void PutLittle16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void PutBig16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

void PutBig32(std::string& out, std::uint32_t value)
{
    PutBig16(out, static_cast<std::uint16_t>(value >> 16));
    PutBig16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Ones'-complement sum of big-endian 16-bit words, an odd last byte padded with zero.
std::uint32_t SumWords(const char* data, std::size_t size, std::uint32_t sum)
{
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += (static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 8) |
               static_cast<unsigned char>(data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<std::uint32_t>(static_cast<unsigned char>(data[size - 1])) << 8;
    }
    return sum;
}

std::uint16_t FoldChecksum(std::uint32_t sum)
{
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::uint32_t LocalIpv4(const QUdpSocket* socket)
{
    bool ok = false;
    if (socket != nullptr) {
        const quint32 bound = socket->localAddress().toIPv4Address(&ok);
        if (ok && bound != 0) {
            return bound;
        }
    }
    // Bound to every interface: the machine's own address is the best account of the source.
    const quint32 own =
        QHostAddress(QString::fromLatin1(Live().LocalIp.c_str())).toIPv4Address(&ok);
    return ok ? own : 0;
}

bool WriteOrDrop(const std::string& bytes)
{
    if (Live().Trace.File->write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !Live().Trace.File->flush()) {
        const std::string reason = Live().Trace.File->errorString().toLatin1().toStdString();
        Live().Trace.File.reset();
        WriteDebugLog("UDPSock", "Trace file write failed, tracing stopped: " + reason);
        return false;
    }
    return true;
}

} // namespace

bool OpenTrace(const QString& path)
{
    CloseTrace();
    auto file = std::make_unique<QFile>(path);
    // The login in the trace carries the password: only the owner may read it, also when the
    // file was there before with a wider mode.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) ||
        !file->setPermissions(ownerOnly)) {
        return false;
    }
    std::string header;
    PutLittle32(header, PCAP_MAGIC);
    PutLittle16(header, 2);
    PutLittle16(header, 4);
    PutLittle32(header, 0);
    PutLittle32(header, 0);
    PutLittle32(header, 65535);
    PutLittle32(header, LINKTYPE_RAW_IPV4);
    Live().Trace.File = std::move(file);
    return WriteOrDrop(header);
}

void TraceDatagram(bool outgoing, const ByteText& payload)
{
    if (!Live().Trace.File) {
        return;
    }
    if (payload.size() > MAX_PAYLOAD) {
        WriteDebugLog("UDPSock", "Datagram of" +
                                     SignPaddedNumber(static_cast<std::int64_t>(payload.size())) +
                                     " bytes is too long to trace");
        return;
    }
    const QUdpSocket* socket = AttachedUdpSocket();
    const std::uint32_t localAddress = LocalIpv4(socket);
    const std::uint16_t localPort = socket != nullptr ? socket->localPort() : 0;
    bool ok = false;
    std::uint32_t remoteAddress = ServerAddress().toIPv4Address(&ok);
    if (!ok) {
        remoteAddress = 0;
    }
    const std::uint16_t remotePort = ServerEndpointPort();
    const std::uint32_t source = outgoing ? localAddress : remoteAddress;
    const std::uint32_t destination = outgoing ? remoteAddress : localAddress;
    const std::uint16_t sourcePort = outgoing ? localPort : remotePort;
    const std::uint16_t destinationPort = outgoing ? remotePort : localPort;

    const auto udpLength = static_cast<std::uint16_t>(UDP_HEADER + payload.size());
    const auto ipLength = static_cast<std::uint16_t>(IP_HEADER + udpLength);

    std::string ip;
    ip.reserve(IP_HEADER);
    ip.push_back(0x45); // version 4, five 32-bit words
    ip.push_back(0);
    PutBig16(ip, ipLength);
    PutBig16(ip, Live().Trace.NextIpId++);
    PutBig16(ip, 0x4000); // don't fragment
    ip.push_back(64);     // time to live
    ip.push_back(17);     // UDP
    PutBig16(ip, 0);      // checksum, filled in below
    PutBig32(ip, source);
    PutBig32(ip, destination);
    const std::uint16_t ipChecksum = FoldChecksum(SumWords(ip.data(), ip.size(), 0));
    ip[10] = static_cast<char>(ipChecksum >> 8);
    ip[11] = static_cast<char>(ipChecksum & 0xFF);

    std::string udp;
    udp.reserve(UDP_HEADER);
    PutBig16(udp, sourcePort);
    PutBig16(udp, destinationPort);
    PutBig16(udp, udpLength);
    PutBig16(udp, 0);
    std::uint32_t sum = (source >> 16) + (source & 0xFFFF) + (destination >> 16) +
                        (destination & 0xFFFF) + 17 + udpLength;
    sum = SumWords(udp.data(), udp.size(), sum);
    sum = SumWords(payload.data(), payload.size(), sum);
    std::uint16_t udpChecksum = FoldChecksum(sum);
    if (udpChecksum == 0) {
        udpChecksum = 0xFFFF; // 0 would mean "no checksum"
    }
    udp[6] = static_cast<char>(udpChecksum >> 8);
    udp[7] = static_cast<char>(udpChecksum & 0xFF);

    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::string record;
    record.reserve(16 + ipLength);
    PutLittle32(record, static_cast<std::uint32_t>(now / 1000000));
    PutLittle32(record, static_cast<std::uint32_t>(now % 1000000));
    PutLittle32(record, ipLength);
    PutLittle32(record, ipLength);
    record += ip;
    record += udp;
    record += payload;
    WriteOrDrop(record);
}

void CloseTrace()
{
    Live().Trace.File.reset();
}
