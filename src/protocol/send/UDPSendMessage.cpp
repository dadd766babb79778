// SPDX-License-Identifier: GPL-3.0-or-later
// Messages through the server and their bodies.
//
// CMD_SEND_MESSAGE parameter block (m = body length):
//   0   4  target UIN, little-endian
//   4   2  message type, little-endian
//   6   2  m + 1, little-endian
//   8   m  body, one byte per character
//   8+m 1  00
// Structured bodies join their fields with FIELD_SEPARATOR (byte 254), never escaped.
#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modNotify.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace {

const char* const TAG_SEND = "UDPSend";

std::string Joined(std::initializer_list<std::string_view> fields)
{
    std::string body;
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first) {
            body += FIELD_SEPARATOR;
        }
        body += field;
        first = false;
    }
    return body;
}

bool HasSeparator(std::string_view text)
{
    return text.find(FIELD_SEPARATOR) != std::string_view::npos;
}

// The receiver splits at every separator but keeps the last field whole, so only a field
// that a separator follows must not hold one. Returns the offending field's name, or "".
std::string FieldThatWouldSplit(const MessageRecord& message,
                                const std::optional<std::vector<std::string>>& nicknames)
{
    const auto check = [](std::initializer_list<std::pair<const char*, const std::string*>> fields)
        -> std::string {
        for (const auto& [name, text] : fields) {
            if (HasSeparator(*text)) {
                return name;
            }
        }
        return "";
    };
    switch (message.MessageType) {
    case MSG_URL:
        return check({{"URL description", &message.UrlDescription}});
    case MSG_AUTH_REQUEST:
        return check({{"nickname", &message.Nick},
                      {"first name", &message.FirstName},
                      {"last name", &message.LastName},
                      {"e-mail address", &message.Email}});
    case MSG_ADDED:
        return check({{"nickname", &message.Nick},
                      {"first name", &message.FirstName},
                      {"last name", &message.LastName}});
    case MSG_CONTACTS:
        if (nicknames) {
            for (const std::string& nick : *nicknames) {
                if (HasSeparator(nick)) {
                    return "contact nickname";
                }
            }
        }
        return "";
    default:
        return "";
    }
}

std::string MessageLogText(const MessageRecord& message, std::size_t contactCount)
{
    const std::string u = SignPaddedNumber(message.Uin);
    switch (message.MessageType) {
    case MSG_TEXT:
        return "Send Text Message to" + u + ". Message '" + message.Text + "'";
    case MSG_URL:
        return "Send URL Message to" + u + ".\r\nURL Address: " + message.UrlAddress +
               "\r\nDescription: " + message.UrlDescription;
    case MSG_AUTH_REQUEST:
        return "Request" + u + " for authorization, with reason '" + message.Reason + "'";
    case MSG_AUTH_ALLOW_REASON:
    case MSG_AUTH_ALLOW:
        return "Allow" + u + " to add us to his list";
    case MSG_ADDED:
        return "Notify" + u + " that we added him to our list";
    case MSG_CONTACTS:
        return "Sending" + SignPaddedNumber(static_cast<std::int64_t>(contactCount)) +
               " contact list(s) to" + u;
    default:
        return "";
    }
}

} // namespace

std::string BuildMessageBody(const MessageRecord& message, const std::optional<UinList>& uins,
                             const std::optional<std::vector<std::string>>& nicknames)
{
    switch (message.MessageType) {
    case MSG_TEXT:
        return message.Text;
    case MSG_URL:
        return Joined({message.UrlDescription, message.UrlAddress});
    case MSG_AUTH_REQUEST:
        return Joined({message.Nick, message.FirstName, message.LastName, message.Email, "1",
                       message.Reason});
    case MSG_AUTH_ALLOW_REASON:
        return message.Reason;
    case MSG_AUTH_ALLOW:
        return std::string(1, '\0');
    case MSG_ADDED:
        return Joined({message.Nick, message.FirstName, message.LastName, message.Email});
    case MSG_CONTACTS: {
        const std::size_t count = uins ? uins->size() : 0;
        std::string body = std::to_string(count) + FIELD_SEPARATOR;
        for (std::size_t i = 0; i < count; ++i) {
            // A nickname list shorter than the UINs gives empty nicknames for the rest.
            const bool hasNick = nicknames && i < nicknames->size();
            body += std::to_string((*uins)[i]);
            body += FIELD_SEPARATOR;
            if (hasNick) {
                body += (*nicknames)[i];
            }
            body += FIELD_SEPARATOR;
        }
        return body;
    }
    default:
        return "";
    }
}

bool SendMessageThroughServer(const MessageRecord& message, const std::optional<UinList>& uins,
                              const std::optional<std::vector<std::string>>& nicknames)
{
    const std::string body = BuildMessageBody(message, uins, nicknames);
    const std::string u = SignPaddedNumber(message.Uin);
    if (body.size() > MAX_MESSAGE_BODY_LENGTH) {
        WriteDebugLog(TAG_SEND,
                      "Message to" + u + " not sent: its body of" +
                          SignPaddedNumber(static_cast<std::int64_t>(body.size())) +
                          " characters is longer than the" +
                          SignPaddedNumber(static_cast<std::int64_t>(MAX_MESSAGE_BODY_LENGTH)) +
                          " one packet can carry");
        return false;
    }
    const std::string splitField = FieldThatWouldSplit(message, nicknames);
    if (!splitField.empty()) {
        WriteDebugLog(TAG_SEND, "Message to" + u + " not sent: its " + splitField +
                                    " holds the field separator (character 254), which the "
                                    "receiver would read as the end of the field");
        return false;
    }

    const std::string logText = MessageLogText(message, uins ? uins->size() : 0);
    if (!logText.empty()) {
        WriteDebugLog(TAG_SEND, logText);
    }
    const HexString suffix = ToLittleEndianHex(static_cast<std::int16_t>(message.MessageType), 2) +
                             JoinLengthPrefixed({body});
    SendCommandWithUin(CMD_SEND_MESSAGE, message.Uin, "", suffix);
    emit Hub().MessageSent(message, Live().Session.SeqNum1);
    return true;
}
