// SPDX-License-Identifier: GPL-3.0-or-later
// The Lists Manager on the real widgets: the saved contacts it lists, and adding, renaming and
// removing through it, seen in the store, in a store opened again, in the main window's tree
// and on the wire.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "profile/ContactStore.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmListsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The account whose profile the fixture opens. The add test uses it as the number that is refused
// as the user's own, and there the expected text spells out 4711, so the two must change together.
constexpr std::int32_t OWN_UIN = 4711;

using Contacts = std::vector<std::pair<std::int32_t, QString>>;

// Reduces the store's records to the two columns the dialog shows, keeping their order, so that
// the store and Listed() can be held against the same expected value.
Contacts Pairs(const std::vector<SavedContact>& saved)
{
    Contacts pairs;
    for (const SavedContact& contact : saved) {
        pairs.emplace_back(contact.Uin, contact.Nickname);
    }
    return pairs;
}

// Drives the real dialog through its own controls and then compares what it did in separate
// places: the store, the dialog's list, the main window's tree, the recorded message boxes and the
// packets a loopback peer receives. A test fills the store first, calls Open(), and from then on
// works through Select(), Add() and the buttons. SetUp() has already opened the store for the
// account, so tests can write to SavedContacts() before any window exists.
class ListsManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Live().Session.Uin = OWN_UIN;
        OpenSavedContacts(OWN_UIN); // as the login dialog's OK does
    }

    void TearDown() override
    {
        // Deleting null does nothing, so this also serves a test whose dialog has already closed
        // itself. The dialog goes before the main window.
        delete frmListsManager::Instance();
        delete frmICQMain::Instance();
        // Deferred deletions normally wait for an event loop, and none runs between tests. Sending
        // them here destroys widgets that were only scheduled for deletion, so that they do not
        // live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The main window with what the store holds, then the dialog; fatal when a control is
    // missing.
    void Open()
    {
        // The main window must exist before a test uses Node() or TreeCount(), as both go through
        // its instance. Contacts that should already be in the tree are therefore stored before
        // Open() is called.
        OpenMainWindow();
        frmListsManager::Open();
        dialog = frmListsManager::Instance();
        // Ends Open() here when there is no dialog, because Find() searches through this pointer.
        ASSERT_NE(dialog, nullptr);
        list = Find<QTreeWidget>("tvwSaved");
        empty = Find<QLabel>("lblEmpty");
        txtUIN = Find<QLineEdit>("txtUIN");
        txtNickname = Find<QLineEdit>("txtNickname");
        cmdAdd = Find<QPushButton>("cmdAdd");
        fraSelected = Find<QGroupBox>("fraSelected");
        txtNewNickname = Find<QLineEdit>("txtNewNickname");
        cmdRename = Find<QPushButton>("cmdRename");
        cmdRemove = Find<QPushButton>("cmdRemove");
    }

    // Searches the dialog's descendants for a control of this type and object name; both must
    // match. The check is the non-fatal kind because Google Test's ASSERT macros cannot be used in
    // a function that returns a value.
    template <typename Control> Control* Find(const char* name)
    {
        auto* control = dialog->findChild<Control*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // What the dialog's list shows, row by row.
    Contacts Listed() const
    {
        // Column 0 holds the UIN as text and column 1 the nickname. Text that is no number
        // converts to 0, which then shows up as a difference in the comparison.
        Contacts rows;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = list->topLevelItem(row);
            rows.emplace_back(item->text(0).toInt(), item->text(1));
        }
        return rows;
    }

    void Select(std::int32_t uin)
    {
        // Matches the whole text of the UIN column, so 55 would not find 555. Requiring exactly
        // one hit also catches a contact that is listed twice.
        const QList<QTreeWidgetItem*> found =
            list->findItems(QString::number(uin), Qt::MatchExactly, 0);
        ASSERT_EQ(found.size(), 1) << uin;
        list->setCurrentItem(found.first());
    }

    // Goes through the text boxes and the button, so the dialog's own checks run as they do for a
    // user. Setting both boxes replaces whatever a refused addition left in them.
    void Add(const QString& uin, const QString& nickname)
    {
        txtUIN->setText(uin);
        txtNickname->setText(nickname);
        cmdAdd->click();
    }

    // The main window's one node for a saved contact.
    static QTreeWidgetItem* Node(std::int32_t uin)
    {
        // More than one node for a contact is a failure too, as an update could then reach one of
        // them and leave the other stale.
        const std::vector<QTreeWidgetItem*>& nodes = frmICQMain::Instance()->ContactNodes(uin);
        EXPECT_EQ(nodes.size(), 1u) << uin;
        return nodes.empty() ? nullptr : nodes.front();
    }

    // Tests compare this with a count taken earlier rather than with a fixed number, so they do
    // not depend on what else stands at the top level of the tree.
    static int TreeCount() { return frmICQMain::Instance()->ContactTree()->topLevelItemCount(); }

    // Records the message boxes in fake.boxes. As a member it is constructed before SetUp() and
    // destroyed after TearDown(), so it is in place for the whole life of the windows.
    TestSeams fake;
    // This and the control pointers below are borrowed: the controls belong to the dialog and die
    // with it. Each Open() looks them up afresh, so after the dialog is deleted they must not be
    // used until the next Open().
    frmListsManager* dialog = nullptr;
    QTreeWidget* list = nullptr;
    QLabel* empty = nullptr;
    QLineEdit* txtUIN = nullptr;
    QLineEdit* txtNickname = nullptr;
    QPushButton* cmdAdd = nullptr;
    QGroupBox* fraSelected = nullptr;
    QLineEdit* txtNewNickname = nullptr;
    QPushButton* cmdRename = nullptr;
    QPushButton* cmdRemove = nullptr;
};

