// SPDX-License-Identifier: GPL-3.0-or-later
// Message bodies for every type, the CMD_SEND_MESSAGE block on the wire and the log lines.
#include "ClientTestHelpers.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"

#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The separator as a one-character string, so expected bodies can be joined with +. On the wire it
// is the byte FE, as the MSG_ADDED block below shows.
const std::string SEP(1, FIELD_SEPARATOR);

// Sets just the recipient and the type, so a test fills in the fields it cares about and the rest
// keep their defaults. UIN 123 is 0x7B, which is why expected blocks start with 7B000000.
MessageRecord Record(std::int32_t type)
{
    MessageRecord record;
    record.Uin = 123;
    record.MessageType = type;
    return record;
}

class MessageTest : public ::testing::Test
{
protected:
    MessageTest()
    {
        Live().Reliability = ReliabilityState{};
        ConnectToPeer(peer);
        Live().Session.Uin = 1000;
    }

    TestSeams fakes;
    LoopbackPeer peer;
};

// Calls BuildMessageBody directly, without a socket, and passes no contact lists. The bodies
// compared here have no length prefix and no closing zero byte; those belong to the block around
// them, checked further down.
TEST(MessageBody, EachTypeHasItsLayout)
{
    struct Case
    {
        const char* name;
        MessageRecord record;
        std::string body;
    };
    MessageRecord text = Record(MSG_TEXT);
    text.Text = "hi";
    MessageRecord url = Record(MSG_URL);
    url.UrlDescription = "Home";
    url.UrlAddress = "x/y";
    // Five of the six fields come from the record. The fixed "1" between the e-mail address and
    // the reason is present even when the record is empty.
    MessageRecord authFull = Record(MSG_AUTH_REQUEST);
    authFull.Nick = "n";
    authFull.FirstName = "f";
    authFull.LastName = "l";
    authFull.Email = "e@x";
    authFull.Reason = "why";
    MessageRecord allowReason = Record(MSG_AUTH_ALLOW_REASON);
    allowReason.Reason = "ok";
    // Text and Reason are filled to prove that they do not leak into this type. Its body is a
    // single zero byte, written as "\0"s because a plain "\0" literal would convert to an empty
    // std::string.
    MessageRecord allow = Record(MSG_AUTH_ALLOW);
    allow.Text = "ignored";
    allow.Reason = "ignored";
    // Four fields need only three separators, since none follows the e-mail address. The two names
    // left empty still keep their places, giving three separators in a row after the nickname.
    MessageRecord added = Record(MSG_ADDED);
    added.Nick = "n";
    added.Email = "e";
    // A type without a layout of its own yields an empty body, even though Text is set.
    MessageRecord other = Record(2);
    other.Text = "not sent";

    const Case cases[] = {
        {"text", text, "hi"},
        {"url", url, "Home" + SEP + "x/y"},
        {"auth request, empty", Record(MSG_AUTH_REQUEST), SEP + SEP + SEP + SEP + "1" + SEP},
        {"auth request", authFull,
         "n" + SEP + "f" + SEP + "l" + SEP + "e@x" + SEP + "1" + SEP + "why"},
        {"allow with reason", allowReason, "ok"},
        {"allow", allow, "\0"s},
        {"added, empty", Record(MSG_ADDED), SEP + SEP + SEP},
        {"added", added, "n" + SEP + SEP + SEP + "e"},
        {"type 2", other, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildMessageBody(c.record, std::nullopt, std::nullopt), c.body) << c.name;
    }
}

// Unlike the other layouts, the last field here is closed by a separator too. The leading count
// comes from the UIN list, not from the nickname list.
TEST(MessageBody, ContactsListCountThenUinNicknamePairsEachClosedBySeparator)
{
    const MessageRecord record = Record(MSG_CONTACTS);
    EXPECT_EQ(BuildMessageBody(record, UinList{11, 22}, std::vector<std::string>{"a", "b"}),
              "2" + SEP + "11" + SEP + "a" + SEP + "22" + SEP + "b" + SEP);
    // UINs are written as signed decimal text, so a negative one keeps its minus sign.
    EXPECT_EQ(BuildMessageBody(record, UinList{-5}, std::vector<std::string>{"m"}),
              "1" + SEP + "-5" + SEP + "m" + SEP);
    // A nickname list shorter than the UINs leaves the missing nicknames empty.
    EXPECT_EQ(BuildMessageBody(record, UinList{11, 22}, std::vector<std::string>{"a"}),
              "2" + SEP + "11" + SEP + "a" + SEP + "22" + SEP + SEP);
    // Absent lists count as zero contacts, which still produces the count and its separator rather
    // than an empty body.
    EXPECT_EQ(BuildMessageBody(record, std::nullopt, std::nullopt), "0" + SEP);
}

