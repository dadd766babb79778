// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/hex/miscFunctionData.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

namespace {

using u128 = unsigned __int128;

// Independent references: 128-bit native arithmetic, and the digit-by-digit schoolbook
// multiplication as the toolkit defines it (whose leading zeros the result must match).
u128 ParseWide(const std::string& hex)
{
    // Holds up to 32 digits; with more, the leading ones are shifted out. An empty text gives 0,
    // and lowercase digits are read as well.
    u128 v = 0;
    for (char c : hex)
        v = (v << 4) | static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16));
    return v;
}

std::string FormatWide(u128 v, int bytes)
{
    // Fills the digits from the right, so a small value keeps its leading zeros and anything above
    // the requested width is cut off. The shift test relies on the fixed width.
    std::string s(static_cast<std::size_t>(2 * bytes), '0');
    for (int i = 2 * bytes - 1; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[static_cast<unsigned>(v & 15)];
    return s;
}

std::string RandomHex(std::mt19937& rng, std::size_t digits)
{
    // Leading zeros can occur, so operands with fewer significant digits than their length turn up
    // in the random rounds.
    std::string s;
    for (std::size_t i = 0; i < digits; ++i)
        s += "0123456789ABCDEF"[rng() % 16];
    return s;
}

int Digit(char c)
{
    return std::stoi(std::string(1, c), nullptr, 16);
}

// Pads both operands to whole bytes and then to the same width before adding digit by digit.
std::string ReferenceAdd(std::string a, std::string b)
{
    if (a.size() % 2)
        a = "0" + a;
    if (b.size() % 2)
        b = "0" + b;
    const std::size_t w = std::max(a.size(), b.size());
    a = std::string(w - a.size(), '0') + a;
    b = std::string(w - b.size(), '0') + b;
    std::string out(w, '0');
    int carry = 0;
    for (std::size_t i = w; i-- > 0;) {
        const int s = Digit(a[i]) + Digit(b[i]) + carry;
        out[i] = "0123456789ABCDEF"[s % 16];
        carry = s / 16;
    }
    // The width is even by now, so a final carry adds a whole byte: FF + 01 gives 0100, not 100.
    return carry ? "01" + out : out;
}

// Adds one shifted partial product per digit of b, starting from its last digit. FF x FF adds 0EF1
// and EF10 to give FE01. An empty b gives an empty result.
std::string ReferenceMultiply(const std::string& a, const std::string& b)
{
    std::string result;
    for (std::size_t j = b.size(); j-- > 0;) {
        const int d = Digit(b[j]);
        std::string partial;
        int carry = 0;
        for (std::size_t i = a.size(); i-- > 0;) {
            const int t = Digit(a[i]) * d + carry;
            partial.insert(partial.begin(), "0123456789ABCDEF"[t % 16]);
            carry = t / 16;
        }
        // The carry digit is written only when it is not zero, so a partial product's length
        // depends on the digits, and the width of the final result with it.
        if (carry)
            partial.insert(partial.begin(), "0123456789ABCDEF"[carry]);
        // The zeros shift the partial product to the place of its digit. They are added for a zero
        // digit too, which is why 0 x F845 comes out as 0000 and not 00.
        partial += std::string(b.size() - 1 - j, '0');
        result = ReferenceAdd(partial, result);
    }
    return result;
}

TEST(HexAdd, WidthGrowsByOneByteOnlyOnCarry)
{
    const struct
    {
        const char* a;
        const char* b;
        const char* sum;
    } cases[] = {
        {"FF", "01", "0100"},
        {"FFFFFFFF", "00000001", "0100000000"},
        {"0F75DCB8", "59", "0F75DD11"},
        {"1", "FF", "0100"},
        {"", "", ""},
        {"", "7", "07"},
        {"00000001", "01", "00000002"},
        {"10655B54", "4C", "10655BA0"},
        {"ff", "01", "0100"},
        {"ABC", "1", "0ABD"},
        {"00", "00", "00"},
        {"FFFFFFFFFFFFFFFF", "01", "010000000000000000"},
        {"FFFFFFFFFFFFFFFE", "01", "FFFFFFFFFFFFFFFF"},
        {"FFFFFFFFFFFFFFFFFF", "1", "01000000000000000000"},
        {"00FFFFFFFFFFFFFFFFFF", "1", "01000000000000000000"},
        {"09C9822A20", "A54D7F84", "0A6ECFA9A4"},
    };
    // The sum grows only when the carry leaves the wider operand. Ten bytes starting with 00
    // absorb the carry and keep their width, while nine bytes of FF grow to ten, and both give the
    // same text.
    for (const auto& c : cases)
        EXPECT_EQ(HexAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

TEST(HexAdd, WideOperandsAgainstNative128)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        const std::string a = RandomHex(rng, 1 + rng() % 30);
        // Every fifth round uses a row of F digits, which makes long carry chains common.
        const std::string b =
            round % 5 == 0 ? std::string(a.size(), 'F') : RandomHex(rng, 1 + rng() % 30);
        // Rounds the longer digit count up to whole bytes: three digits become (3 + 1) / 2 = 2
        // bytes. Operands have at most 30 digits, so the sum cannot overflow 128 bits.
        const int w = static_cast<int>(std::max(a.size() + 1, b.size() + 1) / 2);
        const u128 sum = ParseWide(a) + ParseWide(b);
        // The width check comes first because shifting a 128-bit value by 128 is undefined.
        const bool grows = w < 16 && (sum >> (8 * w)) != 0;
        EXPECT_EQ(HexAdd(a, b), FormatWide(sum, grows ? w + 1 : w)) << a << " + " << b;
    }
}

TEST(HexMultiply, ExamplesAndZero)
{
    const struct
    {
        const char* a;
        const char* b;
        const char* product;
    } cases[] = {
        {"18", "68656C6C", "09C9822A20"},
        {"FF", "FF", "FE01"},
        {"2", "3", "06"},
        {"0", "F845", "0000"},
        {"1C", "68656C6C", "0B6B17DBD0"},
        {"ff", "ff", "FE01"},
        {"", "", ""},
        {"FFFFFFFF", "FFFFFFFF", "FFFFFFFE00000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexMultiply(c.a, c.b), c.product) << c.a << " x " << c.b;
}

TEST(HexMultiply, MatchesSchoolbookDigitForDigitAtAnyWidth)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 600; ++round) {
        // Lengths run from 0 to 23 digits, so products can pass 128 bits. That is why the
        // digit-by-digit reference is used here and not the native type.
        std::string a = RandomHex(rng, rng() % 24);
        std::string b = RandomHex(rng, rng() % 24);
        if (round % 7 == 0 && !a.empty())
            a[0] = '0'; // leading zeros in an operand
        // A multiplier made of F digits gives the largest partial products and carries.
        if (round % 11 == 0)
            b = std::string(b.size(), 'F');
        EXPECT_EQ(HexMultiply(a, b), ReferenceMultiply(a, b)) << a << " x " << b;
    }
}

TEST(HexMultiply, WideProductsExact)
{
    // (16^n - 1)^2 = 16^2n - 2*16^n + 1: n-1 digits F, E, n-1 digits 0, 1.
    for (std::size_t n : {9u, 17u, 40u, 200u}) {
        const std::string f(n, 'F');
        // For n = 9 the expected text is eight F, E, eight 0 and 1, which is 18 digits.
        EXPECT_EQ(HexMultiply(f, f), std::string(n - 1, 'F') + "E" + std::string(n - 1, '0') + "1")
            << n;
    }
    // 128-bit products of 64-bit operands, value checked natively.
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        // Operands have 9 to 16 digits, wider than 32 bits but with a product that still fits in
        // 128, so the native multiplication is exact.
        const std::string a = RandomHex(rng, 9 + rng() % 8);
        const std::string b = RandomHex(rng, 9 + rng() % 8);
        const HexString p = HexMultiply(a, b);
        ASSERT_EQ(p.size() % 2, 0u);
        EXPECT_LE(p.size(), a.size() + b.size() + 1);
        // The product's text may be shorter than 32 digits, so it is brought to 16 bytes before
        // comparing. The width itself is checked by the two lines above.
        EXPECT_EQ(FitBytes(p, 16), FormatWide(ParseWide(a) * ParseWide(b), 16)) << a << " x " << b;
    }
}

