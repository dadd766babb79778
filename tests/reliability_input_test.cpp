// SPDX-License-Identifier: GPL-3.0-or-later
// Bad input from the user, in every text box: the emptiest, the longest (10 000 characters
// pasted), the strangest (beyond Latin-1, control characters, the field separator) and UINs
// out of range or negative. Each gets a clear message or goes through whole; what the user
// typed is never lost, and nothing leaves that should not. Against a real icq5d and a peer.
#include "protocol/session/ClientSession.h"
#include "reliability_harness.h"

#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"

#include "ui/windows/frmUserPass.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextDocument>
#include <QTreeWidget>

#include <optional>
#include <vector>

namespace {

using namespace reliability;
using icq5test::ScriptedClient;

const QString LONG_TEXT(10000, QLatin1Char('x'));
// Nines, so that reading even the first eleven digits already gives a number beyond any 32-bit
// UIN.
const QString LONG_DIGITS(10000, QLatin1Char('9'));
// As one character in two units it shows whether a message counts and names characters or UTF-16
// halves.
const QString EMOJI = QString::fromUtf8("\xF0\x9F\x98\x80");            // U+1F600, two UTF-16 units
const QString CYRILLIC = QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8"); // "При"
const QString CJK = QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC");      // "日本"
// QChar::isDigit accepts these, so a check built on it would let through digits that Latin-1
// cannot carry.
const QString ARABIC_DIGITS = QString::fromUtf8("\xD9\xA3\xD9\xA4");    // "٣٤"
// 0xFE is itself a Latin-1 character, so a user can type it. In a URL message the same byte stands
// between description and address.
const QChar SEPARATOR(0xFE);
// Latin-1 but odd: a tab, DEL, a no-break space, the separator byte, a NUL, é.
const QString ODD_LATIN1 = QStringLiteral("a\tb") + QChar(0x7F) + QChar(0xA0) + SEPARATOR +
                           QChar(0) + QChar(0xE9) + QStringLiteral("z");

// As the user would: select all in the box, then paste over it (or delete it).
template <typename Box> void Paste(Box* box, const QString& text)
{
    // The paste replaces the selection. Without it the text of the previous case would stay and
    // join the new one.
    box->selectAll();
    // An empty case leaves the clipboard as it was and just empties the box.
    if (text.isEmpty()) {
        box->clear();
        return;
    }
    // Going through the clipboard instead of setText runs whatever handling the box has for pasted
    // text, such as the 450-character limit of the message box.
    QGuiApplication::clipboard()->setText(text);
    box->paste();
}

std::string Latin1(const QString& text)
{
    // One byte comes out per character, provided the text is Latin-1. The size is passed along
    // because ODD_LATIN1 holds a NUL, at which a plain C string would end.
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The packet the client last queued, as the server's decoder reads it.
icq5::DecodedClientPacket LastQueued()
{
    return icq5::DecodeClientPacket(
        Live().Reliability.ResendTable[static_cast<std::uint16_t>(Live().Session.SeqNum1)].Packet);
}

// Adds a second, scripted user to the served client, so a test can compare what the client queued
// with what arrived at the other end. The peer exists only after Connect; the login test does
// without it.
class InputTest : public ServedClient
{
protected:
    // Logged in, with the peer online and the client watching nobody in particular.
    void Connect()
    {
        ASSERT_TRUE(StartServer({"--throttle-after", "0"}));
        // The peer logs in before the client starts, so it is already online when the client adds
        // it or writes to it.
        peer = std::make_unique<ScriptedClient>(server.port(), PEER_UIN, PEER_PASSWORD);
        ASSERT_TRUE(peer->loginFully());
        OpenClient();
        ASSERT_TRUE(LogIn());
        // No login packet may still be waiting: the tests take a waiting packet or a changed
        // sequence number as proof that a click sent something.
        ASSERT_TRUE(TickUntil([] { return WaitingPackets() == 0; }, 100));
        // Drops what the login brought the peer, so a later take cannot return it.
        peer->clearQueue();
    }

    // Waits until the client's last packet is acknowledged, so the server has acted on it.
    void Settle()
    {
        ASSERT_TRUE(TickUntil([] { return WaitingPackets() == 0; }, 100));
    }

    // What the user was told since `before`, as one text.
    QString ToldSince(std::size_t before) const
    {
        // The boxes are kept in the order they appeared, so `before`, the count taken ahead of the
        // click, is also the index of the first new one. With no new box the result is empty.
        QString told;
        for (std::size_t i = before; i < fakes.boxes.size(); ++i) {
            told += fakes.boxes[i].prompt + QLatin1Char('\n');
        }
        return told;
    }

    std::unique_ptr<ScriptedClient> peer;
};

TEST_F(InputTest, LoginDialogTakesWhatItCanSendAndSaysWhyForTheRest)
{
    struct Case
    {
        const char* name;
        QString uin;
        QString password;
        std::optional<std::int32_t> acceptedUin; // nothing: refused
        const char* told;                        // part of the message when refused
    };
    const std::vector<Case> cases = {
        {"both empty", QString(), QString(), std::nullopt, "Please type your UIN"},
        {"blanks around", QStringLiteral("  2001  "), QStringLiteral("pw"), 2001, ""},
        {"eleven digits", QStringLiteral("99999999999"), QStringLiteral("pw"), std::nullopt,
         "The UIN must be a number from -2147483648 to 2147483647."},
        {"below the range", QStringLiteral("-2147483649"), QStringLiteral("pw"), std::nullopt,
         "The UIN must be a number"},
        {"negative", QStringLiteral("-5"), QStringLiteral("pw"), -5, ""},
        {"10 000 digits", LONG_DIGITS, QStringLiteral("pw"), std::nullopt, "The UIN must be"},
        {"other digits", ARABIC_DIGITS, QStringLiteral("pw"), std::nullopt, "Please type your UIN"},
        {"10 000 characters", QStringLiteral("2001"), LONG_TEXT, 2001, ""},
        {"odd Latin-1", QStringLiteral("2001"), ODD_LATIN1, 2001, ""},
        {"Cyrillic", QStringLiteral("2001"), CYRILLIC, std::nullopt,
         "Character 1 of the password cannot be sent"},
        {"emoji third", QStringLiteral("2001"), QStringLiteral("ab") + EMOJI + CJK, std::nullopt,
         "Character 3 of the password cannot be sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete LoginDialog();
        frmUserPass* dialog = OpenLoginDialog();
        Paste(dialog->UinBox(), c.uin);
        Paste(dialog->PasswordBox(), c.password);
        const std::size_t before = fakes.boxes.size();
        dialog->OkButton()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (c.acceptedUin) {
            EXPECT_EQ(fakes.boxes.size(), before);
            EXPECT_EQ(Live().Session.Uin, *c.acceptedUin);
            EXPECT_EQ(Live().Session.Password, Latin1(c.password));
            ASSERT_NE(frmICQMain::Instance(), nullptr);
            delete frmICQMain::Instance();
            continue;
        }
        ASSERT_EQ(fakes.boxes.size(), before + 1);
        EXPECT_TRUE(fakes.boxes.back().warningIcon);
        EXPECT_TRUE(fakes.boxes.back().prompt.contains(QLatin1String(c.told)))
            << fakes.boxes.back().prompt.toStdString();
        EXPECT_LT(fakes.boxes.back().prompt.size(), 200);
        // Still open, nothing lost, no window, and the password shown nowhere.
        ASSERT_EQ(LoginDialog(), dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->UinBox()->text(), c.uin);
        EXPECT_EQ(dialog->PasswordBox()->text(), c.password);
        EXPECT_EQ(frmICQMain::Instance(), nullptr);
        if (!c.password.isEmpty() && c.password != QLatin1String("pw")) {
            EXPECT_FALSE(fakes.boxes.back().prompt.contains(c.password));
        }
    }
    delete LoginDialog();

    // The 10 000-character password reaches the server whole: it is checked, and refused.
    ASSERT_TRUE(StartServer({"--throttle-after", "0"}));
    OpenClient(CLIENT_UIN, Latin1(LONG_TEXT));
    ChooseLoginToggle();
    ASSERT_TRUE(TickUntil(
        [&] {
            return !fakes.boxes.empty() && fakes.boxes.back().title == QLatin1String("Login Error");
        },
        50));
    EXPECT_EQ(server.countLog(QStringLiteral("login for UIN 2001 from")), 1);
    EXPECT_EQ(server.countLog(QStringLiteral("refused: wrong password")), 1);
    EXPECT_EQ(CountLogged(Latin1(LONG_TEXT)), 0);
}

TEST_F(InputTest, SendDialogSendsEveryByteOrSaysWhyAndKeepsTheText)
{
    Connect();
    frmMessageSend::Open();
    frmMessageSend* dialog = frmMessageSend::Instance();
    auto* target = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    auto* message = dialog->findChild<QPlainTextEdit*>(QStringLiteral("txtMessage"));
    auto* address = dialog->findChild<QLineEdit*>(QStringLiteral("txtURLAdd"));
    auto* description = dialog->findChild<QLineEdit*>(QStringLiteral("txtURLDesc"));
    auto* tabs = dialog->findChild<QTabBar*>(QStringLiteral("TabStrip"));
    auto* send = dialog->findChild<QPushButton*>(QStringLiteral("cmdSend"));
    ASSERT_TRUE(target && message && address && description && tabs && send);

    struct Case
    {
        const char* name;
        QString uin;
        bool url;
        QString text;     // the message, or the URL address
        QString extra;    // the URL description
        const char* told; // nullptr: sent
        std::string body; // what the peer must get when sent to it
    };
    const std::string odd = Latin1(ODD_LATIN1);
    const std::vector<Case> cases = {
        {"empty message", QStringLiteral("2002"), false, QString(), QString(), nullptr, ""},
        {"450 accented", QStringLiteral("2002"), false, QString(450, QChar(0xE9)), QString(),
         nullptr, std::string(450, '\xE9')},
        {"odd Latin-1", QStringLiteral("2002"), false, ODD_LATIN1, QString(), nullptr, odd},
        {"CJK", QStringLiteral("2002"), false, CJK, QString(),
         "The message holds the character \"\xE6\x97\xA5\" (U+65E5)", ""},
        {"emoji", QStringLiteral("2002"), false, QStringLiteral("hi ") + EMOJI, QString(),
         "(U+1F600)", ""},
        {"eleven-digit UIN", QStringLiteral("99999999999"), false, QStringLiteral("hi"), QString(),
         "is not a valid UIN", ""},
        {"10 000-digit UIN", LONG_DIGITS, false, QStringLiteral("hi"), QString(),
         "\"999999999999999999999999\xE2\x80\xA6\" (10000 characters) is not a valid UIN", ""},
        {"Cyrillic UIN", CYRILLIC, false, QStringLiteral("hi"), QString(),
         "The target UIN holds the character", ""},
        {"two 10 000-character URL boxes", QStringLiteral("2002"), true, LONG_TEXT,
         QString(10000, QLatin1Char('d')), nullptr,
         std::string(10000, 'd') + '\xFE' + Latin1(LONG_TEXT)},
        {"separator in the address", QStringLiteral("2002"), true,
         QStringLiteral("http://a/") + SEPARATOR + QStringLiteral("b"), QStringLiteral("d"),
         nullptr,
         "d\xFEhttp://a/\xFE"
         "b"},
        {"separator in the description", QStringLiteral("2002"), true, QStringLiteral("http://a/"),
         QStringLiteral("d") + SEPARATOR, "which separates the parts of a URL message", ""},
        {"address beyond Latin-1", QStringLiteral("2002"), true,
         QStringLiteral("http://") + CYRILLIC, QStringLiteral("d"),
         "The URL address holds the character", ""},
        {"URL too long for the body", QStringLiteral("2002"), true,
         QString(20000, QLatin1Char('a')), QString(13000, QLatin1Char('b')),
         "The URL message is too long", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tabs->setCurrentIndex(c.url ? 1 : 0);
        Paste(target, c.uin);
        if (c.url) {
            Paste(address, c.text);
            Paste(description, c.extra);
        } else {
            Paste(message, c.text);
        }
        // The raw text: the plain one shows a no-break space as a blank.
        const QString typedMessage = message->document()->toRawText();
        const QString typedAddress = address->text();
        const QString typedDescription = description->text();
        ASSERT_EQ(c.url ? typedAddress : typedMessage, c.text) << "the box did not take it";
        const std::size_t before = fakes.boxes.size();
        const std::int16_t seqBefore = Live().Session.SeqNum1;
        peer->clearQueue();

        send->click();

        // The dialog keeps every field either way.
        EXPECT_EQ(message->document()->toRawText(), typedMessage);
        EXPECT_EQ(address->text(), typedAddress);
        EXPECT_EQ(description->text(), typedDescription);
        EXPECT_EQ(target->text(), c.uin);
        if (c.told != nullptr) {
            ASSERT_EQ(fakes.boxes.size(), before + 1);
            EXPECT_TRUE(ToldSince(before).contains(QString::fromUtf8(c.told)))
                << ToldSince(before).toStdString();
            EXPECT_LT(fakes.boxes.back().prompt.size(), 300);
            EXPECT_EQ(Live().Session.SeqNum1, seqBefore) << "something was sent";
            EXPECT_EQ(WaitingPackets(), 0);
            continue;
        }
        EXPECT_EQ(fakes.boxes.size(), before);
        const icq5::SendMessageBlock sent = icq5::ParseSendMessage(LastQueued().parameters);
        ASSERT_TRUE(sent.ok()) << sent.error;
        EXPECT_EQ(sent.targetUin, PEER_UIN);
        EXPECT_EQ(sent.type, c.url ? icq5::MSG_URL : icq5::MSG_TEXT);
        EXPECT_EQ(sent.body, c.body);
        const auto got = peer->take(icq5::SRV_ONLINE_MESSAGE);
        ASSERT_TRUE(got);
        EXPECT_EQ(icq5test::ReadOnlineMessage(*got).body, c.body);
        Settle();
    }

    // A negative UIN fits the field and goes out as typed; the server knows no such account.
    tabs->setCurrentIndex(0);
    Paste(target, QStringLiteral("-5"));
    Paste(message, QStringLiteral("to nobody"));
    send->click();
    EXPECT_EQ(icq5::ParseSendMessage(LastQueued().parameters).targetUin, 0xFFFFFFFBU);
    Settle();
    EXPECT_EQ(server.countLog(QStringLiteral("to UIN 4294967291 dropped: no such account")), 1);

    // A paste that does not fit the 450 characters is refused whole; box and clipboard keep
    // what they had.
    Paste(message, QStringLiteral("kept"));
    QGuiApplication::clipboard()->setText(LONG_TEXT);
    const std::size_t before = fakes.boxes.size();
    message->paste();
    EXPECT_EQ(message->toPlainText(), QStringLiteral("kept"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), LONG_TEXT);
    ASSERT_EQ(fakes.boxes.size(), before + 1);
    EXPECT_TRUE(fakes.boxes.back().prompt.contains(QLatin1String("at most 450 characters")));
}

TEST_F(InputTest, AddContactAddsWhatItReadsOrSaysWhyAndKeepsTheText)
{
    Connect();
    frmAddContact::Open();
    frmAddContact* dialog = frmAddContact::Instance();
    auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    auto* add = dialog->findChild<QPushButton*>(QStringLiteral("cmdAdd"));
    ASSERT_TRUE(box && add);
    QTreeWidget* tree = frmICQMain::Instance()->ContactTree();

    struct Case
    {
        const char* name;
        QString typed;
        const char* node; // nullptr: refused
        std::uint32_t sent;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"empty", QString(), nullptr, 0, "is not a UIN"},
        {"the peer", QStringLiteral("2002"), "2002", PEER_UIN, nullptr},
        {"the peer again", QStringLiteral("2002"), nullptr, 0, "already in your contact list"},
        {"blanks around", QStringLiteral("  3000 "), "3000", 3000, nullptr},
        {"a half", QStringLiteral("2002.5"), nullptr, 0, "is not a UIN"},
        {"negative", QStringLiteral("-5"), nullptr, 0, "is not a UIN"},
        {"exponent", QStringLiteral("1e5"), nullptr, 0, "is not a UIN"},
        {"10 000 letters", LONG_TEXT, nullptr, 0, "(10000 characters) is not a UIN"},
        {"eleven digits", QStringLiteral("99999999999"), nullptr, 0, "is not a UIN"},
        {"10 000 digits", LONG_DIGITS, nullptr, 0, "(10000 characters) is not a UIN"},
        {"own UIN", QString::number(CLIENT_UIN), nullptr, 0, "is your own UIN"},
        {"Greek", QStringLiteral("12") + QChar(0x3A9), nullptr, 0, "(U+03A9)"},
        {"other digits", ARABIC_DIGITS, nullptr, 0, "(U+0663)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Paste(box, c.typed);
        const int nodes = tree->topLevelItemCount();
        const std::size_t before = fakes.boxes.size();
        const std::int16_t seqBefore = Live().Session.SeqNum1;
        add->click();
        if (c.node == nullptr) {
            ASSERT_EQ(fakes.boxes.size(), before + 1);
            EXPECT_TRUE(fakes.boxes.back().prompt.contains(QLatin1String(c.told)))
                << fakes.boxes.back().prompt.toStdString();
            EXPECT_LT(fakes.boxes.back().prompt.size(), 300);
            EXPECT_EQ(box->text(), c.typed);
            EXPECT_EQ(tree->topLevelItemCount(), nodes);
            EXPECT_EQ(Live().Session.SeqNum1, seqBefore) << "something was sent";
            continue;
        }
        EXPECT_EQ(fakes.boxes.size(), before);
        ASSERT_EQ(tree->topLevelItemCount(), nodes + 1);
        EXPECT_EQ(tree->topLevelItem(nodes)->text(0), QLatin1String(c.node));
        const icq5::SingleValue sent = icq5::ParseAddToList(LastQueued().parameters);
        ASSERT_TRUE(sent.ok()) << sent.error;
        EXPECT_EQ(sent.value, c.sent);
        EXPECT_EQ(dialog->StatusPanelText(),
                  c.typed + QStringLiteral(" were added to the contact list"));
        EXPECT_TRUE(box->text().isEmpty());
        Settle();
    }
    // The server answers for the contact that is online, and for nobody else.
    std::vector<QString> online;
    EXPECT_TRUE(TickUntil(
        [&] {
            online.clear();
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                if (frmICQMain::Picture(tree->topLevelItem(i)) == ONLINE_IMAGE) {
                    online.push_back(tree->topLevelItem(i)->text(0));
                }
            }
            return !online.empty();
        },
        50));
    EXPECT_EQ(online, std::vector<QString>{QStringLiteral("2002")});
}

} // namespace
