// SPDX-License-Identifier: GPL-3.0-or-later
// The add-contact dialog on the real widgets: refusals, the typed number, the tree and the send.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "profile/ContactStore.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmICQMain.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Session UIN and owner of the saved contacts opened in SetUp. The refusal "4711 is your own UIN."
// further down spells this number out, so both must change together.
constexpr std::int32_t OWN_UIN = 4711;

const QString kNotConnected =
    QStringLiteral("You need to be at least connected to use this function");

// Fixture that opens the dialog over the real main window and puts the session in the Connected
// state by hand. No login runs, so the packets a test reads from the peer come from its own steps.
// Message boxes end up in fake.boxes, where a test can count and read them.
class AddContactTest : public ::testing::Test
{
protected:
    // The UIN and its saved contacts are in place before the windows open. A failed ASSERT here
    // skips the test body, but TearDown still runs.
    void SetUp() override
    {
        Live().Session.Uin = OWN_UIN;
        OpenSavedContacts(OWN_UIN); // as the login dialog's OK does
        OpenMainWindow();
        frmAddContact::Open();
        dialog = frmAddContact::Instance();
        ASSERT_NE(dialog, nullptr);
        txtUIN = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
        cmdAdd = dialog->findChild<QPushButton*>(QStringLiteral("cmdAdd"));
        ASSERT_NE(txtUIN, nullptr);
        ASSERT_NE(cmdAdd, nullptr);
        ConnectToPeer(peer);
        Live().ConnectionState = Connected;
    }

    // The windows are reached through Instance() and would otherwise outlive the test. Deleting a
    // null Instance() does nothing, so a test may delete a window itself. The last call carries
    // out pending deleteLater() requests, since no event loop runs between tests.
    void TearDown() override
    {
        delete frmAddContact::Instance();
        delete frmICQMain::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTreeWidget* Tree() const { return frmICQMain::Instance()->ContactTree(); }
    // New contacts are appended, so the last top-level node is the one just added.
    QTreeWidgetItem* LastNode() const
    {
        return Tree()->topLevelItem(Tree()->topLevelItemCount() - 1);
    }

    // Replaces the whole text and clicks in one go. setText() is not checked by a validator, so
    // malformed input reaches the dialog's own check; click() runs the handler before it returns.
    void Add(const QString& typed)
    {
        txtUIN->setText(typed);
        cmdAdd->click();
    }

    TestSeams fake;
    LoopbackPeer peer;
    // Not owned here: TearDown deletes the dialog, and the two child widgets below go with it.
    frmAddContact* dialog = nullptr;
    QLineEdit* txtUIN = nullptr;
    QPushButton* cmdAdd = nullptr;
};

TEST_F(AddContactTest, LooksAsDesigned)
{
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add New Contact"));
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(327, 151));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()); // fixed size
    // windowType() gives just the type part of the flags, so the two button hints need checks of
    // their own.
    EXPECT_EQ(dialog->windowType(), Qt::Tool);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lblUIN"))->text(),
              QStringLiteral("ICQ User Identification Number:"));
    EXPECT_EQ(cmdAdd->text(), QStringLiteral("&Add to List"));
    EXPECT_TRUE(txtUIN->text().isEmpty());
    EXPECT_TRUE(dialog->StatusPanelText().isEmpty());
    auto* stBar = dialog->findChild<QStatusBar*>(QStringLiteral("stBar"));
    ASSERT_NE(stBar, nullptr);
    // QRect::bottom() is top + height - 1, hence the + 1: a bar at top 100 with height 20 has
    // bottom 119 and ends at 120.
    EXPECT_EQ(stBar->geometry().bottom() + 1, dialog->height()); // docked to the bottom
    EXPECT_LT(dialog->findChild<QLabel*>(QStringLiteral("lblUIN"))->geometry().top(),
              txtUIN->geometry().top());
}