TEST_F(MessageTest, TextMessageBlockIsByteExact)
{
    MessageRecord record = Record(MSG_TEXT);
    record.Text = "hi";
    Live().Session.SeqNum1 = 30;
    Live().Session.SeqNum2 = 8;
    SendMessageThroughServer(record);
    const auto packet = One(peer);
    EXPECT_EQ(packet.command, icq5::CMD_SEND_MESSAGE);
    EXPECT_EQ(icq5::ToHex(packet.parameters), "7B000000"
                                              "0100"
                                              "0300"
                                              "6869"
                                              "00");
    EXPECT_EQ(packet.seq1, 31);
    EXPECT_EQ(packet.seq2, 9);
    EXPECT_EQ(Live().Reliability.ResendTable[31].Attempts, 1);
    EXPECT_EQ(SessionLogLines(),
              std::vector<std::string>{"UDPSend - Send Text Message to 123. Message 'hi'"});
}

// With empty records the length field shows what each type adds by itself: 1 for the closing zero
// alone, 2 for MSG_AUTH_ALLOW, whose body is itself a zero byte, and 4 for the three separators of
// MSG_ADDED plus the closing zero.
TEST_F(MessageTest, BlocksOfEveryTypeDecodeBackToTheirBody)
{
    struct Case
    {
        std::int32_t type;
        std::string hexParams;
    };
    const Case cases[] = {
        {MSG_TEXT, "7B000000"
                   "0100"
                   "0100"
                   "00"},
        {MSG_AUTH_ALLOW, "7B000000"
                         "0800"
                         "0200"
                         "00"
                         "00"},
        {MSG_ADDED, "7B000000"
                    "0C00"
                    "0400"
                    "FEFEFE"
                    "00"},
        {2, "7B000000"
            "0200"
            "0100"
            "00"},
    };
    for (const Case& c : cases) {
        SendMessageThroughServer(Record(c.type));
        const auto packet = One(peer);
        EXPECT_EQ(icq5::ToHex(packet.parameters), c.hexParams) << c.type;
        const icq5::SendMessageBlock block = icq5::ParseSendMessage(packet.parameters);
        ASSERT_TRUE(block.ok()) << block.error;
        EXPECT_EQ(block.targetUin, 123U);
        EXPECT_EQ(block.type, c.type);
    }
}

TEST_F(MessageTest, EachTypeWritesItsLogLine)
{
    struct Case
    {
        MessageRecord record;
        UinList uins;
        std::string line; // empty: no line at all
    };
    MessageRecord text = Record(MSG_TEXT);
    text.Text = "it's";
    MessageRecord url = Record(MSG_URL);
    url.UrlAddress = "http://a/b";
    url.UrlDescription = "desc";
    MessageRecord auth = Record(MSG_AUTH_REQUEST);
    auth.Reason = "please";
    MessageRecord negative = Record(MSG_ADDED);
    negative.Uin = -7;

    const Case cases[] = {
        {text, {}, "UDPSend - Send Text Message to 123. Message 'it's'"},
        {url,
         {},
         "UDPSend - Send URL Message to 123.\r\nURL Address: http://a/b\r\nDescription: desc"},
        {auth, {}, "UDPSend - Request 123 for authorization, with reason 'please'"},
        {Record(MSG_AUTH_ALLOW_REASON), {}, "UDPSend - Allow 123 to add us to his list"},
        {Record(MSG_AUTH_ALLOW), {}, "UDPSend - Allow 123 to add us to his list"},
        {Record(MSG_ADDED), {}, "UDPSend - Notify 123 that we added him to our list"},
        {negative, {}, "UDPSend - Notify-7 that we added him to our list"},
        {Record(MSG_CONTACTS), {11, 22}, "UDPSend - Sending 2 contact list(s) to 123"},
        {Record(2), {}, ""},
        {Record(13), {}, ""},
    };
    for (const Case& c : cases) {
        ClearDebugLog();
        SendMessageThroughServer(c.record, c.uins, std::vector<std::string>(c.uins.size(), "n"));
        EXPECT_EQ(Take(peer).size(), 1U) << c.line;
        const std::vector<std::string> expected =
            c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line};
        EXPECT_EQ(SessionLogLines(), expected) << c.record.MessageType;
    }
}

