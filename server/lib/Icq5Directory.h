// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter blocks of registration, user details, search and the older info requests: the
// client's requests the server reads, and the replies it builds (plus builders of the
// requests, for scripted clients and tests). Strings are length-prefixed with the terminating
// zero counted (an empty one is 01 00 00); numbers little-endian. Where the protocol's own
// layout is not known the one chosen is listed in docs/protocol-notes.md.
//
// CMD_META_USER:      sub-command(2) data
// SRV_META_USER:      reply sub-command(2) result(1: 0A done, 32 failed; nothing follows 32) data
// CMD_REG_NEW_USER:   password, then optionally A0 00 00 00, 24 61 00 00, nick, e-mail
// SRV_NEW_UIN:        new uin(4)
// CMD_SEARCH_UIN, CMD_INFO_REQ, CMD_EXT_INFO_REQ: uin(4)
// CMD_SEARCH_USER:    nick, first, last, e-mail
// SRV_USER_FOUND:     uin(4) nick first last e-mail auth(1) 00
// SRV_END_OF_SEARCH:  more(1): 1 when matches were left out
// SRV_INFO_REPLY:     uin(4) nick first last e-mail auth(1)
// SRV_EXT_INFO_REPLY: uin(4) city country(2) 01 state age(2) gender(1) phone homepage about
#pragma once

#include "Icq5Bytes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace icq5 {

inline constexpr std::uint16_t CMD_REG_NEW_USER = 1020;
inline constexpr std::uint16_t CMD_SEARCH_UIN = 1050;
inline constexpr std::uint16_t CMD_SEARCH_USER = 1060;
inline constexpr std::uint16_t CMD_INFO_REQ = 1120;
inline constexpr std::uint16_t CMD_EXT_INFO_REQ = 1130;
inline constexpr std::uint16_t CMD_META_USER = 1610;

// A decline travels as message type 7.
inline constexpr std::uint16_t MSG_AUTH_DECLINE = 7;

// Meta requests.
inline constexpr std::uint16_t META_SET_BASIC = 0x03E8;
inline constexpr std::uint16_t META_SET_MORE = 0x03FD;
inline constexpr std::uint16_t META_SET_NOTES = 0x0406;
inline constexpr std::uint16_t META_SET_PERMISSIONS = 0x0424;
inline constexpr std::uint16_t META_SET_PASSWORD = 0x042E;
inline constexpr std::uint16_t META_FULL_INFO = 0x04B1;     // zip as text, birth year as a word
inline constexpr std::uint16_t META_FULL_INFO_OLD = 0x04CE; // zip as a number, year - 1900
inline constexpr std::uint16_t META_SHORT_INFO = 0x04BA;
inline constexpr std::uint16_t META_SEARCH_NAME = 0x0515;
inline constexpr std::uint16_t META_SEARCH_UIN = 0x051F;
inline constexpr std::uint16_t META_SEARCH_EMAIL = 0x0529;
// Meta replies.
inline constexpr std::uint16_t META_BASIC_DONE = 0x0064;
inline constexpr std::uint16_t META_MORE_DONE = 0x0078;
inline constexpr std::uint16_t META_NOTES_DONE = 0x0082;
inline constexpr std::uint16_t META_PERMISSIONS_DONE = 0x00A0;
inline constexpr std::uint16_t META_PASSWORD_DONE = 0x00AA;
inline constexpr std::uint16_t META_BASIC_INFO = 0x00C8;
inline constexpr std::uint16_t META_WORK_INFO = 0x00D2;
inline constexpr std::uint16_t META_MORE_INFO = 0x00DC;
inline constexpr std::uint16_t META_NOTES_INFO = 0x00E6;
inline constexpr std::uint16_t META_INTERESTS_INFO = 0x00F0;
inline constexpr std::uint16_t META_PAST_INFO = 0x00FA;
inline constexpr std::uint16_t META_SHORT_INFO_REPLY = 0x0104;
inline constexpr std::uint16_t META_HOMEPAGE_INFO = 0x010E;
inline constexpr std::uint16_t META_FOUND = 0x0190;
inline constexpr std::uint16_t META_LAST_FOUND = 0x019A;
inline constexpr std::uint8_t META_DONE = 0x0A;
inline constexpr std::uint8_t META_FAILED = 0x32;

