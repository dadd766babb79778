// SPDX-License-Identifier: GPL-3.0-or-later
// The client's directory bodies byte for byte: each request against its bytes, each reply read
// from bytes a server sends (several as a real version 5 server sent them), and every reply
// cut short at each byte read without a crash or a read past its end.
#include "protocol/packet/DirectoryBodies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Test tables are written with blanks between the bytes.
HexString H(std::string spaced)
{
    // Without blanks and in upper case, a table entry compares equal to the hex the code builds,
    // even when it is written in lower case like "d2070000". The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    std::erase(spaced, ' ');
    for (char& c : spaced) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return spaced;
}

// A string field as the wire has it.
HexString S(const std::string& text)
{
    // The length counts the closing zero byte. "N" has length 2 and becomes 0200 4E 00, and an
    // empty string still takes three bytes, 0100 00.
    return ToLittleEndianHex(static_cast<std::int64_t>(text.size()) + 1, 2) + ByteTextToHex(text) +
           "00";
}

// The body is built while the table is filled, and the expected bytes stay spaced until H packs
// them for the comparison.
struct RequestCase
{
    const char* name;
    HexString built;
    const char* expected;
};

TEST(DirectoryBodies, RequestsCarryTheirBytes)
{
    // String fields that are not set here must still go out, each as an empty string 0100 00,
    // because the reader finds a field only by its position. The zip code goes out as a four-byte
    // number, 123 as 7B000000, and the offset -2 as the single byte FE.
    BasicDetails basic;
    basic.nick = "N";
    basic.first = "F";
    basic.last = "L";
    basic.email = "e";
    basic.city = "C";
    basic.state = "S";
    basic.phone = "1";
    basic.zip = "123";
    basic.country = 7;
    basic.gmt = -2;
    basic.hideEmail = true;
    // Numbers go low byte first: age 33 is 2100 and the year 1980, 0x07BC, is BC07. Month, day and
    // the three languages take one byte each.
    MoreDetails more;
    more.age = 33;
    more.gender = 1;
    more.homepage = "h";
    more.birthYear = 1980;
    more.birthMonth = 5;
    more.birthDay = 6;
    more.languages = {1, 2, 3};
    const RequestCase cases[] = {
        {"registration", RegistrationBody("pw", "Nick", "a@b"),
         "0300 707700 A0000000 24610000 0500 4E69636B00 0400 61406200"},
        {"set basic", SetBasicBody(basic),
         "E803 0200 4E00 0200 4600 0200 4C00 0200 6500 0100 00 0100 00 0200 4300 0200 5300 "
         "0200 3100 0100 00 0100 00 0100 00 7B000000 0700 FE 01 00"},
        {"set more", SetMoreBody(more), "FD03 2100 01 0200 6800 BC07 05 06 01 02 03"},
        {"set notes", SetNotesBody("ab"), "0604 0300 616200"},
        {"set permissions", SetPermissionsBody(true, false), "2404 01 00 00 00"},
        {"set password", SetPasswordBody("12345"), "2E04 0600 313233343500"},
        {"full info", FullInfoBody(2002), "B104 D2070000"},
        {"meta search by UIN", MetaSearchUinBody(2002), "1F05 D2070000"},
        {"meta search by name", MetaSearchNameBody("", "", "User"),
         "1505 0100 00 0100 00 0500 5573657200"},
        {"meta search by e-mail", MetaSearchEmailBody("e3b@x.org"),
         "2905 0A00 65336240782E6F726700"},
        {"search by UIN, info requests", UinBody(2002), "D2070000"},
        {"search by names", SearchUserBody("User", "", "", ""),
         "0500 5573657200 0100 00 0100 00 0100 00"},
    };
    for (const RequestCase& c : cases) {
        EXPECT_EQ(c.built, H(c.expected)) << c.name;
    }
}

