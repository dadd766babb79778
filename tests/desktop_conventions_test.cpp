// SPDX-License-Identifier: GPL-3.0-or-later
// What every window owes a desktop user, on the real widgets: the program icon, control names
// kept apart from what assistive technology reads, access keys that choose at once, Enter, Esc
// and Ctrl+Tab from the keyboard alone, Ctrl+Q for Close and Ctrl+Enter for Send. Key presses go
// through Qt's shortcut handling, as a user's would, so a key only counts when it reaches the
// control.
#include "ClientTestHelpers.h"
#include "LoopbackPeer.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "Icq5Commands.h"

#include "profile/ContactStore.h"
#include "profile/Settings.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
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
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::uint16_t> SentCommands(LoopbackPeer& peer, std::size_t expected)
{
    peer.waitForPackets(expected);
    std::vector<std::uint16_t> commands;
    for (const ReceivedPacket& packet : peer.packets()) {
        EXPECT_TRUE(packet.verified()) << packet.decoded.reason;
        commands.push_back(packet.decoded.command);
    }
    peer.clear();
    return commands;
}

// Makes the window the active one, as a click on it would; shortcuts only reach the active
// window.
void Activate(QWidget* window)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << window->objectName().toStdString();
}

void PressAltLetter(QWidget* window, Qt::Key letter)
{
    QTest::keyClick(window, letter, Qt::AltModifier);
}

// A button's access key presses it the way Qt shows a press: down first, the click when the
// event loop comes round again. Returns whether the click came.
bool PressButtonKey(QWidget* window, QAbstractButton* button, Qt::Key letter)
{
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    PressAltLetter(window, letter);
    return clicks.count() == 1 || (clicks.wait() && clicks.count() == 1);
}

class DesktopConventions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
        Live().ConfiguredServerPort = peer.port();
        Live().Session.Uin = 2001;
    }

    void TearDown() override { DeleteEveryWindow(); }

    // The main window, opened as the login dialog opens it, with the socket towards the peer.
    frmICQMain* MainWindow()
    {
        OpenMainWindow();
        UdpConnect(0);
        ClearDebugLog();
        return frmICQMain::Instance();
    }

    TestSeams fake;
    LoopbackPeer peer;
};

struct WindowCase
{
    const char* name;
    std::function<QWidget*()> open;
    // Controls that must be among the named ones, so an empty walk cannot pass.
    std::vector<const char*> controls;
};

std::vector<WindowCase> EveryWindow()
{
    return {
        {"ICQControl",
         [] { return static_cast<QWidget*>(DebugWindow()); },
         {"rtfDebug", "stbarControl"}},
        {"frmUserPass",
         [] { return static_cast<QWidget*>(OpenLoginDialog()); },
         {"txtUIN", "txtPass", "cmdOK", "Label1", "Label2"}},
        {"frmICQMain",
         [] {
             OpenMainWindow();
             return static_cast<QWidget*>(frmICQMain::Instance());
         },
         {"tvwContact", "StatusBar", "mnuFile", "mnuStatus", "mnuSend", "mnuTools", "mnuHelp"}},
        {"frmAddContact",
         [] {
             frmAddContact::Open();
             return static_cast<QWidget*>(frmAddContact::Instance());
         },
         {"lblUIN", "txtUIN", "cmdAdd", "stBar"}},
        {"frmMessageSend",
         [] {
             frmMessageSend::Open();
             return static_cast<QWidget*>(frmMessageSend::Instance());
         },
         {"frmUIN", "txtUIN", "TabStrip", "frmTextMSG", "txtMessage", "frmURLMSG", "Label1",
          "txtURLAdd", "Label2", "txtURLDesc", "cmdSend"}},
        {"frmMessageRecv",
         [] { return static_cast<QWidget*>(frmMessageRecv::Open()); },
         {"rtfMessage", "stBar"}},
        {"frmOptions",
         [] {
             frmOptions::Open();
             return static_cast<QWidget*>(frmOptions::Instance());
         },
         {"txtServerHost", "txtServerPort", "chkRememberPassword", "lblRememberPassword",
          "chkGeneratedContacts", "cboCodePage", "cmdOK", "cmdCancel"}},
        {"frmListsManager",
         [] {
             frmListsManager::Open();
             return static_cast<QWidget*>(frmListsManager::Instance());
         },
         {"tvwSaved", "lblEmpty", "txtUIN", "txtNickname", "cmdAdd", "txtNewNickname", "cmdRename",
          "cmdRemove", "cmdClose", "stBar"}},
    };
}