TEST_F(ListsManagerTest, ListsTheSavedContactsInTheOrderAddedWithTheirNicknames)
{
    ContactStore* store = SavedContacts();
    // The three contacts are sorted neither by number nor by nickname, in either direction, so a
    // list that sorts itself would fail the comparison below. 100 has no nickname, which must show
    // as an empty cell.
    ASSERT_TRUE(store->Add(900, QStringLiteral("Zed")));
    ASSERT_TRUE(store->Add(100));
    ASSERT_TRUE(store->Add(555, QStringLiteral("Alice")));
    Open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Lists Manager"));
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("UIN"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Nickname"));
    EXPECT_EQ(
        Listed(),
        (Contacts{{900, QStringLiteral("Zed")}, {100, QString()}, {555, QStringLiteral("Alice")}}));
    EXPECT_FALSE(empty->isVisible());
    // Nothing selected yet: nothing to rename or remove.
    EXPECT_FALSE(fraSelected->isEnabled());
    EXPECT_TRUE(txtNewNickname->text().isEmpty());

    // Opening again leaves the open one as it is.
    txtUIN->setText(QStringLiteral("12"));
    frmListsManager::Open();
    // The same pointer shows that no second dialog was made, and the "12" typed before shows that
    // the existing one was not reset.
    EXPECT_EQ(frmListsManager::Instance(), dialog);
    EXPECT_EQ(txtUIN->text(), QStringLiteral("12"));
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(ListsManagerTest, SaysSoWhileNoContactIsSaved)
{
    Open();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(),
              QStringLiteral("No contacts are saved yet. Add one with its UIN below."));
    // The notice has to follow the list both ways: it goes with the first contact and comes back
    // when the last one is removed, without the dialog being reopened.
    Add(QStringLiteral("555"), QString());
    EXPECT_FALSE(empty->isVisible());
    Select(555);
    cmdRemove->click();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(ListsManagerTest, StoreThatCannotBeOpenedIsSaidInTheList)
{
    // SetUp() has already opened a store at this path, so it is closed before the file is
    // overwritten.
    CloseProfile();
    const QString path = ContactStore::PathFor(OWN_UIN);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x')); // not a database
    file.close();
    OpenSavedContacts(OWN_UIN);
    ASSERT_EQ(fake.boxes.size(), 1u); // the opening says it once
    // The reason is taken from the store itself, so the expected texts below do not depend on how
    // the database words it.
    const QString reason = SavedContacts()->Error();
    ASSERT_FALSE(reason.isEmpty());
    // Emptied so that the single box counted further down can only come from opening the windows
    // or from the addition.
    fake.boxes.clear();
    Open(); // the main window reads the store too
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("The saved contacts could not be opened: ") + reason);

    // An addition holds for the session, and the box says why it is not saved.
    Add(QStringLiteral("555"), QStringLiteral("Alice"));
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].prompt,
              QStringLiteral("555 is in the list for this session, but could not be saved: ") +
                  reason);
    EXPECT_EQ(Node(555)->text(0), QStringLiteral("Alice"));
    // The dialog lists what the store holds, and the store took nothing. The contact is therefore
    // in the main window's tree for this session but not in this list.
    EXPECT_EQ(list->topLevelItemCount(), 0);
}

