// SPDX-License-Identifier: GPL-3.0-or-later
// The send dialog on the real widgets: tabs and groups, the 450-character box, the record sent,
// and the refusals that keep what the user typed.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "messaging/PeerText.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "ui/windows/frmMessageSend.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// What one packet carried, as decoded on the receiving side. The target is unsigned, so a negative
// UIN appears here as its 32-bit two's complement value.
struct SentMessage
{
    std::uint16_t seq1 = 0;
    std::uint32_t target = 0;
    std::uint16_t type = 0;
    std::string body;
};

// Every message packet the client has sent since the last call, in order.
std::vector<SentMessage> SentMessages(LoopbackPeer& peer, std::size_t expected = 0)
{
    // With a count given, the call first waits for that many packets. With zero it only picks up
    // what has already arrived, which is how the tests check that nothing was sent.
    if (expected > 0) {
        peer.waitForPackets(expected);
    }
    peer.poll();
    std::vector<SentMessage> sent;
    for (const ReceivedPacket& packet : peer.packets()) {
        // These are EXPECTs because ASSERT needs a function returning void. A packet that is
        // damaged, or is not a message at all, thus fails the calling test but is still listed.
        EXPECT_TRUE(packet.verified()) << packet.decoded.reason;
        EXPECT_EQ(packet.decoded.command, icq5::CMD_SEND_MESSAGE);
        const icq5::SendMessageBlock block = icq5::ParseSendMessage(packet.decoded.parameters);
        EXPECT_TRUE(block.ok()) << block.error;
        sent.push_back({packet.decoded.seq1, block.targetUin, block.type, block.body});
    }
    // Emptying the peer is what makes the next call return only newer packets.
    peer.clear();
    return sent;
}

class MessageSendTest : public ::testing::Test
{
protected:
    // Each test starts with an open dialog, its widgets looked up by name, and a session that is
    // connected to the loopback peer. If the dialog is missing, the ASSERT stops here, before
    // Find() would use the null pointer, and the test body is skipped.
    void SetUp() override
    {
        frmMessageSend::Open();
        dialog = frmMessageSend::Instance();
        ASSERT_NE(dialog, nullptr);
        txtUIN = Find<QLineEdit>("txtUIN");
        TabStrip = Find<QTabBar>("TabStrip");
        frmTextMSG = Find<QFrame>("frmTextMSG");
        frmURLMSG = Find<QFrame>("frmURLMSG");
        txtMessage = Find<LimitedTextEdit>("txtMessage");
        txtURLAdd = Find<QLineEdit>("txtURLAdd");
        txtURLDesc = Find<QLineEdit>("txtURLDesc");
        cmdSend = Find<QPushButton>("cmdSend");
        ConnectToPeer(peer);
        // Sending is refused in any other state tested here, so the state is set by hand;
        // SendRefusedUnlessConnected changes it back to see the refusal.
        Live().ConnectionState = Connected;
    }

