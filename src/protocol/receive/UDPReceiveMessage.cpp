// SPDX-License-Identifier: GPL-3.0-or-later
// Messages from other users: online and offline, decoded into a MessageRecord for the session's
// signal.
//
// Parameters (byte offset, size; numbers little-endian):
//
//   SRV_OFFLINE_MESSAGE (220)         SRV_ONLINE_MESSAGE (260)
//   0   4  sender's UIN               0  4  sender's UIN
//   4   2  year                       4  2  message type (signed, widened)
//   6   1  month                      6  2  body length (not read)
//   7   1  day                        8  .. body
//   8   1  hour
//   9   1  minute
//   10  2  message type (signed, widened)
//   12  2  body length (not read)
//   14  .. body
//
// The body runs to the end of the parameters, so a sender's terminating zero byte stays in it.
// Fields are separated by the byte FE; the last field of a split takes the rest, separators
// included. A body with fewer separators than its type expects leaves the missing fields empty.
#include "protocol/receive/UDPReceive.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modNotify.h"

#include <cstdio>
#include <vector>

namespace {

constexpr int OFFLINE_BODY_START = 14;
constexpr int ONLINE_BODY_START = 8;

ByteText Body(const HexString& parameters, int start)
{
    return HexToByteText(DropLeft(parameters, start * 2));
}

using Parts = std::vector<std::string>;

// Whatever the split yields for a short body, a missing part reads as empty.
Parts Split(const std::string& body, int count)
{
    Parts parts = SplitText(body, FIELD_SEPARATOR, count);
    parts.resize(static_cast<std::size_t>(count) + 1);
    return parts;
}

void FillNames(MessageRecord& message, const Parts& parts)
{
    message.Nick = parts[0];
    message.FirstName = parts[1];
    message.LastName = parts[2];
    message.Email = parts[3];
}

void SplitBody(MessageRecord& message)
{
    const std::string& body = message.Text;
    switch (message.MessageType) {
    case MSG_URL: {
        const Parts parts = Split(body, 1);
        message.UrlDescription = parts[0];
        message.UrlAddress = parts[1];
        break;
    }
    case MSG_AUTH_REQUEST: {
        const Parts parts = Split(body, 5);
        FillNames(message, parts);
        message.Reason = parts[5];
        break;
    }
    case MSG_AUTH_ALLOW_REASON:
        message.Reason = body;
        break;
    case MSG_ADDED:
        FillNames(message, Split(body, 3));
        break;
    case 13:
    case 14: {
        const Parts parts = Split(body, 5);
        FillNames(message, parts);
        message.Text = parts[5];
        break;
    }
    default:
        break;
    }
}

std::string Number(std::uint32_t value)
{
    return std::to_string(value);
}

QDate Today()
{
    return Live().seams.today ? Live().seams.today() : QDate::currentDate();
}

QTime TimeOfDay()
{
    return Live().seams.timeOfDay ? Live().seams.timeOfDay() : QTime::currentTime();
}

} // namespace

MessageRecord DecodeIncomingMessage(const HexString& parameters, std::int32_t command)
{
    MessageRecord message;
    int bodyStart = ONLINE_BODY_START;
    if (command == SRV_OFFLINE_MESSAGE) {
        // The moment the server recorded, written unpadded.
        message.DateText = Number(ReadLittleEndian(parameters, 7, 1)) + "-" +
                           Number(ReadLittleEndian(parameters, 6, 1)) + "-" +
                           Number(ReadLittleEndian(parameters, 4, 2));
        message.TimeText = Number(ReadLittleEndian(parameters, 8, 1)) + ":" +
                           Number(ReadLittleEndian(parameters, 9, 1));
        message.MessageType = static_cast<std::int16_t>(ReadLittleEndian(parameters, 10, 2));
        bodyStart = OFFLINE_BODY_START;
    } else {
        const QDate date = Today();
        const QTime time = TimeOfDay();
        // The C library's formatting: a QString's costs a conversion back for every message.
        char text[48];
        std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.day(), date.month(), date.year());
        message.DateText = text;
        std::snprintf(text, sizeof text, "%02d:%02d", time.hour(), time.minute());
        message.TimeText = text;
        message.MessageType = static_cast<std::int16_t>(ReadLittleEndian(parameters, 4, 2));
    }
    message.Text = Body(parameters, bodyStart);
    message.Uin = static_cast<std::int32_t>(ReadLittleEndian(parameters, 0, 4));
    SplitBody(message);
    return message;
}

void HandleIncomingMessage(const HexString& parameters, std::int32_t command)
{
    if (command == SRV_OFFLINE_MESSAGE) {
        WriteDebugLog("UDPRecv", "SRV_OFFLINE_MESSAGE received");
    } else if (command == SRV_ONLINE_MESSAGE) {
        WriteDebugLog("UDPRecv", "SRV_ONLINE_MESSAGE received");
    } else {
        return;
    }
    emit Hub().MessageReceived(DecodeIncomingMessage(parameters, command));
}
