// SPDX-License-Identifier: GPL-3.0-or-later
// The four send primitives and the session commands built on them.
//
// CMD_LOGIN parameter block (n = password length):
//   0   4  login time, seconds since 1 January 1971 local, little-endian
//   4   4  LocalPort widened to 32 bits
//   8   2+n+1  password as a length-prefixed item (length n+1, bytes, 00)
//   11+n 4  98 00 00 00
//   15+n 4  LocalIp, dotted parts in text order
//   19+n 1  LoginFlag
//   20+n 4  OwnStatus
//   24+n 12 03 00 00 00, 00 00 00 00, 10 00 98 00
// CMD_SEND_TEXT_CODE parameters: length-prefixed text, then 05 00.
#include "protocol/send/UDPSend.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/packet/UDPPacket.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "protocol/session/modNotify.h"

#include <QDate>

#include <cstddef>
#include <utility>

namespace {

const char* const TAG_SEND = "UDPSend";

std::int16_t NextSeq(std::int16_t seq)
{
    // 16-bit two's complement wrap; the resend table indexes by the unsigned value.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(seq) + 1U);
}

HexString RandomParameter()
{
    const double value = RoundHalfEven(NextRandom() * 2147483647.0);
    return ToLittleEndianHex(static_cast<std::int64_t>(value), 4);
}

bool IsNeverQueued(std::int32_t command)
{
    return command == CMD_ACK || command == CMD_SEND_TEXT_CODE;
}

void SendBuiltNext(std::int32_t command, HexString parameters)
{
    Live().Session.Command = static_cast<std::int16_t>(command);
    Live().Session.Parameters = std::move(parameters);
    const ByteText packet = BuildNextPacket(Live().Session);
    UdpSend(packet);
    QueuePacket(packet, Live().Session.SeqNum1, 1);
}

} // namespace

void SendCommand(std::int32_t command, bool useGivenSequence, std::int16_t sequence)
{
    Live().Session.Command = static_cast<std::int16_t>(command);
    Live().Session.Parameters = RandomParameter();
    ByteText packet;
    if (!useGivenSequence) {
        packet = BuildNextPacket(Live().Session);
        QueuePacket(packet, Live().Session.SeqNum1, 1);
    } else {
        packet = BuildPacketWithSeq(Live().Session, sequence);
        if (!IsNeverQueued(command)) {
            QueuePacket(packet, sequence, 1);
        }
    }
    UdpSend(packet);
}

void SendCommandWithParams(std::int32_t command, const HexString& parameters,
                           const HexString& prefix, const HexString& suffix)
{
    SendBuiltNext(command, prefix + parameters + suffix);
}

void SendCommandWithUin(std::int32_t command, std::int32_t uin, const HexString& prefix,
                        const HexString& suffix)
{
    SendCommandWithParams(command, ToLittleEndianHex(uin, 4), prefix, suffix);
}

bool SendUinList(std::int32_t command, const std::optional<UinList>& list)
{
    if (!list) {
        SendBuiltNext(command, "00");
        return true;
    }
    if (list->size() > MAX_UIN_LIST_ENTRIES) {
        // The count is one byte: a longer list would announce the wrong number of entries.
        WriteDebugLog(TAG_SEND, "UIN list of" +
                                    SignPaddedNumber(static_cast<std::int64_t>(list->size())) +
                                    " entries not sent: one packet holds at most" +
                                    SignPaddedNumber(MAX_UIN_LIST_ENTRIES));
        return false;
    }
    HexString parameters = ToLittleEndianHex(static_cast<std::int64_t>(list->size()), 1);
    parameters.reserve(2 + 8 * list->size());
    for (const std::int32_t uin : *list) {
        parameters += ToLittleEndianHex(uin, 4);
    }
    SendBuiltNext(command, std::move(parameters));
    return true;
}

std::int64_t LoginTimeNow()
{
    // Read the date on both sides of the time so a login at midnight cannot pair one day's
    // date with the next day's seconds.
    QDate day = Live().seams.today();
    double seconds = SecondsSinceMidnight();
    const QDate after = Live().seams.today();
    if (after != day) {
        day = after;
        seconds = SecondsSinceMidnight();
    }
    const std::int64_t days = QDate(1971, 1, 1).daysTo(day);
    return static_cast<std::int64_t>(RoundHalfEven(static_cast<double>(days) * 86400.0 + seconds));
}

HexString BuildLoginBlock(std::int64_t loginTime)
{
    HexString block;
    block.reserve(2 * (36 + Live().Session.Password.size()));
    block += ToLittleEndianHex(loginTime, 4);
    block += ToLittleEndianHex(Live().LocalPort, 4);
    block += JoinLengthPrefixed({Live().Session.Password});
    block += "98000000";
    block += DottedIpToHex(Live().LocalIp);
    block += ToLittleEndianHex(Live().LoginFlag & 0xFF, 1);
    block += ToLittleEndianHex(Live().OwnStatus, 4);
    block += "03000000";
    block += "00000000";
    block += "10009800";
    return block;
}

