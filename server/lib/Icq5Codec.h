// SPDX-License-Identifier: GPL-3.0-or-later
// Version 5 client packets as the server sees them: decoding and verifying what a client
// sends, and encoding packets the way a client would (for scripted clients and tests).
//
// Written with native 32-bit arithmetic and never calling the client's own encoder, so a
// fault in one side is not mirrored in the other.
//
// Plain client packet (n >= 25 bytes, numbers little-endian):
//   offset size field
//   0      2    version (5)
//   2      4    zero
//   6      4    UIN
//   10     4    session id
//   14     2    command
//   16     2    sequence number 1
//   18     2    sequence number 2
//   20     4    checkcode (zero in the plain packet)
//   24     n-24 parameters (at least one byte)
//
// On the wire bytes 0-9 stay in clear, bytes 10.. are XORed group by group with
// k = (n * 0x68656C6C + C) + TABLE[i mod 256] (the last group may be 1-3 bytes), and bytes
// 20-23 carry S, the bit-shuffled checkcode C:
//   C = (B8<<24 | B4<<16 | B2<<8 | B6) XOR (r1 mod 256)<<24 | NOT B[r1]<<16 | r2<<8 | NOT TABLE[r2]
//   r1 in 24 .. 23 + ((n - 25) mod 256) (just 24 when that is 0), r2 in 0..254.
// Because r1 and r2 stand in C itself, a receiver can check C against the plain packet. It
// only samples B2, B4, B6, B8 and the one byte B[r1]: the rest of the packet is not covered.
#pragma once

#include "Icq5Bytes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace icq5 {

inline constexpr std::size_t CLIENT_HEADER_SIZE = 24;
inline constexpr std::size_t MIN_CLIENT_PACKET = 25;
inline constexpr std::size_t SCRAMBLE_START = 10;
inline constexpr std::size_t CHECKCODE_OFFSET = 20;
inline constexpr std::uint32_t KEY_MULTIPLIER = 0x68656C6C;

extern const std::array<std::uint8_t, 256> SCRAMBLE_TABLE;

struct ClientHeader
{
    std::uint16_t version = 5;
    std::uint32_t uin = 0;
    std::uint32_t sessionId = 0;
    std::uint16_t command = 0;
    std::uint16_t seq1 = 0;
    std::uint16_t seq2 = 0;
};

enum class DecodeError {
    None,
    TooShort,     // fewer than 25 bytes
    WrongVersion, // not a version 5 client packet; nothing was unscrambled
    BadCheckcode, // unscrambled, but the checkcode does not match the plain packet
};

struct DecodedClientPacket
{
    DecodeError error = DecodeError::None;
    std::string reason; // empty when ok
    bool ok() const { return error == DecodeError::None; }

    // Header fields. With BadCheckcode they are what the unscrambling gave, which may be
    // garbage; only ok() packets are to be trusted.
    std::uint16_t version = 0;
    std::uint32_t uin = 0;
    std::uint32_t sessionId = 0;
    std::uint16_t command = 0;
    std::uint16_t seq1 = 0;
    std::uint16_t seq2 = 0;
    std::uint32_t checkcode = 0; // C, numeric
    std::uint32_t shuffled = 0;  // S as read from bytes 20-23

    // The sampled positions recovered from C; meaningful only when ok().
    unsigned r1 = 0;
    unsigned r2 = 0;

    Bytes parameters; // bytes 24.. of the plain packet
    Bytes plain;      // the whole plain packet, checkcode field zero
};

// The two sample positions a client draws from u1, u2 in [0, 1) for a packet of n bytes.
// Draws outside [0, 1) are clamped into it.
struct SamplePositions
{
    unsigned r1 = 24;
    unsigned r2 = 0;
};
SamplePositions DrawSamplePositions(std::size_t n, double u1, double u2);

// C for a plain packet and the chosen positions (B[r1] outside the packet reads 0).
std::uint32_t ComputeCheckcode(std::string_view plain, unsigned r1, unsigned r2);
std::uint32_t ShuffleCheckcode(std::uint32_t c);
std::uint32_t UnshuffleCheckcode(std::uint32_t s);
// XORs bytes 10.. with the key stream of C for this length; applying it twice is identity.
void ScrambleBody(Bytes& packet, std::uint32_t c);

Bytes AssembleClientPlain(const ClientHeader& header, std::string_view params);
// Plain packet -> wire bytes with the given sample positions. Empty for a plain packet
// shorter than 25 bytes.
Bytes ScrambleClientPacket(std::string_view plain, unsigned r1, unsigned r2);
// Header + params -> wire bytes, as a client would produce them for the draws u1 and u2.
// params must not be empty (every client packet has at least one parameter byte); the
// result is empty otherwise.
Bytes EncodeClientPacket(const ClientHeader& header, std::string_view params, double u1, double u2);

DecodedClientPacket DecodeClientPacket(std::string_view wire);

} // namespace icq5