TEST(HexShift, KeepsTheByteWidth)
{
    const auto L = ShiftDirection::Left;
    const auto R = ShiftDirection::Right;
    const struct
    {
        const char* value;
        int n;
        ShiftDirection dir;
        const char* out;
    } cases[] = {
        {"80000001", 1, L, "00000002"},
        {"0000001F", 12, L, "0001F000"},
        {"F8000400", 10, R, "003E0001"},
        {"00000001", 40, R, "00000000"},
        {"00000001", 31, L, "80000000"},
        {"00000001", 32, L, "00000000"},
        {"00000000", 5, L, "00000000"},
        {"00000000", 5, R, "00000000"},
        {"0000", 100, L, "0000"},
        {"ABCD", 0, L, "ABCD"},
        {"abcd", 4, R, "0ABC"},
        {"FF", 7, R, "01"},
        {"FF", 8, R, "00"},
        {"", 3, L, ""},
        {"FFFFFFFFFFFFFFFF", 63, L, "8000000000000000"},
        {"FFFFFFFFFFFFFFFF", 64, L, "0000000000000000"},
        {"8000000000000000", 63, R, "0000000000000001"},
    };
    // Bits pushed out of the operand's bytes are lost: 80000001 shifted left by 1 gives 00000002.
    // Shifting by the full width or more gives zeros of the same length, and lowercase input comes
    // back in uppercase.
    for (const auto& c : cases)
        EXPECT_EQ(HexShift(c.value, c.n, c.dir), c.out)
            << c.value << (c.dir == L ? " << " : " >> ") << c.n;
}