    // The dialog is a global instance and has to go before the next test opens its own. The second
    // call runs deletions that are still queued. The widget pointers below belong to the dialog
    // and are invalid afterwards.
    void TearDown() override
    {
        delete frmMessageSend::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Both the object name and the type W must match. A miss is reported with the name and
    // returned as null, so a renamed widget is easy to identify in the test output.
    template <typename W> W* Find(const char* name) const
    {
        W* widget = dialog->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // setPlainText() leaves the cursor at the start, where typed characters would go in front of
    // the text. textCursor() returns a copy, so the moved cursor has to be set again to take
    // effect.
    void PutCursorAtEnd()
    {
        QTextCursor cursor = txtMessage->textCursor();
        cursor.movePosition(QTextCursor::End);
        txtMessage->setTextCursor(cursor);
    }

    // Goes through the clipboard and the box's own paste(), so the length check and the line break
    // handling for pasted text are exercised. The text stays on the clipboard afterwards.
    void Paste(const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        txtMessage->paste();
    }

    TestSeams fake;
    LoopbackPeer peer;
    frmMessageSend* dialog = nullptr;
    QLineEdit* txtUIN = nullptr;
    QTabBar* TabStrip = nullptr;
    QFrame* frmTextMSG = nullptr;
    QFrame* frmURLMSG = nullptr;
    LimitedTextEdit* txtMessage = nullptr;
    QLineEdit* txtURLAdd = nullptr;
    QLineEdit* txtURLDesc = nullptr;
    QPushButton* cmdSend = nullptr;
};

TEST_F(MessageSendTest, OpensOnTheTextTabWithEveryBoxEmpty)
{
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Sending Message"));
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(317, 285));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->windowType(), Qt::Dialog);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(Find<QGroupBox>("frmUIN")->title(), QStringLiteral("Target UIN"));
    EXPECT_TRUE(Find<QGroupBox>("frmUIN")->isAncestorOf(txtUIN));
    ASSERT_EQ(TabStrip->count(), 2);
    EXPECT_EQ(TabStrip->tabText(0), QStringLiteral("Text Message"));
    EXPECT_EQ(TabStrip->tabText(1), QStringLiteral("URL Message"));
    EXPECT_EQ(TabStrip->currentIndex(), 0);
    EXPECT_TRUE(frmTextMSG->isVisible());
    EXPECT_FALSE(frmURLMSG->isVisible());
    EXPECT_EQ(Find<QLabel>("Label1")->text(), QStringLiteral("URL Address:"));
    EXPECT_EQ(Find<QLabel>("Label2")->text(), QStringLiteral("URL Description:"));
    EXPECT_EQ(cmdSend->text(), QStringLiteral("&Send"));
    EXPECT_GT(cmdSend->geometry().center().x(), dialog->width() / 2);
    // The frame's corner is mapped into the dialog's coordinates because its own geometry is
    // relative to its parent.
    EXPECT_GT(cmdSend->geometry().top(), frmTextMSG->mapTo(dialog, QPoint(0, 0)).y());
    for (QLineEdit* box : {txtUIN, txtURLAdd, txtURLDesc}) {
        EXPECT_TRUE(box->text().isEmpty());
    }
    EXPECT_TRUE(txtMessage->toPlainText().isEmpty());
}

TEST_F(MessageSendTest, UrlGroupShowsExactlyOnTheUrlTabAndCoversTheTextGroup)
{
    QTest::mouseClick(TabStrip, Qt::LeftButton, {}, TabStrip->tabRect(1).center());
    EXPECT_EQ(TabStrip->currentIndex(), 1);
    EXPECT_TRUE(frmURLMSG->isVisible());
    // The text group is not hidden on the URL tab. It stays visible underneath, and the URL group
    // hides it only by having exactly the same geometry, so the two must stay aligned.
    EXPECT_TRUE(frmTextMSG->isVisible());
    EXPECT_EQ(frmURLMSG->geometry(), frmTextMSG->geometry());
    QTest::keyClicks(txtMessage, QStringLiteral("x")); // covered: it takes no typing
    EXPECT_TRUE(txtMessage->toPlainText().isEmpty());

    QTest::mouseClick(TabStrip, Qt::LeftButton, {}, TabStrip->tabRect(0).center());
    EXPECT_FALSE(frmURLMSG->isVisible());
    EXPECT_TRUE(frmTextMSG->isVisible());
    QTest::keyClicks(txtMessage, QStringLiteral("x"));
    EXPECT_EQ(txtMessage->toPlainText(), QStringLiteral("x"));
}

