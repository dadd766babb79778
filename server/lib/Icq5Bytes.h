// SPDX-License-Identifier: GPL-3.0-or-later
// Raw byte buffers of the version 5 protocol and the bounds-checked reads and little-endian
// writes every codec in this library goes through. A read past the end yields 0 (or fewer
// bytes) and marks the reader as overrun; it never touches memory outside the buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace icq5 {

// One char per byte, code = byte value, exactly as a datagram carries it.
using Bytes = std::string;

// An IPv4 address in datagram order: the first dotted part first.
using Ipv4 = std::array<std::uint8_t, 4>;

class ByteReader
{
public:
    explicit ByteReader(std::string_view data, std::size_t pos = 0)
        : data_(data), pos_(pos <= data.size() ? pos : data.size()), overrun_(pos > data.size())
    {
    }
    // The reader keeps a view; a temporary buffer would be gone before the first read.
    ByteReader(Bytes&&, std::size_t = 0) = delete;

    std::uint8_t u8()
    {
        if (pos_ >= data_.size()) {
            overrun_ = true;
            return 0;
        }
        return static_cast<std::uint8_t>(data_[pos_++]);
    }

    // Little-endian; a field cut short by the end keeps the bytes present as its low bytes.
    std::uint16_t u16() { return static_cast<std::uint16_t>(little(2)); }
    std::uint32_t u32() { return little(4); }

    Ipv4 ip()
    {
        Ipv4 out{};
        for (auto& part : out) {
            part = u8();
        }
        return out;
    }

    // Up to n bytes; fewer (and overrun) when the buffer ends first.
    std::string_view take(std::size_t n)
    {
        if (n > remaining()) {
            overrun_ = true;
            n = remaining();
        }
        std::string_view out = data_.substr(pos_, n);
        pos_ += n;
        return out;
    }

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool overrun() const { return overrun_; }

private:
    std::uint32_t little(int width)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            if (pos_ >= data_.size()) {
                overrun_ = true;
                break;
            }
            value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[pos_++]))
                     << (8 * i);
        }
        return value;
    }

    std::string_view data_;
    std::size_t pos_;
    bool overrun_;
};

inline void PutU8(Bytes& out, std::uint8_t v)
{
    out.push_back(static_cast<char>(v));
}

inline void PutU16(Bytes& out, std::uint16_t v)
{
    PutU8(out, static_cast<std::uint8_t>(v));
    PutU8(out, static_cast<std::uint8_t>(v >> 8));
}

inline void PutU32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        PutU8(out, static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

inline void PutIp(Bytes& out, const Ipv4& ip)
{
    for (auto part : ip) {
        PutU8(out, part);
    }
}

inline std::uint8_t ByteAt(std::string_view data, std::size_t i)
{
    return i < data.size() ? static_cast<std::uint8_t>(data[i]) : 0;
}

// A length-prefixed string: length = characters + 1, the characters, a zero byte. Returns the
// characters, or sets `error` (naming `what`, never the content); `total` is the block's size,
// for the message.
std::string ReadLnts(ByteReader& in, const char* what, std::size_t total, std::string& error);
// The length field wraps past 0xFFFE characters: callers keep texts shorter.
void PutLnts(Bytes& out, std::string_view text);

// "a.b.c.d" with each part 0..255 in plain decimal; anything else is nullopt.
std::optional<Ipv4> ParseDottedIp(std::string_view text);
std::string FormatDottedIp(const Ipv4& ip);

// "0500 0000..." style dump for messages and test failures: uppercase, no separators.
std::string ToHex(std::string_view bytes);
// Hex digits to bytes; blanks are skipped. nullopt on an odd count or a non-hex character.
std::optional<Bytes> FromHex(std::string_view hex);

} // namespace icq5
