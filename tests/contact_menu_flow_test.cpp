// SPDX-License-Identifier: GPL-3.0-or-later
// The contact menu of the main window's tree, opened and used from the keyboard as a user does
// (the Menu key or Shift+F10, then an access key), and the Lists Manager's list, which the
// first arrow key selects from.
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "messaging/PeerText.h"
#include "profile/ContactStore.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmListsManager.h"
#include "ui/windows/frmMessageSend.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Logs in and saves one contact before each test, then works the main window's contact menu and
// the Lists Manager with synthetic keys and mouse events. The menu is reached through the tree:
// focus, current node, then the key that opens it. An action is judged by what it leaves behind,
// such as a dialog, a selected row, the clipboard or the saved code page. Windows are deleted
// between the rows of the action test as well as at the end, so one action's window cannot pass
// for the next one's result.
constexpr std::int32_t PAL = 5555;

// A way of asking for the menu by keyboard. The looped tests run their cases once for each, with
// the name in the failure trace.
struct Trigger
{
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
const Trigger TRIGGERS[] = {{"Menu key", Qt::Key_Menu, Qt::NoModifier},
                            {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier}};

// Reads the stored contact itself, so the code page test can compare it with ContactCodePage. The
// marker keeps a contact that is gone apart from a saved one whose code page is empty, which means
// "As in Options".
QString CodePageOfPal()
{
    for (const SavedContact& contact : SavedContacts()->Contacts()) {
        if (contact.Uin == PAL) {
            return contact.CodePage;
        }
    }
    return QStringLiteral("(not saved)");
}

// The send dialog open for PAL on this tab (0 text, 1 URL).
void ExpectSendDialogOnTab(int tab)
{
    frmMessageSend* dialog = frmMessageSend::Instance();
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"))->text(),
              QStringLiteral("5555"));
    EXPECT_EQ(dialog->findChild<QTabBar*>(QStringLiteral("TabStrip"))->currentIndex(), tab);
}

// Gives each test a logged-in client with PAL saved and shown in the tree.
class ContactMenuTest : public FlowTest
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        // Has to come before SavePal, which waits for the packet that adding a contact sends.
        LogIn();
        SavePal();
    }

    void TearDown() override
    {
        // The dialogs go first, while what the base fixture set up is still in place.
        CloseDialogs();
        FlowTest::TearDown();
    }

    static void CloseDialogs()
    {
        for (frmConversation* window : frmConversation::All()) {
            delete window;
        }
        // Instance gives null when the dialog is not open, and deleting null does nothing.
        delete frmMessageSend::Instance();
        delete frmListsManager::Instance();
    }

    // Also called in mid-test, to bring the contact back after the remove action. It collects the
    // packet this causes, so that packet is not left for a later Sent.
    void SavePal()
    {
        ASSERT_TRUE(AddSavedContact(PAL, QStringLiteral("Pal")));
        (void)Sent(1); // CMD_ADD_TO_LIST
    }

    QTreeWidgetItem* Node(std::int32_t uin) const
    {
        // A contact may have several nodes; the first one serves here. Null means it has none,
        // which is also how the remove action is checked.
        const std::vector<QTreeWidgetItem*>& nodes = mainWindow->ContactNodes(uin);
        return nodes.empty() ? nullptr : nodes.front();
    }

    // The menu the key opened on the node, or null.
    QMenu* OpenMenu(std::int32_t uin, const Trigger& trigger) const
    {
        QTreeWidgetItem* node = Node(uin);
        // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded
        // here and the return follows by hand.
        EXPECT_NE(node, nullptr) << uin;
        if (node == nullptr) {
            return nullptr;
        }
        Tree()->setFocus();
        // A menu opened by key has no mouse position to go by, so the current item decides whose
        // menu it is.
        Tree()->setCurrentItem(node);
        QTest::keyClick(Tree(), trigger.key, trigger.modifiers);
        auto* menu = mainWindow->findChild<QMenu*>(QStringLiteral("mnuContact"));
        // Finding the object is not enough, since a menu from an earlier opening could still exist
        // hidden.
        return menu != nullptr && menu->isVisible() ? menu : nullptr;
    }

    static QAction* Action(QMenu* menu, const char* name)
    {
        for (QAction* action : menu->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                return action;
            }
        }
        return nullptr;
    }
};

