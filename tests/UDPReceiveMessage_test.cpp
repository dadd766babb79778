// SPDX-License-Identifier: GPL-3.0-or-later
// Received messages: the two layouts, the dates, the body split by type.
#include "TestSeams.h"

#include "protocol/receive/UDPReceive.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmMessageRecv.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The byte FE that divides a message body into its parts. It is a std::string so that it can be
// joined to literals with +.
const std::string SEP(1, '\xFE');

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Must be unsigned: as a signed char, FE would be negative and the shift below would index in
    // front of the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// SRV_ONLINE_MESSAGE parameters from UIN 123: UIN, type, a length nobody reads, body.
HexString Online(const HexString& type, const std::string& body)
{
    // 7B000000 is 123, low byte first. The length FFFF fits none of the bodies used here, so the
    // tests show that the body runs to the end of the parameters.
    return "7B000000" + type + "FFFF" + Hex(body);
}

// SRV_OFFLINE_MESSAGE parameters from UIN 123, sent 9:04 on 5 March 2001.
HexString Offline(const HexString& type, const std::string& body)
{
    // Same fields as Online with six bytes of date and time before the type: D107 is 0x07D1, the
    // year 2001. The length is 0000 even when a body follows.
    return "7B000000"
           "D107"
           "03"
           "05"
           "09"
           "04" +
           type + "0000" + Hex(body);
}

