// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icq5ServerPacket.h"

namespace icq5 {

namespace {

// Lays out server packets and reads them back. A parameter builder makes the bytes for one
// command, BuildServerPacket puts the header in front, and MultiPacketParams wraps finished
// packets into the parameters of one more packet. DecodeServerPacket and SplitMultiPacket undo
// these steps and report problems as text in the result. The length written here counts the
// closing zero and is not checked: both message builders first refuse bodies above
// MAX_MESSAGE_BODY, so size + 1 is at most 0xFFFF.
void PutLengthPrefixedBody(Bytes& out, std::string_view body)
{
    PutU16(out, static_cast<std::uint16_t>(body.size() + 1));
    out.append(body);
    PutU8(out, 0);
}

} // namespace

// The fields differ in order from a client packet: the session id comes before the command and the
// UIN after the sequence numbers. DecodeServerPacket reads them in this same order, so change both
// together.
Bytes BuildServerPacket(const ServerHeader& header, std::string_view params)
{
    Bytes out;
    out.reserve(SERVER_HEADER_SIZE + params.size());
    PutU16(out, header.version);
    PutU8(out, 0);
    PutU32(out, header.sessionId);
    PutU16(out, header.command);
    PutU16(out, header.seq1);
    PutU16(out, header.seq2);
    PutU32(out, header.uin);
    PutU32(out, header.checkcode);
    out.append(params);
    return out;
}

Bytes LoginReplyParams(const Ipv4& clientIp, std::string_view extra)
{
    Bytes out;
    PutIp(out, clientIp);
    out.append(extra);
    return out;
}

Bytes UserOnlineParams(const UserOnline& user)
{
    Bytes out;
    PutU32(out, user.uin);
    PutIp(out, user.ip);
    PutU32(out, user.port);
    PutIp(out, user.realIp);
    PutU8(out, user.flag);
    PutU16(out, user.status);
    PutU16(out, user.statusFlags);
    PutU32(out, user.extra);
    out.append(user.trailing);
    return out;
}

Bytes UserOfflineParams(std::uint32_t uin)
{
    Bytes out;
    PutU32(out, uin);
    return out;
}

Bytes StatusUpdateParams(std::uint32_t uin, std::uint16_t status, std::uint16_t statusFlags)
{
    Bytes out;
    PutU32(out, uin);
    PutU16(out, status);
    PutU16(out, statusFlags);
    return out;
}

std::optional<Bytes> OnlineMessageParams(std::uint32_t fromUin, std::uint16_t type,
                                         std::string_view body)
{
    // A body of 0xFFFE bytes gets the length 0xFFFF; one byte more would wrap the length to 0.
    if (body.size() > MAX_MESSAGE_BODY) {
        return std::nullopt;
    }
    Bytes out;
    PutU32(out, fromUin);
    PutU16(out, type);
    PutLengthPrefixedBody(out, body);
    return out;
}

std::optional<Bytes> OfflineMessageParams(const OfflineMessage& message)
{
    if (message.body.size() > MAX_MESSAGE_BODY) {
        return std::nullopt;
    }
    Bytes out;
    // The date and time stand between the UIN and the type, so the body starts at offset 14, not
    // at 8 as in an online message.
    PutU32(out, message.fromUin);
    PutU16(out, message.year);
    PutU8(out, message.month);
    PutU8(out, message.day);
    PutU8(out, message.hour);
    PutU8(out, message.minute);
    PutU16(out, message.type);
    PutLengthPrefixedBody(out, message.body);
    return out;
}

std::optional<Bytes> MultiPacketParams(const std::vector<Bytes>& packets)
{
    if (packets.size() > MAX_MULTI_COUNT) {
        return std::nullopt;
    }
    Bytes out;
    // An empty list is valid and gives the single byte 0.
    PutU8(out, static_cast<std::uint8_t>(packets.size()));
    for (const Bytes& packet : packets) {
        // One oversized packet drops the whole result, as the count already written would no
        // longer be right without it.
        if (packet.size() > 0xFFFF) {
            return std::nullopt;
        }
        PutU16(out, static_cast<std::uint16_t>(packet.size()));
        out.append(packet);
    }
    return out;
}

DecodedServerPacket DecodeServerPacket(std::string_view bytes)
{
    DecodedServerPacket out;
    if (bytes.size() < SERVER_HEADER_SIZE) {
        out.error = "datagram of " + std::to_string(bytes.size()) +
                    " bytes is shorter than a version 5 server header (21 bytes)";
        return out;
    }
    ByteReader in(bytes);
    out.header.version = in.u16();
    in.u8();
    out.header.sessionId = in.u32();
    out.header.command = in.u16();
    out.header.seq1 = in.u16();
    out.header.seq2 = in.u16();
    out.header.uin = in.u32();
    out.header.checkcode = in.u32();
    out.parameters = Bytes(bytes.substr(SERVER_HEADER_SIZE));
    // Checked last, so a packet with another version still comes back with its header and
    // parameters filled in beside the error.
    if (out.header.version != 5) {
        out.error =
            "version " + std::to_string(out.header.version) + " is not a version 5 server packet";
    }
    return out;
}

SplitMulti SplitMultiPacket(std::string_view params)
{
    SplitMulti out;
    ByteReader in(params);
    const unsigned count = in.u8();
    if (in.overrun()) {
        out.error = "multi-packet without a count";
        return out;
    }
    for (unsigned i = 0; i < count; ++i) {
        const std::uint16_t length = in.u16();
        if (in.overrun()) {
            out.error = "multi-packet ends before the length of packet " + std::to_string(i + 1) +
                        " of " + std::to_string(count);
            return out;
        }
        // A length of 0 is accepted and adds an empty packet. The contents are not looked at here.
        std::string_view packet = in.take(length);
        if (in.overrun()) {
            out.error = "packet " + std::to_string(i + 1) + " of " + std::to_string(count) +
                        " claims " + std::to_string(length) + " bytes, only " +
                        std::to_string(packet.size()) + " remain";
            return out;
        }
        out.packets.emplace_back(packet);
    }
    // Leftover bytes set the error, but the packets already split stay in the result.
    if (in.remaining() != 0) {
        out.error = std::to_string(in.remaining()) + " bytes after the last packet";
    }
    return out;
}

} // namespace icq5