QWidget* OpenWindow(const char* name)
{
    for (const WindowCase& c : EveryWindow()) {
        if (std::string(c.name) == name) {
            return c.open();
        }
    }
    return nullptr;
}

TEST_F(DesktopConventions, EveryWindowShowsTheProgramIcon)
{
    const QImage expected = ProgramIcon().pixmap(32, 32).toImage();
    ASSERT_FALSE(expected.isNull());
    for (const WindowCase& c : EveryWindow()) {
        QWidget* window = c.open();
        ASSERT_NE(window, nullptr) << c.name;
        EXPECT_EQ(window->objectName(), QString::fromLatin1(c.name));
        EXPECT_TRUE(window->isWindow()) << c.name;
        EXPECT_EQ(window->windowIcon().pixmap(32, 32).toImage(), expected) << c.name;
    }
}

// The control names stay for the code and the tests; assistive technology hears words
// (tests/accessibility_test.cpp checks the words).
TEST_F(DesktopConventions, EveryNamedControlKeepsItsControlNameButIsNotReadOutByIt)
{
    for (const WindowCase& c : EveryWindow()) {
        QWidget* window = c.open();
        ASSERT_NE(window, nullptr) << c.name;
        std::set<std::string> named;
        for (const QWidget* control : window->findChildren<QWidget*>()) {
            const QString name = control->objectName();
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
                continue;
            }
            named.insert(name.toStdString());
            EXPECT_NE(control->accessibleName(), name) << c.name << " " << name.toStdString();
        }
        for (const char* control : c.controls) {
            EXPECT_TRUE(named.count(control)) << c.name << " has no control " << control;
        }
    }
}

TEST_F(DesktopConventions, LoginBoxesShowAWholeUinAndPassword)
{
    frmUserPass* dialog = OpenLoginDialog();
    struct Case
    {
        QLineEdit* box;
        const char* typed;
    };
    // The longest UIN, and a password of eight (shown as mask characters).
    for (const Case& c :
         {Case{dialog->UinBox(), "2147483647"}, Case{dialog->PasswordBox(), "secret12"}}) {
        QTest::keyClicks(c.box, QString::fromLatin1(c.typed));
        // The frame and the inner margins take a few pixels on each side.
        const int room =
            c.box->width() - 2 * c.box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 4;
        EXPECT_LE(c.box->fontMetrics().horizontalAdvance(c.box->displayText()), room)
            << c.box->objectName().toStdString() << " is " << c.box->width() << " wide";
    }
}

TEST_F(DesktopConventions, LoginDialogByKeyboardAlone)
{
    frmUserPass* dialog = OpenLoginDialog();
    Activate(dialog);
    auto* uin = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    auto* pass = dialog->findChild<QLineEdit*>(QStringLiteral("txtPass"));
    ASSERT_TRUE(uin && pass);

    PressAltLetter(dialog, Qt::Key_P);
    EXPECT_EQ(QApplication::focusWidget(), pass);
    QTest::keyClicks(pass, QStringLiteral("secret"));
    PressAltLetter(dialog, Qt::Key_U);
    EXPECT_EQ(QApplication::focusWidget(), uin);
    QTest::keyClicks(uin, QStringLiteral("2002"));
    EXPECT_EQ(frmICQMain::Instance(), nullptr);

    ASSERT_TRUE(PressButtonKey(dialog, dialog->OkButton(), Qt::Key_O));
    EXPECT_EQ(Live().Session.Uin, 2002);
    EXPECT_EQ(Live().Session.Password, "secret");
    EXPECT_NE(frmICQMain::Instance(), nullptr);
    EXPECT_FALSE(dialog->isVisible());
}

