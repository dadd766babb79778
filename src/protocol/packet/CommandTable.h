// SPDX-License-Identifier: GPL-3.0-or-later
// Every command code of both directions beside its name, once: the constants below and the
// log's names are read off these rows.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct CommandRow
{
    std::int16_t code;
    std::string_view name;
};

inline constexpr std::array<CommandRow, 28> SERVER_COMMANDS = {{
    {10, "SRV_ACK"},
    {40, "SRV_FORCE_DISCONNECT"},
    {70, "SRV_NEW_UIN"},
    {90, "SRV_LOGIN_REPLY"},
    {100, "SRV_WRONG_PASSWORD"},
    {110, "SRV_USER_ONLINE"},
    {120, "SRV_USER_OFFLINE"},
    {130, "SRV_QUERY"},
    {140, "SRV_USER_FOUND"},
    {160, "SRV_END_OF_SEARCH"},
    {180, "SRV_NEW_USER"},
    {200, "SRV_UPDATE_EXT"},
    {220, "SRV_OFFLINE_MESSAGE"},
    {230, "SRV_X2"},
    {240, "SRV_GO_AWAY"},
    {250, "SRV_TRY_AGAIN"},
    {260, "SRV_ONLINE_MESSAGE"},
    {280, "SRV_INFO_REPLY"},
    {290, "SRV_EXT_INFO_REPLY"},
    {300, "SRV_INVALID_UIN"},
    {420, "SRV_STATUS_UPDATE"},
    {450, "SRV_SYSTEM_MESSAGE"},
    {480, "SRV_UPDATE"},
    {500, "SRV_AUTH_UPDATE"},
    {530, "SRV_MULTI_PACKET"},
    {540, "SRV_X1"},
    {590, "SRV_RAND_USER"},
    {990, "SRV_META_USER"},
}};

inline constexpr std::array<CommandRow, 18> CLIENT_COMMANDS = {{
    {10, "CMD_ACK"},
    {270, "CMD_SEND_MESSAGE"},
    {1000, "CMD_LOGIN"},
    {1030, "CMD_CONTACT_LIST"},
    {1070, "CMD_KEEP_ALIVE"},
    {1080, "CMD_SEND_TEXT_CODE"},
    {1090, "CMD_ACK_MESSAGES"},
    {1100, "CMD_LOGIN_1"},
    {1240, "CMD_CHANGE_STATUS"},
    {1340, "CMD_ADD_TO_LIST"},
    {1700, "CMD_INVIS_LIST"},
    {1710, "CMD_VIS_LIST"},
    {1020, "CMD_REG_NEW_USER"},
    {1050, "CMD_SEARCH_UIN"},
    {1060, "CMD_SEARCH_USER"},
    {1120, "CMD_INFO_REQ"},
    {1130, "CMD_EXT_INFO_REQ"},
    {1610, "CMD_META_USER"},
}};

// The code of a name in the table; a name the table lacks does not compile.
template <std::size_t N>
consteval std::int16_t CommandCode(const std::array<CommandRow, N>& table, std::string_view name)
{
    for (const CommandRow& row : table) {
        if (row.name == name) {
            return row.code;
        }
    }
    throw "no such command";
}

// The name of a code, or empty for a code the table lacks.
template <std::size_t N>
constexpr std::string_view CommandName(const std::array<CommandRow, N>& table, std::int32_t code)
{
    for (const CommandRow& row : table) {
        if (row.code == code) {
            return row.name;
        }
    }
    return {};
}

consteval std::int16_t ServerCode(std::string_view name)
{
    return CommandCode(SERVER_COMMANDS, name);
}
consteval std::int16_t ClientCode(std::string_view name)
{
    return CommandCode(CLIENT_COMMANDS, name);
}

