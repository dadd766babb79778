// SPDX-License-Identifier: GPL-3.0-or-later
// Version 5 client packets.
//
//   offset  size  field                      on the wire
//   0       2     version, 0500              clear
//   2       4     zero                       clear
//   6       4     UIN                        clear
//   10      4     session id                 scrambled
//   14      2     command                    scrambled
//   16      2     sequence number 1          scrambled
//   18      2     sequence number 2          scrambled
//   20      4     checkcode                  shuffled checkcode S (plain packet: zeros)
//   24      rest  parameters                 scrambled
//
// Numbers are little-endian. The checkcode is taken from the plain packet; the body from byte 10
// is then XORed in 4-byte groups with keys derived from the checkcode, the length and the table.
// All arithmetic stays on hex texts, cut to 32 bits with FitBytes.
#include "protocol/packet/UDPPacket.h"

#include "protocol/hex/miscFunctionData.h"

#include <algorithm>
#include <cmath>

const HexString SCRAMBLE_TABLE = "5960376B6562464853614C5960575B3D5E346D36503F6F6753614C5940476339"
                                 "505F5F3F6F47436948333164355A4A425640675341076C49583B4D4668436948"
                                 "333144656246485341076C69483351545D4E6C49384B554A6246483351346D36"
                                 "505F5F5F3F6F4763594067333164355A6A526E3C51346D36505F5F3F4F374B35"
                                 "5A4A6266583B4D66585B5D4E6C49583B4D66583B4D464853614C594067333164"
                                 "556A323E4445526E3C3164556A524E6C694853614C39306F47635960575B3D3E"
                                 "64353A3A5A6A524E6C694853616C49583B4D46686339505F5F3F6F6753412541"
                                 "3C51543D5E545D4E4C39505F5F5F3F6F474369483351545D6E3C3164355A0000";

namespace {

const HexString MULTIPLIER = "68656C6C";
const HexString VERSION_FIELD = "0500";
const HexString ZERO_BYTE = "00";

// Four one-byte texts side by side. Built as one expression: reassigning a short string costs
// a library copy each time.
HexString FourBytes(const HexString& b0, const HexString& b1, const HexString& b2,
                    const HexString& b3)
{
    return HexOverwrite(
        HexOverwrite(HexOverwrite(HexOverwrite(ToLittleEndianHex(0, 4), b0, 0), b1, 1), b2, 2), b3,
        3);
}

// One term of the checkcode shuffle: the masked bits of C, moved into place.
HexString ShuffledPart(const HexString& c, const HexString& mask, int shift,
                       ShiftDirection direction)
{
    return HexShift(FitBytes(HexAnd(c, mask), 4), shift, direction);
}

int PacketBytes(const HexString& packet)
{
    return static_cast<int>((packet.size() + 1) / 2);
}

// floor(limit × u) for a draw u in [0, 1), kept inside 0 … limit − 1 even for a draw that
// rounds to the top or a seam that strays outside [0, 1).
int Scaled(double u, int limit)
{
    if (limit <= 0 || !(u > 0.0))
        return 0;
    if (!(u < 1.0))
        return limit - 1;
    return std::min(static_cast<int>(std::floor(u * limit)), limit - 1);
}

// 16-bit two's-complement wrap: 32767 + 1 becomes -32768 (wire bytes 00 80), which the resend
// queue, indexing by the unsigned value, files as 32768; -1 + 1 becomes 0.
std::int16_t NextSeq(std::int16_t seq)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(seq) + 1u);
}

} // namespace

HexString AssemblePlainPacket(const SessionRecord& session, std::int16_t seq1, std::int16_t seq2)
{
    // Zero field and checkcode placeholder come from the zero fill; the parameters are copied
    // as they are, the numeric fields written in place.
    HexString packet(48 + session.Parameters.size(), '0');
    std::copy(session.Parameters.begin(), session.Parameters.end(), packet.begin() + 48);
    packet = HexOverwrite(std::move(packet), VERSION_FIELD, 0);
    packet = HexOverwrite(std::move(packet), ToLittleEndianHex(session.Uin, 4), 6);
    packet = HexOverwrite(std::move(packet), ToLittleEndianHex(session.SessionId, 4), 10);
    packet = HexOverwrite(std::move(packet), ToLittleEndianHex(session.Command, 2), 14);
    packet = HexOverwrite(std::move(packet), ToLittleEndianHex(seq1, 2), 16);
    packet = HexOverwrite(std::move(packet), ToLittleEndianHex(seq2, 2), 18);
    return packet;
}