// Menu bar letter, then the keys in the menu that opened (it opens once the event loop comes
// round).
void ChooseFromMenu(QWidget* window, Qt::Key menuLetter, const std::vector<Qt::Key>& keys)
{
    Activate(window);
    PressAltLetter(window, menuLetter);
    QCoreApplication::processEvents();
    for (const Qt::Key key : keys) {
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr) << "no menu open for key " << key;
        QTest::keyClick(menu, key);
    }
}

TEST_F(DesktopConventions, MainWindowMenusByAccessKeys)
{
    frmICQMain* window = MainWindow();
    ASSERT_NE(window, nullptr);

    ChooseFromMenu(window, Qt::Key_F, {Qt::Key_L}); // File, Login
    EXPECT_EQ(SentCommands(peer, 1), std::vector<std::uint16_t>{icq5::CMD_LOGIN});
    EXPECT_EQ(window->findChild<QAction*>(QStringLiteral("mnuLogin"))->text(),
              QStringLiteral("&Logout"));

    ChooseFromMenu(window, Qt::Key_C, {Qt::Key_A}); // Contacts, Add User
    EXPECT_NE(frmAddContact::Instance(), nullptr);
    ChooseFromMenu(window, Qt::Key_C, {Qt::Key_W}); // Contacts, Send Web URL
    ASSERT_NE(frmMessageSend::Instance(), nullptr);
    delete frmMessageSend::Instance();
    // "Send &Message" shares its letter with the disabled "Send E-&Mail": one press chooses it.
    ChooseFromMenu(window, Qt::Key_C, {Qt::Key_M});
    EXPECT_NE(frmMessageSend::Instance(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(DesktopConventions, AKeyOnlyOneEnabledItemHasChoosesItAtOnce)
{
    frmICQMain* window = MainWindow();
    ASSERT_NE(window, nullptr);
    auto* status = window->findChild<QMenu*>(QStringLiteral("mnuStatus"));
    ASSERT_NE(status, nullptr);

    // "My &Status" shares its letter with the disabled "&Save As...": S opens the submenu.
    ChooseFromMenu(window, Qt::Key_F, {Qt::Key_S});
    EXPECT_EQ(QApplication::activePopupWidget(), status);
    QTest::keyClick(status, Qt::Key_A); // Away
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(window->StatusPanelText(), QStringLiteral("AWAY"));
    EXPECT_EQ(SentCommands(peer, 1), std::vector<std::uint16_t>{icq5::CMD_CHANGE_STATUS});

    // "&Reconnect Now" is hidden: R has only the disabled "Open &Received Files folder", so
    // nothing is chosen and the menu stays.
    auto* file = window->findChild<QMenu*>(QStringLiteral("mnuFile"));
    ASSERT_NE(file, nullptr);
    QSignalSpy chosen(file, &QMenu::triggered);
    ChooseFromMenu(window, Qt::Key_F, {Qt::Key_R});
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(QApplication::activePopupWidget(), file);
    QTest::keyClick(file, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(SentCommands(peer, 0).empty());

    // Shown while an attempt to log in again waits: then R is Reconnect Now, which logs in.
    Live().Reliability.ReconnectCountdown = 30;
    window->ShowConnectionState(Disconnected);
    ChooseFromMenu(window, Qt::Key_F, {Qt::Key_R});
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    const std::vector<std::uint16_t> sent = SentCommands(peer, 1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), icq5::CMD_LOGIN);
}

TEST_F(DesktopConventions, AccessKeysCountOnlyTheEnabledItemsShown)
{
    struct Item
    {
        const char* caption;
        bool enabled;
        bool shown;
    };
    struct Case
    {
        const char* what;
        std::vector<Item> items;
        Qt::KeyboardModifiers modifiers;
        const char* chosen; // nullptr: the key chooses nothing and the menu stays
    };
    const std::vector<Case> cases = {
        {"the other is disabled", {{"&Alpha", true, true}, {"&Apple", false, true}}, {}, "&Alpha"},
        {"with Alt", {{"&Apple", false, true}, {"&Alpha", true, true}}, Qt::AltModifier, "&Alpha"},
        {"two enabled: Qt highlights",
         {{"&Alpha", true, true}, {"&Apple", true, true}},
         {},
         nullptr},
        {"a hidden one does not count",
         {{"&Apple", true, true}, {"&Avocado", false, true}, {"&Alpha", true, false}},
         {},
         "&Apple"},
        {"only a disabled one", {{"&Alpha", false, true}, {"&Bravo", true, true}}, {}, nullptr},
        {"alone, as Qt does", {{"&Alpha", true, true}, {"&Bravo", true, true}}, {}, "&Alpha"},
    };
    for (const Case& c : cases) {
        QMenu menu;
        for (const Item& item : c.items) {
            QAction* action = menu.addAction(QString::fromLatin1(item.caption));
            action->setEnabled(item.enabled);
            action->setVisible(item.shown);
        }
        ChooseSoleAccessKeys(&menu);
        QSignalSpy chosen(&menu, &QMenu::triggered);
        menu.popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu)) << c.what;
        QTest::keyClick(&menu, Qt::Key_A, c.modifiers);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen.count(), 0) << c.what;
            EXPECT_TRUE(menu.isVisible()) << c.what;
        } else {
            ASSERT_EQ(chosen.count(), 1) << c.what;
            EXPECT_EQ(chosen[0][0].value<QAction*>()->text(), QString::fromLatin1(c.chosen))
                << c.what;
            EXPECT_FALSE(menu.isVisible()) << c.what;
        }
        menu.close();
    }
}

