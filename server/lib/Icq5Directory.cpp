// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icq5Directory.h"

namespace icq5 {

namespace {

// Reads fields one after another; the first fault is kept and later reads give empty values.
class Fields
{
public:
    // Both the data and the text behind `what` are only referred to, so they must outlive this
    // object. The full size is kept because the error messages give the size of the whole block,
    // not of what remains.
    Fields(std::string_view data, const char* what) : in_(data), size_(data.size()), what_(what) {}

    std::string text(const char* field)
    {
        if (!error_.empty()) {
            return {};
        }
        // ReadLnts reports by filling error_, which is known to be empty here; the prefix below
        // then adds which block the field belongs to.
        std::string item = ReadLnts(in_, field, size_, error_);
        if (!error_.empty()) {
            error_ = std::string(what_) + ": " + error_;
        }
        return item;
    }
    std::uint8_t u8()
    {
        return fixed([this] { return in_.u8(); });
    }
    std::uint16_t u16()
    {
        return fixed([this] { return in_.u16(); });
    }
    std::uint32_t u32()
    {
        return fixed([this] { return in_.u32(); });
    }

    // Ends the block: a fault, or bytes left over when `exact`, becomes the error.
    std::string finish(bool exact)
    {
        // An earlier fault wins over leftover bytes, which are expected once reading has stopped
        // halfway. Passing false for `exact` forgives extra bytes only; a block cut short is still
        // an error.
        if (error_.empty() && exact && in_.remaining() != 0) {
            error_ = std::to_string(in_.remaining()) + " unexpected bytes after the " + what_;
        }
        return error_;
    }
    std::size_t remaining() const { return in_.remaining(); }

private:
    // Wraps one fixed-size read so that u8, u16 and u32 share the fault handling. After a fault
    // the reader is not touched again and 0 is returned. The read that runs out itself returns the
    // low bytes it found, so values count only if finish() gives an empty string.
    template <typename Read> auto fixed(Read read) -> decltype(read())
    {
        if (!error_.empty()) {
            return 0;
        }
        const auto value = read();
        if (in_.overrun()) {
            error_ = std::string(what_) + " cut short at " + std::to_string(size_) + " bytes";
        }
        return value;
    }

