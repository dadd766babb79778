// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter blocks of the client commands the server reads, and builders for the same
// blocks (for scripted clients and tests). Every parser is bounds-checked: a block that is cut
// short, too long or inconsistent comes back with `error` set, never a crash.
//
// CMD_LOGIN (36 + n bytes, n = password length):
//   0 time(4)  4 port(4)  8 length(2) = n+1  10 password(n)  10+n 00
//   11+n 98 00 00 00   15+n ip(4, dotted order)   19+n login flag(1)   20+n status(4)
//   24+n 03 00 00 00   28+n 00 00 00 00   32+n 10 00 98 00
// CMD_SEND_MESSAGE (9 + m bytes):
//   0 target uin(4)  4 type(2)  6 length(2) = m+1  8 body(m)  8+m 00
// CMD_CONTACT_LIST, CMD_VIS_LIST, CMD_INVIS_LIST:
//   0 count(1), then count x uin(4)
// CMD_ADD_TO_LIST:     0 uin(4)
// CMD_CHANGE_STATUS:   0 status(4)
// CMD_SEND_TEXT_CODE:  0 length(2) = t+1  2 text(t)  2+t 00  3+t 05 00
// CMD_ACK, CMD_KEEP_ALIVE, CMD_LOGIN_1, CMD_ACK_MESSAGES: 4 random bytes, nothing to read.
#pragma once

#include "Icq5Bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace icq5 {

inline constexpr std::uint32_t LOGIN_FIXED_1 = 0x00000098;
inline constexpr std::uint32_t LOGIN_FIXED_2 = 0x00000003;
inline constexpr std::uint32_t LOGIN_FIXED_3 = 0x00000000;
inline constexpr std::uint32_t LOGIN_FIXED_4 = 0x00980010;
inline constexpr std::uint16_t TEXT_CODE_SUFFIX = 0x0005;

struct LoginBlock
{
    std::string error; // empty when ok; never quotes the password
    bool ok() const { return error.empty(); }
    std::uint32_t time = 0;
    std::uint32_t port = 0;
    std::string password; // keep it out of every log
    std::uint32_t fixed1 = LOGIN_FIXED_1;
    Ipv4 ip{};
    std::uint8_t loginFlag = 1;
    std::uint32_t status = 0;
    std::uint32_t fixed2 = LOGIN_FIXED_2;
    std::uint32_t fixed3 = LOGIN_FIXED_3;
    std::uint32_t fixed4 = LOGIN_FIXED_4;
    // The constant parts hold the values every client writes.
    bool fixedPartsExpected() const;
};
LoginBlock ParseLoginBlock(std::string_view params);
Bytes BuildLoginBlock(const LoginBlock& block);

struct SendMessageBlock
{
    std::string error;
    bool ok() const { return error.empty(); }
    std::uint32_t targetUin = 0;
    std::uint16_t type = 0;
    Bytes body; // without the terminating zero
};
SendMessageBlock ParseSendMessage(std::string_view params);
Bytes BuildSendMessage(std::uint32_t targetUin, std::uint16_t type, std::string_view body);

struct UinList
{
    std::string error;
    bool ok() const { return error.empty(); }
    std::vector<std::uint32_t> uins;
};
UinList ParseUinList(std::string_view params);
// At most 255 entries fit the count byte; further ones are not written.
Bytes BuildUinList(const std::vector<std::uint32_t>& uins);

struct SingleValue
{
    std::string error;
    bool ok() const { return error.empty(); }
    std::uint32_t value = 0;
};
SingleValue ParseAddToList(std::string_view params);    // value = the UIN
SingleValue ParseChangeStatus(std::string_view params); // value = the status

struct TextCode
{
    std::string error;
    bool ok() const { return error.empty(); }
    std::string text; // without the terminating zero
    std::uint16_t suffix = TEXT_CODE_SUFFIX;
};
TextCode ParseTextCode(std::string_view params);
Bytes BuildTextCode(std::string_view text);

} // namespace icq5