TEST_F(ContactMenuTest, EveryActionFromTheKeyboard)
{
    struct Case
    {
        const char* name;
        char key;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"open conversation", 'o',
         [] {
             const frmConversation* window = frmConversation::Find(PAL);
             ASSERT_NE(window, nullptr);
             EXPECT_TRUE(window->isVisible());
         }},
        {"send message", 'm', [] { ExpectSendDialogOnTab(0); }},
        {"send URL", 'w', [] { ExpectSendDialogOnTab(1); }},
        {"rename", 'r',
         [] {
             frmListsManager* dialog = frmListsManager::Instance();
             ASSERT_NE(dialog, nullptr);
             const QList<QTreeWidgetItem*> selected =
                 dialog->findChild<QTreeWidget*>(QStringLiteral("tvwSaved"))->selectedItems();
             ASSERT_EQ(selected.size(), 1);
             EXPECT_EQ(selected.first()->text(0), QStringLiteral("5555"));
             EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("txtNewNickname"))->text(),
                       QStringLiteral("Pal"));
         }},
        {"remove", 'v',
         [this] {
             EXPECT_FALSE(SavedContacts()->Contains(PAL));
             EXPECT_EQ(Node(PAL), nullptr);
         }},
        {"copy UIN", 'c',
         [] { EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("5555")); }},
    };
    for (const Trigger& trigger : TRIGGERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(trigger.name) + ", " + c.name);
            // The copy action of the first trigger leaves "5555" behind, which would let the
            // second round pass without copying anything.
            QGuiApplication::clipboard()->clear();
            QMenu* menu = OpenMenu(PAL, trigger);
            ASSERT_NE(menu, nullptr) << "no contact menu";
            QTest::keyClick(menu, c.key);
            // Using an access key must also close the menu.
            EXPECT_FALSE(menu->isVisible());
            c.check();
            CloseDialogs();
            // The remove row deletes PAL, and the copy row after it needs the contact again.
            if (!SavedContacts()->Contains(PAL)) {
                SavePal();
            }
        }
    }
}

// The cases end with "As in Options", so the second trigger starts from an empty code page just as
// the first did.
TEST_F(ContactMenuTest, CodePageSubmenuSetsTheContactsOwnOneAndBackToOptions)
{
    struct Case
    {
        const char* caption; // the item the arrow keys go to
        const char* saved;
    };
    const Case cases[] = {{"Windows-1251 (Cyrillic)", "windows-1251"},
                          {"UTF-8 (Unicode, any character)", "UTF-8"},
                          {"As in Options", ""}};
    for (const Trigger& trigger : TRIGGERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(trigger.name) + ", " + c.caption);
            QMenu* menu = OpenMenu(PAL, trigger);
            ASSERT_NE(menu, nullptr);
            // The access key opens the submenu from within the menu, without the mouse.
            QTest::keyClick(menu, 'p');
            QMenu* pages = menu->findChild<QMenu*>(QStringLiteral("mnuContactCodePage"));
            ASSERT_NE(pages, nullptr);
            ASSERT_TRUE(pages->isVisible()) << "the submenu did not open";
            // The current code page is the checked one.
            for (QAction* item : pages->actions()) {
                // "As in Options" must be checked exactly when the contact has no code page.
                // Another item must be checked when its caption starts with the saved name:
                // "windows-1251" fits "Windows-1251 (Cyrillic)" once case is ignored. The empty
                // value is ruled out first, because every caption starts with an empty string.
                EXPECT_EQ(item->isChecked(), item->text() == QLatin1String("As in Options")
                                                 ? ContactCodePage(PAL).isEmpty()
                                                 : ContactCodePage(PAL) != QString() &&
                                                       item->text().startsWith(ContactCodePage(PAL),
                                                                               Qt::CaseInsensitive))
                    << item->text().toStdString();
            }
            // Presses Down until the wanted caption is active. There are at most as many presses
            // as items, so a missing caption ends in the assertion below and not in an endless
            // loop.
            for (int step = 0; step < pages->actions().size() &&
                               (pages->activeAction() == nullptr ||
                                pages->activeAction()->text() != QLatin1String(c.caption));
                 ++step) {
                QTest::keyClick(pages, Qt::Key_Down);
            }
            ASSERT_NE(pages->activeAction(), nullptr);
            ASSERT_EQ(pages->activeAction()->text(), QLatin1String(c.caption));
            QTest::keyClick(pages, Qt::Key_Return);
            EXPECT_EQ(ContactCodePage(PAL), QLatin1String(c.saved));
            EXPECT_EQ(CodePageOfPal(), QLatin1String(c.saved));
        }
    }
}

