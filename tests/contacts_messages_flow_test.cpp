// SPDX-License-Identifier: GPL-3.0-or-later
// Contacts and messages as the user meets them, through the real windows and a server on the
// loopback: status notices switching the tree's pictures, a contact added from the dialog, the
// two kinds of message typed into the send dialog, and messages arriving in the window.
#include "ClientTestHelpers.h"
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include "protocol/session/modDeclaration.h"
#include "protocol/session/modNotify.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmMessageSend.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::uint16_t>;

// Plays the server against the real windows: peer builds packets, Deliver hands them to the client
// and Sent collects what it sends back. Tests then compare the pictures in the tree, the windows
// and the debug log in full; ClearDebugLog marks where the compared part begins. Sequence numbers
// are counted from the login packet, so an extra packet during login would shift the expected
// ones. This vector holds the offline picture for each generated contact; tests copy it and change
// single entries.
const std::vector<int> ALL_OFFLINE(CONTACT_LIST_LAST_INDEX + 1, OFFLINE_IMAGE);
const QString NOT_CONNECTED = QStringLiteral("You need to be at least connected to use this "
                                             "function");

// Decodes the test's own packet to learn the number the client has to return in its
// acknowledgement.
std::uint16_t ServerSeq(const icq5::Bytes& packet)
{
    return icq5::DecodeServerPacket(packet).header.seq1;
}

// The line the client logs when it acknowledges the server packet with this number.
std::string AckLine(std::uint16_t serverSeq)
{
    return "UDPSend - CMD_ACK for server reply " + std::to_string(serverSeq);
}

// The contact's number as the log prints it. The index is zero-based, both here and in the picture
// vectors.
std::string Contact(int index)
{
    return std::to_string(Live().ContactList[static_cast<std::size_t>(index)]);
}

// The list holds signed numbers, while the packet builders are given unsigned ones.
std::uint32_t ContactUin(int index)
{
    return static_cast<std::uint32_t>(Live().ContactList[static_cast<std::size_t>(index)]);
}

// In the message window, headings are teal and the lines below them black.
const QColor TEAL(0x00, 0x80, 0x80);
const QColor BLACK(0, 0, 0);

// Records a failure and returns null when the window or the control is missing. Callers look up
// what they need and then assert the pointers together before using them.
template <typename W> W* Find(QWidget* window, const char* name)
{
    W* widget = window ? window->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Types the text key by key; a character beyond ASCII comes as a key that carries it as text,
// the way a keyboard layout delivers it.
void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // keyClick takes a Latin-1 character and derives the key from it, which serves for ASCII;
        // the rest is sent as hand-made events.
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        // No key code stands for the character; the widget gets it from the event's text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
}

using ContactsFlowTest = FlowTest;

