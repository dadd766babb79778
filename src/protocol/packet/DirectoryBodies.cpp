// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/packet/DirectoryBodies.h"

#include <initializer_list>

namespace {

HexString Number(std::int64_t value, int width)
{
    return ToLittleEndianHex(value, width);
}

// A length-prefixed string; the length counts the terminating zero.
HexString Text(const ByteText& text)
{
    return Number(static_cast<std::int64_t>(text.size()) + 1, 2) + ByteTextToHex(text) + "00";
}

HexString Texts(std::initializer_list<const ByteText*> texts)
{
    HexString out;
    for (const ByteText* t : texts) {
        out += Text(*t);
    }
    return out;
}

// Reads a reply's bytes in order. A required field cut short sets the error, an optional one
// reads as absent; a string's length counts its terminating zero, but a length of 0 or a
// missing zero is taken as a server may send it.
class Reader
{
public:
    Reader(const HexString& hex, const char* what) : bytes_(HexToByteText(hex)), what_(what) {}

    bool atEnd() const { return pos_ >= bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - std::min(pos_, bytes_.size()); }
    const std::string& error() const { return error_; }
    void fail(const std::string& why)
    {
        if (error_.empty()) {
            error_ = std::string(what_) + ": " + why;
        }
    }

    std::uint32_t number(int width)
    {
        if (!error_.empty()) {
            return 0;
        }
        if (remaining() < static_cast<std::size_t>(width)) {
            fail("cut short at byte " + std::to_string(bytes_.size()));
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[pos_++]))
                     << (8 * i);
        }
        return value;
    }
    // A field a server may leave off the end: zero when absent or cut short by the end.
    std::uint32_t optional(int width)
    {
        if (remaining() < static_cast<std::size_t>(width)) {
            pos_ = bytes_.size();
            return 0;
        }
        return number(width);
    }

    ByteText text()
    {
        const std::uint32_t length = number(2);
        if (!error_.empty()) {
            return {};
        }
        if (remaining() < length) {
            fail("a string of " + std::to_string(length) + " bytes runs past the end");
            return {};
        }
        ByteText out = bytes_.substr(pos_, length);
        pos_ += length;
        if (!out.empty() && out.back() == '\0') {
            out.pop_back();
        }
        return out;
    }
    // The same for a string: empty when it is not all there.
    ByteText optionalText()
    {
        if (remaining() < 2) {
            pos_ = bytes_.size();
            return {};
        }
        const std::size_t at = pos_;
        const std::uint32_t length = number(2);
        pos_ = at;
        if (remaining() - 2 < length) {
            pos_ = bytes_.size();
            return {};
        }
        return text();
    }
    void skipTo(std::size_t pos) { pos_ = std::max(pos_, std::min(pos, bytes_.size())); }
    std::size_t pos() const { return pos_; }

private:
    ByteText bytes_;
    const char* what_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Uin, nick, first, last, e-mail, then the authorization byte if there is one.
void ReadUser(Reader& in, FoundUser& user)
{
    user.uin = in.number(4);
    user.nick = in.text();
    user.first = in.text();
    user.last = in.text();
    user.email = in.text();
    user.authRequired = in.optional(1) != 0;
}

} // namespace

HexString RegistrationBody(const ByteText& password, const ByteText& nick, const ByteText& email)
{
    return Text(password) + Number(0xA0, 4) + Number(0x6124, 4) + Texts({&nick, &email});
}

HexString MetaBody(int sub, const HexString& data)
{
    return Number(sub, 2) + data;
}

