// SPDX-License-Identifier: GPL-3.0-or-later
// Every client command: the four send primitives, the session commands, messages through the
// server and the message bodies. Each command sets Session.Command and Session.Parameters,
// builds the packet, hands it to the transport and, unless it is never acknowledged, queues it.
#pragma once

#include "protocol/hex/miscFunction.h"
#include "protocol/packet/CommandTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using UinList = std::vector<std::int32_t>;

// --- primitives ---
void SendCommand(std::int32_t command, bool useGivenSequence, std::int16_t sequence);
void SendCommandWithParams(std::int32_t command, const HexString& parameters,
                           const HexString& prefix, const HexString& suffix);
void SendCommandWithUin(std::int32_t command, std::int32_t uin, const HexString& prefix,
                        const HexString& suffix);
// false (logged, nothing sent) when the list has more entries than its count byte can hold.
bool SendUinList(std::int32_t command, const std::optional<UinList>& list);
inline constexpr std::size_t MAX_UIN_LIST_ENTRIES = 255;

// --- session commands ---
HexString BuildLoginBlock(std::int64_t loginTime); // the CMD_LOGIN parameters
std::int64_t LoginTimeNow();                       // seconds since 1 January 1971, local wall clock
void SendLogin();
void SendLogin1();
void SendKeepAlive();
void SendAck(std::int16_t sequence);
void SendAckMessages();
void SendTextCode(const std::string& text);
void Disconnect();
// The end of a login the server refused: as Disconnect, without the farewell to a server that
// holds no session.
void EndLoginAttempt();
void SendStatusChange(std::int32_t status);
void SendAddToList(std::int32_t uin);
void SendContactList(const std::optional<UinList>& list);
void SendInvisibleList(const std::optional<UinList>& list);
void SendVisibleList(const std::optional<UinList>& list);
void ReloginWithNewUin(std::int32_t uin);

// --- message record, bodies, sending ---
inline constexpr char FIELD_SEPARATOR = '\xFE';

inline constexpr std::int32_t MSG_TEXT = 1;
inline constexpr std::int32_t MSG_URL = 4;
inline constexpr std::int32_t MSG_AUTH_REQUEST = 6;
inline constexpr std::int32_t MSG_AUTH_ALLOW_REASON = 7;
inline constexpr std::int32_t MSG_AUTH_ALLOW = 8;
inline constexpr std::int32_t MSG_ADDED = 12;
inline constexpr std::int32_t MSG_CONTACTS = 19;

// Texts are Latin-1, one char per byte.
struct MessageRecord
{
    std::int32_t Uin = 0;
    std::string DateText;
    std::string TimeText;
    std::int32_t MessageType = 0;
    std::string Text;
    std::string UrlAddress;
    std::string UrlDescription;
    std::string Nick;
    std::string FirstName;
    std::string LastName;
    std::string Email;
    std::string Reason;
};

// The body's length field is signed 16-bit and counts the terminating zero byte.
inline constexpr std::size_t MAX_MESSAGE_BODY_LENGTH = 32766;

std::string BuildMessageBody(const MessageRecord& message, const std::optional<UinList>& uins,
                             const std::optional<std::vector<std::string>>& nicknames);
// Refuses (logs, sends nothing) a body longer than MAX_MESSAGE_BODY_LENGTH, or one whose field
// would carry a FIELD_SEPARATOR that the receiver would split at. True when it went out.
bool SendMessageThroughServer(
    const MessageRecord& message, const std::optional<UinList>& uins = std::nullopt,
    const std::optional<std::vector<std::string>>& nicknames = std::nullopt);
