// SPDX-License-Identifier: GPL-3.0-or-later
// Contact status notices: a contact came online, went offline or changed status.
//
// Parameters (byte offset, size; numbers little-endian; addresses four bytes in datagram order):
//
//   SRV_USER_ONLINE (110)     SRV_USER_OFFLINE (120)   SRV_STATUS_UPDATE (420)
//   0   4  Uin                0  4  Uin                0  4  Uin
//   4   4  Ip                 4  .. not read           4  2  Status (signed, widened)
//   8   4  Port                                        6  .. not read
//   12  4  RealIp
//   16  1  Flag
//   17  2  Status (signed, widened; FF FF is -1, offline)
//   19  2  not read
//   21  4  Extra
//   25  .. not read
//
// Port: only its low 16 bits are kept, as a 16-bit two's-complement value; nothing reads it,
// and a full 32-bit value must not fail the notice.
#include "protocol/receive/UDPReceive.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modNotify.h"

namespace {

// Four bytes in datagram order as dotted text; bytes missing at the end read as 0.
std::string Address(const HexString& parameters, int offset)
{
    return HexToDottedIp(HexBytes(parameters, offset, 4, true));
}

std::int32_t Read32(const HexString& hex, int offset)
{
    return static_cast<std::int32_t>(ReadLittleEndian(hex, offset, 4));
}

std::int32_t ReadStatus(const HexString& hex, int offset)
{
    return static_cast<std::int16_t>(ReadLittleEndian(hex, offset, 2));
}

} // namespace

UserStatusRecord DecodeStatusNotice(const HexString& parameters, std::int32_t command)
{
    UserStatusRecord record;
    record.Uin = Read32(parameters, 0);
    switch (command) {
    case SRV_USER_ONLINE:
        record.Ip = Address(parameters, 4);
        record.Port = static_cast<std::int16_t>(ReadLittleEndian(parameters, 8, 4) & 0xFFFFu);
        record.RealIp = Address(parameters, 12);
        record.Flag = static_cast<std::int32_t>(ReadLittleEndian(parameters, 16, 1));
        record.Status = ReadStatus(parameters, 17);
        record.Extra = Read32(parameters, 21);
        break;
    case SRV_USER_OFFLINE:
        record.Status = -1;
        break;
    case SRV_STATUS_UPDATE:
        record.Status = ReadStatus(parameters, 4);
        break;
    default:
        break;
    }
    return record;
}

void HandleStatusNotice(const HexString& parameters, std::int32_t command)
{
    if (command != SRV_USER_ONLINE && command != SRV_USER_OFFLINE && command != SRV_STATUS_UPDATE) {
        return;
    }
    const UserStatusRecord record = DecodeStatusNotice(parameters, command);
    emit Hub().ContactStatusChanged(record);
    std::string text;
    if (command == SRV_USER_ONLINE) {
        text = "USER_ONLINE" + SignPaddedNumber(record.Uin) + " set status to " +
               StatusName(record.Status);
    } else if (command == SRV_USER_OFFLINE) {
        text = "USER_OFFLINE" + SignPaddedNumber(record.Uin);
    } else {
        text = "USER_STATUS" + SignPaddedNumber(record.Uin) + " change status to " +
               StatusName(record.Status);
    }
    WriteDebugLog("UDPRecv", text);
}