TEST_F(DesktopConventions, HelpAboutByAccessKeys)
{
    Live().ConfiguredServerHost = QStringLiteral("icq.example");
    Live().ConfiguredServerPort = 4012;
    frmICQMain* window = MainWindow();
    ASSERT_NE(window, nullptr);
    ChooseFromMenu(window, Qt::Key_H, {Qt::Key_A});
    ASSERT_EQ(fake.boxes.size(), 1u);
    const QString about = fake.boxes[0].prompt;
    EXPECT_EQ(fake.boxes[0].title, QStringLiteral("About Quilvane ICQ"));
    EXPECT_FALSE(fake.boxes[0].warningIcon);
    for (const QString& part :
         {QStringLiteral("Quilvane ICQ " QUILVANE_VERSION), QStringLiteral("GPL-3.0-or-later"),
          QStringLiteral("icq.example:4012")}) {
        EXPECT_TRUE(about.contains(part)) << about.toStdString() << " lacks " << part.toStdString();
    }
    EXPECT_TRUE(SentCommands(peer, 0).empty());
}

TEST_F(DesktopConventions, CtrlQIsCloseAndEndsTheProgram)
{
    frmICQMain* window = MainWindow();
    ASSERT_NE(window, nullptr);
    auto* close = window->findChild<QAction*>(QStringLiteral("mnuClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QSignalSpy closes(close, &QAction::triggered);
    Live().ConnectionState = Connected;

    // Pressed inside the program's own event loop, which Close ends with status 0; a key that
    // misses ends it with 1 instead, so the test cannot hang.
    QTimer::singleShot(0, window, [window, &closes] {
        Activate(window);
        QTest::keyClick(window->ContactTree(), Qt::Key_Q, Qt::ControlModifier);
        if (closes.count() == 0) {
            QCoreApplication::exit(1);
        }
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(closes.count(), 1);
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(SentCommands(peer, 1), std::vector<std::uint16_t>{icq5::CMD_SEND_TEXT_CODE});
}

TEST_F(DesktopConventions, AddContactDialogByKeyboardAlone)
{
    frmICQMain* window = MainWindow();
    ASSERT_NE(window, nullptr);
    frmAddContact::Open();
    frmAddContact* dialog = frmAddContact::Instance();
    ASSERT_NE(dialog, nullptr);
    auto* uin = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    ASSERT_NE(uin, nullptr);
    Activate(dialog);

    // Alt+A is the button: refused while not connected, with the message and nothing lost.
    auto* add = dialog->findChild<QPushButton*>(QStringLiteral("cmdAdd"));
    ASSERT_NE(add, nullptr);
    QTest::keyClicks(uin, QStringLiteral("555"));
    ASSERT_TRUE(PressButtonKey(dialog, add, Qt::Key_A));
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].prompt,
              QStringLiteral("You need to be at least connected to use this function"));
    EXPECT_EQ(uin->text(), QStringLiteral("555"));

    Live().ConnectionState = Connected;
    const int nodes = window->ContactTree()->topLevelItemCount();
    uin->setFocus();
    ASSERT_TRUE(PressButtonKey(dialog, add, Qt::Key_A));
    EXPECT_EQ(window->ContactTree()->topLevelItemCount(), nodes + 1);
    EXPECT_TRUE(uin->text().isEmpty());

    QTest::keyClicks(uin, QStringLiteral("556"));
    QTest::keyClick(uin, Qt::Key_Return);
    EXPECT_EQ(window->ContactTree()->topLevelItemCount(), nodes + 2);
    EXPECT_EQ(SentCommands(peer, 2),
              (std::vector<std::uint16_t>{icq5::CMD_ADD_TO_LIST, icq5::CMD_ADD_TO_LIST}));
}

struct SendDialog
{
    frmMessageSend* dialog;
    QLineEdit* uin;
    QTabBar* tabs;
    QPlainTextEdit* message;
    QLineEdit* address;
    QFrame* urlGroup;
};

SendDialog OpenSendDialog()
{
    frmMessageSend::Open();
    frmMessageSend* dialog = frmMessageSend::Instance();
    if (dialog == nullptr) {
        return {};
    }
    return {dialog,
            dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN")),
            dialog->findChild<QTabBar*>(QStringLiteral("TabStrip")),
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("txtMessage")),
            dialog->findChild<QLineEdit*>(QStringLiteral("txtURLAdd")),
            dialog->findChild<QFrame*>(QStringLiteral("frmURLMSG"))};
}

TEST_F(DesktopConventions, SendDialogByKeyboardAlone)
{
    MainWindow();
    Live().ConnectionState = Connected;
    const auto [dialog, uin, tabs, message, address, urlGroup] = OpenSendDialog();
    ASSERT_TRUE(dialog && uin && tabs && message && address && urlGroup);
    Activate(dialog);
    uin->setFocus();

    // Tab walks UIN box, tab strip, message box; Alt+S and Ctrl+Enter each send once.
    QTest::keyClicks(uin, QStringLiteral("1000"));
    QTest::keyClick(uin, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tabs);
    QTest::keyClick(tabs, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), message);
    QTest::keyClicks(message, QStringLiteral("hello"));
    ASSERT_TRUE(PressButtonKey(dialog, dialog->findChild<QPushButton*>(QStringLiteral("cmdSend")),
                               Qt::Key_S));
    message->setFocus();
    QTest::keyClick(message, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(SentCommands(peer, 2),
              (std::vector<std::uint16_t>{icq5::CMD_SEND_MESSAGE, icq5::CMD_SEND_MESSAGE}));

    // The arrow keys on the tab strip reach the URL page, and Tab goes on into it.
    QTest::keyClick(message, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), tabs);
    QTest::keyClick(tabs, Qt::Key_Right);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(urlGroup->isVisible());
    QTest::keyClick(tabs, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), address);
}

