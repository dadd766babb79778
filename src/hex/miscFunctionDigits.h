// Digit tables and native conversions shared by the hex toolkit's two files. Internal: the
// rest of the client goes through miscFunction.h and miscFunctionData.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace hexdigits {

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

// The two uppercase digits of every byte value, back to back.
inline constexpr std::array<char, 512> PAIR = [] {
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
        t[2 * b] = DIGIT[b >> 4];
        t[2 * b + 1] = DIGIT[b & 15];
    }
    return t;
}();

inline std::uint8_t Nibble(char c)
{
    return NIBBLE[static_cast<unsigned char>(c)];
}

// The value of up to 16 digits.
inline std::uint64_t Parse(const char* p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 4) | Nibble(p[i]);
    return v;
}

// The value of a whole text whose significant part fits 64 bits: the last 16 digits.
inline std::uint64_t ParseTail(const std::string& s)
{
    const std::size_t n = s.size() < 16 ? s.size() : 16;
    return Parse(s.data() + s.size() - n, n);
}

inline void WriteByte(char* out, unsigned b)
{
    std::memcpy(out, &PAIR[2 * (b & 0xFF)], 2);
}

// `bytes` bytes of v (most significant first) as 2*bytes digits at out; bytes <= 8.
inline void WriteNumeric(char* out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        WriteByte(out + 2 * i, static_cast<unsigned>(v));
        v >>= 8;
    }
}

inline std::string Numeric(std::uint64_t v, int bytes)
{
    std::string s(static_cast<std::size_t>(2 * bytes), '0');
    WriteNumeric(s.data(), v, bytes);
    return s;
}

// Byte width of a text read as a whole value: an odd digit count rounds up.
inline int ByteWidth(const std::string& s)
{
    return static_cast<int>((s.size() + 1) / 2);
}

// Bytes needed to hold v; 0 for 0.
inline int MinBytes(std::uint64_t v)
{
    return v == 0 ? 0 : (64 - __builtin_clzll(v) + 7) / 8;
}

inline char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace hexdigits