// The set-basic request: twelve strings, zip(4) country(2) gmt(1) hide e-mail(1) 00.
// The full-info reply 00C8: the same twelve strings, zip (text, or a number in the older form)
// country(2) gmt(2, signed) auth(1) hide e-mail(1) 00 00 00.
struct BasicInfo
{
    std::string nick, first, last, email, email2, email3, city, state, phone, fax, street, cellular,
        zip;
    std::uint16_t country = 0;
    std::int8_t gmt = 0;
    bool hideEmail = false;
};

// The set-more request and the 00DC reply: age(2) gender(1) homepage year(2; one byte, year -
// 1900, in the older reply) month(1) day(1) languages(3).
struct MoreInfo
{
    std::uint16_t age = 0;
    std::uint8_t gender = 0;
    std::string homepage;
    std::uint16_t birthYear = 0;
    std::uint8_t birthMonth = 0;
    std::uint8_t birthDay = 0;
    std::array<std::uint8_t, 3> languages{};
};

// The set-permissions request: auth(1) web-aware(1) direct connections(1) one more byte.
struct Permissions
{
    bool authRequired = false;
    bool webAware = false;
    std::uint8_t directConnections = 0;
    std::uint8_t reserved = 0;
};

// One found user: 0190 (more follow) / 019A (the last): size(2, the bytes from the uin to the
// end of the record) uin(4) nick first last e-mail auth(1) online(2: 0 no, 1 yes); 019A then
// adds notSent(4), the matches left out.
struct FoundUser
{
    std::uint32_t uin = 0;
    std::string nick, first, last, email;
    bool authRequired = false;
    bool online = false;
};

struct MetaRequest
{
    std::string error;
    bool ok() const { return error.empty(); }
    std::uint16_t sub = 0;
    std::string data;
};
MetaRequest ParseMetaRequest(std::string_view params);
Bytes BuildMetaRequest(std::uint16_t sub, std::string_view data);

// A parse result: `value` is meaningful only when `error` is empty.
template <typename T> struct Parsed
{
    std::string error;
    bool ok() const { return error.empty(); }
    T value{};
};

struct Registration
{
    std::string password; // keep it out of every log
    std::string nick, email;
};
Parsed<Registration> ParseRegistration(std::string_view params);
Bytes BuildRegistration(const Registration& r);

struct NameSearch
{
    std::string nick, first, last, email;
};
// CMD_SEARCH_USER: nick, first, last, e-mail.
Parsed<NameSearch> ParseSearchUser(std::string_view params);
Bytes BuildSearchUser(const NameSearch& s);
// Meta 0515: first, last, nick.
Parsed<NameSearch> ParseMetaNameSearch(std::string_view data);
Bytes BuildMetaNameSearch(const NameSearch& s);

Parsed<BasicInfo> ParseSetBasic(std::string_view data);
Bytes BuildSetBasic(const BasicInfo& info);
Parsed<MoreInfo> ParseSetMore(std::string_view data);
Bytes BuildSetMore(const MoreInfo& info);
Parsed<Permissions> ParsePermissions(std::string_view data);
Bytes BuildPermissions(const Permissions& p);
// One string and nothing after it (notes, password, e-mail search).
Parsed<std::string> ParseOneString(std::string_view data, const char* what);
Bytes BuildOneString(std::string_view text);
// A uin and nothing after it.
Parsed<std::uint32_t> ParseUin(std::string_view data, const char* what);
Bytes BuildUin(std::uint32_t uin);

// Replies.
Bytes MetaReply(std::uint16_t sub, bool done, std::string_view data = {});
Bytes BasicInfoBlock(const BasicInfo& info, bool authRequired, bool olderForm);
Bytes MoreInfoBlock(const MoreInfo& info, bool olderForm);
// The blocks this server keeps nothing for: work, home-page category, interests, past.
Bytes EmptyWorkBlock(bool olderForm);
Bytes EmptyHomepageBlock();
Bytes EmptyInterestsBlock();
Bytes EmptyPastBlock();
Bytes ShortInfoBlock(const FoundUser& user, std::uint8_t gender);
Bytes FoundUserBlock(const FoundUser& user, bool last, std::uint32_t notSent);
Bytes UserFoundParams(const FoundUser& user);
Bytes EndOfSearchParams(bool more);
Bytes InfoReplyParams(const FoundUser& user);
struct ExtInfo
{
    std::uint32_t uin = 0;
    std::string city, state, phone, homepage, about;
    std::uint16_t country = 0;
    std::uint16_t age = 0;
    std::uint8_t gender = 0;
};
Bytes ExtInfoReplyParams(const ExtInfo& info);
Bytes NewUinParams(std::uint32_t uin);

} // namespace icq5
