// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader hears from every window: the tree of accessible objects Qt hands to
// assistive technology, walked from each window and each of its menus. Names are words taken
// from labels, captions or the window's own words, never the control names the code uses.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmListsManager.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmMessageSend.h"
#include "ui/windows/frmOptions.h"
#include "ui/windows/frmUserPass.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTabBar>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Opens each window of a table, walks the accessible tree Qt builds for it and checks the names,
// descriptions and roles met there. Tests either loop over the table or pick one row by its name.
// The walk flattens a window and its menus into one list, while a single control is found by
// object name and asked directly. The fixture puts a UIN into the shared live session before a
// test opens anything and deletes the windows afterwards, so no test inherits another's windows.
struct Window
{
    const char* name;
    // Runs when a test calls it, so building the table creates no window.
    std::function<QWidget*()> open;
};

// Serves the dialogs that have a static Open and Instance, so that an instantiation can stand in
// the table as a plain function. If Instance yields null, the null passes through and the caller's
// ASSERT_NE stops the test.
template <typename Dialog> QWidget* OpenDialog()
{
    Dialog::Open();
    return Dialog::Instance();
}

const std::vector<Window>& EveryWindow()
{
    // Built on the first call and kept, which is why a reference can be returned. The tests close
    // nothing between rows, so windows of earlier rows may still be there while a later one is
    // examined.
    static const std::vector<Window> windows = {
        {"ICQControl", [] { return static_cast<QWidget*>(DebugWindow()); }},
        {"frmUserPass", [] { return static_cast<QWidget*>(OpenLoginDialog()); }},
        {"frmICQMain",
         [] {
             OpenMainWindow();
             return static_cast<QWidget*>(frmICQMain::Instance());
         }},
        {"frmAddContact", OpenDialog<frmAddContact>},
        {"frmMessageSend", OpenDialog<frmMessageSend>},
        {"frmMessageRecv", [] { return static_cast<QWidget*>(frmMessageRecv::Open()); }},
        {"frmOptions", OpenDialog<frmOptions>},
        {"frmListsManager", OpenDialog<frmListsManager>},
    };
    return windows;
}

// Looks a row up by name and opens it. A misspelt name gives null, which the callers report with
// the name instead of crashing on it.
QWidget* Open(const char* name)
{
    for (const Window& window : EveryWindow()) {
        // The conversion makes this compare characters; two const char pointers would compare
        // addresses.
        if (std::string(window.name) == name) {
            return window.open();
        }
    }
    return nullptr;
}

struct Spoken
{
    QString name;
    QString description;
    QAccessible::Role role;
};

// Visits a node before its children, depth first, appending to the caller's list, so entries stand
// in tree order.
void Walk(QAccessibleInterface* node, int depth, std::vector<Spoken>& heard)
{
    // The null check also covers a child index for which Qt returns no interface. Depths 0 to 30
    // are recorded, so a chain of nodes that led back to itself would still end.
    if (node == nullptr || !node->isValid() || depth > 30) {
        return;
    }
    heard.push_back(
        {node->text(QAccessible::Name), node->text(QAccessible::Description), node->role()});
    for (int i = 0; i < node->childCount(); ++i) {
        Walk(node->child(i), depth + 1, heard);
    }
}

// Everything the window says, its menus (separate popups) included.
std::vector<Spoken> Heard(QWidget* window)
{
    std::vector<Spoken> heard;
    Walk(QAccessible::queryAccessibleInterface(window), 0, heard);
    // The search goes through the whole object tree, so a submenu gets a walk of its own. An item
    // reached by two routes is listed twice, which does no harm to checks made on each entry.
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        Walk(QAccessible::queryAccessibleInterface(menu), 0, heard);
    }
    return heard;
}

// Returns a marker text instead of failing, so the caller's comparison shows what went wrong: a
// missing cmdOK would read "<no control cmdOK>" against the expected "OK".
QString NameOf(QWidget* window, const char* control)
{
    auto* widget = window->findChild<QWidget*>(QString::fromLatin1(control));
    if (widget == nullptr) {
        return QStringLiteral("<no control %1>").arg(QString::fromLatin1(control));
    }
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node != nullptr ? node->text(QAccessible::Name) : QStringLiteral("<not accessible>");
}

class Accessibility : public ::testing::Test
{
protected:
    void SetUp() override { Live().Session.Uin = 2001; }

    // GoogleTest calls this before it destroys the fixture, so the windows go while the seams in
    // the member below still exist.
    void TearDown() override { DeleteEveryWindow(); }