    ByteReader in_;
    std::size_t size_;
    const char* what_;
    std::string error_;
};

void PutTexts(Bytes& out, std::initializer_list<std::string_view> texts)
{
    for (std::string_view t : texts) {
        PutLnts(out, t);
    }
}

// Gives 0 for an empty zip, for one holding anything but digits, and for one too large. Leading
// zeros are lost: "01234" becomes 1234.
std::uint32_t ZipNumber(const std::string& zip)
{
    std::uint32_t value = 0;
    for (char c : zip) {
        // The limit is tested before multiplying, so the result cannot wrap: 429496728 * 10 + 9 =
        // 4294967289 still fits 32 bits. The few larger values that would fit are turned into 0 as
        // well.
        if (c < '0' || c > '9' || value > 429496728u) {
            return 0;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// The common start of three replies. FoundUserBlock adds the online word, UserFoundParams a zero
// byte and InfoReplyParams nothing, so a change here alters all three.
void PutUserRecord(Bytes& out, const FoundUser& user)
{
    PutU32(out, user.uin);
    PutTexts(out, {user.nick, user.first, user.last, user.email});
    PutU8(out, user.authRequired ? 1 : 0);
}

} // namespace

MetaRequest ParseMetaRequest(std::string_view params)
{
    MetaRequest out;
    // Two bytes are enough: a sub-command without data is valid and gives empty data.
    if (params.size() < 2) {
        out.error =
            "meta request of " + std::to_string(params.size()) + " bytes has no sub-command";
        return out;
    }
    ByteReader in(params);
    out.sub = in.u16();
    // Copied, so the result stays usable after the packet buffer behind params is gone.
    out.data = std::string(params.substr(2));
    return out;
}

Bytes BuildMetaRequest(std::uint16_t sub, std::string_view data)
{
    Bytes out;
    PutU16(out, sub);
    out.append(data);
    return out;
}

Parsed<Registration> ParseRegistration(std::string_view params)
{
    Parsed<Registration> out;
    Fields f(params, "registration");
    out.value.password = f.text("password");
    // The short form (the password alone) and the one with the two constants only are taken.
    if (f.remaining() > 0) {
        // The two constants are read only to step over them; their values are not checked. If just
        // one to seven bytes follow the password, these reads run out and finish() reports the
        // block as cut short.
        f.u32();
        f.u32();
    }
    // Asked again because the block may end right after the constants. Once anything follows, both
    // nick and e-mail must be there.
    if (f.remaining() > 0) {
        out.value.nick = f.text("nick");
        out.value.email = f.text("e-mail");
    }
    out.error = f.finish(true);
    // Only a block with a sound layout gets this message, so a layout fault keeps its own.
    if (out.ok() && out.value.password.empty()) {
        out.error = "registration with an empty password";
    }
    // No fault, an empty password included, lets a password out with the result. Nick and e-mail
    // may still be filled in.
    if (!out.ok()) {
        out.value.password.clear();
    }
    return out;
}

Bytes BuildRegistration(const Registration& r)
{
    Bytes out;
    PutLnts(out, r.password);
    PutU32(out, 0x000000A0);
    PutU32(out, 0x00006124);
    PutTexts(out, {r.nick, r.email});
    return out;
}

namespace {

// The fields of a name search in the order its command carries them.
std::array<std::string NameSearch::*, 4> NameOrder(bool meta)
{
    // The meta search carries no e-mail. The null pointer fills the fourth place so that both
    // orders fit one array type, and the loops using it must skip it.
    if (meta) {
        return {&NameSearch::first, &NameSearch::last, &NameSearch::nick, nullptr};
    }
    return {&NameSearch::nick, &NameSearch::first, &NameSearch::last, &NameSearch::email};
}

Parsed<NameSearch> ParseNames(std::string_view data, bool meta)
{
    Parsed<NameSearch> out;
    Fields f(data, meta ? "name search" : "user search");
    // Parser and builder both walk NameOrder, so a change of order there reaches both and they
    // stay in step. Every field, the e-mail too, is called "name" in an error.
    for (std::string NameSearch::*field : NameOrder(meta)) {
        if (field != nullptr) {
            out.value.*field = f.text("name");
        }
    }
    out.error = f.finish(true);
    return out;
}

Bytes BuildNames(const NameSearch& s, bool meta)
{
    Bytes out;
    for (std::string NameSearch::*field : NameOrder(meta)) {
        if (field != nullptr) {
            PutLnts(out, s.*field);
        }
    }
    return out;
}

} // namespace

Parsed<NameSearch> ParseSearchUser(std::string_view params)
{
    return ParseNames(params, false);
}

Bytes BuildSearchUser(const NameSearch& s)
{
    return BuildNames(s, false);
}

Parsed<NameSearch> ParseMetaNameSearch(std::string_view data)
{
    return ParseNames(data, true);
}

Bytes BuildMetaNameSearch(const NameSearch& s)
{
    return BuildNames(s, true);
}

Parsed<BasicInfo> ParseSetBasic(std::string_view data)
{
    Parsed<BasicInfo> out;
    BasicInfo& b = out.value;
    Fields f(data, "basic details");
    // This order is repeated by hand in BuildSetBasic and BasicInfoBlock; a field moved in one
    // place must be moved in all three.
    for (std::string* field : {&b.nick, &b.first, &b.last, &b.email, &b.email2, &b.email3, &b.city,
                               &b.state, &b.phone, &b.fax, &b.street, &b.cellular}) {
        *field = f.text("text field");
    }
    const std::uint32_t zip = f.u32();
    // The request has the zip as a number, where 0 stands for none and becomes an empty text. A
    // zip sent as 1234 is kept as "1234", without any leading zero the user typed.
    b.zip = zip == 0 ? std::string() : std::to_string(zip);
    b.country = f.u16();
    // The byte is signed: 0xFB becomes -5.
    b.gmt = static_cast<std::int8_t>(f.u8());
    b.hideEmail = f.u8() != 0;
    // The byte after it has no known use; a sender may leave it out.
    out.error = f.finish(false);
    return out;
}

Bytes BuildSetBasic(const BasicInfo& b)
{
    Bytes out;
    PutTexts(out, {b.nick, b.first, b.last, b.email, b.email2, b.email3, b.city, b.state, b.phone,
                   b.fax, b.street, b.cellular});
    PutU32(out, ZipNumber(b.zip));
    PutU16(out, b.country);
    PutU8(out, static_cast<std::uint8_t>(b.gmt));
    PutU8(out, b.hideEmail ? 1 : 0);
    PutU8(out, 0);
    return out;
}

// Only the layout is checked. Age, gender, month, day and language bytes are passed on as sent, so
// a caller that needs valid ranges must test them itself.
Parsed<MoreInfo> ParseSetMore(std::string_view data)
{
    Parsed<MoreInfo> out;
    MoreInfo& m = out.value;
    Fields f(data, "more details");
    m.age = f.u16();
    m.gender = f.u8();
    m.homepage = f.text("homepage");
    m.birthYear = f.u16();
    m.birthMonth = f.u8();
    m.birthDay = f.u8();
    for (auto& language : m.languages) {
        language = f.u8();
    }
    out.error = f.finish(true);
    return out;
}

Bytes BuildSetMore(const MoreInfo& m)
{
    // The request carries what the newer reply does.
    return MoreInfoBlock(m, false);
}

// Takes exactly four bytes. Any nonzero value counts as true for the first two, so a 2 comes back
// as 1 from BuildPermissions, while the last two bytes are kept unchanged.
Parsed<Permissions> ParsePermissions(std::string_view data)
{
    Parsed<Permissions> out;
    Fields f(data, "permissions");
    out.value.authRequired = f.u8() != 0;
    out.value.webAware = f.u8() != 0;
    out.value.directConnections = f.u8();
    out.value.reserved = f.u8();
    out.error = f.finish(true);
    return out;
}

Bytes BuildPermissions(const Permissions& p)
{
    Bytes out;
    PutU8(out, p.authRequired ? 1 : 0);
    PutU8(out, p.webAware ? 1 : 0);
    PutU8(out, p.directConnections);
    PutU8(out, p.reserved);
    return out;
}

// `what` names both the block and its single field in errors. An empty string (01 00 00) is a
// valid result here, unlike the password in ParseRegistration.
Parsed<std::string> ParseOneString(std::string_view data, const char* what)
{
    Parsed<std::string> out;
    Fields f(data, what);
    out.value = f.text(what);
    out.error = f.finish(true);
    return out;
}

Bytes BuildOneString(std::string_view text)
{
    Bytes out;
    PutLnts(out, text);
    return out;
}

Parsed<std::uint32_t> ParseUin(std::string_view data, const char* what)
{
    Parsed<std::uint32_t> out;
    Fields f(data, what);
    out.value = f.u32();
    out.error = f.finish(true);
    return out;
}

Bytes BuildUin(std::uint32_t uin)
{
    Bytes out;
    PutU32(out, uin);
    return out;
}

Bytes MetaReply(std::uint16_t sub, bool done, std::string_view data)
{
    Bytes out;
    PutU16(out, sub);
    PutU8(out, done ? META_DONE : META_FAILED);
    // Data handed in with a failure is dropped, which keeps a failed reply at three bytes: the
    // sub-command and META_FAILED.
    if (done) {
        out.append(data);
    }
    return out;
}

// authRequired is a separate argument because BasicInfo, which is also what the set-basic request
// fills, has no such field.
Bytes BasicInfoBlock(const BasicInfo& b, bool authRequired, bool olderForm)
{
    Bytes out;
    PutTexts(out, {b.nick, b.first, b.last, b.email, b.email2, b.email3, b.city, b.state, b.phone,
                   b.fax, b.street, b.cellular});
    // The older form goes through ZipNumber, so a zip with letters is sent as 0 there, while the
    // newer form sends it as text.
    if (olderForm) {
        PutU32(out, ZipNumber(b.zip));
    } else {
        PutLnts(out, b.zip);
    }
    PutU16(out, b.country);
    // Widened as a signed number first, so -5 goes out as FB FF. Going through an unsigned byte
    // would send 251 instead.
    PutU16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(b.gmt)));
    PutU8(out, authRequired ? 1 : 0);
    PutU8(out, b.hideEmail ? 1 : 0);
    out.append(3, '\0');
    return out;
}

Bytes MoreInfoBlock(const MoreInfo& m, bool olderForm)
{
    Bytes out;
    PutU16(out, m.age);
    PutU8(out, m.gender);
    PutLnts(out, m.homepage);
    if (olderForm) {
        // One byte holds the years since 1900: 1985 is sent as 85. Earlier years, and an unset
        // year of 0, are sent as 0, the same as 1900 itself; from 2156 on the byte wraps.
        PutU8(out, static_cast<std::uint8_t>(m.birthYear >= 1900 ? m.birthYear - 1900 : 0));
    } else {
        PutU16(out, m.birthYear);
    }
    PutU8(out, m.birthMonth);
    PutU8(out, m.birthDay);
    for (auto language : m.languages) {
        PutU8(out, language);
    }
    return out;
}

// Every field is present but empty, since a reader finds each one by stepping over those before
// it. An empty string takes three bytes, so the older form, with a four-byte number in place of
// one string, is 35 bytes and the newer one 34.
Bytes EmptyWorkBlock(bool olderForm)
{
    Bytes out;
    PutTexts(out, {{}, {}, {}, {}, {}});
    if (olderForm) {
        PutU32(out, 0);
    } else {
        PutLnts(out, {});
    }
    PutU16(out, 0);
    PutTexts(out, {{}, {}, {}});
    PutU16(out, 0);
    PutLnts(out, {});
    return out;
}

Bytes EmptyHomepageBlock()
{
    Bytes out;
    PutU8(out, 0);
    PutU16(out, 0);
    PutLnts(out, {});
    PutU8(out, 0);
    return out;
}

Bytes EmptyInterestsBlock()
{
    return Bytes(1, '\0');
}

// Two lists of 16 bytes each: the number 3, then three entries made of a zero word and an empty
// string. The 3 written first has to agree with the inner loop.
Bytes EmptyPastBlock()
{
    Bytes out;
    for (int list = 0; list < 2; ++list) {
        PutU8(out, 3);
        for (int i = 0; i < 3; ++i) {
            PutU16(out, 0);
            PutLnts(out, {});
        }
    }
    return out;
}

Bytes ShortInfoBlock(const FoundUser& user, std::uint8_t gender)
{
    Bytes out;
    PutTexts(out, {user.nick, user.first, user.last, user.email});
    PutU8(out, user.authRequired ? 1 : 0);
    PutU8(out, gender);
    PutU8(out, 0);
    return out;
}

Bytes FoundUserBlock(const FoundUser& user, bool last, std::uint32_t notSent)
{
    // Built apart because its size has to be written ahead of it.
    Bytes record;
    PutUserRecord(record, user);
    PutU16(record, user.online ? 1 : 0);
    Bytes out;
    // Counts the record with its online word, but neither these two bytes nor notSent. With four
    // empty strings that is 4 + 12 + 1 + 2 = 19. The field is 16 bits wide, so the texts must keep
    // the record below 65536 bytes.
    PutU16(out, static_cast<std::uint16_t>(record.size()));
    out += record;
    // notSent is written for the last match only; for the others the argument has no effect.
    if (last) {
        PutU32(out, notSent);
    }
    return out;
}

Bytes UserFoundParams(const FoundUser& user)
{
    Bytes out;
    PutUserRecord(out, user);
    PutU8(out, 0);
    return out;
}

Bytes EndOfSearchParams(bool more)
{
    return Bytes(1, more ? '\1' : '\0');
}

Bytes InfoReplyParams(const FoundUser& user)
{
    Bytes out;
    PutUserRecord(out, user);
    return out;
}

Bytes ExtInfoReplyParams(const ExtInfo& info)
{
    Bytes out;
    PutU32(out, info.uin);
    PutLnts(out, info.city);
    PutU16(out, info.country);
    // A fixed byte of the layout between country and state; no field of ExtInfo feeds it.
    PutU8(out, 1);
    PutLnts(out, info.state);
    PutU16(out, info.age);
    PutU8(out, info.gender);
    PutTexts(out, {info.phone, info.homepage, info.about});
    return out;
}

// Shares the four-byte layout of the uin requests, so a change to BuildUin would change this reply
// too.
Bytes NewUinParams(std::uint32_t uin)
{
    return BuildUin(uin);
}

} // namespace icq5
