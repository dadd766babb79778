// SPDX-License-Identifier: GPL-3.0-or-later
// Unsigned arithmetic on hex texts. Operands that fit 64 bits are worked natively (the checkcode
// path only ever has those); wider ones go digit by digit or through 32-bit limbs. Either way the
// result has the width the digit-by-digit definition gives it.
#include "protocol/hex/miscFunctionData.h"

#include "protocol/hex/miscFunctionDigits.h"

#include <algorithm>
#include <vector>

using namespace hexdigits;

namespace {

// Digit k of a text counted from its last digit; 0 beyond its start.
std::uint8_t DigitFromRight(const std::string& s, std::size_t k)
{
    return k < s.size() ? Nibble(s[s.size() - 1 - k]) : 0;
}

using Limbs = std::vector<std::uint32_t>; // least significant first

Limbs ToLimbs(const std::string& s)
{
    Limbs limbs((s.size() + 7) / 8, 0);
    for (std::size_t k = 0; k < s.size(); ++k)
        limbs[k / 8] |= static_cast<std::uint32_t>(DigitFromRight(s, k)) << (4 * (k % 8));
    return limbs;
}

int LimbBytes(const Limbs& limbs)
{
    for (std::size_t i = limbs.size(); i-- > 0;) {
        if (limbs[i] != 0)
            return static_cast<int>(4 * i) + MinBytes(limbs[i]);
    }
    return 0;
}

// The low `bytes` bytes of the number as 2*bytes digits.
std::string LimbsToHex(const Limbs& limbs, int bytes)
{
    std::string s(static_cast<std::size_t>(2 * bytes), '0');
    for (std::size_t k = 0; k < s.size() && k / 8 < limbs.size(); ++k)
        s[s.size() - 1 - k] = DIGIT[(limbs[k / 8] >> (4 * (k % 8))) & 15];
    return s;
}

Limbs MultiplyLimbs(const Limbs& a, const Limbs& b)
{
    Limbs product(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::uint64_t t =
                static_cast<std::uint64_t>(a[i]) * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        product[i + b.size()] = static_cast<std::uint32_t>(carry);
    }
    return product;
}

enum class BitOp { And, Xor };

// --- the general cases, kept out of line so the 32-bit shape stays lean ---

[[gnu::noinline]] HexString BitwiseGeneral(const HexString& a, const HexString& b, BitOp op)
{
    const int w = std::max(ByteWidth(a), ByteWidth(b));
    if (w <= 8) {
        const std::uint64_t va = Parse(a.data(), a.size());
        const std::uint64_t vb = Parse(b.data(), b.size());
        return Numeric(op == BitOp::And ? (va & vb) : (va ^ vb), w);
    }
    std::string out(static_cast<std::size_t>(2 * w), '0');
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::uint8_t x = DigitFromRight(a, k);
        const std::uint8_t y = DigitFromRight(b, k);
        out[out.size() - 1 - k] = DIGIT[op == BitOp::And ? (x & y) : (x ^ y)];
    }
    return out;
}

[[gnu::noinline]] HexString HexAddGeneral(const HexString& a, const HexString& b)
{
    const int w = std::max(ByteWidth(a), ByteWidth(b));
    if (w <= 8) {
        std::uint64_t sum = 0;
        const bool carry =
            __builtin_add_overflow(Parse(a.data(), a.size()), Parse(b.data(), b.size()), &sum);
        if (carry)
            return "01" + Numeric(sum, 8);
        // Grows by one byte exactly when the sum leaves the w bytes.
        const int bytes = (w < 8 && (sum >> (8 * w)) != 0) ? w + 1 : w;
        return Numeric(sum, bytes);
    }
    std::string out(static_cast<std::size_t>(2 * w), '0');
    unsigned carry = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const unsigned s = DigitFromRight(a, k) + DigitFromRight(b, k) + carry;
        out[out.size() - 1 - k] = DIGIT[s & 15];
        carry = s >> 4;
    }
    if (carry != 0)
        out.insert(0, "01");
    return out;
}

