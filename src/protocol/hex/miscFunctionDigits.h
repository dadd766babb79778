// SPDX-License-Identifier: GPL-3.0-or-later
// Digit tables, native conversions and short-text builders shared by the hex toolkit's two
// files. Internal: the rest of the client goes through miscFunction.h and miscFunctionData.h.
//
// Most toolkit results are at most 15 characters and live in the string's own buffer. The
// builders below fill such a string with fixed-size stores only, so a short result costs no
// call into the library (no variable-length memcpy or memset, no allocation).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace hexdigits {

// The word-at-a-time helpers below keep characters in memory order inside a 64-bit word.
static_assert(std::endian::native == std::endian::little, "little-endian targets only");

// Value of a hex digit; anything that is not one reads as 0.
inline constexpr std::array<std::uint8_t, 256> NIBBLE = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    return t;
}();

inline constexpr char DIGIT[] = "0123456789ABCDEF";

// Value of a digit pair, indexed by the two characters as loaded from memory (first character
// in the low byte). Same rule as NIBBLE for each character; the pairs that occur in practice
// touch only a few cache lines.
inline constexpr std::array<std::uint8_t, 65536> PAIR_VALUE = [] {
    std::array<std::uint8_t, 65536> t{};
    for (int i = 0; i < 65536; ++i)
        t[i] = static_cast<std::uint8_t>(NIBBLE[i & 0xFF] << 4 | NIBBLE[i >> 8]);
    return t;
}();

// The two uppercase digits of every byte value, back to back.
inline constexpr std::array<char, 512> PAIR = [] {
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
        t[2 * b] = DIGIT[b >> 4];
        t[2 * b + 1] = DIGIT[b & 15];
    }
    return t;
}();

inline constexpr std::size_t SHORT = 15; // longest text held without allocation

inline std::uint8_t Nibble(char c)
{
    return NIBBLE[static_cast<unsigned char>(c)];
}

// --- reading ---

inline std::uint8_t PairValue(const char* p)
{
    std::uint16_t pair;
    std::memcpy(&pair, p, 2);
    return PAIR_VALUE[pair];
}

// The value of up to 16 digits.
inline std::uint64_t Parse(const char* p, std::size_t n)
{
    if (n == 8) {
        // The common 32-bit operand: four independent pair lookups.
        return (std::uint64_t{PairValue(p)} << 24) | (std::uint64_t{PairValue(p + 2)} << 16) |
               (std::uint64_t{PairValue(p + 4)} << 8) | PairValue(p + 6);
    }
    if (n == 2)
        return PairValue(p);
    std::uint64_t v = 0;
    std::size_t i = 0;
    if (n % 2 != 0)
        v = Nibble(p[i++]);
    for (; i < n; i += 2)
        v = (v << 8) | PairValue(p + i);
    return v;
}

inline std::uint64_t Parse(const std::string& s)
{
    return Parse(s.data(), s.size());
}

// The value of a whole text whose significant part fits 64 bits: the last 16 digits.
inline std::uint64_t ParseTail(const std::string& s)
{
    const std::size_t n = s.size() < 16 ? s.size() : 16;
    return Parse(s.data() + s.size() - n, n);
}

// Byte width of a text read as a whole value: an odd digit count rounds up.
inline int ByteWidth(const std::string& s)
{
    return static_cast<int>((s.size() + 1) / 2);
}

// Bytes needed to hold v; 0 for 0.
inline int MinBytes(std::uint64_t v)
{
    return (std::bit_width(v) + 7) / 8;
}

inline char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// --- moving characters ---

