// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icq5Bytes.h"

#include <charconv>

namespace icq5 {

// Converts between raw bytes and text: length-prefixed strings, dotted IPv4 addresses and hex.
// ReadLnts reports a failure through `error` and returns an empty string, which a length of 1
// yields as well, so callers must look at `error`, and pass it in empty because success does not
// clear it. The parsers return an empty optional instead, and accept nothing left over at the end.
std::string ReadLnts(ByteReader& in, const char* what, std::size_t total, std::string& error)
{
    const std::uint16_t length = in.u16();
    const auto cut = [&] {
        error = std::string(what) + " cut short at " + std::to_string(total) + " bytes";
    };
    if (in.overrun()) {
        cut();
        return {};
    }
    if (length == 0) {
        error = std::string(what) + " length 0 leaves no room for its terminating zero";
        return {};
    }
    // The length counts the terminating zero: 5 means four bytes of text and the zero. It is at
    // least 1 here, so the subtraction cannot wrap. The overrun check below covers both reads.
    std::string text(in.take(length - 1u));
    const std::uint8_t terminator = in.u8();
    if (in.overrun()) {
        cut();
        return {};
    }
    if (terminator != 0) {
        error = std::string(what) + " is not followed by its terminating zero";
        return {};
    }
    return text;
}

// "abc" is written as length 4, three bytes and a zero. The text may have at most 65534 bytes, as
// the 16-bit length counts the zero too.
void PutLnts(Bytes& out, std::string_view text)
{
    PutU16(out, static_cast<std::uint16_t>(text.size() + 1));
    out.append(text);
    PutU8(out, 0);
}

std::optional<Ipv4> ParseDottedIp(std::string_view text)
{
    Ipv4 out{};
    std::size_t pos = 0;
    for (std::size_t part = 0; part < out.size(); ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return std::nullopt;
            }
            ++pos;
        }
        std::size_t start = pos;
        // Stops after three digits, so in "1234.0.0.1" the 4 stands where a dot is required and
        // the text is refused.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            ++pos;
        }
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data() + start, text.data() + pos, value);
        if (start == pos || ec != std::errc{} || end != text.data() + pos || value > 255) {
            return std::nullopt;
        }
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    return out;
}

std::string FormatDottedIp(const Ipv4& ip)
{
    std::string out;
    for (std::size_t i = 0; i < ip.size(); ++i) {
        if (i > 0) {
            out += '.';
        }
        out += std::to_string(ip[i]);
    }
    return out;
}

std::string ToHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // char may be signed: unconverted, the byte FF would be -1 and index before the table.
        auto b = static_cast<std::uint8_t>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

namespace {
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}
} // namespace

// `high` keeps a pair's first digit, or -1 between pairs: "4A" gives 4 * 16 + 10 = 74. Spaces are
// skipped even inside a pair.
std::optional<Bytes> FromHex(std::string_view hex)
{
    Bytes out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') {
            continue;
        }
        int v = HexValue(c);
        if (v < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    // An odd number of digits leaves half a byte.
    if (high >= 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace icq5
