// SPDX-License-Identifier: GPL-3.0-or-later
// The hex byte-string toolkit. Every packet passes through these many times, so they work on
// the digits directly, keep short results inside the string's own buffer and reuse the buffer
// they are handed by value.
#include "protocol/hex/miscFunction.h"

#include "protocol/hex/miscFunctionDigits.h"

#include <algorithm>

using namespace hexdigits;

namespace {

// Swaps digit pairs end for end; the text has an even number of digits.
void ReversePairsInPlace(std::string& s)
{
    char* lo = s.data();
    char* hi = s.data() + s.size() - 2;
    while (lo < hi) {
        std::swap(lo[0], hi[0]);
        std::swap(lo[1], hi[1]);
        lo += 2;
        hi -= 2;
    }
}

// Digits [from, to) of a text, clamped to the text, where from/to are digit positions that may
// lie anywhere (including past the end or before the start).
std::string DigitRange(const std::string& s, long long from, long long to)
{
    const long long size = static_cast<long long>(s.size());
    from = std::clamp(from, 0LL, size);
    to = std::clamp(to, from, size);
    return Copy(s.data() + from, static_cast<std::size_t>(to - from));
}

// Upper-cased copy of n characters.
inline void WriteUpper(char* out, const char* in, std::size_t n)
{
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t x = Load8(in + k);
        if (!UpperWord(x))
            break;
        Store8(out + k, x);
    }
    for (; k < n; ++k)
        out[k] = Upper(in[k]);
}

// Digit pairs of an even-length short text in opposite order, into a new short text.
std::string ShortReversedPairs(const char* p, std::size_t n)
{
    std::string r = ShortZeros(n);
    char* out = r.data();
    for (std::size_t k = 0; k < n; k += 2)
        std::memcpy(out + n - 2 - k, p + k, 2);
    return r;
}

// --- the general cases, kept out of line so the common shapes stay lean ---

[[gnu::noinline]] HexString ToLittleEndianHexGeneral(std::int64_t value, int width)
{
    if (width <= 0)
        return {};
    // Narrow first, so a negative value becomes its two's complement in that width.
    std::uint64_t v;
    switch (width) {
    case 1:
        v = static_cast<std::uint8_t>(value);
        break;
    case 2:
        v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        break;
    case 4:
        v = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
        break;
    default:
        v = static_cast<std::uint64_t>(value);
        break;
    }
    if (width <= 7) {
        // Wire order is the byte-reversed value, read as a number of `width` bytes.
        return ShortNumeric(__builtin_bswap64(v) >> (8 * (8 - width)), width);
    }
    const char fill = (width > 8 && value < 0) ? 'F' : '0';
    std::string s(static_cast<std::size_t>(2 * width), fill);
    for (int i = 0; i < 8; ++i) {
        std::memcpy(s.data() + 2 * i, &PAIR[2 * (v & 0xFF)], 2);
        v >>= 8;
    }
    return s;
}

// The general cases take the caller's by-value text by reference and move from it.
[[gnu::noinline]] HexString ReverseBytesGeneral(HexString& hex)
{
    const std::size_t n = hex.size();
    if (n % 2 == 0 && n <= SHORT)
        return ShortReversedPairs(hex.data(), n);
    if (n % 2 != 0)
        hex.insert(hex.begin(), '0');
    ReversePairsInPlace(hex);
    return std::move(hex);
}

[[gnu::noinline]] HexString FitBytesGeneral(HexString& hex, int n)
{
    if (n <= 0)
        return {};
    const std::size_t digits = 2 * static_cast<std::size_t>(n);
    const std::size_t size = hex.size();
    if (digits <= SHORT) {
        if (size >= digits)
            return ShortCopy(hex.data() + size - digits, digits);
        std::string r = ShortZeros(digits);
        CopyShort(r.data() + digits - size, hex.data(), size);
        return r;
    }
    if (size > digits)
        hex.erase(0, size - digits);
    else if (size < digits)
        hex.insert(0, digits - size, '0');
    return std::move(hex);
}

[[gnu::noinline]] HexString HexBytesGeneral(const HexString& hex, int start, int count,
                                            bool reverse)
{
    if (count <= 0)
        return {};
    const long long size = static_cast<long long>(hex.size());
    const long long from = std::min(2LL * std::max(start, 0), size);
    const long long to = std::clamp(2LL * start + 2LL * count, from, size);
    const std::size_t n = static_cast<std::size_t>(to - from);
    const char* p = hex.data() + from;
    if (!reverse)
        return Copy(p, n);
    if (n % 2 != 0) {
        // Only an incomplete last byte makes the piece odd; it takes the padding rule.
        return ReverseBytes(Copy(p, n));
    }
    if (n <= SHORT)
        return ShortReversedPairs(p, n);
    std::string joined(p, n);
    ReversePairsInPlace(joined);
    return joined;
}