TEST_F(DesktopConventions, CtrlTabSwitchesTheSendDialogsTabsFromAnyControl)
{
    MainWindow();
    const auto [dialog, uin, tabs, message, address, urlGroup] = OpenSendDialog();
    ASSERT_TRUE(dialog && uin && tabs && message && address && urlGroup);
    Activate(dialog);
    message->setFocus();
    QTest::keyClicks(message, QStringLiteral("hi"));

    const Qt::KeyboardModifiers back = Qt::ControlModifier | Qt::ShiftModifier;
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tab;        // the tab shown after the key
        QWidget* focus; // where the typing goes on
    };
    // From the message box each way round the ends, and from the other controls; the page that
    // hid the focus hands it to the page that comes up.
    const Case cases[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 1, address},
        {Qt::Key_Tab, Qt::ControlModifier, 0, message},
        {Qt::Key_Tab, back, 1, address},
        {Qt::Key_Backtab, back, 0, message},
    };
    for (const Case& c : cases) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from, c.key, c.modifiers);
        EXPECT_EQ(tabs->currentIndex(), c.tab)
            << c.key << " from " << from->objectName().toStdString();
        EXPECT_EQ(urlGroup->isVisible(), c.tab == 1);
        EXPECT_EQ(QApplication::focusWidget(), c.focus);
    }
    for (QWidget* from : {static_cast<QWidget*>(uin), static_cast<QWidget*>(tabs)}) {
        from->setFocus();
        const int before = tabs->currentIndex();
        QTest::keyClick(from, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(tabs->currentIndex(), 1 - before) << from->objectName().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), from);
    }
    // The keys never reached the box as typing.
    EXPECT_EQ(message->toPlainText(), QStringLiteral("hi"));
}