    TestSeams fake;
};

TEST_F(Accessibility, NoWindowReadsOutAControlName)
{
    // The prefix has to start the text and be followed by a capital: "cmdSend" matches, while
    // "command" and "Send" do not.
    const QRegularExpression identifier(
        QStringLiteral("^(txt|cmd|lbl|mnu|mu|tvw|rtf|stb|chk|fra|frm|img|tmr)[A-Z]"));
    for (const Window& w : EveryWindow()) {
        QWidget* window = w.open();
        ASSERT_NE(window, nullptr) << w.name;
        // Catches control names that lack a known prefix, such as "TabStrip". They are gathered
        // from this window's own objects after it has opened.
        std::set<QString> objectNames;
        for (const QObject* object : window->findChildren<QObject*>()) {
            // Empty names must stay out: an empty description contains no space, so it would then
            // count as a spoken control name.
            if (!object->objectName().isEmpty()) {
                objectNames.insert(object->objectName());
            }
        }
        const std::vector<Spoken> heard = Heard(window);
        // A walk that found nearly nothing proves nothing.
        EXPECT_GE(heard.size(), 4u) << w.name;
        for (const Spoken& spoken : heard) {
            for (const QString& text : {spoken.name, spoken.description}) {
                EXPECT_FALSE(identifier.match(text).hasMatch())
                    << w.name << " says \"" << text.toStdString() << "\"";
                // Only a text without a space is held against the object names.
                EXPECT_FALSE(!text.contains(QLatin1Char(' ')) && objectNames.count(text))
                    << w.name << " says the control name \"" << text.toStdString() << "\"";
            }
        }
    }
}

TEST_F(Accessibility, EveryControlTheUserWorksHasAName)
{
    for (const Window& w : EveryWindow()) {
        QWidget* window = w.open();
        ASSERT_NE(window, nullptr) << w.name;
        int controls = 0;
        for (QWidget* control : window->findChildren<QWidget*>()) {
            // The controls the windows made; Qt's own parts (a tree's header) are Qt's to name.
            const QString name = control->objectName();
            // Picks what a user types into, presses, scrolls or switches; labels and frames fall
            // through. Trees and multi-line text boxes count as scroll areas. A combo box is none
            // of these classes, so the code page has its own test below.
            const bool worked =
                !name.isEmpty() && !name.startsWith(QLatin1String("qt_")) &&
                (qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractButton*>(control) ||
                 qobject_cast<QAbstractScrollArea*>(control) || qobject_cast<QTabBar*>(control));
            if (!worked) {
                continue;
            }
            ++controls;
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(node, nullptr) << w.name << " " << control->objectName().toStdString();
            // Trimmed, so a name made of blanks counts as none.
            EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty())
                << w.name << " " << control->metaObject()->className() << " "
                << control->objectName().toStdString();
        }
        // Without this, a window whose controls all slipped through the filter would pass
        // unexamined.
        EXPECT_GT(controls, 0) << w.name;
        // Every menu item but a separator says what it does.
        for (const Spoken& spoken : Heard(window)) {
            // Qt gives a separator a role of its own, so it does not get here.
            if (spoken.role == QAccessible::MenuItem) {
                EXPECT_FALSE(spoken.name.isEmpty()) << w.name << " has a menu item without a name";
            }
        }
    }
}

TEST_F(Accessibility, ControlsAreReadOutByTheirLabelsCaptionsAndWords)
{
    struct Case
    {
        const char* window;
        const char* control;
        const char* name;
    };
    const Case cases[] = {
        // A box's label, without its access key and colon.
        {"frmUserPass", "txtUIN", "UIN"},
        {"frmUserPass", "txtPass", "Password"},
        {"frmAddContact", "txtUIN", "ICQ User Identification Number"},
        {"frmMessageSend", "txtURLAdd", "URL Address"},
        {"frmMessageSend", "txtURLDesc", "URL Description"},
        {"frmOptions", "txtServerHost", "Host"},
        {"frmOptions", "txtServerPort", "Port"},
        {"frmListsManager", "txtUIN", "UIN"},
        {"frmListsManager", "txtNickname", "Nickname"},
        // A button's, a check box's, a menu's own caption.
        {"frmUserPass", "cmdOK", "OK"},
        {"frmAddContact", "cmdAdd", "Add to List"},
        {"frmMessageSend", "cmdSend", "Send"},
        {"frmOptions", "chkRememberPassword", "Remember password"},
        {"frmOptions", "chkGeneratedContacts", "Show the generated contacts"},
        {"frmOptions", "cmdCancel", "Cancel"},
        {"frmListsManager", "cmdRemove", "Remove"},
        {"frmICQMain", "mnuStatus", "My Status"},
        {"frmICQMain", "mnuHelp", "Help"},
        // Words for what has no label.
        {"frmICQMain", "tvwContact", "Contact list"},
        {"frmMessageSend", "txtUIN", "Target UIN"},
        {"frmMessageSend", "txtMessage", "Message"},
        {"frmMessageRecv", "rtfMessage", "Messages"},
        {"ICQControl", "rtfDebug", "Debug log"},
        {"frmListsManager", "tvwSaved", "Saved contacts"},
        {"frmListsManager", "txtNewNickname", "New nickname"},
        {"frmAddContact", "stBar", "Status"},
    };
    for (const Case& c : cases) {
        // Called for each row, so the same window is opened repeatedly within this test.
        QWidget* window = Open(c.window);
        ASSERT_NE(window, nullptr) << c.window;
        // EXPECT lets the loop go on, so one run lists each wrong name; only a window that fails
        // to open ends the test.
        EXPECT_EQ(NameOf(window, c.control).toStdString(), c.name) << c.window << " " << c.control;
    }
}