[[gnu::noinline]] HexString HexOverwriteGeneral(HexString& hex, const HexString& replacement, int i)
{
    if (i < 0)
        return std::move(hex);
    const long long at = 2LL * i;
    const long long size = static_cast<long long>(hex.size());
    if (at >= size)
        return std::move(hex);
    const std::size_t room = static_cast<std::size_t>(size - at);
    const std::size_t n = std::min(room, replacement.size());
    if (hex.size() <= SHORT) {
        // A short text is rebuilt rather than moved out, which would cost a library copy.
        std::string r = ShortCopy(hex.data(), hex.size());
        WriteUpper(r.data() + at, replacement.data(), n);
        return r;
    }
    WriteUpper(hex.data() + at, replacement.data(), n);
    return std::move(hex);
}

} // namespace

// --- numbers and fields ---

HexString ToHexEven(std::uint64_t value)
{
    if (value < 256)
        return std::string(&PAIR[2 * value], 2);
    return Numeric(value, MinBytes(value));
}

HexString ToLittleEndianHex(std::int64_t value, int width)
{
    if (width == 4)
        return Digits8(__builtin_bswap32(static_cast<std::uint32_t>(value)));
    if (width == 2) {
        const auto v = static_cast<std::uint16_t>(value);
        const std::uint64_t digits = DigitWord(static_cast<std::uint32_t>(v & 0xFF) << 8 | v >> 8);
        char buffer[8];
        Store8(buffer, digits >> 32);
        return std::string(buffer, 4);
    }
    return ToLittleEndianHexGeneral(value, width);
}

HexString ReverseBytes(HexString hex)
{
    if (hex.size() == 8)
        return Word8(ReversePairs8(Load8(hex.data())));
    return ReverseBytesGeneral(hex);
}

HexString FitBytes(HexString hex, int n)
{
    const std::size_t size = hex.size();
    if (n == 4 && size - 8 <= 2 && size % 2 == 0) // 8 or 10 digits: the last 8
        return Word8(Load8(hex.data() + size - 8));
    if (n == 1 && size == 2)
        return std::string(hex.data(), 2);
    return FitBytesGeneral(hex, n);
}

// --- raw bytes ---

ByteText HexToByteText(const HexString& hex)
{
    const std::size_t odd = hex.size() % 2;
    ByteText bytes((hex.size() + 1) / 2, '\0');
    const char* p = hex.data();
    const char* end = hex.data() + hex.size();
    char* out = bytes.data();
    if (odd) {
        *out++ = static_cast<char>(Nibble(*p++));
    }
    for (; p < end; p += 2)
        *out++ = static_cast<char>(PairValue(p));
    return bytes;
}

HexString ByteTextToHex(const ByteText& bytes)
{
    HexString hex(2 * bytes.size(), '0');
    char* out = hex.data();
    for (char c : bytes) {
        std::memcpy(out, &PAIR[2 * static_cast<unsigned char>(c)], 2);
        out += 2;
    }
    return hex;
}

// --- byte access ---

HexString HexByteAt(const HexString& hex, int i)
{
    if (i >= 0 && 2LL * i + 2 <= static_cast<long long>(hex.size()))
        return std::string(hex.data() + 2LL * i, 2);
    if (i < 0)
        return {};
    return DigitRange(hex, 2LL * i, 2LL * i + 2);
}

HexString HexBytes(const HexString& hex, int start, int count, bool reverse)
{
    if (count == 4 && start >= 0 && 2LL * start + 8 <= static_cast<long long>(hex.size())) {
        const std::uint64_t digits = Load8(hex.data() + 2LL * start);
        return Word8(reverse ? ReversePairs8(digits) : digits);
    }
    return HexBytesGeneral(hex, start, count, reverse);
}

HexString HexOverwrite(HexString hex, const HexString& replacement, int i)
{
    const std::size_t size = hex.size();
    const std::size_t at = 2 * static_cast<std::size_t>(i);
    if (i >= 0 && at + replacement.size() <= size) {
        const std::size_t n = replacement.size();
        if (n == 2) {
            if (size == 8) {
                // One byte into a 4-byte text: a new short text, no library copy.
                std::uint64_t word = Load8(hex.data());
                const auto pair = static_cast<std::uint64_t>(
                    static_cast<unsigned char>(Upper(replacement[0])) |
                    static_cast<unsigned char>(Upper(replacement[1])) << 8);
                word = (word & ~(std::uint64_t{0xFFFF} << (8 * at))) | pair << (8 * at);
                return Word8(word);
            }
            if (size > SHORT) {
                hex[at] = Upper(replacement[0]);
                hex[at + 1] = Upper(replacement[1]);
                return hex;
            }
        } else if (size > SHORT && n <= 8) {
            WriteUpper(hex.data() + at, replacement.data(), n);
            return hex;
        }
    }
    return HexOverwriteGeneral(hex, replacement, i);
}