TEST_F(ListsManagerTest, ContactGoneFromTheStoreIsSaidAndLeavesTheList)
{
    ASSERT_TRUE(SavedContacts()->Add(555, QStringLiteral("Alice")));
    ASSERT_TRUE(SavedContacts()->Add(556, QStringLiteral("Bob")));
    Open();
    struct Case
    {
        const char* button;
        QString prompt;
    };
    // Each prompt keeps a %1 for the UIN, filled in when the case runs: the first expects "555 is
    // not among the saved contacts", the second the same with 556.
    const Case cases[] = {
        {"cmdRename",
         QStringLiteral("The nickname could not be saved: %1 is not among the saved contacts")},
        {"cmdRemove",
         QStringLiteral("The removal could not be saved: %1 is not among the saved contacts")},
    };
    // Each case uses up one contact, since it is removed from the store, so the loop moves from
    // 555 for the rename to 556 for the removal.
    std::int32_t uin = 555;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        fake.boxes.clear();
        Select(uin);
        // The row is selected first and the contact removed afterwards, so the dialog still offers
        // it when the button is pressed and learns of the loss only from the store's refusal.
        ASSERT_TRUE(SavedContacts()->Remove(uin)); // behind the dialog's back
        Find<QPushButton>(c.button)->click();
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].prompt, c.prompt.arg(uin));
        EXPECT_TRUE(list->findItems(QString::number(uin), Qt::MatchExactly, 0).isEmpty());
        EXPECT_FALSE(fraSelected->isEnabled());
        ++uin;
    }
}