// On Linux Qt reads a combo box's current item as its name and ties the label to it, so the
// label is reached through the relation.
TEST_F(Accessibility, TheCodePageIsLabelledAndDescribed)
{
    QWidget* window = Open("frmOptions");
    ASSERT_NE(window, nullptr);
    auto* combo = window->findChild<QWidget*>(QStringLiteral("cboCodePage"));
    ASSERT_NE(combo, nullptr);
    // Asks the widget's own property, since the node's name may be the current item instead.
    EXPECT_EQ(combo->accessibleName(), QStringLiteral("Code page"));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(combo);
    ASSERT_NE(node, nullptr);
    QStringList labels;
    // Each entry pairs a related object with the kind of relation; the filter leaves those that
    // label the box. Their order counts in the comparison below.
    for (const auto& [other, relation] : node->relations(QAccessible::Label)) {
        labels << other->text(QAccessible::Name);
    }
    // Its own label, then the group it is in.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Code page:"), QStringLiteral("Peers")}));
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("Windows-1252 (Western European)"));
    // Only the beginning is fixed, so the rest of the sentence can be reworded without touching
    // the test.
    EXPECT_TRUE(node->text(QAccessible::Description).startsWith(QStringLiteral("The code page")))
        << node->text(QAccessible::Description).toStdString();
}

TEST_F(Accessibility, DescriptionsSayWhatTheNameCannot)
{
    struct Case
    {
        const char* window;
        const char* control;
        QString part;
    };
    const Case cases[] = {
        {"frmMessageSend", "txtMessage", QString::number(MESSAGE_MAX_LENGTH)},
        {"frmMessageSend", "txtMessage", QStringLiteral("Ctrl+Enter")},
        {"frmICQMain", "tvwContact", QStringLiteral("status")},
        {"frmMessageRecv", "rtfMessage", QStringLiteral("oldest first")},
    };
    for (const Case& c : cases) {
        QWidget* window = Open(c.window);
        ASSERT_NE(window, nullptr) << c.window;
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr) << c.window << " " << c.control;
        const QString description =
            QAccessible::queryAccessibleInterface(control)->text(QAccessible::Description);
        // A part is enough: the two rows for txtMessage each look for a different piece of the
        // same description.
        EXPECT_TRUE(description.contains(c.part))
            << c.control << " says \"" << description.toStdString() << "\"";
    }
}

// Needs no window or session, hence a plain TEST without the fixture.
TEST(CaptionWords, DropsAccessKeysAndTheClosingColon)
{
    struct Case
    {
        const char* caption;
        const char* words;
    };
    // A single ampersand before a character goes, a doubled one becomes one, and a closing colon
    // and outer blanks are dropped: " &Host: " gives "Host", "Save && Quit" gives "Save & Quit".
    // An empty caption stays empty.
    const Case cases[] = {
        {"&UIN", "UIN"},
        {"Nic&kname:", "Nickname"},
        {"Re&move", "Remove"},
        {"URL Address:", "URL Address"},
        {"Save && Quit", "Save & Quit"}, // a shown ampersand stays
        {"&&", "&"},
        {"&", "&"}, // nothing after it to be a key
        {" &Host: ", "Host"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptionWords(QString::fromLatin1(c.caption)).toStdString(), c.words) << c.caption;
    }
}

} // namespace