std::string DropLeft(std::string text, int n)
{
    if (n <= 0)
        return text;
    if (static_cast<std::size_t>(n) >= text.size())
        return {};
    text.erase(0, static_cast<std::size_t>(n));
    return text;
}

std::string DropRight(std::string text, int n)
{
    if (n <= 0)
        return text;
    if (static_cast<std::size_t>(n) >= text.size())
        return {};
    text.resize(text.size() - static_cast<std::size_t>(n));
    return text;
}

// --- lists, texts, addresses ---

HexString JoinLengthPrefixed(const std::vector<ByteText>& list)
{
    HexString out;
    std::size_t total = 0;
    for (const ByteText& element : list)
        total += 4 + 2 * element.size() + 2;
    out.reserve(total);
    for (const ByteText& element : list) {
        // The prefix counts the terminating zero byte too.
        out += ToLittleEndianHex(static_cast<std::int64_t>(element.size()) + 1, 2);
        out += ByteTextToHex(element);
        out += "00";
    }
    return out;
}

std::vector<std::string> SplitText(const std::string& text, char delimiter, int count)
{
    if (count < 0)
        count = static_cast<int>(std::count(text.begin(), text.end(), delimiter));
    std::vector<std::string> parts(static_cast<std::size_t>(count) + 1);
    std::size_t pos = 0;
    for (int j = 0; j < count; ++j) {
        const std::size_t hit = text.find(delimiter, pos);
        if (hit == std::string::npos) {
            // Fewer delimiters than asked for: the rest fills this part, later parts stay empty.
            parts[static_cast<std::size_t>(j)] = text.substr(pos);
            return parts;
        }
        parts[static_cast<std::size_t>(j)] = text.substr(pos, hit - pos);
        pos = hit + 1;
    }
    parts[static_cast<std::size_t>(count)] = text.substr(pos);
    return parts;
}

HexString DottedIpToHex(const std::string& dotted)
{
    HexString hex = "00000000";
    const std::vector<std::string> parts = SplitText(dotted, '.', -1);
    for (std::size_t k = 0; k < parts.size() && k < 4; ++k) {
        // Leading decimal digits after blanks; anything else reads as 0.
        const std::string& part = parts[k];
        std::size_t p = part.find_first_not_of(' ');
        unsigned value = 0;
        for (; p < part.size() && part[p] >= '0' && part[p] <= '9'; ++p)
            value = std::min(value * 10 + static_cast<unsigned>(part[p] - '0'), 100000u);
        // A part over 255 keeps to its own byte instead of spilling into the next one.
        hex = HexOverwrite(std::move(hex), FitBytes(ToHexEven(value), 1), static_cast<int>(k));
    }
    return hex;
}

std::string HexToDottedIp(const HexString& hex)
{
    const HexString bytes = ReverseBytes(FitBytes(hex, 4));
    std::string dotted;
    for (int k = 0; k < 4; ++k) {
        if (k > 0)
            dotted += '.';
        dotted += std::to_string((Nibble(bytes[2 * k]) << 4) | Nibble(bytes[2 * k + 1]));
    }
    return dotted;
}

std::uint64_t HexToUnsigned(const HexString& hex)
{
    return ParseTail(hex);
}

std::uint32_t ReadLittleEndian(const HexString& hex, int offset, int size)
{
    if (size <= 0 || offset < 0)
        return static_cast<std::uint32_t>(HexToUnsigned(HexBytes(hex, offset, size, true)));
    const long long from = 2LL * offset;
    const long long avail = static_cast<long long>(hex.size()) - from;
    if (avail <= 0)
        return 0;
    const long long digits = std::min<long long>(avail, 2LL * size);
    if (digits % 2 != 0)
        return static_cast<std::uint32_t>(HexToUnsigned(HexBytes(hex, offset, size, true)));
    // Byte j of the field is worth 256^j; only the low 32 bits are kept.
    std::uint32_t v = 0;
    const char* p = hex.data() + from;
    for (long long j = std::min<long long>(digits / 2, 4) - 1; j >= 0; --j)
        v = (v << 8) | static_cast<std::uint32_t>((Nibble(p[2 * j]) << 4) | Nibble(p[2 * j + 1]));
    return v;
}