HexString SetBasicBody(const BasicDetails& d)
{
    const ByteText none;
    // Second and third e-mail, fax, street and mobile are not kept by this client.
    HexString out = Texts({&d.nick, &d.first, &d.last, &d.email, &none, &none, &d.city, &d.state,
                           &d.phone, &none, &none, &none});
    std::uint32_t zip = 0;
    for (char c : d.zip) {
        if (c < '0' || c > '9' || zip > 429496728u) {
            zip = 0;
            break;
        }
        zip = zip * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return MetaBody(meta::SET_BASIC, out + Number(zip, 4) + Number(d.country, 2) +
                                         Number(d.gmt, 1) + Number(d.hideEmail ? 1 : 0, 1) + "00");
}

HexString SetMoreBody(const MoreDetails& d)
{
    HexString out = Number(d.age, 2) + Number(d.gender, 1) + Text(d.homepage) +
                    Number(d.birthYear, 2) + Number(d.birthMonth, 1) + Number(d.birthDay, 1);
    for (int language : d.languages) {
        out += Number(language, 1);
    }
    return MetaBody(meta::SET_MORE, out);
}

HexString SetNotesBody(const ByteText& about)
{
    return MetaBody(meta::SET_NOTES, Text(about));
}

HexString SetPermissionsBody(bool authRequired, bool webAware)
{
    return MetaBody(meta::SET_PERMISSIONS,
                    Number(authRequired ? 1 : 0, 1) + Number(webAware ? 1 : 0, 1) + "0000");
}

HexString SetPasswordBody(const ByteText& password)
{
    return MetaBody(meta::SET_PASSWORD, Text(password));
}

HexString FullInfoBody(std::uint32_t uin)
{
    return MetaBody(meta::FULL_INFO, UinBody(uin));
}

HexString MetaSearchUinBody(std::uint32_t uin)
{
    return MetaBody(meta::SEARCH_UIN, UinBody(uin));
}

HexString MetaSearchNameBody(const ByteText& first, const ByteText& last, const ByteText& nick)
{
    return MetaBody(meta::SEARCH_NAME, Texts({&first, &last, &nick}));
}

HexString MetaSearchEmailBody(const ByteText& email)
{
    return MetaBody(meta::SEARCH_EMAIL, Text(email));
}

HexString UinBody(std::uint32_t uin)
{
    return Number(uin, 4);
}

HexString SearchUserBody(const ByteText& nick, const ByteText& first, const ByteText& last,
                         const ByteText& email)
{
    return Texts({&nick, &first, &last, &email});
}

NewUin ParseNewUin(const HexString& parameters, std::uint32_t headerUin)
{
    NewUin out;
    Reader in(parameters, "new UIN");
    out.uin = in.remaining() >= 4 ? in.number(4) : headerUin;
    if (out.uin == 0 || out.uin > 2147483647u) {
        out.error = "the new UIN " + std::to_string(out.uin) + " is not one a client can use";
        out.uin = 0;
    }
    return out;
}

MetaReply ParseMetaReply(const HexString& parameters)
{
    MetaReply out;
    Reader in(parameters, "meta reply");
    out.sub = static_cast<int>(in.number(2));
    const int result = static_cast<int>(in.number(1));
    out.error = in.error();
    out.done = out.error.empty() && result == meta::RESULT_DONE;
    if (out.done && parameters.size() > 6) {
        out.data = parameters.substr(6);
    }
    return out;
}

BasicInfo ParseBasicInfo(const HexString& data)
{
    BasicInfo out;
    BasicDetails& d = out.details;
    Reader in(data, "basic details");
    ByteText skipped;
    for (ByteText* field : {&d.nick, &d.first, &d.last, &d.email, &skipped, &skipped, &d.city,
                            &d.state, &d.phone, &skipped, &skipped, &skipped}) {
        *field = in.text();
    }
    d.zip = in.optionalText();
    d.country = static_cast<int>(in.optional(2));
    d.gmt = static_cast<std::int16_t>(in.optional(2));
    d.authRequired = in.optional(1) != 0;
    d.hideEmail = in.optional(1) != 0;
    out.error = in.error();
    return out;
}

MoreInfo ParseMoreInfo(const HexString& data)
{
    MoreInfo out;
    MoreDetails& d = out.details;
    Reader in(data, "more details");
    d.age = static_cast<int>(in.number(2));
    d.gender = static_cast<int>(in.number(1));
    d.homepage = in.text();
    d.birthYear = static_cast<int>(in.optional(2));
    d.birthMonth = static_cast<int>(in.optional(1));
    d.birthDay = static_cast<int>(in.optional(1));
    for (int& language : d.languages) {
        language = static_cast<int>(in.optional(1));
    }
    out.error = in.error();
    return out;
}

TextReply ParseNotesInfo(const HexString& data)
{
    TextReply out;
    Reader in(data, "notes");
    out.text = in.text();
    out.error = in.error();
    return out;
}

FoundUser ParseMetaFound(const HexString& data, bool last)
{
    FoundUser out;
    Reader in(data, "found user");
    const std::uint32_t size = in.number(2);
    const std::size_t start = in.pos();
    ReadUser(in, out);
    out.online = in.optional(2) == 1;
    // The record may hold more than is read here; the count of the rest follows it.
    if (size <= in.remaining() + (in.pos() - start)) {
        in.skipTo(start + size);
    }
    if (last) {
        out.notSent = in.optional(4);
    }
    out.error = in.error();
    return out;
}

FoundUser ParseUserFound(const HexString& parameters)
{
    FoundUser out;
    Reader in(parameters, "user record");
    ReadUser(in, out);
    out.error = in.error();
    return out;
}

bool ParseEndOfSearch(const HexString& parameters)
{
    Reader in(parameters, "end of search");
    return in.optional(1) != 0;
}

ExtInfo ParseExtInfoReply(const HexString& parameters)
{
    ExtInfo out;
    Reader in(parameters, "extended info");
    out.uin = in.number(4);
    out.city = in.text();
    out.country = static_cast<int>(in.number(2));
    in.number(1);
    out.state = in.text();
    out.age = static_cast<int>(in.number(2));
    out.gender = static_cast<int>(in.number(1));
    out.phone = in.text();
    out.homepage = in.optionalText();
    out.about = in.optionalText();
    out.error = in.error();
    return out;
}