// --- server command codes ---
inline constexpr std::int16_t SRV_ACK = ServerCode("SRV_ACK");
inline constexpr std::int16_t SRV_FORCE_DISCONNECT = ServerCode("SRV_FORCE_DISCONNECT");
inline constexpr std::int16_t SRV_NEW_UIN = ServerCode("SRV_NEW_UIN");
inline constexpr std::int16_t SRV_LOGIN_REPLY = ServerCode("SRV_LOGIN_REPLY");
inline constexpr std::int16_t SRV_WRONG_PASSWORD = ServerCode("SRV_WRONG_PASSWORD");
inline constexpr std::int16_t SRV_USER_ONLINE = ServerCode("SRV_USER_ONLINE");
inline constexpr std::int16_t SRV_USER_OFFLINE = ServerCode("SRV_USER_OFFLINE");
inline constexpr std::int16_t SRV_QUERY = ServerCode("SRV_QUERY");
inline constexpr std::int16_t SRV_USER_FOUND = ServerCode("SRV_USER_FOUND");
inline constexpr std::int16_t SRV_END_OF_SEARCH = ServerCode("SRV_END_OF_SEARCH");
inline constexpr std::int16_t SRV_NEW_USER = ServerCode("SRV_NEW_USER");
inline constexpr std::int16_t SRV_UPDATE_EXT = ServerCode("SRV_UPDATE_EXT");
inline constexpr std::int16_t SRV_OFFLINE_MESSAGE = ServerCode("SRV_OFFLINE_MESSAGE");
inline constexpr std::int16_t SRV_X2 = ServerCode("SRV_X2");
inline constexpr std::int16_t SRV_GO_AWAY = ServerCode("SRV_GO_AWAY");
inline constexpr std::int16_t SRV_TRY_AGAIN = ServerCode("SRV_TRY_AGAIN");
inline constexpr std::int16_t SRV_ONLINE_MESSAGE = ServerCode("SRV_ONLINE_MESSAGE");
inline constexpr std::int16_t SRV_INFO_REPLY = ServerCode("SRV_INFO_REPLY");
inline constexpr std::int16_t SRV_EXT_INFO_REPLY = ServerCode("SRV_EXT_INFO_REPLY");
inline constexpr std::int16_t SRV_INVALID_UIN = ServerCode("SRV_INVALID_UIN");
inline constexpr std::int16_t SRV_STATUS_UPDATE = ServerCode("SRV_STATUS_UPDATE");
inline constexpr std::int16_t SRV_SYSTEM_MESSAGE = ServerCode("SRV_SYSTEM_MESSAGE");
inline constexpr std::int16_t SRV_UPDATE = ServerCode("SRV_UPDATE");
inline constexpr std::int16_t SRV_AUTH_UPDATE = ServerCode("SRV_AUTH_UPDATE");
inline constexpr std::int16_t SRV_MULTI_PACKET = ServerCode("SRV_MULTI_PACKET");
inline constexpr std::int16_t SRV_X1 = ServerCode("SRV_X1");
inline constexpr std::int16_t SRV_RAND_USER = ServerCode("SRV_RAND_USER");
inline constexpr std::int16_t SRV_META_USER = ServerCode("SRV_META_USER");

// --- client command codes ---
inline constexpr std::int32_t CMD_ACK = ClientCode("CMD_ACK");
inline constexpr std::int32_t CMD_SEND_MESSAGE = ClientCode("CMD_SEND_MESSAGE");
inline constexpr std::int32_t CMD_LOGIN = ClientCode("CMD_LOGIN");
inline constexpr std::int32_t CMD_CONTACT_LIST = ClientCode("CMD_CONTACT_LIST");
inline constexpr std::int32_t CMD_KEEP_ALIVE = ClientCode("CMD_KEEP_ALIVE");
inline constexpr std::int32_t CMD_SEND_TEXT_CODE = ClientCode("CMD_SEND_TEXT_CODE");
inline constexpr std::int32_t CMD_ACK_MESSAGES = ClientCode("CMD_ACK_MESSAGES");
inline constexpr std::int32_t CMD_LOGIN_1 = ClientCode("CMD_LOGIN_1");
inline constexpr std::int32_t CMD_CHANGE_STATUS = ClientCode("CMD_CHANGE_STATUS");
inline constexpr std::int32_t CMD_ADD_TO_LIST = ClientCode("CMD_ADD_TO_LIST");
inline constexpr std::int32_t CMD_INVIS_LIST = ClientCode("CMD_INVIS_LIST");
inline constexpr std::int32_t CMD_VIS_LIST = ClientCode("CMD_VIS_LIST");
