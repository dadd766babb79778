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
#include "packet/UDPPacket.h"

#include "hex/miscFunctionData.h"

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
    return std::min(static_cast<int>(std::floor(u * limit)), limit - 1);
}

// 16-bit two's-complement increment: 32767 + 1 wraps to -32768 (wire bits 8000), which the
// resend queue indexes as 32768. Overflowing a signed field would be undefined.
std::int16_t NextSeq(std::int16_t seq)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(seq) + 1u);
}

} // namespace

HexString AssemblePlainPacket(const SessionRecord& session, std::int16_t seq1, std::int16_t seq2)
{
    HexString packet;
    packet.reserve(48 + session.Parameters.size());
    packet += "0500";
    packet += "00000000";
    packet += ToLittleEndianHex(session.Uin, 4);
    packet += ToLittleEndianHex(session.SessionId, 4);
    packet += ToLittleEndianHex(session.Command, 2);
    packet += ToLittleEndianHex(seq1, 2);
    packet += ToLittleEndianHex(seq2, 2);
    packet += "00000000";
    packet += session.Parameters;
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

    HexString a;
    a.reserve(8);
    a += HexByteAt(packet, 8);
    a += HexByteAt(packet, 4);
    a += HexByteAt(packet, 2);
    a += HexByteAt(packet, 6);

    HexString r;
    r.reserve(8);
    r += FitBytes(ToHexEven(static_cast<std::uint64_t>(r1)), 1);
    r += HexNot(FitBytes(HexByteAt(packet, r1), 1));
    r += FitBytes(ToHexEven(static_cast<std::uint64_t>(r2)), 1);
    r += HexNot(HexByteAt(SCRAMBLE_TABLE, r2));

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
    struct Part
    {
        HexString mask;
        int shift;
        ShiftDirection direction;
    };
    static const Part parts[] = {
        {"1F", 12, ShiftDirection::Left},        {"3E003E0", 1, ShiftDirection::Left},
        {"F8000400", 10, ShiftDirection::Right}, {"F800", 16, ShiftDirection::Left},
        {"41F0000", 15, ShiftDirection::Right},
    };
    HexString s = "00";
    for (const Part& part : parts) {
        const HexString masked = FitBytes(HexAnd(checkcode, part.mask), 4);
        s = HexAdd(s, HexShift(masked, part.shift, part.direction));
    }
    // The parts occupy disjoint bits, so the sum is already 4 bytes.
    return ReverseBytes(FitBytes(std::move(s), 4));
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