TEST_F(MessageSendTest, MessageBoxTakesNo451stCharacter)
{
    txtMessage->setPlainText(QString(449, QLatin1Char('a')));
    PutCursorAtEnd();
    // One place is left: b makes 450 characters and c is dropped.
    QTest::keyClicks(txtMessage, QStringLiteral("bc"));
    EXPECT_EQ(txtMessage->toPlainText(), QString(449, QLatin1Char('a')) + QLatin1Char('b'));
    EXPECT_EQ(txtMessage->SentLength(), MESSAGE_MAX_LENGTH);

    // Typing over a selection replaces it, so it still fits.
    QTextCursor cursor = txtMessage->textCursor();
    // Selects the b just typed. The z replaces it, so the length goes from 450 to 450; a check
    // that ignored the selection would refuse the key.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
    txtMessage->setTextCursor(cursor);
    QTest::keyClicks(txtMessage, QStringLiteral("z"));
    EXPECT_TRUE(txtMessage->toPlainText().endsWith(QLatin1String("az")));
    EXPECT_EQ(txtMessage->SentLength(), MESSAGE_MAX_LENGTH);
    // A key that does not fit is dropped without a message box, unlike a paste that does not fit.
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(MessageSendTest, LineBreakCountsAsTheTwoCharactersItIsSentAs)
{
    // With 449 characters a break would make 449 + 2 = 451, so it is refused even though the box
    // would show it as one. With 448 it makes exactly 450 and is taken.
    txtMessage->setPlainText(QString(449, QLatin1Char('a')));
    PutCursorAtEnd();
    QTest::keyClick(txtMessage, Qt::Key_Return);
    EXPECT_EQ(txtMessage->SentLength(), 449);
    txtMessage->setPlainText(QString(448, QLatin1Char('a')));
    PutCursorAtEnd();
    QTest::keyClick(txtMessage, Qt::Key_Return);
    EXPECT_EQ(txtMessage->SentLength(), MESSAGE_MAX_LENGTH);
    EXPECT_EQ(txtMessage->SentText(), QString(448, QLatin1Char('a')) + QStringLiteral("\r\n"));
}

TEST_F(MessageSendTest, PasteThatFitsIsTakenWithOneBreakPerLine)
{
    // All three kinds of line end come in. Inside the box each is a single break, and SentText()
    // turns each into CR LF, whatever it was before.
    Paste(QStringLiteral("one\r\ntwo\rthree\nfour"));
    EXPECT_EQ(txtMessage->toPlainText(), QStringLiteral("one\ntwo\nthree\nfour"));
    EXPECT_EQ(txtMessage->SentText(), QStringLiteral("one\r\ntwo\r\nthree\r\nfour"));
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(MessageSendTest, PasteThatWouldExceedTheLimitIsRefusedAndLosesNothing)
{
    const QString typed(400, QLatin1Char('t'));
    txtMessage->setPlainText(typed);
    PutCursorAtEnd();
    const QString pasted(51, QLatin1Char('p'));
    // 400 + 51 = 451, one too many. The paste is refused as a whole and not cut to fit, and it
    // remains on the clipboard so that the user can shorten it.
    Paste(pasted);
    EXPECT_EQ(txtMessage->toPlainText(), typed);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), pasted);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_TRUE(fake.boxes[0].prompt.contains(QStringLiteral("450")))
        << fake.boxes[0].prompt.toStdString();
    // The blanks around the number matter: without them, a prompt that mentions 451 would match as
    // well.
    EXPECT_TRUE(fake.boxes[0].prompt.contains(QStringLiteral(" 51 ")))
        << fake.boxes[0].prompt.toStdString();

    // Fifty fit exactly; with the last typed character selected, fifty-one do too.
    Paste(QString(50, QLatin1Char('p')));
    EXPECT_EQ(txtMessage->SentLength(), MESSAGE_MAX_LENGTH);
    QTextCursor cursor = txtMessage->textCursor();
    // Selects the 50 pasted characters and the last t. Replacing 51 by 51 keeps the length at 450,
    // with 399 of the first characters left.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 51);
    txtMessage->setTextCursor(cursor);
    Paste(QString(51, QLatin1Char('q')));
    EXPECT_EQ(txtMessage->toPlainText(),
              QString(399, QLatin1Char('t')) + QString(51, QLatin1Char('q')));
    // Still the one box from the refused paste: the two that fitted raised none.
    EXPECT_EQ(fake.boxes.size(), 1u);
}