void SendLogin()
{
    // A login the user (or a new UIN) starts begins a new series of busy-server retries; the
    // scheduled retry keeps its count itself.
    CancelLoginRetry();
    ForgetHandledServerPackets();
    ForgetAcknowledgements();
    const std::int64_t loginTime = LoginTimeNow();
    // From the secure source: the generated contacts show enough of the seeded generator to
    // recover its seed, and with it every later draw.
    Live().Session.SessionId =
        static_cast<std::int32_t>(RoundHalfEven(SecureRandom() * 1073741823.0));
    Live().Session.SeqNum1 = static_cast<std::int16_t>(RoundHalfEven(SecureRandom() * 32767.0));
    Live().Session.SeqNum2 = 1;
    const HexString block = BuildLoginBlock(loginTime);
    UdpConnect(0);
    SendCommandWithParams(CMD_LOGIN, block, "", "");
    SetConnectionState(LoggingIn);
    WriteDebugLog(TAG_SEND, "Send Login Packet for UIN" + SignPaddedNumber(Live().Session.Uin));
}

void SendLogin1()
{
    SendCommand(CMD_LOGIN_1, false, 0);
    WriteDebugLog(TAG_SEND, "Send Login 1 Packet");
}

void SendKeepAlive()
{
    Live().Session.SeqNum1 = NextSeq(Live().Session.SeqNum1);
    SendCommand(CMD_KEEP_ALIVE, true, Live().Session.SeqNum1);
    WriteDebugLog(TAG_SEND, "CMD_KEEP_ALIVE");
}

void SendAck(std::int16_t sequence)
{
    SendCommand(CMD_ACK, true, sequence);
    WriteDebugLog(TAG_SEND, "CMD_ACK for server reply" + SignPaddedNumber(sequence));
}

void SendAckMessages()
{
    SendCommand(CMD_ACK_MESSAGES, false, 0);
    WriteDebugLog(TAG_SEND, "Send Got Message (CMD_ACK_MESSAGES)");
}

void SendTextCode(const std::string& text)
{
    Live().Session.Command = static_cast<std::int16_t>(CMD_SEND_TEXT_CODE);
    Live().Session.SeqNum1 = NextSeq(Live().Session.SeqNum1);
    Live().Session.Parameters = JoinLengthPrefixed({text}) + "0500";
    UdpSend(BuildPacketWithSeq(Live().Session, Live().Session.SeqNum1));
    WriteDebugLog(TAG_SEND, "Send Text Code : " + text);
}

namespace {

// The end of a session or an attempt at one; the farewell only to a server that holds one.
void EndSession(bool farewell)
{
    ClearTimingWheel();
    ForgetAcknowledgements();
    CancelLoginRetry();
    if (farewell) {
        SendTextCode("B_USER_DISCONNECTED");
    }
    UdpClose();
    emit Hub().AllContactsOffline();
    SetConnectionState(Disconnected);
}

} // namespace

void Disconnect()
{
    EndSession(true);
    WriteDebugLog(TAG_SEND, "UDP Sock Disconnected\r\n");
}

void EndLoginAttempt()
{
    EndSession(false);
}

void SendStatusChange(std::int32_t status)
{
    SendCommandWithParams(CMD_CHANGE_STATUS, ToLittleEndianHex(status, 4), "", "");
    WriteDebugLog(TAG_SEND, "Change user status to " + StatusName(status));
}

void SendAddToList(std::int32_t uin)
{
    SendCommandWithUin(CMD_ADD_TO_LIST, uin, "", "");
    WriteDebugLog("UDP", "Adding user to contact list" + SignPaddedNumber(uin));
}

void SendContactList(const std::optional<UinList>& list)
{
    if (SendUinList(CMD_CONTACT_LIST, list)) {
        WriteDebugLog(TAG_SEND, "Send Contact List");
    }
}

void SendInvisibleList(const std::optional<UinList>& list)
{
    if (SendUinList(CMD_INVIS_LIST, list)) {
        WriteDebugLog(TAG_SEND, "Send Invisible List");
    }
}

void SendVisibleList(const std::optional<UinList>& list)
{
    if (SendUinList(CMD_VIS_LIST, list)) {
        WriteDebugLog(TAG_SEND, "Send Visible List");
    }
}

void ReloginWithNewUin(std::int32_t uin)
{
    UdpConnect(0);
    Live().Session.Uin = uin;
    SendLogin();
}
