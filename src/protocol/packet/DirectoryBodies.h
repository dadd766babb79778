// SPDX-License-Identifier: GPL-3.0-or-later
// Bodies of registration, user details, search and authorization-era info requests: the
// requests as hex parameter texts, and the replies read into plain records. Strings are
// length-prefixed with the terminating zero counted; numbers little-endian. A reply that
// cannot be read comes back with `error` set, never read past its end; what a server leaves
// off the end of a record reads as empty or zero, and what it adds after the known fields is
// skipped. docs/protocol-notes.md lists the layouts chosen where the protocol's are not known.
#pragma once

#include "protocol/hex/miscFunction.h"
#include "protocol/packet/CommandTable.h"

#include <array>
#include <cstdint>
#include <string>

inline constexpr std::int32_t CMD_REG_NEW_USER = ClientCode("CMD_REG_NEW_USER");
inline constexpr std::int32_t CMD_SEARCH_UIN = ClientCode("CMD_SEARCH_UIN");
inline constexpr std::int32_t CMD_SEARCH_USER = ClientCode("CMD_SEARCH_USER");
inline constexpr std::int32_t CMD_INFO_REQ = ClientCode("CMD_INFO_REQ");
inline constexpr std::int32_t CMD_EXT_INFO_REQ = ClientCode("CMD_EXT_INFO_REQ");
inline constexpr std::int32_t CMD_META_USER = ClientCode("CMD_META_USER");

// The sub-commands of CMD_META_USER and of its replies.
namespace meta {
inline constexpr int SET_BASIC = 0x03E8;
inline constexpr int SET_MORE = 0x03FD;
inline constexpr int SET_NOTES = 0x0406;
inline constexpr int SET_PERMISSIONS = 0x0424;
inline constexpr int SET_PASSWORD = 0x042E;
inline constexpr int FULL_INFO = 0x04B1;
inline constexpr int SEARCH_NAME = 0x0515;
inline constexpr int SEARCH_UIN = 0x051F;
inline constexpr int SEARCH_EMAIL = 0x0529;
inline constexpr int BASIC_DONE = 0x0064;
inline constexpr int MORE_DONE = 0x0078;
inline constexpr int NOTES_DONE = 0x0082;
inline constexpr int PERMISSIONS_DONE = 0x00A0;
inline constexpr int PASSWORD_DONE = 0x00AA;
inline constexpr int BASIC_INFO = 0x00C8;
inline constexpr int MORE_INFO = 0x00DC;
inline constexpr int NOTES_INFO = 0x00E6;
inline constexpr int FOUND = 0x0190;
inline constexpr int LAST_FOUND = 0x019A;
inline constexpr int RESULT_DONE = 0x0A;
} // namespace meta

// A decline travels as message type 7.
inline constexpr std::int32_t MSG_AUTH_DECLINE = 7;

// --- requests ---

HexString RegistrationBody(const ByteText& password, const ByteText& nick, const ByteText& email);
HexString MetaBody(int sub, const HexString& data);

struct BasicDetails
{
    ByteText nick, first, last, email, city, state, phone, zip;
    int country = 0;
    int gmt = 0; // signed
    bool hideEmail = false;
    bool authRequired = false; // read from a reply; set through the permissions request
};
HexString SetBasicBody(const BasicDetails& d);

struct MoreDetails
{
    int age = 0;
    int gender = 0; // 0 unknown, 1 female, 2 male
    ByteText homepage;
    int birthYear = 0;
    int birthMonth = 0;
    int birthDay = 0;
    std::array<int, 3> languages{};
};
HexString SetMoreBody(const MoreDetails& d);
HexString SetNotesBody(const ByteText& about);
HexString SetPermissionsBody(bool authRequired, bool webAware);
HexString SetPasswordBody(const ByteText& password);
HexString FullInfoBody(std::uint32_t uin);
HexString MetaSearchUinBody(std::uint32_t uin);
HexString MetaSearchNameBody(const ByteText& first, const ByteText& last, const ByteText& nick);
HexString MetaSearchEmailBody(const ByteText& email);
// CMD_SEARCH_UIN, CMD_INFO_REQ, CMD_EXT_INFO_REQ.
HexString UinBody(std::uint32_t uin);
HexString SearchUserBody(const ByteText& nick, const ByteText& first, const ByteText& last,
                         const ByteText& email);

// --- replies ---

// SRV_NEW_UIN: the UIN from the parameters, or, when they hold none, from the header.
struct NewUin
{
    std::string error;
    std::uint32_t uin = 0;
};
NewUin ParseNewUin(const HexString& parameters, std::uint32_t headerUin);

// SRV_META_USER: the reply sub-command, whether it succeeded, and what follows.
struct MetaReply
{
    std::string error;
    int sub = 0;
    bool done = false;
    HexString data;
};
MetaReply ParseMetaReply(const HexString& parameters);

struct BasicInfo
{
    std::string error;
    BasicDetails details;
};
// The basic block of a full-info reply (the zip as text, as answered to FULL_INFO).
BasicInfo ParseBasicInfo(const HexString& data);

struct MoreInfo
{
    std::string error;
    MoreDetails details;
};
MoreInfo ParseMoreInfo(const HexString& data);

struct TextReply
{
    std::string error;
    ByteText text;
};
TextReply ParseNotesInfo(const HexString& data);

struct FoundUser
{
    std::string error;
    std::uint32_t uin = 0;
    ByteText nick, first, last, email;
    bool authRequired = false;
    bool online = false;
    // Of the last record of a meta search: the matches the server left out.
    std::uint32_t notSent = 0;
};
// The data of a FOUND or LAST_FOUND meta reply.
FoundUser ParseMetaFound(const HexString& data, bool last);
// SRV_USER_FOUND and SRV_INFO_REPLY: uin, nick, first, last, e-mail, authorization; what
// follows is not read.
FoundUser ParseUserFound(const HexString& parameters);
// SRV_END_OF_SEARCH: true when matches were left out; an empty body means none were.
bool ParseEndOfSearch(const HexString& parameters);

struct ExtInfo
{
    std::string error;
    std::uint32_t uin = 0;
    ByteText city, state, phone, homepage, about;
    int country = 0;
    int age = 0;
    int gender = 0;
};
ExtInfo ParseExtInfoReply(const HexString& parameters);