TEST_F(MessageSendTest, SendRefusedUnlessConnected)
{
    txtUIN->setText(QStringLiteral("123"));
    txtMessage->setPlainText(QStringLiteral("hi"));
    // Being in the middle of a login counts as not connected, the same as being offline.
    for (const std::int32_t state : {Disconnected, LoggingIn}) {
        fake.boxes.clear();
        Live().ConnectionState = state;
        cmdSend->click();
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].prompt,
                  QStringLiteral("You need to be at least connected to use this function"));
        EXPECT_EQ(fake.boxes[0].title, QStringLiteral("Quilvane ICQ"));
        EXPECT_FALSE(fake.boxes[0].warningIcon);
    }
    // Checked once for both states: a refused send leaves neither a log line nor a packet, and the
    // typed text stays for another try.
    EXPECT_TRUE(DebugLogLines().empty());
    EXPECT_TRUE(SentMessages(peer).empty());
    EXPECT_EQ(txtMessage->toPlainText(), QStringLiteral("hi"));
}

TEST_F(MessageSendTest, TextTabSendsTheTextAndIgnoresTheUrlBoxes)
{
    txtUIN->setText(QStringLiteral("123"));
    txtMessage->setPlainText(QStringLiteral("hi"));
    // The URL boxes are filled on purpose, so that anything taken from the hidden tab would show
    // up in the body or the type.
    txtURLAdd->setText(QStringLiteral("x/y"));
    txtURLDesc->setText(QStringLiteral("Home"));
    cmdSend->click();
    const std::vector<SentMessage> sent = SentMessages(peer, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, 123u);
    EXPECT_EQ(sent[0].type, MSG_TEXT);
    EXPECT_EQ(sent[0].body, "hi");
    EXPECT_EQ(DebugLogLines(),
              std::vector<std::string>{"UDPSend - Send Text Message to 123. Message 'hi'"});
    EXPECT_EQ(txtUIN->text(), QStringLiteral("123")); // the dialog keeps every field
    EXPECT_EQ(txtMessage->toPlainText(), QStringLiteral("hi"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(MessageSendTest, UrlTabSendsTheUrlAndIgnoresTheMessageBox)
{
    txtUIN->setText(QStringLiteral("123"));
    txtMessage->setPlainText(QString(450, QLatin1Char('m')));
    TabStrip->setCurrentIndex(1);
    // The address ends in the character that is sent as the separator byte 0xFE, to show that it
    // is passed on unchanged.
    txtURLAdd->setText(QStringLiteral("x/y\xFE"));
    txtURLDesc->setText(QStringLiteral("Home"));
    cmdSend->click();
    const std::vector<SentMessage> sent = SentMessages(peer, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, 123u);
    EXPECT_EQ(sent[0].type, MSG_URL);
    // The description goes first, then the separator, then the address. The first separator ends
    // the description, so further ones can only belong to the address.
    EXPECT_EQ(sent[0].body, "Home\xFEx/y\xFE"); // the address may hold the separator
    EXPECT_EQ(DebugLogLines(),
              std::vector<std::string>{"UDPSend - Send URL Message to 123.\r\nURL Address: x/y\xFE"
                                       "\r\nDescription: Home"});
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(MessageSendTest, TargetUinIsTheLeadingNumberRoundedHalfToEven)
{
    struct Case
    {
        const char* typed;
        std::int32_t target;
    };
    // 12.5 goes down to 12 and 13.5 up to 14, both the even neighbour, and the x after the number
    // is ignored. Text without a leading number gives 0, leading blanks are skipped, and the
    // lowest 32-bit value is still accepted.
    for (const Case c : {Case{"12.5", 12}, Case{"13.5x", 14}, Case{"", 0}, Case{"abc", 0},
                         Case{" -2147483648", std::numeric_limits<std::int32_t>::min()}}) {
        txtUIN->setText(QString::fromLatin1(c.typed));
        cmdSend->click();
        const std::vector<SentMessage> sent = SentMessages(peer, 1);
        ASSERT_EQ(sent.size(), 1u) << c.typed;
        // The packet field is unsigned, so the expected value is converted the same way:
        // -2147483648 is sent as 2147483648.
        EXPECT_EQ(sent[0].target, static_cast<std::uint32_t>(c.target)) << c.typed;
        // The message box was never filled: an empty message is sent, not refused.
        EXPECT_EQ(sent[0].body, "") << c.typed;
    }
}

TEST_F(MessageSendTest, CtrlEnterSendsAndEnterBreaksTheLine)
{
    txtUIN->setText(QStringLiteral("9"));
    txtMessage->setFocus();
    QTest::keyClicks(txtMessage, QStringLiteral("a"));
    QTest::keyClick(txtMessage, Qt::Key_Return);
    QTest::keyClicks(txtMessage, QStringLiteral("b"));
    // Checked before Ctrl+Enter is pressed, so that a packet sent by the plain Enter cannot be
    // mistaken for one of the two expected below.
    EXPECT_TRUE(SentMessages(peer).empty());
    QTest::keyClick(txtMessage, Qt::Key_Return, Qt::ControlModifier);
    // The shortcut has to work from another box too, and with the Enter key of the keypad, which
    // has its own key code and modifier.
    QTest::keyClick(txtUIN, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    const std::vector<SentMessage> sent = SentMessages(peer, 2);
    ASSERT_EQ(sent.size(), 2u);
    for (const SentMessage& message : sent) {
        EXPECT_EQ(message.target, 9u);
        EXPECT_EQ(message.body, "a\r\nb"); // a line break goes out as CR LF
    }
    // The one break comes from the plain Enter; neither Ctrl+Enter added another.
    EXPECT_EQ(txtMessage->toPlainText(), QStringLiteral("a\nb"));
}

TEST_F(MessageSendTest, RefusalsKeepTheTextAndSendNothing)
{
    struct Case
    {
        const char* what;
        QString uin;
        int tab;
        QString message;
        QString address;
        QString description;
        // A part of the prompt that tells the user what was wrong: the limit exceeded or the
        // character at fault.
        QString mustName;
    };
    const QString euro = QString::fromUtf8("\u20AC");    // the UIN takes Latin-1 only
    const QString snowman = QString::fromUtf8("\u2603"); // in no code page offered
    // 2147483648 is one above the largest 32-bit UIN. In the last case 20000 + 1 for the separator
    // + 12766 gives a body of 32767 bytes, one over the limit; the prompt names 32765, the room
    // for address and description together.
    const Case cases[] = {
        {"uin too big",
         QStringLiteral("2147483648"),
         0,
         QStringLiteral("hi"),
         {},
         {},
         QStringLiteral("2147483647")},
        {"uin not latin-1",
         QStringLiteral("12") + euro,
         0,
         QStringLiteral("hi"),
         {},
         {},
         QStringLiteral("U+20AC")},
        {"message beyond the code page",
         QStringLiteral("12"),
         0,
         QStringLiteral("5 ") + snowman,
         {},
         {},
         QStringLiteral("U+2603")},
        {"address beyond the code page",
         QStringLiteral("12"),
         1,
         {},
         QStringLiteral("x") + snowman,
         QStringLiteral("d"),
         QStringLiteral("U+2603")},
        {"description beyond the code page",
         QStringLiteral("12"),
         1,
         {},
         QStringLiteral("x"),
         QString::fromUtf8("\u0416"),
         QStringLiteral("U+0416")},
        {"separator in description",
         QStringLiteral("12"),
         1,
         {},
         QStringLiteral("x"),
         QStringLiteral("a\xFE"
                        "b"),
         QStringLiteral("\xFE")},
        {"url too long",
         QStringLiteral("12"),
         1,
         {},
         QString(20000, QLatin1Char('a')),
         QString(12766, QLatin1Char('d')),
         QStringLiteral("32765")},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that the count of one below means exactly one prompt for this
        // refusal.
        fake.boxes.clear();
        txtUIN->setText(c.uin);
        TabStrip->setCurrentIndex(c.tab);
        txtMessage->setPlainText(c.message);
        txtURLAdd->setText(c.address);
        txtURLDesc->setText(c.description);
        cmdSend->click();
        ASSERT_EQ(fake.boxes.size(), 1u) << c.what;
        EXPECT_TRUE(fake.boxes[0].prompt.contains(c.mustName))
            << c.what << ": " << fake.boxes[0].prompt.toStdString();
        EXPECT_TRUE(DebugLogLines().empty()) << c.what;
        EXPECT_TRUE(SentMessages(peer).empty()) << c.what;
        // All four boxes are compared, including those on the tab not in use, as a refusal must
        // not clear or shorten anything the user typed.
        EXPECT_EQ(txtUIN->text(), c.uin);
        EXPECT_EQ(txtMessage->toPlainText(), c.message);
        EXPECT_EQ(txtURLAdd->text(), c.address);
        EXPECT_EQ(txtURLDesc->text(), c.description);
    }
}

TEST_F(MessageSendTest, SendsTheBytesOfTheCodePageUsedWithPeersOrSaysWhyNot)
{
    // Either body or refusal is filled in: an empty refusal marks a case that must be sent.
    struct Case
    {
        const char* codePage;
        int tab;
        QString message;
        QString address;
        QString description;
        std::string body; // what goes out, when nothing is refused
        QString refusal;  // a part of the prompt, when refused
    };
    // 450 characters that become 450 bytes in windows-1251 but would be 900 in UTF-8. This message
    // fits only if the limit and the sending both use one byte per character.
    const QString cyrillic450 = QString(225, QChar(0x0436)) + QString(225, QChar(0x044F)); // жя
    // The windows-1251 cases with ю show both sides of the separator rule. ю is the byte 0xFE
    // there: "ключ" as a description is refused, while "x/ю" as an address is sent, as Дом in
    // three bytes, the separator, then x, / and 0xFE.
    const Case cases[] = {
        {"windows-1251", 0, QString::fromUtf8("Привет"), {}, {}, "\xCF\xF0\xE8\xE2\xE5\xF2", {}},
        {"KOI8-R", 0, QString::fromUtf8("Привет"), {}, {}, "\xF0\xD2\xC9\xD7\xC5\xD4", {}},
        {"ISO-8859-2",
         0,
         QString::fromUtf8("Łódź"),
         {},
         {},
         "\xA3\xF3"
         "d\xBC",
         {}},
        {"windows-1252", 0, QString::fromUtf8("—€"), {}, {}, "\x97\x80", {}},
        {"windows-1252",
         1,
         {},
         QString::fromUtf8("x—"),
         QString::fromUtf8("5 €"),
         "5 \x80\xFEx\x97",
         {}},
        // The box counts characters, which are bytes in every code page offered.
        {"windows-1251",
         0,
         cyrillic450,
         {},
         {},
         std::string(225, '\xE6') + std::string(225, '\xFF'),
         {}},
        {"windows-1251",
         0,
         QString::fromUtf8("café"),
         {},
         {},
         {},
         QString::fromUtf8("The message holds the character \"é\" (U+00E9)")},
        {"KOI8-R",
         1,
         {},
         QString::fromUtf8("http://a/é"),
         QStringLiteral("d"),
         {},
         QStringLiteral("The URL address holds the character")},
        {"ISO-8859-2",
         1,
         {},
         QStringLiteral("x"),
         QString::fromUtf8("Ж"),
         {},
         QStringLiteral("ISO-8859-2 (Central European)")},
        // The separator byte is a letter in some code pages; in the description it would still
        // cut the message short.
        {"windows-1251",
         1,
         {},
         QString::fromUtf8("x/ю"),
         QString::fromUtf8("ключ"),
         {},
         QString::fromUtf8("holds the character \"ю\", which separates the parts")},
        {"KOI8-R",
         1,
         {},
         QStringLiteral("x"),
         QString::fromUtf8("Час"),
         {},
         QString::fromUtf8("holds the character \"Ч\", which separates the parts")},
        {"windows-1251",
         1,
         {},
         QString::fromUtf8("x/ю"),
         QString::fromUtf8("Дом"),
         "\xC4\xEE\xEC\xFEx/\xFE",
         {}},
    };
    txtUIN->setText(QStringLiteral("12"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.message.toStdString() +
                     c.address.toStdString() + "|" + c.description.toStdString());
        fake.boxes.clear();
        // Set before the boxes are filled and the message is sent, so the whole case runs in this
        // code page.
        SetPeerCodePage(QString::fromLatin1(c.codePage));
        TabStrip->setCurrentIndex(c.tab);
        txtMessage->setPlainText(c.message);
        txtURLAdd->setText(c.address);
        txtURLDesc->setText(c.description);
        cmdSend->click();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(fake.boxes.empty());
            const std::vector<SentMessage> sent = SentMessages(peer, 1);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, c.tab == 0 ? MSG_TEXT : MSG_URL);
            EXPECT_EQ(sent[0].body, c.body);
        } else {
            ASSERT_EQ(fake.boxes.size(), 1u);
            // Only a part is compared, so each case checks the detail it is about: the box named,
            // the character, or the display name of the code page.
            EXPECT_TRUE(fake.boxes[0].prompt.contains(c.refusal))
                << fake.boxes[0].prompt.toStdString();
            EXPECT_TRUE(SentMessages(peer).empty());
        }
        ClearDebugLog();
    }
}

TEST_F(MessageSendTest, LongestUrlMessageThatFitsIsSent)
{
    txtUIN->setText(QStringLiteral("12"));
    TabStrip->setCurrentIndex(1);
    // 20000 + 1 for the separator + 12765 = 32766 bytes, the longest body accepted. One character
    // more is the "url too long" case in RefusalsKeepTheTextAndSendNothing.
    txtURLAdd->setText(QString(20000, QLatin1Char('a')));
    txtURLDesc->setText(QString(12765, QLatin1Char('d')));
    cmdSend->click();
    EXPECT_TRUE(fake.boxes.empty());
    const std::vector<SentMessage> sent = SentMessages(peer, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.size(), 32766u);
}

TEST_F(MessageSendTest, NoBreakSpaceIsSentAsItself)
{
    txtUIN->setText(QStringLiteral("1"));
    // QTextDocument::toPlainText() turns a no-break space into an ordinary one, so the sent text
    // cannot be taken from it directly. The literal is split because b is a hex digit and would be
    // read as part of the escape.
    txtMessage->setPlainText(QStringLiteral("a\xA0"
                                            "b"));
    cmdSend->click();
    const std::vector<SentMessage> sent = SentMessages(peer, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "a\xA0"
                            "b");
}

TEST_F(MessageSendTest, TwoSendsGiveTwoPacketsWithDifferentSequenceNumbers)
{
    txtUIN->setText(QStringLiteral("123"));
    txtMessage->setPlainText(QStringLiteral("hi"));
    cmdSend->click();
    // The dialog keeps its fields after a send, so the second click sends the same message again.
    // It must go out as a new packet with its own sequence number, not as a repeat of the first.
    cmdSend->click();
    const std::vector<SentMessage> sent = SentMessages(peer, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].seq1, sent[1].seq1);
    for (const SentMessage& message : sent) {
        EXPECT_EQ(message.target, 123u);
        EXPECT_EQ(message.type, MSG_TEXT);
        EXPECT_EQ(message.body, "hi");
    }
}

} // namespace