TEST(HexShift, WideValuesAgainstNative128)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        const int w = 9 + static_cast<int>(rng() % 8);
        const std::string v = RandomHex(rng, 2 * static_cast<std::size_t>(w));
        // The count goes up to 139, past the widest operand, so the cases where nothing remains
        // are reached too.
        const int n = static_cast<int>(rng() % 140);
        const u128 x = ParseWide(v);
        // At 16 bytes the mask would need a shift by 128, which is undefined, so that width gets
        // all ones directly.
        const u128 mask = w == 16 ? ~u128{0} : (u128{1} << (8 * w)) - 1;
        // Counts of 128 and more are answered with zero for the same reason. The mask drops the
        // bits that a narrower operand would lose on the left.
        const u128 left = n >= 128 ? 0 : (x << n) & mask;
        const u128 right = n >= 128 ? 0 : x >> n;
        EXPECT_EQ(HexShift(v, n, ShiftDirection::Left), FormatWide(left, w)) << v << " << " << n;
        EXPECT_EQ(HexShift(v, n, ShiftDirection::Right), FormatWide(right, w)) << v << " >> " << n;
    }
}

TEST(HexAndXor, AlignedToTheWiderOperand)
{
    // The shorter operand is extended with zeros on the left, and the result has the wider one's
    // whole bytes, so even F and FF give 0F.
    EXPECT_EQ(HexAnd("12345678", "1F"), "00000018");
    EXPECT_EQ(HexAnd("F", "FF"), "0F");
    EXPECT_EQ(HexAnd("A54D7F84", "3E003E0"), "01400380");
    EXPECT_EQ(HexAnd("", ""), "");
    EXPECT_EQ(HexXor("AB", "1234"), "129F");
    EXPECT_EQ(HexXor("BC00004E", "194D7FCA"), "A54D7F84");
    EXPECT_EQ(HexXor("5B26", "10655BA0"), "10650086");
    EXPECT_EQ(HexXor("ff", "0f"), "F0");

    std::mt19937 rng(9);
    for (int round = 0; round < 300; ++round) {
        const std::string a = RandomHex(rng, 1 + rng() % 32);
        const std::string b = RandomHex(rng, 1 + rng() % 32);
        // Same rounding up to whole bytes as in the addition test, so operands with an odd digit
        // count expect a leading zero.
        const int w = static_cast<int>(std::max(a.size() + 1, b.size() + 1) / 2);
        EXPECT_EQ(HexAnd(a, b), FormatWide(ParseWide(a) & ParseWide(b), w)) << a << " & " << b;
        EXPECT_EQ(HexXor(a, b), FormatWide(ParseWide(a) ^ ParseWide(b), w)) << a << " ^ " << b;
    }
}