TEST_F(ListsManagerTest, AddsAPlainNumberNotYetInTheListWithItsNickname)
{
    LoopbackPeer peer;
    ConnectToPeer(peer);
    Live().ConnectionState = Connected;
    Open();
    Add(QStringLiteral("556"), QString()); // in the list from now on
    // Takes the packet for 556 out of the way. The checks in the loop expect only the UIN just
    // added, so an announcement left over from here would upset the first of them.
    ASSERT_EQ(AddedToListUins(peer, 1), std::vector<std::uint32_t>{556});
    const QString notAUin = QStringLiteral("is not a UIN: a UIN is a whole number from 1 to "
                                           "2147483647, written in digits only.");
    const QString tooLong = QStringLiteral("The nickname has 21 characters; a nickname can have "
                                           "at most 20. Please shorten it.");
    // Twenty characters is the longest nickname accepted, as the row for 44 shows. The row for 557
    // adds one more and must be refused with the count of 21.
    const QString twenty(20, QLatin1Char('n'));
    // An empty refusal marks a row that must succeed and makes added and saved count; otherwise
    // those two keep their defaults and are not looked at.
    struct Case
    {
        QString uin;
        QString nickname;
        QString refusal; // the end of the box's prompt; empty: added
        std::int32_t added = 0;
        QString saved = {}; // the nickname as saved
    };
    // Order matters: 555 is refused the second time only because the first row added it. Spaces
    // around an entry are dropped, so " 42 " gives 42, but the space inside "12 34" makes it no
    // number. 2147483648 is one more than a signed 32-bit UIN can hold. U+00E9 is within Latin-1,
    // which ends at U+00FF, while U+20AC is not.
    const Case cases[] = {
        {QStringLiteral("555"), QStringLiteral("Alice"), QString(), 555, QStringLiteral("Alice")},
        {QStringLiteral(" 42 "), QStringLiteral("  Bob  "), QString(), 42, QStringLiteral("Bob")},
        {QStringLiteral("43"), QStringLiteral("   "), QString(), 43, QString()},
        {QStringLiteral("44"), twenty, QString(), 44, twenty},
        {QStringLiteral("45"), QString::fromUtf8("Ren\u00E9e"), QString(), 45,
         QString::fromUtf8("Ren\u00E9e")},
        {QStringLiteral("555"), QStringLiteral("Again"),
         QStringLiteral("555 is already in your contact list.")},
        {QString::number(Live().ContactList[3]), QString(),
         QString::number(Live().ContactList[3]) +
             QStringLiteral(" is already in your contact list.")},
        {QString::number(OWN_UIN), QStringLiteral("Me"), QStringLiteral("4711 is your own UIN.")},
        {QStringLiteral("abc"), QStringLiteral("Carol"), notAUin},
        {QStringLiteral("12 34"), QStringLiteral("Dave"), notAUin},
        {QString(), QStringLiteral("Eve"), notAUin},
        {QStringLiteral("0"), QString(), notAUin},
        {QStringLiteral("2147483648"), QString(), notAUin},
        {QStringLiteral("557"), twenty + QLatin1Char('n'), tooLong},
        {QStringLiteral("558"), QString::fromUtf8("Bo\u20AC"),
         QStringLiteral("ICQ cannot carry: it takes only Latin-1 characters. Please remove or "
                        "replace it.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.uin + QLatin1Char('|') + c.nickname).toStdString());
        fake.boxes.clear();
        // Taken anew for each row because accepted contacts pile up. At the " 42 " row it holds
        // 556 and 555, and the expected result is those two followed by 42 with the nickname Bob.
        const Contacts before = Pairs(SavedContacts()->Contacts());
        const int nodes = TreeCount();
        Add(c.uin, c.nickname);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(fake.boxes.empty());
            Contacts expected = before;
            expected.emplace_back(c.added, c.saved);
            EXPECT_EQ(Pairs(SavedContacts()->Contacts()), expected);
            EXPECT_EQ(Listed(), expected);
            ASSERT_EQ(TreeCount(), nodes + 1);
            QTreeWidgetItem* node = Node(c.added);
            ASSERT_NE(node, nullptr);
            // A contact without a nickname is shown by its number, so the row with three spaces
            // gives a node reading "43".
            EXPECT_EQ(node->text(0), c.saved.isEmpty() ? QString::number(c.added) : c.saved);
            EXPECT_TRUE(node->toolTip(0).startsWith(QStringLiteral("UIN %1,").arg(c.added)))
                << node->toolTip(0).toStdString();
            // UINs are signed in the client but unsigned in the packet, hence the cast. Exactly
            // one announcement is expected for each addition.
            EXPECT_EQ(AddedToListUins(peer, 1),
                      std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.added)});
            EXPECT_TRUE(txtUIN->text().isEmpty());
            EXPECT_TRUE(txtNickname->text().isEmpty());
            EXPECT_EQ(dialog->StatusPanelText(),
                      QStringLiteral("%1 was added to the contact list.").arg(c.added));
            continue;
        }
        ASSERT_EQ(fake.boxes.size(), 1u);
        // Only the end is compared, as the prompt may first quote what was typed.
        EXPECT_TRUE(fake.boxes[0].prompt.endsWith(c.refusal)) << fake.boxes[0].prompt.toStdString();
        EXPECT_TRUE(fake.boxes[0].warningIcon);
        // Both boxes kept for the user to correct; nothing saved, shown or sent.
        EXPECT_EQ(txtUIN->text(), c.uin);
        EXPECT_EQ(txtNickname->text(), c.nickname);
        EXPECT_EQ(Pairs(SavedContacts()->Contacts()), before);
        EXPECT_EQ(Listed(), before);
        EXPECT_EQ(TreeCount(), nodes);
        // No count is passed because no packet is expected.
        EXPECT_TRUE(AddedToListUins(peer).empty());
    }
}