TEST_F(DesktopConventions, EscClosesTheDialogsFromAnyBox)
{
    MainWindow();
    struct Case
    {
        const char* window;
        const char* box;
    };
    const Case cases[] = {
        {"frmAddContact", "txtUIN"},      {"frmMessageSend", "txtUIN"},
        {"frmMessageSend", "txtMessage"}, {"frmMessageSend", "TabStrip"},
        {"frmListsManager", "txtUIN"},
    };
    for (const Case& c : cases) {
        QPointer<QWidget> window = OpenWindow(c.window);
        ASSERT_FALSE(window.isNull()) << c.window;
        auto* box = window->findChild<QWidget*>(QString::fromLatin1(c.box));
        ASSERT_NE(box, nullptr) << c.window << " " << c.box;
        Activate(window);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_FALSE(window && window->isVisible()) << c.window << " from " << c.box;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull()) << c.window << " from " << c.box;
    }
    EXPECT_EQ(frmAddContact::Instance(), nullptr);
    EXPECT_EQ(frmMessageSend::Instance(), nullptr);
    EXPECT_EQ(frmListsManager::Instance(), nullptr);
}

TEST_F(DesktopConventions, OptionsDialogByKeyboardAlone)
{
    MainWindow();
    // As on a desktop with a secret service, so every box can be reached.
    QString (*const realReason)() = frmOptions::rememberPasswordUnavailableReason;
    frmOptions::rememberPasswordUnavailableReason = [] { return QString(); };
    frmOptions::Open();
    frmOptions::rememberPasswordUnavailableReason = realReason;
    frmOptions* dialog = frmOptions::Instance();
    ASSERT_NE(dialog, nullptr);
    auto* host = dialog->findChild<QLineEdit*>(QStringLiteral("txtServerHost"));
    auto* port = dialog->findChild<QLineEdit*>(QStringLiteral("txtServerPort"));
    auto* remember = dialog->findChild<QAbstractButton*>(QStringLiteral("chkRememberPassword"));
    auto* generated = dialog->findChild<QAbstractButton*>(QStringLiteral("chkGeneratedContacts"));
    ASSERT_TRUE(host && port && remember && generated);
    Activate(dialog);
    EXPECT_EQ(QApplication::focusWidget(), host); // the first box takes the typing

    // Each access key reaches its control; Tab walks from the host to the port.
    QTest::keyClick(host, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), port);
    PressAltLetter(dialog, Qt::Key_H);
    EXPECT_EQ(QApplication::focusWidget(), host);
    host->selectAll();
    QTest::keyClicks(host, QStringLiteral("keys.example"));
    PressAltLetter(dialog, Qt::Key_P);
    EXPECT_EQ(QApplication::focusWidget(), port);
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("4005"));
    ASSERT_TRUE(PressButtonKey(dialog, remember, Qt::Key_R));
    ASSERT_TRUE(PressButtonKey(dialog, generated, Qt::Key_G));
    // The message options follow, each by its access key, then the code page, by Tab and by
    // its access key.
    auto* lastMessageOption = dialog->findChild<QAbstractButton*>(QStringLiteral("chkBoldUnread"));
    ASSERT_NE(lastMessageOption, nullptr);
    ASSERT_TRUE(PressButtonKey(dialog, lastMessageOption, Qt::Key_U));
    ASSERT_TRUE(PressButtonKey(dialog, lastMessageOption, Qt::Key_U)); // and back on
    auto* codePage = dialog->findChild<QComboBox*>(QStringLiteral("cboCodePage"));
    ASSERT_NE(codePage, nullptr);
    lastMessageOption->setFocus();
    QTest::keyClick(lastMessageOption, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), codePage);
    PressAltLetter(dialog, Qt::Key_H);
    PressAltLetter(dialog, Qt::Key_D);
    EXPECT_EQ(QApplication::focusWidget(), codePage);
    QTest::keyClick(codePage, Qt::Key_Down);
    // Enter is OK.
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_EQ(frmOptions::Instance(), nullptr);
    EXPECT_TRUE(fake.boxes.empty());
    const Settings saved = Settings::Load();
    EXPECT_EQ(saved.ServerHost, QStringLiteral("keys.example"));
    EXPECT_EQ(saved.ServerPort, 4005);
    EXPECT_TRUE(saved.RememberPassword);
    EXPECT_FALSE(saved.ShowGeneratedContacts);
    EXPECT_EQ(saved.PeerCodePage, QStringLiteral("windows-1251"));
}