TEST_F(AddContactTest, RefusedUnlessConnected)
{
    // LoggingIn must be refused just like Disconnected: one box, and no node, log line or packet.
    for (const std::int32_t state : {Disconnected, LoggingIn}) {
        fake.boxes.clear();
        Live().ConnectionState = state;
        Add(QStringLiteral("555"));
        ASSERT_EQ(fake.boxes.size(), 1u) << state;
        EXPECT_EQ(fake.boxes[0].prompt, kNotConnected);
        EXPECT_EQ(fake.boxes[0].title, QStringLiteral("Quilvane ICQ"));
        EXPECT_FALSE(fake.boxes[0].warningIcon);
        EXPECT_EQ(Tree()->topLevelItemCount(), 11);
        EXPECT_TRUE(DebugLogLines().empty());
        EXPECT_TRUE(AddedToListUins(peer).empty());
        // The number stays in the field, so the user can repeat the attempt once connected.
        EXPECT_EQ(txtUIN->text(), QStringLiteral("555"));
        EXPECT_TRUE(dialog->StatusPanelText().isEmpty());
    }
}

TEST_F(AddContactTest, EnterAddsLikeTheButton)
{
    // Uses the keyboard instead of Add(), so the Return key itself has to start the adding.
    txtUIN->setFocus();
    QTest::keyClicks(txtUIN, QStringLiteral("555"));
    QTest::keyClick(txtUIN, Qt::Key_Return);

    // The eleven contacts the window opens with, plus the new one.
    ASSERT_EQ(Tree()->topLevelItemCount(), 12);
    EXPECT_EQ(LastNode()->text(0), QStringLiteral("555"));
    EXPECT_EQ(frmICQMain::Picture(LastNode()), OFFLINE_IMAGE);
    EXPECT_EQ(AddedToListUins(peer, 1), std::vector<std::uint32_t>{555});
    EXPECT_EQ(DebugLogLines(), std::vector<std::string>{"UDP - Adding user to contact list 555"});
    EXPECT_EQ(dialog->StatusPanelText(), QStringLiteral("555 were added to the contact list"));
    EXPECT_TRUE(txtUIN->text().isEmpty());
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(AddContactTest, OnlyAPlainPositiveNumberNotYetInTheListIsAdded)
{
    // Prepares the duplicate case below. Reading the packet here also takes it away from the peer,
    // so the loop sees only its own packets.
    Add(QStringLiteral("556")); // in the list from now on
    ASSERT_EQ(AddedToListUins(peer, 1), std::vector<std::uint32_t>{556});
    ClearDebugLog();
    const QString notAUin = QStringLiteral("is not a UIN: a UIN is a whole number from 1 to "
                                           "2147483647, written in digits only.");
    struct Case
    {
        QString typed;
        QString refusal; // the end of the box's prompt; empty: added
        std::uint32_t sent = 0;
    };
    // The limits are those of a signed 32-bit number: 2147483647 is accepted, 2147483648 is one
    // too many, and the twenty-digit number does not even fit 64 bits. "+7" and "1e5" are forms a
    // lenient number parser would take. Both kinds of duplicate are covered: 556, added through
    // the dialog, and ContactList[3], which was in the tree from the start.
    const Case cases[] = {
        {QStringLiteral("555"), QString(), 555},
        {QStringLiteral("  42 "), QString(), 42}, // blanks around a pasted number
        {QStringLiteral("2147483647"), QString(), 2147483647U},
        {QString(), notAUin},
        {QStringLiteral("abc"), notAUin},
        {QStringLiteral("12 34"), notAUin},
        {QStringLiteral("12.5"), notAUin},
        {QStringLiteral("-7"), notAUin},
        {QStringLiteral("+7"), notAUin},
        {QStringLiteral("0"), notAUin},
        {QStringLiteral("1e5"), notAUin},
        {QStringLiteral("2147483648"), notAUin},
        {QStringLiteral("99999999999999999999"), notAUin},
        {QString::number(OWN_UIN), QStringLiteral("4711 is your own UIN.")},
        {QStringLiteral("556"), QStringLiteral("556 is already in your contact list.")},
        {QString::number(Live().ContactList[3]),
         QString::number(Live().ContactList[3]) +
             QStringLiteral(" is already in your contact list.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        fake.boxes.clear();
        // Counted anew in each round, because the accepted cases make the tree grow.
        const int nodes = Tree()->topLevelItemCount();
        Add(c.typed);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(fake.boxes.empty());
            EXPECT_EQ(AddedToListUins(peer, 1), std::vector<std::uint32_t>{c.sent});
            // The node shows the parsed number, not the typed text: "  42 " becomes "42".
            EXPECT_EQ(LastNode()->text(0), QString::number(c.sent));
            EXPECT_TRUE(SavedContacts()->Contains(static_cast<std::int32_t>(c.sent)));
            EXPECT_TRUE(txtUIN->text().isEmpty());
            continue;
        }
        ASSERT_EQ(fake.boxes.size(), 1u);
        // Only the end of the prompt is compared, so its beginning may be reworded freely.
        EXPECT_TRUE(fake.boxes[0].prompt.endsWith(c.refusal)) << fake.boxes[0].prompt.toStdString();
        EXPECT_TRUE(fake.boxes[0].warningIcon);
        EXPECT_EQ(txtUIN->text(), c.typed); // kept for the user to correct
        EXPECT_EQ(Tree()->topLevelItemCount(), nodes);
        EXPECT_TRUE(AddedToListUins(peer).empty());
    }
    // 556 from the start of the test plus 555, 42 and 2147483647. The refused entries left nothing
    // behind, and the generated contacts are not counted among the saved ones.
    EXPECT_EQ(SavedContacts()->Contacts().size(), 4u);
}

TEST_F(AddContactTest, CharacterLatin1CannotHoldIsRefusedAndNamed)
{
    struct Case
    {
        QString typed;
        QString character;
        QString code;
    };
    // The euro sign is a single UTF-16 unit, while U+1F600 takes two. The second case therefore
    // proves that the box names the whole character and not one half of its surrogate pair.
    const Case cases[] = {
        {QString::fromUtf8("55\u20AC5"), QString::fromUtf8("\u20AC"), QStringLiteral("U+20AC")},
        {QString::fromUtf8("1\U0001F600"), QString::fromUtf8("\U0001F600"),
         QStringLiteral("U+1F600")}};
    for (const Case& c : cases) {
        fake.boxes.clear();
        Add(c.typed);
        ASSERT_EQ(fake.boxes.size(), 1u);
        const QString prompt = fake.boxes[0].prompt;
        EXPECT_TRUE(prompt.contains(QLatin1Char('"') + c.character + QLatin1Char('"')))
            << prompt.toStdString();
        EXPECT_TRUE(prompt.contains(c.code)) << prompt.toStdString();
        EXPECT_EQ(txtUIN->text(), c.typed);
    }
    EXPECT_EQ(Tree()->topLevelItemCount(), 11);
    EXPECT_TRUE(DebugLogLines().empty());
    EXPECT_TRUE(AddedToListUins(peer).empty());

    // A Latin-1 letter can be sent, but a UIN it is not.
    fake.boxes.clear();
    // U+00E9 exists in Latin-1, so it gets past the character check and is refused by the number
    // check instead.
    Add(QString::fromUtf8("7\u00E9"));
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_TRUE(fake.boxes[0].prompt.contains(QStringLiteral("is not a UIN")));
    EXPECT_EQ(Tree()->topLevelItemCount(), 11);
}

TEST_F(AddContactTest, AddedContactsAreAnnouncedAtTheNextLoginAndGoOfflineWithTheList)
{
    Add(QStringLiteral("555"));
    Add(QStringLiteral("556"));
    EXPECT_EQ(AddedToListUins(peer, 2), (std::vector<std::uint32_t>{555, 556}));
    EXPECT_EQ(dialog->StatusPanelText(), QStringLiteral("556 were added to the contact list"));

    // The next login: the list as the first version sends it, then each added contact.
    ReportLoginOutcome("");
    // Three list packets plus one for each of the two added contacts.
    ASSERT_TRUE(peer.waitForPackets(5));
    std::vector<std::uint16_t> commands;
    for (const ReceivedPacket& packet : peer.packets()) {
        commands.push_back(packet.decoded.command);
    }
    EXPECT_EQ(commands, (std::vector<std::uint16_t>{icq5::CMD_CONTACT_LIST, icq5::CMD_VIS_LIST,
                                                    icq5::CMD_INVIS_LIST, icq5::CMD_ADD_TO_LIST,
                                                    icq5::CMD_ADD_TO_LIST}));
    // The list packet holds the generated contacts alone; 555 and 556 follow in packets 3 and 4,
    // in the order they were added.
    EXPECT_EQ(icq5::ParseUinList(peer.packets()[0].decoded.parameters).uins,
              std::vector<std::uint32_t>(Live().ContactList.begin(), Live().ContactList.end()));
    EXPECT_EQ(icq5::ParseAddToList(peer.packets()[3].decoded.parameters).value, 555u);
    EXPECT_EQ(icq5::ParseAddToList(peer.packets()[4].decoded.parameters).value, 556u);
    peer.clear();

    // Once the session ends, an added contact is not shown online any more.
    UserStatusRecord online;
    // Status keeps its default, which the check below expects to show as online.
    online.Uin = 555;
    SetContactIcon(online);
    // The generated contacts take nodes 0 to 10, so 555 is node 11 and 556 is node 12.
    EXPECT_EQ(frmICQMain::Picture(Tree()->topLevelItem(11)), ONLINE_IMAGE);
    SetAllContactsOffline();
    EXPECT_EQ(frmICQMain::Picture(Tree()->topLevelItem(11)), OFFLINE_IMAGE);
    EXPECT_EQ(frmICQMain::Picture(Tree()->topLevelItem(12)), OFFLINE_IMAGE);
}

TEST_F(AddContactTest, WithoutTheGeneratedContactsTheListPacketCarriesTheSavedOnes)
{
    Add(QStringLiteral("555"));
    Add(QStringLiteral("556"));
    // Called just to take the two packets away from the peer; announced() would count them
    // otherwise.
    AddedToListUins(peer, 2);
    Live().GeneratedContactsUsed = false;
    // Turns the packets into pairs of command and number of UINs, then clears the peer so the next
    // call starts from nothing. An add packet holds one UIN and is not in the list format, hence
    // the fixed 1. The wait uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    const auto announced = [&](std::size_t expected) {
        EXPECT_TRUE(peer.waitForPackets(expected));
        std::vector<std::pair<std::uint16_t, std::size_t>> out; // command, entries
        for (const ReceivedPacket& packet : peer.packets()) {
            const std::uint16_t command = packet.decoded.command;
            out.emplace_back(command,
                             command == icq5::CMD_ADD_TO_LIST
                                 ? 1
                                 : icq5::ParseUinList(packet.decoded.parameters).uins.size());
        }
        peer.clear();
        return out;
    };
    ReportLoginOutcome("");
    EXPECT_EQ(announced(3),
              (std::vector<std::pair<std::uint16_t, std::size_t>>{{icq5::CMD_CONTACT_LIST, 2},
                                                                  {icq5::CMD_VIS_LIST, 0},
                                                                  {icq5::CMD_INVIS_LIST, 0}}));

    // More than one packet can hold: the list goes in several, none of them cut.
    for (std::int32_t uin = 1000; Live().AddedContacts.size() < 300; ++uin) {
        Live().AddedContacts.push_back(uin);
    }
    ReportLoginOutcome("");
    EXPECT_EQ(announced(4),
              (std::vector<std::pair<std::uint16_t, std::size_t>>{{icq5::CMD_CONTACT_LIST, 255},
                                                                  {icq5::CMD_CONTACT_LIST, 45},
                                                                  {icq5::CMD_VIS_LIST, 0},
                                                                  {icq5::CMD_INVIS_LIST, 0}}));
}

TEST_F(AddContactTest, AddingWithoutTheMainWindowStillSends)
{
    // With no tree to add a node to, the packet must still go out and the field must still be
    // emptied.
    delete frmICQMain::Instance();
    Add(QStringLiteral("555"));
    EXPECT_EQ(AddedToListUins(peer, 1), std::vector<std::uint32_t>{555});
    EXPECT_TRUE(txtUIN->text().isEmpty());
}

} // namespace