[[gnu::noinline]] HexString HexShiftGeneral(const HexString& value, int n, ShiftDirection direction)
{
    const int w = ByteWidth(value);
    if (n < 0)
        n = 0;
    if (w <= 8) {
        const std::uint64_t v = Parse(value.data(), value.size());
        std::uint64_t r = 0;
        if (direction == ShiftDirection::Left) {
            if (n < 8 * w)
                r = v << n;
            if (w < 8)
                r &= (std::uint64_t{1} << (8 * w)) - 1;
        } else if (n < 64) {
            r = v >> n;
        }
        return Numeric(r, w);
    }
    const std::size_t digits = 2 * static_cast<std::size_t>(w);
    std::string out(digits, '0');
    if (static_cast<std::size_t>(n) >= 4 * digits)
        return out;
    const std::size_t q = static_cast<std::size_t>(n) / 4;
    const unsigned r = static_cast<unsigned>(n) % 4;
    // Digit i of the value counted from the most significant end of its w bytes.
    auto digit = [&](std::size_t i) -> unsigned {
        return i < digits ? DigitFromRight(value, digits - 1 - i) : 0;
    };
    for (std::size_t i = 0; i < digits; ++i) {
        unsigned d;
        if (direction == ShiftDirection::Left) {
            d = digit(i + q) << r;
            if (r != 0)
                d |= digit(i + q + 1) >> (4 - r);
        } else {
            d = i >= q ? digit(i - q) >> r : 0;
            if (r != 0 && i >= q + 1)
                d |= digit(i - q - 1) << (4 - r);
        }
        out[i] = DIGIT[d & 15];
    }
    return out;
}

} // namespace

// Both operands within four bytes and one of them 7 or 8 digits long: the 32-bit shape that
// every checkcode step has.
inline bool FourBytes(const HexString& a, const HexString& b)
{
    return std::max(a.size(), b.size()) - 7 <= 1;
}

HexString HexAdd(const HexString& a, const HexString& b)
{
    if (FourBytes(a, b)) {
        // A carry out of the four bytes adds the byte 01.
        const std::uint64_t sum = Parse(a) + Parse(b);
        const auto low = static_cast<std::uint32_t>(sum);
        return (sum >> 32) != 0 ? CarryDigits8(low) : Digits8(low);
    }
    return HexAddGeneral(a, b);
}

HexString HexMultiply(const HexString& a, const HexString& b)
{
    if (b.empty())
        return {};
    // The digit-by-digit schoolbook product ends as wide as its last partial product, which has
    // a's digits plus one shift digit per remaining digit of b (and a carry digit when the
    // product needs it), or wider where the product itself needs more bytes. That is
    // floor((da + db) / 2) bytes, or the product's own byte count when larger.
    const std::size_t digits = a.size() + b.size();
    const int width = static_cast<int>(digits / 2);
    if (digits <= 16) {
        const std::uint64_t product = Parse(a) * Parse(b);
        return Numeric(product, std::max(width, MinBytes(product)));
    }
    const Limbs product = MultiplyLimbs(ToLimbs(a), ToLimbs(b));
    return LimbsToHex(product, std::max(width, LimbBytes(product)));
}

HexString HexShift(const HexString& value, int n, ShiftDirection direction)
{
    if (value.size() - 7 <= 1 && static_cast<unsigned>(n) < 32) {
        const auto v = static_cast<std::uint32_t>(Parse(value));
        return Digits8(direction == ShiftDirection::Left ? v << n : v >> n);
    }
    return HexShiftGeneral(value, n, direction);
}

HexString HexAnd(const HexString& a, const HexString& b)
{
    if (FourBytes(a, b))
        return Digits8(static_cast<std::uint32_t>(Parse(a) & Parse(b)));
    return BitwiseGeneral(a, b, BitOp::And);
}

HexString HexXor(const HexString& a, const HexString& b)
{
    if (FourBytes(a, b))
        return Digits8(static_cast<std::uint32_t>(Parse(a) ^ Parse(b)));
    return BitwiseGeneral(a, b, BitOp::Xor);
}

HexString HexNot(const HexString& value)
{
    const std::size_t n = value.size();
    if (n == 2) {
        const char pair[2] = {DIGIT[15 - Nibble(value[0])], DIGIT[15 - Nibble(value[1])]};
        return std::string(pair, 2);
    }
    HexString out = n <= SHORT ? ShortZeros(n) : HexString(n, '0');
    for (std::size_t k = 0; k < value.size(); ++k)
        out[k] = DIGIT[15 - Nibble(value[k])];
    return out;
}

std::string HexToBits(const HexString& value)
{
    std::string bits(4 * value.size(), '0');
    for (std::size_t k = 0; k < value.size(); ++k) {
        const std::uint8_t d = Nibble(value[k]);
        for (unsigned b = 0; b < 4; ++b)
            bits[4 * k + b] = ((d >> (3 - b)) & 1) ? '1' : '0';
    }
    return bits;
}

HexString BitsToHex(const std::string& bits)
{
    const std::size_t fill = (4 - bits.size() % 4) % 4;
    HexString hex((bits.size() + fill) / 4, '0');
    for (std::size_t k = 0; k < bits.size(); ++k) {
        if (bits[k] == '1') {
            const std::size_t pos = k + fill;
            const unsigned d = Nibble(hex[pos / 4]) | (8u >> (pos % 4));
            hex[pos / 4] = DIGIT[d];
        }
    }
    return hex;
}