class MessageTest : public ::testing::Test
{
protected:
    // Each test starts without the received-message window.
    void TearDown() override
    {
        // Null is fine here for tests that only decode. The deferred deletions are then carried
        // out at once, so Instance() cannot find an old window in the next test.
        delete frmMessageRecv::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TestSeams seams_;
};

TEST_F(MessageTest, OfflineMessageCarriesTheServersMomentUnpadded)
{
    const MessageRecord m = DecodeIncomingMessage(Offline("0100", "hi"), SRV_OFFLINE_MESSAGE);
    EXPECT_EQ(m.Uin, 123);
    // Month and day are written without leading zeros, unlike the dates taken from the clock
    // below. The two forms tell a server date from a local one.
    EXPECT_EQ(m.DateText, "5-3-2001");
    EXPECT_EQ(m.TimeText, "9:4");
    EXPECT_EQ(m.MessageType, 1);
    EXPECT_EQ(m.Text, "hi");
}

TEST_F(MessageTest, OfflineDateFieldsAreWrittenInFull)
{
    // Large values for each field: E80F is 0x0FE8 = 4072, then month 12, day 31, 23 hours and 59
    // minutes. The year is two bytes, so it must not be cut to one or shortened to two digits.
    const HexString params = "7B000000"
                             "E80F"
                             "0C"
                             "1F"
                             "17"
                             "3B"
                             "0100"
                             "0000";
    const MessageRecord m = DecodeIncomingMessage(params, SRV_OFFLINE_MESSAGE);
    EXPECT_EQ(m.DateText, "31-12-4072");
    EXPECT_EQ(m.TimeText, "23:59");
    EXPECT_EQ(m.Text, "");
}

TEST_F(MessageTest, OnlineMessageIsDatedByTheClockPadded)
{
    // Online messages carry no date, so the clock supplied by the seam is used. The 59 seconds
    // must be dropped and not rounded up to 09:05.
    seams_.date = QDate(2001, 3, 5);
    seams_.time = QTime(9, 4, 59);
    const MessageRecord m = DecodeIncomingMessage(Online("0100", "hi"), SRV_ONLINE_MESSAGE);
    EXPECT_EQ(m.DateText, "05-03-2001");
    EXPECT_EQ(m.TimeText, "09:04");

    seams_.date = QDate(1999, 12, 31);
    seams_.time = QTime(23, 59, 0);
    const MessageRecord late = DecodeIncomingMessage(Online("0100", "hi"), SRV_ONLINE_MESSAGE);
    EXPECT_EQ(late.DateText, "31-12-1999");
    EXPECT_EQ(late.TimeText, "23:59");
}

struct SplitCase
{
    const char* name;
    HexString type;
    std::string body;
    // The expected record is filled by Fields, and ExpectFields looks at nothing but the text
    // parts.
    MessageRecord expected; // Uin, dates and type are checked elsewhere
};

// Parts left out are expected to be empty. A row therefore also fails when a part ends up in a
// field where it does not belong.
MessageRecord Fields(std::string text, std::string urlDescription = "", std::string urlAddress = "",
                     std::string nick = "", std::string first = "", std::string last = "",
                     std::string email = "", std::string reason = "")
{
    MessageRecord m;
    m.Text = std::move(text);
    m.UrlDescription = std::move(urlDescription);
    m.UrlAddress = std::move(urlAddress);
    m.Nick = std::move(nick);
    m.FirstName = std::move(first);
    m.LastName = std::move(last);
    m.Email = std::move(email);
    m.Reason = std::move(reason);
    return m;
}

class MessageSplitTest : public MessageTest, public ::testing::WithParamInterface<SplitCase>
{
};

// Uses EXPECT throughout, so one run shows every field that differs and not just the first.
void ExpectFields(const MessageRecord& m, const MessageRecord& e)
{
    EXPECT_EQ(m.Text, e.Text);
    EXPECT_EQ(m.UrlDescription, e.UrlDescription);
    EXPECT_EQ(m.UrlAddress, e.UrlAddress);
    EXPECT_EQ(m.Nick, e.Nick);
    EXPECT_EQ(m.FirstName, e.FirstName);
    EXPECT_EQ(m.LastName, e.LastName);
    EXPECT_EQ(m.Email, e.Email);
    EXPECT_EQ(m.Reason, e.Reason);
}

TEST_P(MessageSplitTest, OnlineAndOfflineSplitTheBodyAlike)
{
    const SplitCase& c = GetParam();
    // The same body goes through both layouts. After the header the split must not depend on which
    // command brought the message.
    const MessageRecord online = DecodeIncomingMessage(Online(c.type, c.body), SRV_ONLINE_MESSAGE);
    const MessageRecord offline =
        DecodeIncomingMessage(Offline(c.type, c.body), SRV_OFFLINE_MESSAGE);
    {
        // Names the layout in a failure message, since both blocks report from the same lines of
        // ExpectFields.
        SCOPED_TRACE("online");
        ExpectFields(online, c.expected);
    }
    {
        SCOPED_TRACE("offline");
        ExpectFields(offline, c.expected);
    }
}

// The zero is added as a char because a string literal would end at it. It has to survive in both
// the text and the address.
const std::string URL_BODY = std::string("Home") + SEP + "x/y" + '\0';
// Eight parts. The fifth, "1", lands in no field, and everything after the fifth separator is the
// reason, its own separators included.
const std::string AUTH_BODY = "nick" + SEP + "first" + SEP + "last" + SEP + "mail" + SEP + "1" +
                              SEP + "let" + SEP + "me" + SEP + "in";
// The same first four parts. The fifth is skipped and the rest, "hello", separator, "!", becomes
// the message text.
const std::string TYPE_13_BODY =
    "nick" + SEP + "first" + SEP + "last" + SEP + "mail" + SEP + "x" + SEP + "hello" + SEP + "!";

// Text normally keeps the whole body even when parts are also copied out; types 13 (0D00) and 14
// (0E00) replace it. The last field of a split takes all that remains, so the e-mail of an "added"
// message keeps its separator.
INSTANTIATE_TEST_SUITE_P(
    Types, MessageSplitTest,
    ::testing::Values(
        SplitCase{"text_keeps_the_separator", "0100", "a" + SEP + "b", Fields("a" + SEP + "b")},
        SplitCase{"text_keeps_the_trailing_zero", "0100", std::string("hi") + '\0',
                  Fields(std::string("hi") + '\0')},
        SplitCase{"url_with_trailing_zero", "0400", URL_BODY,
                  Fields(URL_BODY, "Home", std::string("x/y") + '\0')},
        SplitCase{"url_address_keeps_further_separators", "0400", "d" + SEP + "a" + SEP + "b",
                  Fields("d" + SEP + "a" + SEP + "b", "d", "a" + SEP + "b")},
        // seven separators: the sixth and seventh stay in the reason
        SplitCase{"auth_request", "0600", AUTH_BODY,
                  Fields(AUTH_BODY, "", "", "nick", "first", "last", "mail",
                         "let" + SEP + "me" + SEP + "in")},
        SplitCase{"auth_allow_reason_is_the_whole_body", "0700", "ok" + SEP + "fine",
                  Fields("ok" + SEP + "fine", "", "", "", "", "", "", "ok" + SEP + "fine")},
        SplitCase{"added", "0C00", "n" + SEP + "f" + SEP + "l" + SEP + "e" + SEP + "rest",
                  Fields("n" + SEP + "f" + SEP + "l" + SEP + "e" + SEP + "rest", "", "", "n", "f",
                         "l", "e" + SEP + "rest")},
        SplitCase{"type_13_replaces_the_text", "0D00", TYPE_13_BODY,
                  Fields("hello" + SEP + "!", "", "", "nick", "first", "last", "mail")},
        SplitCase{"type_14_replaces_the_text", "0E00", TYPE_13_BODY,
                  Fields("hello" + SEP + "!", "", "", "nick", "first", "last", "mail")},
        SplitCase{"contacts_are_not_split", "1300", "1" + SEP + "11" + SEP + "a" + SEP,
                  Fields("1" + SEP + "11" + SEP + "a" + SEP)},
        // fewer separators than the type expects: the fields without a part stay empty
        SplitCase{"url_without_separator", "0400", "just text",
                  Fields("just text", "just text", "")},
        SplitCase{"auth_request_with_two_separators", "0600", "n" + SEP + "f" + SEP + "l",
                  Fields("n" + SEP + "f" + SEP + "l", "", "", "n", "f", "l", "", "")},
        SplitCase{"added_empty_body", "0C00", "", Fields("")},
        SplitCase{"type_13_without_separators", "0D00", "only", Fields("", "", "", "only")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageTest, TypeIsSignedSixteenBits)
{
    EXPECT_EQ(DecodeIncomingMessage(Online("FFFF", "x"), SRV_ONLINE_MESSAGE).MessageType, -1);
    // 0080 is low byte first, 0x8000, the lowest signed 16-bit value.
    EXPECT_EQ(DecodeIncomingMessage(Offline("0080", "x"), SRV_OFFLINE_MESSAGE).MessageType, -32768);
    // Type 2 has no split of its own, so the body stays whole in Text.
    const MessageRecord unknown =
        DecodeIncomingMessage(Online("0200", "a" + SEP + "b"), SRV_ONLINE_MESSAGE);
    EXPECT_EQ(unknown.MessageType, 2);
    EXPECT_EQ(unknown.Text, "a" + SEP + "b");
}

TEST_F(MessageTest, ShortParametersStillGiveARecord)
{
    struct Case
    {
        std::int32_t command;
        HexString params;
        std::int32_t uin;
        std::int32_t type;
        std::string date;
        std::string time;
    };
    // Missing bytes are read as zero. "7B00" still gives UIN 123, one lone type byte 04 gives type
    // 4, and a year cut to D1 gives 209 with day, month and time at zero. Online messages keep the
    // date of the clock.
    for (const Case& c : {Case{SRV_ONLINE_MESSAGE, "", 0, 0, "05-03-2001", "09:04"},
                          Case{SRV_ONLINE_MESSAGE, "7B00", 123, 0, "05-03-2001", "09:04"},
                          Case{SRV_ONLINE_MESSAGE, "7B00000004", 123, 4, "05-03-2001", "09:04"},
                          Case{SRV_OFFLINE_MESSAGE, "7B000000D1", 123, 0, "0-0-209", "0:0"},
                          Case{SRV_OFFLINE_MESSAGE, "", 0, 0, "0-0-0", "0:0"}}) {
        SCOPED_TRACE(c.params);
        const MessageRecord m = DecodeIncomingMessage(c.params, c.command);
        EXPECT_EQ(m.Uin, c.uin);
        EXPECT_EQ(m.MessageType, c.type);
        EXPECT_EQ(m.DateText, c.date);
        EXPECT_EQ(m.TimeText, c.time);
        EXPECT_EQ(m.Text, "");
        EXPECT_EQ(m.UrlAddress, "");
    }
}

// The real received-message window.
class MessageWindowTest : public MessageTest
{
protected:
    // Needs an open window, so callers first assert that Instance() is not null.
    static QString Shown() { return frmMessageRecv::Instance()->View()->PlainText(); }
};

TEST_F(MessageWindowTest, OnlineTextMessageReachesTheWindow)
{
    // Nothing opens the window beforehand: handling the message has to create it.
    HandleIncomingMessage(Online("0100", "hi" + SEP + "there"), SRV_ONLINE_MESSAGE);
    ASSERT_NE(frmMessageRecv::Instance(), nullptr);
    // fromLatin1 maps the byte FE to the character U+00FE, so the separator is expected to be
    // shown and not removed. The escape ends before "t", which is not a hex digit.
    EXPECT_EQ(Shown(), QString::fromLatin1("123 says:\nhi\xFEthere\n\n"));
    EXPECT_EQ(frmMessageRecv::Instance()->StatusPanelText(),
              QStringLiteral("Last message received at 05-03-2001 09:04"));
}

TEST_F(MessageWindowTest, OfflineUrlMessageShowsItsParts)
{
    HandleIncomingMessage(Offline("0400", "Home" + SEP + "x/y"), SRV_OFFLINE_MESSAGE);
    ASSERT_NE(frmMessageRecv::Instance(), nullptr);
    EXPECT_EQ(Shown(),
              QStringLiteral("123 send URL address:\nURL Address: x/y\nDescription: Home\n\n"));
    // The status panel repeats the date of the record as it stands, here in the unpadded form of
    // the server.
    EXPECT_EQ(frmMessageRecv::Instance()->StatusPanelText(),
              QStringLiteral("Last message received at 5-3-2001 9:4"));
}

TEST_F(MessageWindowTest, BodyWithTooFewSeparatorsIsStillShown)
{
    // Without a separator the whole body is the description and the address stays empty, so the
    // user still sees everything that was sent.
    HandleIncomingMessage(Online("0400", "no separator"), SRV_ONLINE_MESSAGE);
    ASSERT_NE(frmMessageRecv::Instance(), nullptr);
    EXPECT_EQ(Shown(), QStringLiteral(
                           "123 send URL address:\nURL Address: \nDescription: no separator\n\n"));
}

TEST_F(MessageTest, LogLineNamesTheKindOfMessage)
{
    HandleIncomingMessage(Offline("0100", "hi"), SRV_OFFLINE_MESSAGE);
    HandleIncomingMessage(Online("0100", "hi"), SRV_ONLINE_MESSAGE);
    // SRV_USER_ONLINE is not a message command and must leave no line, which is why three calls
    // give two lines.
    HandleIncomingMessage(Online("0100", "hi"), SRV_USER_ONLINE);
    EXPECT_EQ(SessionLogLines(),
              (std::vector<std::string>{"UDPRecv - SRV_OFFLINE_MESSAGE received",
                                        "UDPRecv - SRV_ONLINE_MESSAGE received"}));
}

} // namespace