TEST_F(ContactMenuTest, AContactNotSavedCanBeWrittenToButNotRenamedRemovedOrGivenACodePage)
{
    // A contact from the session's own list, which stands in the tree without having been saved.
    const std::int32_t generated = Live().ContactList[0];
    QMenu* menu = OpenMenu(generated, TRIGGERS[0]);
    ASSERT_NE(menu, nullptr);
    struct Item
    {
        const char* name;
        bool enabled;
    };
    for (const Item& item : {Item{"mnuContactOpen", true}, Item{"mnuContactSendMessage", true},
                             Item{"mnuContactSendURL", true}, Item{"mnuContactRename", false},
                             Item{"mnuContactRemove", false}, Item{"mnuContactCopyUin", true},
                             Item{"mnuContactCodePage", false}}) {
        QAction* action = Action(menu, item.name);
        ASSERT_NE(action, nullptr) << item.name;
        EXPECT_EQ(action->isEnabled(), item.enabled) << item.name;
    }
    // Looking at the items leaves the menu open, so an enabled action can still be tried on it.
    QTest::keyClick(menu, 'c');
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::number(generated));
}

TEST_F(ContactMenuTest, RightClickOpensTheMenuOfTheContactUnderTheMouse)
{
    QTreeWidgetItem* node = Node(PAL);
    ASSERT_NE(node, nullptr);
    // Makes another row current, so a menu that went by the current item and not by the mouse
    // would copy the wrong number.
    Tree()->setCurrentItem(Tree()->topLevelItem(0));
    const QPoint at = Tree()->visualItemRect(node).center();
    // visualItemRect is in viewport coordinates, so the event goes to the viewport and the global
    // position is mapped from there.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, Tree()->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(Tree()->viewport(), &click);
    auto* menu = mainWindow->findChild<QMenu*>(QStringLiteral("mnuContact"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    QTest::keyClick(menu, 'c');
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("5555"));
}

TEST_F(ContactMenuTest, ListsManagerSelectsItsOnlyContactFromTheFirstArrowKey)
{
    // With a single row there is nowhere for the keys to move to, so each one has to select the
    // row that is already current.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End}) {
        SCOPED_TRACE(key);
        frmListsManager::Open();
        frmListsManager* dialog = frmListsManager::Instance();
        ASSERT_NE(dialog, nullptr);
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("tvwSaved"));
        ASSERT_EQ(list->topLevelItemCount(), 1);
        // Tab into the list, as the window system tells it: the keyboard is on the contact,
        // which is not selected.
        list->setFocus();
        QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(list, &tabbedIn);
        ASSERT_NE(list->currentItem(), nullptr);
        EXPECT_TRUE(list->selectedItems().isEmpty());
        QTest::keyClick(list, key);
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems().first()->text(0), QStringLiteral("5555"));
        EXPECT_TRUE(dialog->findChild<QGroupBox*>(QStringLiteral("fraSelected"))->isEnabled());
        // The next key needs a fresh dialog, as this one already has its contact selected.
        delete dialog;
    }
}

} // namespace