TEST(DirectoryBodies, ANewUinComesFromTheParametersOrTheHeader)
{
    // A UIN in the parameters wins over the one in the header, so D4070000 gives 2004 even beside
    // a header UIN of 9. The header counts when the parameters are empty. With neither, with
    // FFFFFFFF or with only two bytes there is no UIN but an error.
    struct Case
    {
        const char* params;
        std::uint32_t headerUin;
        std::uint32_t uin; // 0: an error
    } const cases[] = {
        {"D4070000", 0, 2004}, {"D4070000", 9, 2004}, {"", 2005, 2005}, {"", 0, 0},
        {"FFFFFFFF", 0, 0},    {"0000", 0, 0},
    };
    for (const Case& c : cases) {
        const NewUin got = ParseNewUin(H(c.params), c.headerUin);
        EXPECT_EQ(got.uin, c.uin) << c.params;
        EXPECT_EQ(got.error.empty(), c.uin != 0) << c.params;
    }
}

TEST(DirectoryBodies, MetaRepliesSplitIntoSubCommandResultAndData)
{
    // A reply is a two-byte sub-command, low byte first, then one result byte, then the data. 0A
    // means success, and a reply may end right after it with empty data.
    const MetaReply done = ParseMetaReply(H("6400 0A"));
    EXPECT_TRUE(done.error.empty());
    EXPECT_EQ(done.sub, meta::BASIC_DONE);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.data, "");
    // A result of 32 is the server saying no, not a malformed reply: done is false while error
    // stays empty. Callers have to look at both.
    const MetaReply failed = ParseMetaReply(H("9A01 32"));
    EXPECT_EQ(failed.sub, meta::LAST_FOUND);
    EXPECT_FALSE(failed.done);
    EXPECT_TRUE(failed.error.empty());
    const MetaReply data = ParseMetaReply(H("E600 0A 0300 616200"));
    EXPECT_EQ(data.data, H("0300 616200"));
    // Each of these lacks the result byte, so the reply is an error and must not count as done.
    for (const char* cut : {"", "E6", "E600"}) {
        EXPECT_FALSE(ParseMetaReply(H(cut)).error.empty()) << cut;
        EXPECT_FALSE(ParseMetaReply(H(cut)).done);
    }
}

TEST(DirectoryBodies, FoundRecordsAsARealServerSendsThemAndLongerOnes)
{
    // The part each record shares: UIN, nickname, first name, last name and e-mail, 4 + 11 + 11 +
    // 7 + 3 = 36 bytes. With the auth byte and the status word it is 39 bytes, the 2700 in front
    // of the first two records.
    const HexString user2001 = "D1070000" + S("User2001") + S("User2001") + S("Test") + S("");
    // The real server's record: auth byte, then a word that was always 0.
    const FoundUser more = ParseMetaFound(H("2700") + user2001 + H("01 0000"), false);
    EXPECT_TRUE(more.error.empty()) << more.error;
    EXPECT_EQ(more.uin, 2001u);
    EXPECT_EQ(more.nick, "User2001");
    EXPECT_EQ(more.last, "Test");
    EXPECT_EQ(more.email, "");
    EXPECT_TRUE(more.authRequired);
    EXPECT_FALSE(more.online);
    // The count of users not sent follows the record and is not part of its length, which is why
    // the length is still 2700 here. The true argument marks the reply as the last one, which
    // carries that count.
    const FoundUser last = ParseMetaFound(H("2700") + user2001 + H("01 0100 05000000"), true);
    EXPECT_TRUE(last.online);
    EXPECT_EQ(last.notSent, 5u);
    // A record with gender and age after the status: the count still comes from its end.
    const FoundUser longer =
        ParseMetaFound(H("2A00") + user2001 + H("00 0100 02 2100 03000000"), true);
    EXPECT_TRUE(longer.error.empty()) << longer.error;
    // Six bytes follow the strings here, so the length is 42, 2A00. Reading the count straight
    // after the status word would take the extra bytes for it, so the parser has to skip to the
    // record's declared end.
    EXPECT_EQ(longer.notSent, 3u);
    // A record that stops after the names: the rest reads as absent.
    const FoundUser shorter = ParseMetaFound(H("2400") + user2001, true);
    EXPECT_TRUE(shorter.error.empty()) << shorter.error;
    EXPECT_FALSE(shorter.authRequired);
    EXPECT_EQ(shorter.notSent, 0u);
}