inline std::uint64_t Load8(const char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store8(char* p, std::uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// Copies n <= 16 characters with at most two fixed-size loads and stores per size class.
inline void CopyShort(char* dst, const char* src, std::size_t n)
{
    if (n >= 8) {
        const std::uint64_t a = Load8(src);
        const std::uint64_t b = Load8(src + n - 8);
        Store8(dst, a);
        Store8(dst + n - 8, b);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n >= 2) {
        std::uint16_t a, b;
        std::memcpy(&a, src, 2);
        std::memcpy(&b, src + n - 2, 2);
        std::memcpy(dst, &a, 2);
        std::memcpy(dst + n - 2, &b, 2);
    } else if (n == 1) {
        dst[0] = src[0];
    }
}

// A string of n <= 15 characters, every one '0', ready to be written through data().
inline std::string ShortZeros(std::size_t n)
{
    std::string s(SHORT, '0');
    s.erase(n);
    return s;
}

// n <= 15 characters from p. A constant length lets the constructor compile to plain moves,
// so the common sizes get their own.
inline std::string ShortCopy(const char* p, std::size_t n)
{
    switch (n) {
    case 2:
        return std::string(p, 2);
    case 8:
        return std::string(p, 8);
    default: {
        std::string s(SHORT, '0');
        CopyShort(s.data(), p, n);
        s.erase(n);
        return s;
    }
    }
}

// n characters from p, short or not.
inline std::string Copy(const char* p, std::size_t n)
{
    return n <= SHORT ? ShortCopy(p, n) : std::string(p, n);
}

// --- writing numbers ---

// The 8 uppercase digits of v, first digit in the lowest byte (so a store writes them in order).
inline std::uint64_t DigitWord(std::uint32_t v)
{
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full; // byte k = nibble k, least significant first
    x = __builtin_bswap64(x);
    const std::uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    return x + 0x3030303030303030ull + letters * 7;
}

// `bytes` bytes of v (most significant first) as 2*bytes digits in a short string; bytes <= 7.
inline std::string ShortNumeric(std::uint64_t v, int bytes)
{
    std::string s(SHORT, '0');
    const std::uint64_t lo = DigitWord(static_cast<std::uint32_t>(v));
    if (bytes <= 4) {
        // Fixed 8-byte store; the string's buffer has room and erase() re-terminates it.
        Store8(s.data(), bytes > 0 ? lo >> (8 * (8 - 2 * bytes)) : 0);
    } else {
        const std::uint64_t hi = DigitWord(static_cast<std::uint32_t>(v >> 32));
        const int top = 2 * bytes - 8; // the last `top` digits of hi come first
        Store8(s.data(), hi >> (8 * (8 - top)));
        Store8(s.data() + top, lo);
    }
    s.erase(static_cast<std::size_t>(2 * bytes));
    return s;
}

// `bytes` bytes of v (bytes <= 8) as 2*bytes digits.
inline std::string Numeric(std::uint64_t v, int bytes)
{
    if (bytes <= 7)
        return ShortNumeric(v, bytes);
    std::string s(16, '0');
    Store8(s.data(), DigitWord(static_cast<std::uint32_t>(v >> 32)));
    Store8(s.data() + 8, DigitWord(static_cast<std::uint32_t>(v)));
    return s;
}

// --- the 8-digit (32-bit) shape that the packet codec works in ---

// Eight characters, packed first-in-lowest-byte, as a short string.
inline std::string Word8(std::uint64_t chars)
{
    char buffer[8];
    Store8(buffer, chars);
    return std::string(buffer, 8);
}

inline std::string Digits8(std::uint32_t v)
{
    return Word8(DigitWord(v));
}

// "01" and the 8 digits of v: a 32-bit sum that carried out of its 4 bytes.
inline std::string CarryDigits8(std::uint32_t v)
{
    char buffer[10] = {'0', '1'};
    Store8(buffer + 2, DigitWord(v));
    return std::string(buffer, 10);
}

// Four 2-character units of a packed word in opposite order.
inline std::uint64_t ReversePairs8(std::uint64_t x)
{
    x = (x >> 32) | (x << 32);
    return ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
}

// Upper-cases eight packed ASCII characters; false (x untouched) when one is not ASCII.
inline bool UpperWord(std::uint64_t& x)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high = 0x8080808080808080ull;
    if (x & high)
        return false;
    const std::uint64_t fromA = x + (0x80 - 'a') * ones;     // high bit: at least 'a'
    const std::uint64_t pastZ = x + (0x80 - 'z' - 1) * ones; // high bit: beyond 'z'
    x ^= ((fromA & ~pastZ) & high) >> 2;
    return true;
}

} // namespace hexdigits