TEST_F(ContactsFlowTest, StatusNoticesSwitchTheContactsPicture)
{
    LogIn();
    struct Notice
    {
        icq5::Bytes packet;
        int picture; // of contact 4
        std::string line;
    };
    const std::string x = Contact(4);
    // The order matters, as each notice starts from the picture the previous one left: online,
    // away, offline, online, offline. The invisible row shows the ordinary online picture while
    // the log names the status as INVISIBLE.
    const std::vector<Notice> notices = {
        {peer.userOnline(ContactUin(4)), ONLINE_IMAGE,
         "UDPRecv - USER_ONLINE " + x + " set status to ONLINE"},
        {peer.statusUpdate(ContactUin(4), icq5::STATUS_AWAY), AWAY_IMAGE,
         "UDPRecv - USER_STATUS " + x + " change status to AWAY"},
        {peer.statusUpdate(ContactUin(4), icq5::STATUS_OFFLINE), OFFLINE_IMAGE,
         "UDPRecv - USER_STATUS " + x + " change status to OFFLINE"},
        {peer.userOnline(ContactUin(4), icq5::STATUS_INVISIBLE), ONLINE_IMAGE,
         "UDPRecv - USER_ONLINE " + x + " set status to INVISIBLE"},
        {peer.userOffline(ContactUin(4)), OFFLINE_IMAGE, "UDPRecv - USER_OFFLINE " + x},
    };
    for (const Notice& notice : notices) {
        ClearDebugLog();
        Deliver(notice.packet);
        const std::vector<icq5::DecodedClientPacket> acks = Sent(1);
        // Stops the test if there is no acknowledgement, as the next line reads the first element.
        ASSERT_EQ(CommandsOf(acks), Commands{icq5::CMD_ACK}) << notice.line;
        EXPECT_EQ(acks[0].seq1, ServerSeq(notice.packet));
        // A fresh copy for each notice, so the comparison also proves that no other contact
        // changed.
        std::vector<int> expected = ALL_OFFLINE;
        expected[4] = notice.picture;
        EXPECT_EQ(Pictures(), expected) << notice.line;
        EXPECT_EQ(DebugLogLines(),
                  (std::vector<std::string>{AckLine(ServerSeq(notice.packet)), notice.line}));
    }

    // Several notices in one multi-packet: one acknowledgement, each notice in turn.
    const icq5::Bytes multi = peer.multi(
        {peer.userOnline(ContactUin(0)), peer.userOnline(ContactUin(5), icq5::STATUS_DND),
         peer.userOnline(ContactUin(10), icq5::STATUS_FREE_FOR_CHAT),
         peer.userOffline(ContactUin(0))});
    ClearDebugLog();
    Deliver(multi);
    const std::vector<icq5::DecodedClientPacket> acks = Sent(1);
    ASSERT_EQ(CommandsOf(acks), Commands{icq5::CMD_ACK});
    // The acknowledgement names the outer packet, not one of the four inside it.
    EXPECT_EQ(acks[0].seq1, ServerSeq(multi));
    // Shows that the inner notices cause no acknowledgements of their own.
    EXPECT_TRUE(Sent().empty());
    // Contact 0 comes online and goes offline within the packet, so it ends as it began and only 5
    // and 10 differ. Its two changes can still be read in the log. DO NOT DISTURB is shown with
    // the busy picture.
    std::vector<int> expected = ALL_OFFLINE;
    expected[5] = BUSY_IMAGE;
    expected[10] = FREE_IMAGE;
    EXPECT_EQ(Pictures(), expected);
    EXPECT_EQ(DebugLogLines(),
              (std::vector<std::string>{
                  AckLine(ServerSeq(multi)), "UDPRecv - Multi Packet (4 Packet)",
                  "UDPRecv - USER_ONLINE " + Contact(0) + " set status to ONLINE",
                  "UDPRecv - USER_ONLINE " + Contact(5) + " set status to DO NOT DISTURB",
                  "UDPRecv - USER_ONLINE " + Contact(10) + " set status to FREE FOR CHAT",
                  "UDPRecv - USER_OFFLINE " + Contact(0)}));
}