TEST(DirectoryBodies, DetailsRepliesReadWithOptionalTails)
{
    const HexString strings = S("Nick3") + S("First3") + S("Last3") + S("") + S("e3b@x.org") +
                              S("") + S("City3") + S("State3") + S("555-1") + S("555-2") +
                              S("Street3") + S("555-3");
    // In the reply the zip code is a string, unlike the number in the request. The offset arrives
    // as FEFF and must come out as -2.
    const BasicInfo basic = ParseBasicInfo(strings + S("12345") + H("0700 FEFF 01 01 000000"));
    EXPECT_TRUE(basic.error.empty()) << basic.error;
    EXPECT_EQ(basic.details.nick, "Nick3");
    EXPECT_EQ(basic.details.email, "");
    EXPECT_EQ(basic.details.city, "City3");
    EXPECT_EQ(basic.details.phone, "555-1");
    EXPECT_EQ(basic.details.zip, "12345");
    EXPECT_EQ(basic.details.country, 7);
    EXPECT_EQ(basic.details.gmt, -2);
    EXPECT_TRUE(basic.details.authRequired);
    EXPECT_TRUE(basic.details.hideEmail);
    // The reply may end after its twelve strings. The zip code and the country then read as empty
    // and 0, with no error.
    const BasicInfo bare = ParseBasicInfo(strings);
    EXPECT_TRUE(bare.error.empty()) << bare.error;
    EXPECT_EQ(bare.details.zip, "");
    EXPECT_EQ(bare.details.country, 0);

    // As the real server answered the newer full-info request, and with its older fields after.
    const HexString moreBytes = H("2100 01") + S("http://h3") + H("BC07 05 06 01 02 03");
    // Both replies must read alike, so bytes after the third language are ignored.
    for (const HexString& tail : {HexString(), H("0000") + S("Town") + S("") + H("0700 02")}) {
        const MoreInfo more = ParseMoreInfo(moreBytes + tail);
        EXPECT_TRUE(more.error.empty()) << more.error;
        EXPECT_EQ(more.details.age, 33);
        EXPECT_EQ(more.details.gender, 1);
        EXPECT_EQ(more.details.homepage, "http://h3");
        EXPECT_EQ(more.details.birthYear, 1980);
        EXPECT_EQ(more.details.birthDay, 6);
        EXPECT_EQ(more.details.languages, (std::array<int, 3>{1, 2, 3}));
    }
    EXPECT_EQ(ParseNotesInfo(S("Notes of three")).text, "Notes of three");
    EXPECT_EQ(ParseNotesInfo(H("0000")).text, "") << "a zero length is an empty string";
}

TEST(DirectoryBodies, OlderInfoAndSearchRepliesAsARealServerSentThem)
{
    const HexString user2002 = "D2070000" + S("User2002") + S("User2002") + S("Test") + S("");
    // The reply may carry one or two bytes after the strings. The first tells whether
    // authorization is required, and the second may be missing.
    for (const HexString& params : {user2002 + H("01 00"), user2002 + H("01")}) {
        const FoundUser found = ParseUserFound(params);
        EXPECT_TRUE(found.error.empty()) << found.error;
        EXPECT_EQ(found.uin, 2002u);
        EXPECT_EQ(found.first, "User2002");
        EXPECT_TRUE(found.authRequired);
    }
    // Only a byte of 01 among these cases gives true. An empty reply gives false, and there is no
    // error to look at.
    EXPECT_FALSE(ParseEndOfSearch(H("00")));
    EXPECT_TRUE(ParseEndOfSearch(H("01")));
    EXPECT_FALSE(ParseEndOfSearch(""));

    const ExtInfo full =
        ParseExtInfoReply(H("D3070000") + S("City3") + H("0700 01") + S("State3") + H("2100 01") +
                          S("555-1") + S("http://h3") + S("Notes of three"));
    EXPECT_TRUE(full.error.empty()) << full.error;
    EXPECT_EQ(full.uin, 2003u);
    EXPECT_EQ(full.city, "City3");
    EXPECT_EQ(full.country, 7);
    EXPECT_EQ(full.state, "State3");
    EXPECT_EQ(full.age, 33);
    EXPECT_EQ(full.gender, 1);
    EXPECT_EQ(full.homepage, "http://h3");
    EXPECT_EQ(full.about, "Notes of three");
    // A reply in which each string is empty is still a valid one. The country FFFF is kept as
    // 65535, not turned into -1 or 0.
    const ExtInfo empty =
        ParseExtInfoReply(H("d2070000 0100 00 ffff 01 0100 00 0000 02 0100 00 0100 00 0100 00"));
    EXPECT_TRUE(empty.error.empty()) << empty.error;
    EXPECT_EQ(empty.country, 0xFFFF);
    EXPECT_EQ(empty.gender, 2);
    EXPECT_EQ(empty.about, "");
}