HexString ComputeCheckcode(const HexString& packet)
{
    const int n = PacketBytes(packet);
    SeedRandomFromClock();
    const double u1 = NextRandom();
    const double u2 = NextRandom();

    // x = (n - 25) mod 256; the sampled byte r1 then always lies inside the packet.
    const int x = n >= 25 ? (n - 25) % 256 : 0;
    const int r1 = 24 + Scaled(u1, x);
    const int r2 = Scaled(u2, 255);

    // A = B8 B4 B2 B6 and R = r1, NOT B[r1], r2, NOT table[r2].
    const HexString a = FourBytes(HexByteAt(packet, 8), HexByteAt(packet, 4), HexByteAt(packet, 2),
                                  HexByteAt(packet, 6));
    const HexString r = FourBytes(FitBytes(ToHexEven(static_cast<std::uint64_t>(r1)), 1),
                                  HexNot(FitBytes(HexByteAt(packet, r1), 1)),
                                  FitBytes(ToHexEven(static_cast<std::uint64_t>(r2)), 1),
                                  HexNot(HexByteAt(SCRAMBLE_TABLE, r2)));

    return ReverseBytes(FitBytes(HexXor(a, r), 4));
}

HexString ScrambleBody(HexString packet, const HexString& checkcode)
{
    const int n = PacketBytes(packet);
    const HexString key = FitBytes(
        HexAdd(HexMultiply(ToHexEven(static_cast<std::uint64_t>(n)), MULTIPLIER), checkcode), 4);
    for (int i = 10; i < n; i += 4) {
        const HexString k = FitBytes(HexAdd(key, HexByteAt(SCRAMBLE_TABLE, i % 256)), 4);
        const HexString w = HexBytes(packet, i, 4, true);
        // A final group of fewer than 4 bytes: HexOverwrite drops the key bytes past the end.
        const HexString scrambled = ReverseBytes(FitBytes(HexXor(w, k), 4));
        packet = HexOverwrite(std::move(packet), scrambled, i);
    }
    return packet;
}

HexString ShuffleCheckcode(const HexString& checkcode)
{
    static const HexString masks[] = {"1F", "3E003E0", "F8000400", "F800", "41F0000"};
    const auto left = ShiftDirection::Left;
    const auto right = ShiftDirection::Right;
    const HexString& c = checkcode;
    // The parts occupy disjoint bits, so the sum never carries and is already 4 bytes.
    return ReverseBytes(
        FitBytes(HexAdd(HexAdd(HexAdd(HexAdd(HexAdd(ZERO_BYTE, ShuffledPart(c, masks[0], 12, left)),
                                             ShuffledPart(c, masks[1], 1, left)),
                                      ShuffledPart(c, masks[2], 10, right)),
                               ShuffledPart(c, masks[3], 16, left)),
                        ShuffledPart(c, masks[4], 15, right)),
                 4));
}

HexString ScramblePacket(HexString packet)
{
    const HexString c = ReverseBytes(ComputeCheckcode(packet));
    packet = ScrambleBody(std::move(packet), c);
    return HexOverwrite(std::move(packet), ShuffleCheckcode(c), 20);
}

ByteText BuildNextPacket(SessionRecord& session)
{
    session.SeqNum1 = NextSeq(session.SeqNum1);
    session.SeqNum2 = NextSeq(session.SeqNum2);
    return HexToByteText(
        ScramblePacket(AssemblePlainPacket(session, session.SeqNum1, session.SeqNum2)));
}

ByteText BuildPacketWithSeq(const SessionRecord& session, std::int16_t seq)
{
    return HexToByteText(ScramblePacket(AssemblePlainPacket(session, seq, 0)));
}