// Sends through the socket and decodes the result, so separators inside the body must survive both
// the block's framing and the parser.
TEST_F(MessageTest, UrlAndContactsBodiesTravelIntact)
{
    MessageRecord url = Record(MSG_URL);
    url.UrlDescription = "Home";
    url.UrlAddress = "x/y";
    SendMessageThroughServer(url);
    EXPECT_EQ(icq5::ParseSendMessage(One(peer).parameters).body, "Home" + SEP + "x/y");

    SendMessageThroughServer(Record(MSG_CONTACTS), UinList{11, 22},
                             std::vector<std::string>{"a", "b"});
    const icq5::SendMessageBlock contacts = icq5::ParseSendMessage(One(peer).parameters);
    EXPECT_EQ(contacts.type, icq5::MSG_CONTACTS);
    EXPECT_EQ(contacts.body, "2" + SEP + "11" + SEP + "a" + SEP + "22" + SEP + "b" + SEP);
}

// The text mixes a byte above 127, the byte FF and a control byte. Any conversion to UTF-8 or
// filtering on the way would change the seven bytes compared here.
TEST_F(MessageTest, LatinOneBytesGoOutUnchanged)
{
    MessageRecord record = Record(MSG_TEXT);
    record.Text = "caf\xE9 \xFF\x01";
    SendMessageThroughServer(record);
    EXPECT_EQ(icq5::ParseSendMessage(One(peer).parameters).body, record.Text);
}

TEST_F(MessageTest, LongestBodyFitsAndOneMoreCharacterIsRefused)
{
    MessageRecord record = Record(MSG_TEXT);
    record.Text.assign(MAX_MESSAGE_BODY_LENGTH, 'a');
    SendMessageThroughServer(record);
    const auto packet = One(peer);
    EXPECT_EQ(icq5::ToHex(packet.parameters.substr(6, 2)), "FF7F");
    EXPECT_EQ(icq5::ParseSendMessage(packet.parameters).body.size(), MAX_MESSAGE_BODY_LENGTH);

    ClearDebugLog();
    Live().Reliability = ReliabilityState{};
    const std::int16_t seq1 = Live().Session.SeqNum1;
    const std::int16_t seq2 = Live().Session.SeqNum2;
    record.Text.push_back('a');
    SendMessageThroughServer(record);
    EXPECT_TRUE(Take(peer).empty());
    EXPECT_EQ(Live().Session.SeqNum1, seq1);
    EXPECT_EQ(Live().Session.SeqNum2, seq2);
    EXPECT_EQ(Live().Reliability.TimingWheel[RESEND_DELAY_TICKS].EntryCount, 0);
    EXPECT_EQ(SessionLogLines(),
              std::vector<std::string>{"UDPSend - Message to 123 not sent: its body of 32767 "
                                       "characters is longer than the 32766 one packet can "
                                       "carry"});
}

TEST_F(MessageTest, SeparatorInsideAFieldTheReceiverWouldSplitIsRefused)
{
    struct Case
    {
        MessageRecord record;
        std::vector<std::string> nicknames;
        std::string field; // empty: the message goes out
    };
    MessageRecord description = Record(MSG_URL);
    description.UrlDescription = "a" + SEP + "b";
    MessageRecord address = Record(MSG_URL);
    address.UrlAddress = "x" + SEP + "y"; // the last field is read whole
    MessageRecord email = Record(MSG_AUTH_REQUEST);
    email.Email = SEP;
    MessageRecord reason = Record(MSG_AUTH_REQUEST);
    reason.Reason = SEP;
    MessageRecord addedLast = Record(MSG_ADDED);
    addedLast.LastName = SEP;
    MessageRecord addedEmail = Record(MSG_ADDED);
    addedEmail.Email = SEP;
    MessageRecord text = Record(MSG_TEXT);
    text.Text = "\xFE\xFE";

    const Case cases[] = {
        {description, {}, "URL description"},
        {address, {}, ""},
        {email, {}, "e-mail address"},
        {reason, {}, ""},
        {addedLast, {}, "last name"},
        {addedEmail, {}, ""},
        {text, {}, ""},
        {Record(MSG_CONTACTS), {"x" + SEP}, "contact nickname"},
    };
    for (const Case& c : cases) {
        ClearDebugLog();
        SendMessageThroughServer(c.record, UinList(c.nicknames.size(), 5), c.nicknames);
        const auto sent = Take(peer);
        if (c.field.empty()) {
            EXPECT_EQ(sent.size(), 1U) << c.record.MessageType;
            continue;
        }
        EXPECT_TRUE(sent.empty()) << c.field;
        EXPECT_EQ(SessionLogLines(),
                  std::vector<std::string>{"UDPSend - Message to 123 not sent: its " + c.field +
                                           " holds the field separator (character 254), which "
                                           "the receiver would read as the end of the field"});
    }
}

} // namespace
