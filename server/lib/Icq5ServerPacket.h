// SPDX-License-Identifier: GPL-3.0-or-later
// Version 5 server packets: the header the client parses, the parameter layouts the server
// sends, and a reader for them (for scripted clients and tests). Server packets are not
// scrambled.
//
// Header (21 bytes, numbers little-endian):
//   offset size field
//   0      2    version (5)
//   2      1    zero
//   3      4    session id
//   7      2    command
//   9      2    sequence number 1 (SRV_ACK: the client's sequence number 1 it acknowledges)
//   11     2    sequence number 2
//   13     4    UIN the packet is addressed to
//   17     4    checkcode: clients do not verify it; this server writes 0
//   21     rest parameters
//
// Parameters (IPv4 addresses are 4 bytes in dotted order):
//   SRV_ACK             none
//   SRV_LOGIN_REPLY     0 ip(4) the client's address as the server sees it, then `extra`
//   SRV_USER_ONLINE     0 uin(4) 4 ip(4) 8 port(4) 12 real ip(4) 16 flag(1) 17 status(2)
//                       19 status flags(2) 21 extra(4) 25 `trailing`
//   SRV_USER_OFFLINE    0 uin(4)
//   SRV_STATUS_UPDATE   0 uin(4) 4 status(2) 6 status flags(2)
//   SRV_ONLINE_MESSAGE  0 uin(4) 4 type(2) 6 length(2) = m+1, 8 body(m) 00
//   SRV_OFFLINE_MESSAGE 0 uin(4) 4 year(2) 6 month 7 day 8 hour 9 minute 10 type(2)
//                       12 length(2) = m+1, 14 body(m) 00
//   SRV_MULTI_PACKET    0 count(1), then count x (length(2), a complete server packet)
#pragma once

#include "Icq5Bytes.h"
#include "Icq5Commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace icq5 {

inline constexpr std::size_t SERVER_HEADER_SIZE = 21;
// The length field counts the terminating zero, so a body can hold at most this many bytes.
inline constexpr std::size_t MAX_MESSAGE_BODY = 0xFFFE;
inline constexpr std::size_t MAX_MULTI_COUNT = 255;

struct ServerHeader
{
    std::uint16_t version = 5;
    std::uint32_t sessionId = 0;
    std::uint16_t command = 0;
    std::uint16_t seq1 = 0;
    std::uint16_t seq2 = 0;
    std::uint32_t uin = 0;
    std::uint32_t checkcode = 0;
};

Bytes BuildServerPacket(const ServerHeader& header, std::string_view params);

Bytes LoginReplyParams(const Ipv4& clientIp, std::string_view extra = {});

struct UserOnline
{
    std::uint32_t uin = 0;
    Ipv4 ip{};
    std::uint32_t port = 0;
    Ipv4 realIp{};
    std::uint8_t flag = 0;
    std::uint16_t status = STATUS_ONLINE;
    std::uint16_t statusFlags = 0;
    std::uint32_t extra = 0;
    Bytes trailing;
};
Bytes UserOnlineParams(const UserOnline& user);
Bytes UserOfflineParams(std::uint32_t uin);
Bytes StatusUpdateParams(std::uint32_t uin, std::uint16_t status, std::uint16_t statusFlags = 0);

// nullopt when the body does not fit the 16-bit length field.
std::optional<Bytes> OnlineMessageParams(std::uint32_t fromUin, std::uint16_t type,
                                         std::string_view body);

struct OfflineMessage
{
    std::uint32_t fromUin = 0;
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint16_t type = MSG_TEXT;
    Bytes body;
};
std::optional<Bytes> OfflineMessageParams(const OfflineMessage& message);

// nullopt for more than 255 packets or one longer than 65535 bytes.
std::optional<Bytes> MultiPacketParams(const std::vector<Bytes>& packets);

// Reading server packets back, for scripted clients and tests.
struct DecodedServerPacket
{
    std::string error; // empty when ok
    bool ok() const { return error.empty(); }
    ServerHeader header;
    Bytes parameters;
};
DecodedServerPacket DecodeServerPacket(std::string_view bytes);

struct SplitMulti
{
    std::string error; // empty when ok
    bool ok() const { return error.empty(); }
    std::vector<Bytes> packets; // the complete inner packets found before any error
};
SplitMulti SplitMultiPacket(std::string_view params);

} // namespace icq5