TEST_F(ListsManagerTest, AddsWhileDisconnectedWithoutSending)
{
    LoopbackPeer peer;
    ConnectToPeer(peer);
    // The peer is connected all the same, so a packet sent in spite of this state would have
    // somewhere to arrive and be noticed.
    Live().ConnectionState = Disconnected;
    Open();
    txtUIN->setText(QStringLiteral("555"));
    txtNickname->setFocus();
    QTest::keyClicks(txtNickname, QStringLiteral("Alice"));
    QTest::keyClick(txtNickname, Qt::Key_Return); // Enter adds like the button
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_EQ(Pairs(SavedContacts()->Contacts()), (Contacts{{555, QStringLiteral("Alice")}}));
    QTreeWidgetItem* node = Node(555);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(0), QStringLiteral("Alice"));
    EXPECT_TRUE(AddedToListUins(peer).empty());

    // The next login announces it.
    Live().ConnectionState = Connected;
    ReportLoginOutcome("");
    // The login sends other packets as well; the announcement is expected as the last of four. A
    // change to what is sent at login has to be matched here.
    ASSERT_TRUE(peer.waitForPackets(4));
    EXPECT_EQ(peer.packets().back().decoded.command, icq5::CMD_ADD_TO_LIST);
    EXPECT_EQ(icq5::ParseAddToList(peer.packets().back().decoded.parameters).value, 555u);
}

