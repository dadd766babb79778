// SPDX-License-Identifier: GPL-3.0-or-later
// Command and status codes of version 5, as 16-bit values the way the headers carry them.
#pragma once

#include <cstdint>

namespace icq5 {

// Client commands.
inline constexpr std::uint16_t CMD_ACK = 10;
inline constexpr std::uint16_t CMD_SEND_MESSAGE = 270;
inline constexpr std::uint16_t CMD_LOGIN = 1000;
// ParseUinList reads this block and those of CMD_VIS_LIST and CMD_INVIS_LIST, and its result does
// not say which list it was, so the caller has to keep the command.
inline constexpr std::uint16_t CMD_CONTACT_LIST = 1030;
inline constexpr std::uint16_t CMD_KEEP_ALIVE = 1070;
inline constexpr std::uint16_t CMD_SEND_TEXT_CODE = 1080;
inline constexpr std::uint16_t CMD_ACK_MESSAGES = 1090;
inline constexpr std::uint16_t CMD_LOGIN_1 = 1100;
// The block carries 32 bits, while the STATUS_ codes have 16: 0x00010005 holds STATUS_NA in its
// low half, so mask with 0xFFFF before comparing.
inline constexpr std::uint16_t CMD_CHANGE_STATUS = 1240;
inline constexpr std::uint16_t CMD_ADD_TO_LIST = 1340;
inline constexpr std::uint16_t CMD_INVIS_LIST = 1700;
inline constexpr std::uint16_t CMD_VIS_LIST = 1710;

// Server commands.
inline constexpr std::uint16_t SRV_ACK = 10;
// Client and server codes are separate sets that may share a number: 10 is CMD_ACK in one
// direction and SRV_ACK in the other.
inline constexpr std::uint16_t SRV_FORCE_DISCONNECT = 40;
inline constexpr std::uint16_t SRV_NEW_UIN = 70;
inline constexpr std::uint16_t SRV_LOGIN_REPLY = 90;
inline constexpr std::uint16_t SRV_WRONG_PASSWORD = 100;
inline constexpr std::uint16_t SRV_USER_ONLINE = 110;
inline constexpr std::uint16_t SRV_USER_OFFLINE = 120;
inline constexpr std::uint16_t SRV_QUERY = 130;
inline constexpr std::uint16_t SRV_USER_FOUND = 140;
inline constexpr std::uint16_t SRV_END_OF_SEARCH = 160;
inline constexpr std::uint16_t SRV_NEW_USER = 180;
inline constexpr std::uint16_t SRV_UPDATE_EXT = 200;
inline constexpr std::uint16_t SRV_OFFLINE_MESSAGE = 220;
inline constexpr std::uint16_t SRV_X2 = 230;
inline constexpr std::uint16_t SRV_GO_AWAY = 240;
inline constexpr std::uint16_t SRV_TRY_AGAIN = 250;
inline constexpr std::uint16_t SRV_ONLINE_MESSAGE = 260;
inline constexpr std::uint16_t SRV_INFO_REPLY = 280;
inline constexpr std::uint16_t SRV_EXT_INFO_REPLY = 290;
inline constexpr std::uint16_t SRV_INVALID_UIN = 300;
inline constexpr std::uint16_t SRV_STATUS_UPDATE = 420;
inline constexpr std::uint16_t SRV_SYSTEM_MESSAGE = 450;
inline constexpr std::uint16_t SRV_UPDATE = 480;
inline constexpr std::uint16_t SRV_AUTH_UPDATE = 500;
// The parameters hold complete packets, each with a header and command of its own, so a reader
// splits them with SplitMultiPacket and then decodes the pieces one by one.
inline constexpr std::uint16_t SRV_MULTI_PACKET = 530;
inline constexpr std::uint16_t SRV_X1 = 540;
inline constexpr std::uint16_t SRV_RAND_USER = 590;
inline constexpr std::uint16_t SRV_META_USER = 990;

// Status codes (low 16 bits); a client shows 0xFFFF (-1) as offline.
inline constexpr std::uint16_t STATUS_ONLINE = 0;
// The codes share bits, so compare whole values: 5 = 4 + 1 and 17 = 16 + 1 both contain
// STATUS_AWAY, and 19 contains 17.
inline constexpr std::uint16_t STATUS_AWAY = 1;
inline constexpr std::uint16_t STATUS_NA = 5;
inline constexpr std::uint16_t STATUS_OCCUPIED = 17;
inline constexpr std::uint16_t STATUS_DND = 19;
inline constexpr std::uint16_t STATUS_FREE_FOR_CHAT = 32;
inline constexpr std::uint16_t STATUS_INVISIBLE = 256;
// Has all 16 bits set, so a bit test for STATUS_INVISIBLE matches it too.
inline constexpr std::uint16_t STATUS_OFFLINE = 0xFFFF;

// Message types.
inline constexpr std::uint16_t MSG_TEXT = 1;
inline constexpr std::uint16_t MSG_URL = 4;
inline constexpr std::uint16_t MSG_AUTH_REQUEST = 6;
inline constexpr std::uint16_t MSG_AUTH_ALLOW_REASON = 7;
inline constexpr std::uint16_t MSG_AUTH_ALLOW = 8;
inline constexpr std::uint16_t MSG_ADDED = 12;
inline constexpr std::uint16_t MSG_CONTACTS = 19;

} // namespace icq5
