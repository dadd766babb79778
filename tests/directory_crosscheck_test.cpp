// SPDX-License-Identifier: GPL-3.0-or-later
// The client's directory bodies against the server library's, written apart: each request the
// client builds reads back on the server side with the fields it was built from, and each reply
// the server builds reads back in the client with the fields the server put in.
#include "Icq5Directory.h"
#include "protocol/packet/DirectoryBodies.h"

#include <gtest/gtest.h>

namespace {

// Feeds bodies made by one implementation of the directory protocol into the parsers of the other
// and compares the fields that come out. The client handles bodies as hex text and the server
// library as raw bytes, so a body crosses through Wire towards the server and through Hex towards
// the client. Meta requests have an extra layer: MetaData takes it off, checks the sub-command and
// hands the inner data to the parser for that request. Both sides use names such as BasicInfo and
// FoundUser, so the icq5 prefix is what tells them apart. The two tests share no state.
icq5::Bytes Wire(const HexString& hex)
{
    return HexToByteText(hex);
}

HexString Hex(const icq5::Bytes& bytes)
{
    return ByteTextToHex(bytes);
}

// The data of a client meta request, after checking its sub-command on the server side.
std::string MetaData(const HexString& body, std::uint16_t sub)
{
    const icq5::MetaRequest request = icq5::ParseMetaRequest(Wire(body));
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    // After a failed check the data is still returned, and the caller's own parser gets to work on
    // it.
    EXPECT_TRUE(request.ok()) << request.error;
    EXPECT_EQ(request.sub, sub);
    return request.data;
}

TEST(DirectoryCrossCheck, ClientRequestsReadOnTheServerSide)
{
    const auto reg = icq5::ParseRegistration(Wire(RegistrationBody("s3cret", "Nick", "n@x.org")));
    // ASSERT, since the fields mean nothing after a failed parse. It ends the whole test, so the
    // requests further down are not tried either.
    ASSERT_TRUE(reg.ok()) << reg.error;
    EXPECT_EQ(reg.value.password, "s3cret");
    EXPECT_EQ(reg.value.nick, "Nick");
    EXPECT_EQ(reg.value.email, "n@x.org");

    BasicDetails basic;
    basic.nick = "Ally";
    basic.first = "Alice";
    basic.last = "Liddell";
    basic.email = "a@w.l";
    basic.city = "Oxford";
    basic.state = "Oxon";
    basic.phone = "555";
    basic.zip = "90210";
    basic.country = 44;
    // A negative offset shows that the sign survives the trip: read back as an unsigned byte, -5
    // would come out as 251.
    basic.gmt = -5;
    basic.hideEmail = true;
    const auto b = icq5::ParseSetBasic(MetaData(SetBasicBody(basic), icq5::META_SET_BASIC));
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(b.value.nick, "Ally");
    EXPECT_EQ(b.value.first, "Alice");
    EXPECT_EQ(b.value.last, "Liddell");
    EXPECT_EQ(b.value.email, "a@w.l");
    EXPECT_EQ(b.value.city, "Oxford");
    EXPECT_EQ(b.value.state, "Oxon");
    EXPECT_EQ(b.value.phone, "555");
    EXPECT_EQ(b.value.zip, "90210");
    EXPECT_EQ(b.value.country, 44);
    EXPECT_EQ(b.value.gmt, -5);
    EXPECT_TRUE(b.value.hideEmail);

    MoreDetails more;
    more.age = 40;
    more.gender = 2;
    more.homepage = "http://x";
    more.birthYear = 1984;
    more.birthMonth = 12;
    more.birthDay = 31;
    // The zero in the middle guards the positions. If an empty slot were dropped and the rest
    // moved up, 9 would land at index 1 and the check of languages[2] would fail.
    more.languages = {7, 0, 9};
    const auto m = icq5::ParseSetMore(MetaData(SetMoreBody(more), icq5::META_SET_MORE));
    ASSERT_TRUE(m.ok()) << m.error;
    EXPECT_EQ(m.value.age, 40);
    EXPECT_EQ(m.value.gender, 2);
    EXPECT_EQ(m.value.homepage, "http://x");
    EXPECT_EQ(m.value.birthYear, 1984);
    EXPECT_EQ(m.value.birthDay, 31);
    EXPECT_EQ(m.value.languages[2], 9);

    const auto p = icq5::ParsePermissions(
        MetaData(SetPermissionsBody(true, true), icq5::META_SET_PERMISSIONS));
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_TRUE(p.value.authRequired);
    EXPECT_TRUE(p.value.webAware);
    // The braced list compiles only if all its rows deduce to the same tuple type, so a new row
    // needs the same body, sub-command and text types as the others.
    for (const auto& [body, sub, text] :
         {std::tuple{SetNotesBody("about me"), icq5::META_SET_NOTES, "about me"},
          std::tuple{SetPasswordBody("n3w"), icq5::META_SET_PASSWORD, "n3w"},
          std::tuple{MetaSearchEmailBody("a@w.l"), icq5::META_SEARCH_EMAIL, "a@w.l"}}) {
        const auto one = icq5::ParseOneString(MetaData(body, sub), "text");
        ASSERT_TRUE(one.ok()) << one.error;
        EXPECT_EQ(one.value, text);
    }
    for (const auto& [body, sub] : {std::pair{FullInfoBody(4711), icq5::META_FULL_INFO},
                                    std::pair{MetaSearchUinBody(4711), icq5::META_SEARCH_UIN}}) {
        EXPECT_EQ(icq5::ParseUin(MetaData(body, sub), "uin").value, 4711u);
    }
    // This body has no meta layer, so it goes to the parser straight from Wire and there is no
    // sub-command to check.
    EXPECT_EQ(icq5::ParseUin(Wire(UinBody(4711)), "uin").value, 4711u);

    const auto names = icq5::ParseMetaNameSearch(
        MetaData(MetaSearchNameBody("First", "Last", "Nick"), icq5::META_SEARCH_NAME));
    ASSERT_TRUE(names.ok()) << names.error;
    EXPECT_EQ(names.value.first, "First");
    EXPECT_EQ(names.value.last, "Last");
    EXPECT_EQ(names.value.nick, "Nick");
    // The nickname comes first here, whereas MetaSearchNameBody above takes it last. The strings
    // all differ, so a mix-up between the nickname and the email shows in the checks.
    const auto user = icq5::ParseSearchUser(Wire(SearchUserBody("Nick", "First", "Last", "e@x")));
    ASSERT_TRUE(user.ok()) << user.error;
    EXPECT_EQ(user.value.nick, "Nick");
    EXPECT_EQ(user.value.email, "e@x");
}

TEST(DirectoryCrossCheck, ServerRepliesReadInTheClient)
{
    icq5::BasicInfo basic;
    basic.nick = "Ally";
    basic.last = "Liddell";
    basic.city = "Oxford";
    basic.zip = "90210";
    basic.country = 44;
    basic.gmt = -5;
    basic.hideEmail = true;
    const MetaReply reply = ParseMetaReply(Hex(
        icq5::MetaReply(icq5::META_BASIC_INFO, true, icq5::BasicInfoBlock(basic, true, false))));
    ASSERT_TRUE(reply.done);
    EXPECT_EQ(reply.sub, meta::BASIC_INFO);
    // Second step of the client's reading: ParseMetaReply has already split off the sub-command
    // and the outcome, and only the remaining data is parsed here.
    const BasicInfo b = ParseBasicInfo(reply.data);
    ASSERT_TRUE(b.error.empty()) << b.error;
    EXPECT_EQ(b.details.nick, "Ally");
    EXPECT_EQ(b.details.last, "Liddell");
    EXPECT_EQ(b.details.city, "Oxford");
    EXPECT_EQ(b.details.zip, "90210");
    EXPECT_EQ(b.details.country, 44);
    EXPECT_EQ(b.details.gmt, -5);
    EXPECT_TRUE(b.details.authRequired);
    EXPECT_TRUE(b.details.hideEmail);

    icq5::MoreInfo more;
    more.age = 40;
    more.gender = 2;
    more.homepage = "http://x";
    more.birthYear = 1984;
    more.languages = {7, 0, 9};
    // The block goes in without a surrounding meta reply, so this covers the layout of the block
    // alone.
    const MoreInfo m = ParseMoreInfo(Hex(icq5::MoreInfoBlock(more, false)));
    ASSERT_TRUE(m.error.empty()) << m.error;
    EXPECT_EQ(m.details.age, 40);
    EXPECT_EQ(m.details.homepage, "http://x");
    EXPECT_EQ(m.details.birthYear, 1984);
    // The extra parentheses keep the macro from splitting its argument at the commas in the
    // template arguments and the braces.
    EXPECT_EQ(m.details.languages, (std::array<int, 3>{7, 0, 9}));
    EXPECT_EQ(ParseNotesInfo(Hex(icq5::BuildOneString("about me"))).text, "about me");

    // Filled by position, so the order must follow the member order of icq5::FoundUser; the two
    // closing flags are the ones checked below as authRequired and online.
    const icq5::FoundUser found{4711, "Nick", "First", "Last", "e@x", true, true};
    for (const bool last : {false, true}) {
        const FoundUser f = ParseMetaFound(Hex(icq5::FoundUserBlock(found, last, 9)), last);
        ASSERT_TRUE(f.error.empty()) << f.error;
        EXPECT_EQ(f.uin, 4711u);
        EXPECT_EQ(f.nick, "Nick");
        EXPECT_EQ(f.email, "e@x");
        EXPECT_TRUE(f.authRequired);
        EXPECT_TRUE(f.online);
        // The builder is given 9 in both rounds, but the count may reach the client only with the
        // last result: 0 for last = false, 9 for last = true.
        EXPECT_EQ(f.notSent, last ? 9u : 0u);
    }
    // One client parser reads both packets, so the server has to keep their layouts compatible for
    // the fields checked here.
    for (const icq5::Bytes& params : {icq5::UserFoundParams(found), icq5::InfoReplyParams(found)}) {
        const FoundUser f = ParseUserFound(Hex(params));
        ASSERT_TRUE(f.error.empty()) << f.error;
        EXPECT_EQ(f.uin, 4711u);
        EXPECT_EQ(f.last, "Last");
        EXPECT_TRUE(f.authRequired);
    }
    EXPECT_TRUE(ParseEndOfSearch(Hex(icq5::EndOfSearchParams(true))));
    // Both values are tried, since a parser that returned a constant would pass one check alone.
    EXPECT_FALSE(ParseEndOfSearch(Hex(icq5::EndOfSearchParams(false))));

    icq5::ExtInfo ext;
    ext.uin = 4711;
    ext.city = "Oxford";
    ext.state = "Oxon";
    ext.phone = "555";
    ext.homepage = "http://x";
    ext.about = "about me";
    ext.country = 44;
    ext.age = 40;
    ext.gender = 2;
    const ExtInfo e = ParseExtInfoReply(Hex(icq5::ExtInfoReplyParams(ext)));
    ASSERT_TRUE(e.error.empty()) << e.error;
    EXPECT_EQ(e.uin, 4711u);
    EXPECT_EQ(e.city, "Oxford");
    EXPECT_EQ(e.state, "Oxon");
    EXPECT_EQ(e.phone, "555");
    EXPECT_EQ(e.homepage, "http://x");
    EXPECT_EQ(e.about, "about me");
    EXPECT_EQ(e.country, 44);
    EXPECT_EQ(e.age, 40);
    EXPECT_EQ(e.gender, 2);
    EXPECT_EQ(ParseNewUin(Hex(icq5::NewUinParams(4711)), 0).uin, 4711u);
}

} // namespace