// Every reply cut at each byte: an error where a required field is cut, never a crash, a throw
// or a read past the end.
TEST(DirectoryBodies, EveryReplyCutShortIsAnErrorNotACrash)
{
    struct Case
    {
        const char* name;
        HexString whole;
        std::size_t required; // bytes without which the reply is an error
        std::function<std::string(const HexString&)> parse;
    };
    // The strings take 7 + 8 + 7 + 6 bytes with their lengths and closing zeros, and the UIN four
    // more, which gives the 32 required bytes in the first two cases.
    const HexString user = "D2070000" + S("Nick") + S("First") + S("Last") + S("e@x");
    // The required size ends where the optional tail begins. For "basic" it is twelve strings,
    // seven of 4 bytes and five of 3, so 43. For "ext info" it ends after the phone number at 22,
    // so homepage and notes may be missing.
    const Case cases[] = {
        {"found", "2300" + user + H("01 0100 02000000"), 2 + 32,
         [](const HexString& h) { return ParseMetaFound(h, true).error; }},
        {"user found", user + "0100", 32,
         [](const HexString& h) { return ParseUserFound(h).error; }},
        {"basic",
         S("N") + S("F") + S("L") + S("E") + S("") + S("") + S("C") + S("S") + S("P") + S("") +
             S("") + S("") + S("1") + H("0700 FEFF 00 00 000000"),
         43, [](const HexString& h) { return ParseBasicInfo(h).error; }},
        {"more", H("2100 01") + S("h") + H("BC07 05 06 01 02 03"), 7,
         [](const HexString& h) { return ParseMoreInfo(h).error; }},
        {"notes", S("about"), 8, [](const HexString& h) { return ParseNotesInfo(h).error; }},
        {"ext info",
         H("D3070000") + S("C") + H("0700 01") + S("S") + H("2100 01") + S("P") + S("h") + S("a"),
         22, [](const HexString& h) { return ParseExtInfoReply(h).error; }},
    };
    for (const Case& c : cases) {
        const std::size_t bytes = c.whole.size() / 2;
        // n counts bytes, which are two hex digits each. The loop takes in both the empty reply
        // and the whole one.
        for (std::size_t n = 0; n <= bytes; ++n) {
            std::string error;
            ASSERT_NO_THROW(error = c.parse(c.whole.substr(0, 2 * n))) << c.name << " at " << n;
            // Checks both directions: too short must be an error, and a cut inside the optional
            // tail must not be.
            EXPECT_EQ(error.empty(), n >= c.required) << c.name << " cut at " << n << ": " << error;
        }
    }
    // A string whose length runs past the end.
    EXPECT_FALSE(ParseNotesInfo(H("FF00 41")).error.empty());
    // Here the record's length is 16 and the nickname's is 65535, both more than the bytes that
    // are left.
    EXPECT_FALSE(ParseMetaFound(H("1000 D2070000 FFFF 41"), true).error.empty());
}

} // namespace