TEST(Arithmetic, LowercaseDigitsReadTheSame)
{
    std::mt19937 rng(13);
    auto lower = [](std::string s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const std::string a = RandomHex(rng, 1 + rng() % 20);
        const std::string b = RandomHex(rng, 1 + rng() % 20);
        const int n = static_cast<int>(rng() % 40);
        SCOPED_TRACE(a + " " + b);
        // Some calls lower one operand and others both, so mixed case within a single call is
        // covered as well.
        EXPECT_EQ(HexAdd(lower(a), b), HexAdd(a, b));
        EXPECT_EQ(HexMultiply(a, lower(b)), HexMultiply(a, b));
        EXPECT_EQ(HexAnd(lower(a), lower(b)), HexAnd(a, b));
        EXPECT_EQ(HexXor(a, lower(b)), HexXor(a, b));
        EXPECT_EQ(HexNot(lower(a)), HexNot(a));
        // Shifts are compared for whole bytes only, so operands with an odd digit count skip this
        // part.
        if (a.size() % 2 == 0) {
            EXPECT_EQ(HexShift(lower(a), n, ShiftDirection::Left),
                      HexShift(a, n, ShiftDirection::Left));
            EXPECT_EQ(HexShift(lower(a), n, ShiftDirection::Right),
                      HexShift(a, n, ShiftDirection::Right));
        }
    }
}

TEST(HexNot, KeepsTheDigitCount)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"3C", "C3"}, {"00FF", "FF00"}, {"F", "0"}, {"", ""}, {"B2", "4D"}, {"abc", "543"},
    };
    // Unlike the sums, the complement is not padded to whole bytes: F gives 0 and abc gives 543.
    // Padding first would turn the added zero into an F.
    for (const auto& c : cases)
        EXPECT_EQ(HexNot(c.in), c.out) << c.in;
}

TEST(BitTexts, BothDirections)
{
    // Each digit becomes four bits with its leading zeros kept, so 0F gives eight bits and a
    // single e gives four.
    EXPECT_EQ(HexToBits("A5"), "10100101");
    EXPECT_EQ(HexToBits("0F"), "00001111");
    EXPECT_EQ(HexToBits("e"), "1110");
    EXPECT_EQ(HexToBits(""), "");
    const struct
    {
        const char* bits;
        const char* hex;
    } cases[] = {
        {"101", "5"},  {"10000", "10"}, {"11110000", "F0"},   {"", ""},
        {"0000", "0"}, {"1", "1"},      {"110100101", "1A5"},
    };
    // Bits are grouped in fours from the right, and an incomplete group on the left is a digit of
    // its own: 110100101 splits into 1, 1010 and 0101, giving 1A5.
    for (const auto& c : cases)
        EXPECT_EQ(BitsToHex(c.bits), c.hex) << c.bits;
    // The text starts with 0 on purpose of the check: the round trip must keep that leading digit
    // as well as the other digit values.
    EXPECT_EQ(BitsToHex(HexToBits("0123456789ABCDEF")), "0123456789ABCDEF");
}

} // namespace