TEST_F(DesktopConventions, ListsManagerByKeyboardAlone)
{
    OpenSavedContacts(2001);
    ASSERT_TRUE(SavedContacts()->Add(555, QStringLiteral("Alice")));
    frmICQMain* window = MainWindow();
    Live().ConnectionState = Connected;
    frmListsManager::Open();
    frmListsManager* dialog = frmListsManager::Instance();
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("tvwSaved"));
    auto* uin = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    auto* nickname = dialog->findChild<QLineEdit*>(QStringLiteral("txtNickname"));
    auto* newNickname = dialog->findChild<QLineEdit*>(QStringLiteral("txtNewNickname"));
    auto* add = dialog->findChild<QPushButton*>(QStringLiteral("cmdAdd"));
    auto* rename = dialog->findChild<QPushButton*>(QStringLiteral("cmdRename"));
    auto* remove = dialog->findChild<QPushButton*>(QStringLiteral("cmdRemove"));
    ASSERT_TRUE(list && uin && nickname && newNickname && add && rename && remove);
    Activate(dialog);

    // Alt+U and Alt+N reach the boxes, Alt+A adds, and the server hears of it.
    PressAltLetter(dialog, Qt::Key_U);
    EXPECT_EQ(QApplication::focusWidget(), uin);
    QTest::keyClicks(uin, QStringLiteral("556"));
    PressAltLetter(dialog, Qt::Key_N);
    EXPECT_EQ(QApplication::focusWidget(), nickname);
    QTest::keyClicks(nickname, QStringLiteral("Bob"));
    ASSERT_TRUE(PressButtonKey(dialog, add, Qt::Key_A));
    EXPECT_EQ(SentCommands(peer, 1), std::vector<std::uint16_t>{icq5::CMD_ADD_TO_LIST});
    ASSERT_EQ(list->topLevelItemCount(), 2);

    // The arrow keys choose a contact; Alt+K, Alt+R rename it; Alt+M removes it.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Space); // the current row becomes the selected one
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(0), QStringLiteral("555"));
    PressAltLetter(dialog, Qt::Key_K);
    EXPECT_EQ(QApplication::focusWidget(), newNickname);
    newNickname->selectAll();
    QTest::keyClicks(newNickname, QStringLiteral("Ally"));
    ASSERT_TRUE(PressButtonKey(dialog, rename, Qt::Key_R));
    EXPECT_EQ(window->ContactNodes(555).front()->text(0), QStringLiteral("Ally"));
    ASSERT_TRUE(PressButtonKey(dialog, remove, Qt::Key_M));
    EXPECT_TRUE(window->ContactNodes(555).empty());
    EXPECT_TRUE(fake.boxes.empty());

    // Esc closes it.
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_EQ(frmListsManager::Instance(), nullptr);
}

} // namespace