TEST_F(ContactsFlowTest, AddingWaitsForTheConnectionThenTheContactComesOnline)
{
    // Fills in the login dialog only; nothing goes to the server until Login is chosen below.
    AcceptLoginDialog(QStringLiteral("123456"), QStringLiteral("pw"));
    Choose("mnuAddContact");
    frmAddContact* dialog = frmAddContact::Instance();
    ASSERT_NE(dialog, nullptr);
    auto* txtUIN = Find<QLineEdit>(dialog, "txtUIN");
    auto* cmdAdd = Find<QPushButton>(dialog, "cmdAdd");
    ASSERT_TRUE(txtUIN && cmdAdd);
    QTest::keyClicks(txtUIN, QStringLiteral("555"));

    // Refused before Login and while the login waits for its answer.
    QTest::mouseClick(cmdAdd, Qt::LeftButton);
    // The login packet is left unanswered until AnswerLogin, which holds the client between
    // offline and connected for the second try.
    Choose("mnuLogin");
    const std::vector<icq5::DecodedClientPacket> login = Sent(1);
    ASSERT_EQ(CommandsOf(login), Commands{icq5::CMD_LOGIN});
    ClearDebugLog();
    QTest::mouseClick(cmdAdd, Qt::LeftButton);
    // One box from each refused click.
    ASSERT_EQ(fake.boxes.size(), 2U);
    for (const MessageBoxRequest& box : fake.boxes) {
        EXPECT_EQ(box.prompt, NOT_CONNECTED);
        EXPECT_EQ(box.title, QStringLiteral("Quilvane ICQ"));
        EXPECT_FALSE(box.warningIcon);
    }
    EXPECT_EQ(Tree()->topLevelItemCount(), CONTACT_LIST_LAST_INDEX + 1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(DebugLogLines().empty());
    // A refusal keeps what was typed, so the click after the login can succeed without typing it
    // again.
    EXPECT_EQ(txtUIN->text(), QStringLiteral("555"));
    EXPECT_TRUE(dialog->StatusPanelText().isEmpty());

    AnswerLogin(login[0]);
    ClearDebugLog();
    QTest::mouseClick(cmdAdd, Qt::LeftButton);
    const std::vector<icq5::DecodedClientPacket> added = Sent(1);
    ASSERT_EQ(CommandsOf(added), Commands{icq5::CMD_ADD_TO_LIST});
    EXPECT_EQ(icq5::ParseAddToList(added[0].parameters).value, 555U);
    // If the login went out as 100, login 1 is 101, the lists are 102 to 104 and this packet is
    // 105.
    EXPECT_EQ(added[0].seq1, login[0].seq1 + 5); // after login 1 and the three lists
    EXPECT_EQ(added[0].seq2, 7);
    // The last index plus one is the number of generated contacts, and the new one comes on top.
    // Its row therefore has the index CONTACT_LIST_LAST_INDEX + 1.
    ASSERT_EQ(Tree()->topLevelItemCount(), CONTACT_LIST_LAST_INDEX + 2);
    EXPECT_EQ(Tree()->topLevelItem(CONTACT_LIST_LAST_INDEX + 1)->text(0), QStringLiteral("555"));
    std::vector<int> expected = ALL_OFFLINE;
    // A new contact appears offline until the server reports it.
    expected.push_back(OFFLINE_IMAGE);
    EXPECT_EQ(Pictures(), expected);
    EXPECT_EQ(dialog->StatusPanelText(), QStringLiteral("555 were added to the contact list"));
    EXPECT_TRUE(txtUIN->text().isEmpty());
    // Still the two refusals: success is told in the dialog's status panel and not in a box.
    EXPECT_EQ(fake.boxes.size(), 2U);
    // Puts the "Server acknowledged" line into the log before the contact's notice, as the
    // comparison at the end expects.
    Acknowledge(added);

    const icq5::Bytes online = peer.userOnline(555, icq5::STATUS_OCCUPIED);
    Deliver(online);
    // Collects the acknowledgement and drops it; the log comparison below checks its number.
    Sent(1);
    // The last entry is the contact just added. OCCUPIED shares its picture with DO NOT DISTURB.
    expected.back() = BUSY_IMAGE;
    EXPECT_EQ(Pictures(), expected);
    EXPECT_EQ(DebugLogLines(),
              (std::vector<std::string>{
                  "UDP - Adding user to contact list 555",
                  "UDPRecv - Server acknowledged packet " + std::to_string(added[0].seq1),
                  AckLine(ServerSeq(online)), "UDPRecv - USER_ONLINE 555 set status to OCCUPIED"}));
}

using MessagesFlowTest = FlowTest;

TEST_F(MessagesFlowTest, TypedTextAndUrlMessagesReachTheServer)
{
    // Kept because the sequence numbers of both messages are counted from it.
    const icq5::DecodedClientPacket login = LogIn();
    ClearDebugLog();
    Choose("mnuSendMessage");
    frmMessageSend* dialog = frmMessageSend::Instance();
    ASSERT_NE(dialog, nullptr);
    auto* txtUIN = Find<QLineEdit>(dialog, "txtUIN");
    auto* txtMessage = Find<QPlainTextEdit>(dialog, "txtMessage");
    auto* TabStrip = Find<QTabBar>(dialog, "TabStrip");
    auto* frmURLMSG = Find<QFrame>(dialog, "frmURLMSG");
    auto* txtURLAdd = Find<QLineEdit>(dialog, "txtURLAdd");
    auto* txtURLDesc = Find<QLineEdit>(dialog, "txtURLDesc");
    auto* cmdSend = Find<QPushButton>(dialog, "cmdSend");
    // Find merely records a missing control, so this stops the test before a null pointer is used.
    ASSERT_TRUE(txtUIN && txtMessage && TabStrip && frmURLMSG && txtURLAdd && txtURLDesc &&
                cmdSend);

    QTest::keyClicks(txtUIN, QStringLiteral("777"));
    // The accented letter is the character U+00E9 here, typed through the second branch of Type.
    // In the packet it has to arrive as the single byte E9.
    Type(txtMessage, QString::fromLatin1("Hi there, caf\xE9 at 5?"));
    QTest::mouseClick(cmdSend, Qt::LeftButton);
    const std::vector<icq5::DecodedClientPacket> text = Sent(1);
    ASSERT_EQ(CommandsOf(text), Commands{icq5::CMD_SEND_MESSAGE});
    EXPECT_EQ(text[0].seq1, login.seq1 + 5);
    EXPECT_EQ(text[0].seq2, 7);
    const icq5::SendMessageBlock textBlock = icq5::ParseSendMessage(text[0].parameters);
    ASSERT_TRUE(textBlock.ok()) << textBlock.error;
    EXPECT_EQ(textBlock.targetUin, 777U);
    EXPECT_EQ(textBlock.type, icq5::MSG_TEXT);
    EXPECT_EQ(textBlock.body, "Hi there, caf\xE9 at 5?");
    Acknowledge(text);

    // Clicks the middle of the second tab as a user would, so the change of tab has to bring up
    // the URL frame by itself.
    QTest::mouseClick(TabStrip, Qt::LeftButton, {}, TabStrip->tabRect(1).center());
    ASSERT_EQ(TabStrip->currentIndex(), 1);
    EXPECT_TRUE(frmURLMSG->isVisible());
    QTest::keyClicks(txtURLAdd, QStringLiteral("http://example.test/a?b=1"));
    QTest::keyClicks(txtURLDesc, QStringLiteral("Our page"));
    QTest::mouseClick(cmdSend, Qt::LeftButton);
    const std::vector<icq5::DecodedClientPacket> url = Sent(1);
    ASSERT_EQ(CommandsOf(url), Commands{icq5::CMD_SEND_MESSAGE});
    // One more than the text message, which took the fifth number after the login.
    EXPECT_EQ(url[0].seq1, login.seq1 + 6);
    const icq5::SendMessageBlock urlBlock = icq5::ParseSendMessage(url[0].parameters);
    ASSERT_TRUE(urlBlock.ok()) << urlBlock.error;
    // The target was typed once, for the text message, and has to survive both sending and the
    // change of tab.
    EXPECT_EQ(urlBlock.targetUin, 777U);
    EXPECT_EQ(urlBlock.type, icq5::MSG_URL);
    // The description comes first in the packet, then the separator byte FE and the address,
    // although the address was typed first and is logged first.
    EXPECT_EQ(urlBlock.body, "Our page\xFEhttp://example.test/a?b=1");
    Acknowledge(url);

    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_EQ(DebugLogLines(),
              (std::vector<std::string>{
                  "UDPSend - Send Text Message to 777. Message 'Hi there, caf\xE9 at 5?'",
                  "UDPRecv - Server acknowledged packet " + std::to_string(text[0].seq1),
                  "UDPSend - Send URL Message to 777.\r\nURL Address: http://example.test/a?b=1"
                  "\r\nDescription: Our page",
                  "UDPRecv - Server acknowledged packet " + std::to_string(url[0].seq1)}));
}

TEST_F(MessagesFlowTest, ArrivingMessagesCollectInOneWindowWithTheirFormats)
{
    const icq5::DecodedClientPacket login = LogIn();
    ClearDebugLog();
    // Nothing has arrived yet, so the window must not exist; the first message creates it.
    EXPECT_EQ(frmMessageRecv::Instance(), nullptr);

    // Kept while the client was offline, handed over after the login.
    icq5::OfflineMessage url;
    url.fromUin = 1001;
    url.year = 2001;
    url.month = 3;
    url.day = 4;
    url.hour = 22;
    url.minute = 15;
    url.type = icq5::MSG_URL;
    // Description, separator, address: the same order in which the client sends a URL message.
    url.body = "Home\xFEhttp://x.test/";
    const icq5::Bytes first = peer.offlineMessage(url);
    Deliver(first);
    Sent(1);
    frmMessageRecv* window = frmMessageRecv::Instance();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The time comes from the message's own fields, with day and month unpadded.
    EXPECT_EQ(window->StatusPanelText(), QStringLiteral("Last message received at 4-3-2001 22:15"));

    // A copy, so the date and time stay those of the first message; only sender, type and body
    // change.
    icq5::OfflineMessage contacts = url;
    contacts.fromUin = 1002;
    contacts.type = icq5::MSG_CONTACTS;
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, the 42 would become part of the escape.
    contacts.body = "1\xFE"
                    "42\xFE"
                    "nick\xFE";
    const icq5::Bytes second = peer.offlineMessage(contacts);
    Deliver(second);
    Sent(1);

    // Ends the run of stored messages. The client answers twice: an acknowledgement of this
    // packet, then CMD_ACK_MESSAGES.
    const icq5::Bytes done = peer.packet(icq5::SRV_X2);
    Deliver(done);
    const std::vector<icq5::DecodedClientPacket> answers = Sent(2);
    ASSERT_EQ(CommandsOf(answers), (Commands{icq5::CMD_ACK, icq5::CMD_ACK_MESSAGES}));
    EXPECT_EQ(answers[0].seq1, ServerSeq(done));
    // The acknowledgement repeats the server's number, so the fifth number after the login is
    // still free for this command.
    EXPECT_EQ(answers[1].seq1, login.seq1 + 5);
    EXPECT_EQ(answers[1].seq2, 7);
    Acknowledge(answers);

    // Sent while the client is online.
    const icq5::Bytes third = peer.onlineMessage(1003, icq5::MSG_TEXT, "hello <b>you</b>");
    Deliver(third);
    Sent(1);
    // Carries four fields, yet the window is expected to show only the sender's number with a
    // fixed sentence.
    const icq5::Bytes fourth = peer.onlineMessage(1004, icq5::MSG_ADDED,
                                                  "nick\xFE"
                                                  "Jo\xFE"
                                                  "Doe\xFE"
                                                  "jo@x.test");
    Deliver(fourth);
    Sent(1);

    // The same object as at the first message: later ones are appended to the window that is
    // already open.
    EXPECT_EQ(frmMessageRecv::Instance(), window);
    // The panel has moved on to the latest message. For an online message it pads day and month
    // with zeros, unlike the stored one above.
    EXPECT_EQ(window->StatusPanelText(),
              QStringLiteral("Last message received at 05-03-2001 09:04"));
    const QString notHandled = QStringLiteral("1002 sends you a different type of message that is "
                                              "not currently handled in this version of Quilvane "
                                              "ICQ Client.");
    // The tags in the third message must appear exactly as sent, so message text is not read as
    // markup. The type that is not handled still leaves a notice naming its sender.
    EXPECT_EQ(window->View()->PlainText(),
              QStringLiteral("1001 send URL address:\nURL Address: http://x.test/\n"
                             "Description: Home\n\n") +
                  notHandled +
                  QStringLiteral("\n\n1003 says:\nhello <b>you</b>\n\n"
                                 "1004 added you to his/her contact list\n\n"));
    // There is one run for each line that has text, even where neighbours share a format; the
    // blank lines between messages give none. Headings and bodies differ in colour and in both
    // flags.
    EXPECT_EQ(Runs(window->View()),
              (std::vector<Styled>{
                  {QStringLiteral("1001 send URL address:"), TEAL, true, false},
                  {QStringLiteral("URL Address: http://x.test/"), BLACK, false, true},
                  {QStringLiteral("Description: Home"), BLACK, false, true},
                  {notHandled, TEAL, true, false},
                  {QStringLiteral("1003 says:"), TEAL, true, false},
                  {QStringLiteral("hello <b>you</b>"), BLACK, false, true},
                  {QStringLiteral("1004 added you to his/her contact list"), TEAL, true, false}}));
    // With a profile, the history has each message before its acknowledgement goes out.
    EXPECT_EQ(DebugLogLines(),
              (std::vector<std::string>{
                  "UDPRecv - SRV_OFFLINE_MESSAGE received", AckLine(ServerSeq(first)),
                  "UDPRecv - SRV_OFFLINE_MESSAGE received", AckLine(ServerSeq(second)),
                  AckLine(ServerSeq(done)), "UDPRecv - Acknowleged UDP_SRV_X2",
                  "UDPSend - Send Got Message (CMD_ACK_MESSAGES)",
                  "UDPRecv - Server acknowledged packet " + std::to_string(answers[1].seq1),
                  "UDPRecv - SRV_ONLINE_MESSAGE received", AckLine(ServerSeq(third)),
                  "UDPRecv - SRV_ONLINE_MESSAGE received", AckLine(ServerSeq(fourth))}));
}

// Every listener hears a packet's events where the protocol emits them: within one datagram, a
// window changes before or after a log line exactly as the packets and their handlers order it.
TEST_F(MessagesFlowTest, OneMultiPacketKeepsTheOrderOfLogLinesAndWindowChanges)
{
    LogIn();
    ClearDebugLog();
    const std::uint32_t friendUin = ContactUin(2);
    // One contact comes online, writes and goes offline within a single datagram, so its picture
    // ends where it began. Only a look taken during the handling can show the steps between.
    const icq5::Bytes multi =
        peer.multi({peer.userOnline(friendUin), peer.onlineMessage(friendUin, icq5::MSG_TEXT, "hi"),
                    peer.userOffline(friendUin)});

    // At each log line: the friend's picture, and whether the message is on screen yet.
    std::vector<std::string> seen;
    // The connection lasts as long as this object. Declared after the vector, it is destroyed
    // first, so the lambda cannot write to a vector that is gone.
    QObject probe;
    // Has to run inside the emit, because a queued call would come after the whole datagram and
    // see only the final state.
    QObject::connect(&Hub(), &ClientSession::LogWritten, &probe, [&](const LogLine& line) {
        const frmMessageRecv* window = frmMessageRecv::Instance();
        // The window may not exist yet when the first lines are logged, so it is checked before
        // its text is read.
        const bool shown =
            window != nullptr && window->View()->PlainText().contains(QStringLiteral("hi"));
        // One entry holds the log line and the state at that moment, for example "... received |
        // picture N", with " | message shown" added once the text is on screen.
        seen.push_back(std::string(line.Tag) + " - " + std::string(line.Text) + " | picture " +
                       std::to_string(Pictures()[2]) + (shown ? " | message shown" : ""));
    });
    Deliver(multi);
    Sent(1);

    const std::string x = Contact(2);
    const std::string online = " | picture " + std::to_string(ONLINE_IMAGE);
    const std::string offline = " | picture " + std::to_string(OFFLINE_IMAGE);
    // The first line still has the offline picture, as none of the inner packets has been handled
    // by then. "message shown" is missing from the arrival line and present from the next one on,
    // which places the window's change between the two.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "UDPRecv - Multi Packet (3 Packet)" + offline,
                        // the picture changes, then the notice is logged
                        "UDPRecv - USER_ONLINE " + x + " set status to ONLINE" + online,
                        // the arrival is logged, then the message shows
                        "UDPRecv - SRV_ONLINE_MESSAGE received" + online,
                        "UDPRecv - USER_OFFLINE " + x + offline + " | message shown",
                        // its message in the history, the packet is acknowledged
                        AckLine(ServerSeq(multi)) + offline + " | message shown",
                    }));
}

} // namespace