TEST_F(ListsManagerTest, RenameShowsTheNicknameInTheMainWindow)
{
    ASSERT_TRUE(SavedContacts()->Add(555, QStringLiteral("Alice")));
    ASSERT_TRUE(SavedContacts()->Add(556));
    Open();
    Select(556);
    EXPECT_TRUE(fraSelected->isEnabled());
    EXPECT_TRUE(txtNewNickname->text().isEmpty());
    Select(555);
    // Selecting a row loads its nickname into the box, so the user edits the present name. For
    // 556, which has none, the box was empty.
    EXPECT_EQ(txtNewNickname->text(), QStringLiteral("Alice"));

    const QString tooLong(21, QLatin1Char('n'));
    struct Case
    {
        QString typed;
        QString saved;   // as saved; ignored when refused
        QString refusal; // the end of the box's prompt; empty: renamed
        QString status = {};
    };
    // The rows build on each other: Alice becomes Alicia, then has no nickname, then is 777. The
    // two refused rows therefore start from 777 and must leave it in place.
    const Case cases[] = {
        {QStringLiteral("  Alicia "), QStringLiteral("Alicia"), QString(),
         QStringLiteral("555 is now called Alicia.")},
        {QString(), QString(), QString(), QStringLiteral("555 has no nickname now.")},
        // A nickname that reads as a number is still 555's, not 777's.
        {QStringLiteral("777"), QStringLiteral("777"), QString(),
         QStringLiteral("555 is now called 777.")},
        {tooLong, QString(),
         QStringLiteral("The nickname has 21 characters; a nickname can have at most 20. Please "
                        "shorten it.")},
        {QString::fromUtf8("Al\u20ACce"), QString(),
         QStringLiteral("it takes only Latin-1 characters. Please remove or replace it.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        fake.boxes.clear();
        const Contacts before = Pairs(SavedContacts()->Contacts());
        // What the tree shows is noted as well as the store, so a refused rename that only changed
        // the display would be caught.
        const QString shownBefore = Node(555)->text(0);
        txtNewNickname->setText(c.typed);
        cmdRename->click();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(fake.boxes.empty());
            // The renamed contact keeps its first place, and its neighbour 556 stays as it was.
            const Contacts expected{{555, c.saved}, {556, QString()}};
            EXPECT_EQ(Pairs(SavedContacts()->Contacts()), expected);
            EXPECT_EQ(Listed(), expected);
            QTreeWidgetItem* node = Node(555);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->text(0), c.saved.isEmpty() ? QStringLiteral("555") : c.saved);
            EXPECT_TRUE(node->toolTip(0).startsWith(QStringLiteral("UIN 555,")))
                << node->toolTip(0).toStdString();
            // The tree shows "777" as a name here. A lookup by that number must still find
            // nothing, or actions meant for one contact would reach another.
            EXPECT_TRUE(frmICQMain::Instance()->ContactNodes(777).empty());
            // The box shows the nickname as saved, not as typed: "  Alicia " comes back as
            // "Alicia".
            EXPECT_EQ(txtNewNickname->text(), c.saved);
            EXPECT_EQ(dialog->StatusPanelText(), c.status);
            // Still selected, for the next change.
            ASSERT_EQ(list->selectedItems().size(), 1);
            EXPECT_EQ(list->selectedItems().first()->text(0), QStringLiteral("555"));
            continue;
        }
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_TRUE(fake.boxes[0].prompt.endsWith(c.refusal)) << fake.boxes[0].prompt.toStdString();
        // A refused nickname stays in the box as typed, so the user can correct it.
        EXPECT_EQ(txtNewNickname->text(), c.typed);
        EXPECT_EQ(Pairs(SavedContacts()->Contacts()), before);
        EXPECT_EQ(Node(555)->text(0), shownBefore);
    }

    // Enter in the box renames like the button.
    fake.boxes.clear();
    txtNewNickname->setText(QStringLiteral("Ally"));
    QTest::keyClick(txtNewNickname, Qt::Key_Return);
    EXPECT_EQ(Node(555)->text(0), QStringLiteral("Ally"));
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(ListsManagerTest, RemoveTakesTheContactOutOfTheStoreAndTheTree)
{
    ASSERT_TRUE(SavedContacts()->Add(555, QStringLiteral("Alice")));
    ASSERT_TRUE(SavedContacts()->Add(100));
    ASSERT_TRUE(SavedContacts()->Add(556, QStringLiteral("Bob")));
    Open();
    const int nodes = TreeCount();
    // The middle one of three is removed, so a mistake by one row in either direction would take
    // out Alice or Bob and fail the comparison.
    Select(100);
    cmdRemove->click();
    EXPECT_TRUE(fake.boxes.empty());
    const Contacts expected{{555, QStringLiteral("Alice")}, {556, QStringLiteral("Bob")}};
    EXPECT_EQ(Pairs(SavedContacts()->Contacts()), expected);
    EXPECT_EQ(Listed(), expected);
    EXPECT_EQ(TreeCount(), nodes - 1);
    EXPECT_TRUE(frmICQMain::Instance()->ContactNodes(100).empty());
    // The session's contact list is separate from the store and the tree and must drop the contact
    // too; otherwise adding it again below would be refused as already present.
    EXPECT_FALSE(InContactList(100));
    EXPECT_EQ(dialog->StatusPanelText(), QStringLiteral("100 was removed from the contact list."));
    // Nothing is selected after it, so a second press cannot remove a neighbour.
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_FALSE(fraSelected->isEnabled());
    EXPECT_TRUE(txtNewNickname->text().isEmpty());

    // Removed, it can be added again.
    Add(QStringLiteral("100"), QStringLiteral("Back"));
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_EQ(Node(100)->text(0), QStringLiteral("Back"));
}

TEST_F(ListsManagerTest, StoreOpenedAgainHoldsWhatTheDialogDid)
{
    Open();
    Add(QStringLiteral("555"), QStringLiteral("Alice"));
    Add(QStringLiteral("100"), QString());
    Add(QStringLiteral("556"), QStringLiteral("Bob"));
    Select(100);
    txtNewNickname->setText(QStringLiteral("Hundred"));
    cmdRename->click();
    Select(555);
    cmdRemove->click();
    ASSERT_TRUE(fake.boxes.empty());
    // 555, 100 and 556 were added in that order. Removing 555 leaves 100 in front of 556, and the
    // rename does not move it.
    const Contacts expected{{100, QStringLiteral("Hundred")}, {556, QStringLiteral("Bob")}};
    {
        // A second store for the same account, opened while the first is still in use, sees only
        // what has really been written. The block closes it again before the profile is closed and
        // reopened.
        const ContactStore again(OWN_UIN);
        ASSERT_TRUE(again.IsOpen()) << again.Error().toStdString();
        EXPECT_EQ(Pairs(again.Contacts()), expected);
    }

    // The next run: the profile closed and opened again, the dialog and the tree alike.
    delete frmListsManager::Instance();
    delete frmICQMain::Instance();
    // Both windows are fully gone, with anything they scheduled for deletion, before the store
    // they show is closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CloseProfile();
    OpenSavedContacts(OWN_UIN);
    Open();
    EXPECT_EQ(Listed(), expected);
    EXPECT_EQ(Node(100)->text(0), QStringLiteral("Hundred"));
    EXPECT_EQ(Node(556)->text(0), QStringLiteral("Bob"));
    // The removal has to last as well: 555 must not come back from the file.
    EXPECT_TRUE(frmICQMain::Instance()->ContactNodes(555).empty());
}

TEST_F(ListsManagerTest, ComingBackToTheDialogShowsContactsAddedElsewhereAndKeepsTheTyping)
{
    ASSERT_TRUE(SavedContacts()->Add(555, QStringLiteral("Alice")));
    Open();
    Select(555);
    txtNewNickname->setText(QStringLiteral("Half-typed"));
    txtUIN->setText(QStringLiteral("12"));
    // Added past the dialog, which gets no click or input for it and has to pick it up when it is
    // next activated.
    AddSavedContact(556, QStringLiteral("Bob")); // as the add-contact dialog does

    // Sent directly instead of raising the window, so the result does not depend on whether the
    // window system grants the activation. sendEvent() returns after the event is handled, so a
    // local event object is enough.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(dialog, &activate);
    EXPECT_EQ(Listed(), (Contacts{{555, QStringLiteral("Alice")}, {556, QStringLiteral("Bob")}}));
    // Bringing in Bob must not cost the user their place: the selection stays on 555, and the
    // half-typed nickname is not replaced by the stored Alice.
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(0), QStringLiteral("555"));
    EXPECT_EQ(txtNewNickname->text(), QStringLiteral("Half-typed"));
    EXPECT_EQ(txtUIN->text(), QStringLiteral("12"));
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(ListsManagerTest, EscapeAndCloseEndTheDialog)
{
    struct Case
    {
        const char* name;
        std::function<void()> leave;
    };
    // The lambdas read the fixture's pointers when they are called, not when the table is built.
    // Each therefore acts on the dialog that Open() has just made in that round of the loop.
    const Case cases[] = {
        {"Esc", [this] { QTest::keyClick(txtUIN, Qt::Key_Escape); }},
        {"cmdClose", [this] { Find<QPushButton>("cmdClose")->click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        // A QPointer turns null when its object is destroyed, so it can be asked about the dialog
        // after the deletion, which a plain pointer could not.
        const QPointer<frmListsManager> open = dialog;
        c.leave();
        // Checked before the deferred deletions are sent: the dialog must stop being the current
        // instance as soon as it is left, even if the object itself is destroyed a little later.
        EXPECT_EQ(frmListsManager::Instance(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(open.isNull());
    }
}

} // namespace
