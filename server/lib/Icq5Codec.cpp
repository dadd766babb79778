// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icq5Codec.h"

#include <cmath>

namespace icq5 {

// Builds, scrambles, decodes and checks version 5 client packets. Encoding lays out the plain
// bytes, picks two sample positions, computes the checkcode, XORs everything from byte 10 on and
// then writes the shuffled checkcode over bytes 20-23. Decoding takes the checkcode from those
// bytes, rebuilds the key from it and the length, and tests it against the recovered packet. Both
// directions share HeaderPart, ScrambleBody and this table, which feeds the key as well as the
// checkcode, so a changed entry affects both.
const std::array<std::uint8_t, 256> SCRAMBLE_TABLE = {
    0x59, 0x60, 0x37, 0x6B, 0x65, 0x62, 0x46, 0x48,
    0x53, 0x61, 0x4C, 0x59, 0x60, 0x57, 0x5B, 0x3D, // 00
    0x5E, 0x34, 0x6D, 0x36, 0x50, 0x3F, 0x6F, 0x67,
    0x53, 0x61, 0x4C, 0x59, 0x40, 0x47, 0x63, 0x39, // 10
    0x50, 0x5F, 0x5F, 0x3F, 0x6F, 0x47, 0x43, 0x69,
    0x48, 0x33, 0x31, 0x64, 0x35, 0x5A, 0x4A, 0x42, // 20
    0x56, 0x40, 0x67, 0x53, 0x41, 0x07, 0x6C, 0x49,
    0x58, 0x3B, 0x4D, 0x46, 0x68, 0x43, 0x69, 0x48, // 30
    0x33, 0x31, 0x44, 0x65, 0x62, 0x46, 0x48, 0x53,
    0x41, 0x07, 0x6C, 0x69, 0x48, 0x33, 0x51, 0x54, // 40
    0x5D, 0x4E, 0x6C, 0x49, 0x38, 0x4B, 0x55, 0x4A,
    0x62, 0x46, 0x48, 0x33, 0x51, 0x34, 0x6D, 0x36, // 50
    0x50, 0x5F, 0x5F, 0x5F, 0x3F, 0x6F, 0x47, 0x63,
    0x59, 0x40, 0x67, 0x33, 0x31, 0x64, 0x35, 0x5A, // 60
    0x6A, 0x52, 0x6E, 0x3C, 0x51, 0x34, 0x6D, 0x36,
    0x50, 0x5F, 0x5F, 0x3F, 0x4F, 0x37, 0x4B, 0x35, // 70
    0x5A, 0x4A, 0x62, 0x66, 0x58, 0x3B, 0x4D, 0x66,
    0x58, 0x5B, 0x5D, 0x4E, 0x6C, 0x49, 0x58, 0x3B, // 80
    0x4D, 0x66, 0x58, 0x3B, 0x4D, 0x46, 0x48, 0x53,
    0x61, 0x4C, 0x59, 0x40, 0x67, 0x33, 0x31, 0x64, // 90
    0x55, 0x6A, 0x32, 0x3E, 0x44, 0x45, 0x52, 0x6E,
    0x3C, 0x31, 0x64, 0x55, 0x6A, 0x52, 0x4E, 0x6C, // A0
    0x69, 0x48, 0x53, 0x61, 0x4C, 0x39, 0x30, 0x6F,
    0x47, 0x63, 0x59, 0x60, 0x57, 0x5B, 0x3D, 0x3E, // B0
    0x64, 0x35, 0x3A, 0x3A, 0x5A, 0x6A, 0x52, 0x4E,
    0x6C, 0x69, 0x48, 0x53, 0x61, 0x6C, 0x49, 0x58, // C0
    0x3B, 0x4D, 0x46, 0x68, 0x63, 0x39, 0x50, 0x5F,
    0x5F, 0x3F, 0x6F, 0x67, 0x53, 0x41, 0x25, 0x41, // D0
    0x3C, 0x51, 0x54, 0x3D, 0x5E, 0x54, 0x5D, 0x4E,
    0x4C, 0x39, 0x50, 0x5F, 0x5F, 0x5F, 0x3F, 0x6F, // E0
    0x47, 0x43, 0x69, 0x48, 0x33, 0x51, 0x54, 0x5D,
    0x6E, 0x3C, 0x31, 0x64, 0x35, 0x5A, 0x00, 0x00, // F0
};

namespace {

std::uint8_t Not8(std::uint8_t v)
{
    return static_cast<std::uint8_t>(~v);
}

// A draw of exactly 1.0 would give r2 = 255, a position the decoder rejects, so it becomes the
// largest double below 1, which still gives 254.
double ClampDraw(double u)
{
    if (!(u >= 0.0)) { // NaN too
        return 0.0;
    }
    if (u >= 1.0) {
        return std::nextafter(1.0, 0.0);
    }
    return u;
}

// The span r1 can take for a packet of n bytes: 24 .. 24 + span - 1.
unsigned R1Span(std::size_t n)
{
    // For n = 125 the span is 100, so r1 lies in 24..123. A remainder of 0, as for n = 25 or n =
    // 281, still leaves position 24, hence 1 instead of 0.
    unsigned x = static_cast<unsigned>((n - MIN_CLIENT_PACKET) % 256);
    return x == 0 ? 1 : x;
}

// Bytes 2, 4, 6 and 8 lie before SCRAMBLE_START, so they read the same on the wire and in the
// plain packet, and both sides get the same value.
std::uint32_t HeaderPart(std::string_view plain)
{
    return static_cast<std::uint32_t>(ByteAt(plain, 8)) << 24 |
           static_cast<std::uint32_t>(ByteAt(plain, 4)) << 16 |
           static_cast<std::uint32_t>(ByteAt(plain, 2)) << 8 | ByteAt(plain, 6);
}

std::string Hex32(std::uint32_t v)
{
    Bytes be;
    for (int i = 3; i >= 0; --i) {
        PutU8(be, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return ToHex(be);
}

} // namespace

SamplePositions DrawSamplePositions(std::size_t n, double u1, double u2)
{
    SamplePositions out;
    if (n < MIN_CLIENT_PACKET) {
        return out;
    }
    unsigned x = static_cast<unsigned>((n - MIN_CLIENT_PACKET) % 256);
    out.r1 = 24 + static_cast<unsigned>(std::floor(x * ClampDraw(u1)));
    out.r2 = static_cast<unsigned>(std::floor(ClampDraw(u2) * 255.0));
    return out;
}

std::uint32_t ComputeCheckcode(std::string_view plain, unsigned r1, unsigned r2)
{
    // Just the low byte of r1 is stored, while the sampled byte is read at the full position: r1 =
    // 260 is stored as 4 and samples byte 260.
    std::uint32_t r = (r1 & 0xFFu) << 24 |
                      static_cast<std::uint32_t>(Not8(ByteAt(plain, r1))) << 16 |
                      (r2 & 0xFFu) << 8 | Not8(SCRAMBLE_TABLE[r2 & 0xFFu]);
    return HeaderPart(plain) ^ r;
}

std::uint32_t ShuffleCheckcode(std::uint32_t c)
{
    // Moves each bit to a new place and loses none: bits 0-4 go to 12-16, bit 10 goes to 0, so c =
    // 0x400 gives 1. UnshuffleCheckcode applies the same masks after the opposite shifts; change
    // the two together.
    return ((c & 0x1Fu) << 12) | ((c & 0x3E003E0u) << 1) | ((c & 0xF8000400u) >> 10) |
           ((c & 0xF800u) << 16) | ((c & 0x41F0000u) >> 15);
}

std::uint32_t UnshuffleCheckcode(std::uint32_t s)
{
    return ((s >> 12) & 0x1Fu) | ((s >> 1) & 0x3E003E0u) | ((s << 10) & 0xF8000400u) |
           ((s >> 16) & 0xF800u) | ((s << 15) & 0x41F0000u);
}

void ScrambleBody(Bytes& packet, std::uint32_t c)
{
    const std::size_t n = packet.size();
    // Wraps modulo 2^32. The length is part of the key, so a packet that was cut or padded on the
    // way does not unscramble.
    const std::uint32_t key = static_cast<std::uint32_t>(n) * KEY_MULTIPLIER + c;
    for (std::size_t i = SCRAMBLE_START; i < n; i += 4) {
        const std::uint32_t k = key + SCRAMBLE_TABLE[i % 256];
        // The lowest byte of k goes to the first byte of the group. With n = 25 the groups start
        // at 10, 14, 18 and 22, and the last one has 3 bytes.
        for (std::size_t j = 0; j < 4 && i + j < n; ++j) {
            packet[i + j] = static_cast<char>(static_cast<std::uint8_t>(packet[i + j]) ^
                                              static_cast<std::uint8_t>(k >> (8 * j)));
        }
    }
}

Bytes AssembleClientPlain(const ClientHeader& header, std::string_view params)
{
    Bytes out;
    out.reserve(CLIENT_HEADER_SIZE + params.size());
    PutU16(out, header.version);
    PutU32(out, 0);
    PutU32(out, header.uin);
    PutU32(out, header.sessionId);
    PutU16(out, header.command);
    PutU16(out, header.seq1);
    PutU16(out, header.seq2);
    PutU32(out, 0);
    out.append(params);
    return out;
}

Bytes ScrambleClientPacket(std::string_view plain, unsigned r1, unsigned r2)
{
    if (plain.size() < MIN_CLIENT_PACKET) {
        return {};
    }
    // Has to come before the scrambling, as the sampled byte is taken from the plain packet.
    const std::uint32_t c = ComputeCheckcode(plain, r1, r2);
    Bytes wire(plain);
    ScrambleBody(wire, c);
    const std::uint32_t s = ShuffleCheckcode(c);
    for (std::size_t j = 0; j < 4; ++j) {
        // Written after ScrambleBody, which also runs over bytes 20-23; the other way round the
        // receiver would read a scrambled checkcode and derive a wrong key.
        wire[CHECKCODE_OFFSET + j] = static_cast<char>(static_cast<std::uint8_t>(s >> (8 * j)));
    }
    return wire;
}

Bytes EncodeClientPacket(const ClientHeader& header, std::string_view params, double u1, double u2)
{
    if (params.empty()) {
        return {};
    }
    const Bytes plain = AssembleClientPlain(header, params);
    const SamplePositions pos = DrawSamplePositions(plain.size(), u1, u2);
    return ScrambleClientPacket(plain, pos.r1, pos.r2);
}

DecodedClientPacket DecodeClientPacket(std::string_view wire)
{
    DecodedClientPacket out;
    const std::size_t n = wire.size();
    ByteReader clear(wire);
    out.version = clear.u16();
    clear.u32();
    out.uin = clear.u32();
    if (n < MIN_CLIENT_PACKET) {
        out.error = DecodeError::TooShort;
        out.reason = "datagram of " + std::to_string(n) +
                     " bytes is shorter than a client packet (25 bytes)";
        return out;
    }
    if (out.version != 5) {
        out.error = DecodeError::WrongVersion;
        out.reason = "version " + std::to_string(out.version) + " is not a version 5 client packet";
        return out;
    }

    out.shuffled = ByteReader(wire, CHECKCODE_OFFSET).u32();
    out.checkcode = UnshuffleCheckcode(out.shuffled);
    out.plain.assign(wire);
    ScrambleBody(out.plain, out.checkcode);
    // ScrambleBody has just XORed the shuffled checkcode in this field into meaningless bytes,
    // while the plain form holds zero here.
    out.plain.replace(CHECKCODE_OFFSET, 4, 4, '\0');

    ByteReader header(out.plain, SCRAMBLE_START);
    out.sessionId = header.u32();
    out.command = header.u16();
    out.seq1 = header.u16();
    out.seq2 = header.u16();
    out.parameters = out.plain.substr(CLIENT_HEADER_SIZE);

    // The random part R carries r1 and r2; everything else in it is implied by them.
    const std::uint32_t r = out.checkcode ^ HeaderPart(out.plain);
    const unsigned r1Low = r >> 24;
    const unsigned sampled = (r >> 16) & 0xFFu;
    const unsigned r2 = (r >> 8) & 0xFFu;
    const unsigned tablePart = r & 0xFFu;
    // r1 reaches at most 278, so a low byte under 24 stands for a position from 256 on: 4 means
    // 260.
    const unsigned r1 = r1Low >= 24 ? r1Low : r1Low + 256;

    // Returns a copy of out, so a rejected packet still carries its header fields, parameters and
    // plain bytes, while r1 and r2 stay 0.
    auto fail = [&](const std::string& why) {
        out.error = DecodeError::BadCheckcode;
        out.reason = "checkcode " + Hex32(out.checkcode) + " does not verify: " + why;
        return out;
    };
    if (r2 == 255) {
        return fail("table position 255 is never drawn");
    }
    if (tablePart != Not8(SCRAMBLE_TABLE[r2])) {
        return fail("table byte does not match position " + std::to_string(r2));
    }
    // Has to come before the byte comparison, which reads the packet at r1. For n = 300 the span
    // is 19, so 24..42 pass.
    if (r1 >= 24 + R1Span(n) || r1 >= n) {
        return fail("sampled position " + std::to_string(r1) + " is outside 24.." +
                    std::to_string(23 + R1Span(n)) + " for " + std::to_string(n) + " bytes");
    }
    if (sampled != Not8(ByteAt(out.plain, r1))) {
        return fail("byte " + std::to_string(r1) + " does not match");
    }
    out.r1 = r1;
    out.r2 = r2;
    return out;
}

} // namespace icq5
