// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: menus, the login toggle, the status items, Close, the contact tree notices
// and the login outcome, on the real widgets.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmListsManager.h"
#include "ui/windows/frmMessageSend.h"
#include "ui/windows/frmOptions.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Everything the client has sent since the last call, in order, each checkcode verified.
std::vector<icq5::DecodedClientPacket> Sent(LoopbackPeer& peer, std::size_t expected = 0)
{
    // With an expected count this waits for the packets to arrive; without one it just polls,
    // which suits the checks that nothing was sent. The result of the wait is not looked at,
    // because a missing packet shows up when the caller compares the commands.
    if (expected > 0) {
        peer.waitForPackets(expected);
    }
    // Picks up packets beyond the expected number too, so a surplus one makes the caller's
    // comparison fail.
    peer.poll();
    std::vector<icq5::DecodedClientPacket> sent;
    for (const ReceivedPacket& packet : peer.packets()) {
        EXPECT_TRUE(packet.verified()) << packet.decoded.reason;
        sent.push_back(packet.decoded);
    }
    peer.clear();
    return sent;
}

// Reduces the packets to their command codes, so one comparison covers their number, kind and
// order.
std::vector<std::uint16_t> Commands(const std::vector<icq5::DecodedClientPacket>& packets)
{
    std::vector<std::uint16_t> commands;
    for (const icq5::DecodedClientPacket& packet : packets) {
        commands.push_back(packet.command);
    }
    return commands;
}

// Builds the status notice that SetContactIcon takes. In these tests a status of -1 means offline,
// and the other fields keep their defaults.
UserStatusRecord Notice(std::int32_t uin, std::int32_t status)
{
    UserStatusRecord record;
    record.Uin = uin;
    record.Status = status;
    return record;
}

// Fixture with the real main window and a loopback peer standing in for the server. The session
// starts out Disconnected although the socket is open, so tests set the state they need and then
// compare the packets, the debug log, the status panel and the tree pictures. SetUp empties the
// log, which lets a test compare it as a whole.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A login triggered from the menu goes to the configured server, so this must name the
        // peer.
        Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
        Live().ConfiguredServerPort = peer.port();
        Live().Session.Uin = 123456;
        // Eleven distinct contact-list draws.
        for (int i = 0; i <= CONTACT_LIST_LAST_INDEX; ++i) {
            // Gives 1/16, 2/16 up to 11/16. Sixteenths are exact in binary, so the contact numbers
            // can be worked out exactly, and distinct draws make a notice for one UIN match one
            // node. They must be queued before the window opens, because opening it uses them up.
            fake.draws.push_back((i + 1) / 16.0);
        }
        OpenMainWindow();
        window = frmICQMain::Instance();
        ASSERT_NE(window, nullptr);
        // The socket is open in every state, so whatever a command sends reaches the peer.
        UdpConnect(0);
        ClearDebugLog();
    }

    // Goes through Instance() and not the window member, since a test may have closed or replaced
    // the window. For a window that is not open this deletes null, which does nothing. The last
    // call finishes deletions requested with deleteLater().
    void TearDown() override
    {
        delete frmAddContact::Instance();
        delete frmMessageSend::Instance();
        delete frmICQMain::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Finds an item by its object name, not by its caption. An unknown name is recorded as a
    // failure and null is returned; ASSERT is not possible in a function with a return value.
    QAction* Item(const char* name) const
    {
        QAction* item = window->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    QTreeWidget* Tree() const { return window->ContactTree(); }

    // The picture index of every node, checked against the icon it shows.
    std::vector<int> Pictures() const
    {
        const auto* images = window->findChild<ImageList*>(QStringLiteral("imgList"));
        std::vector<int> pictures;
        for (int p = 0; p < Tree()->topLevelItemCount(); ++p) {
            const QTreeWidgetItem* node = Tree()->topLevelItem(p);
            const int picture = frmICQMain::Picture(node);
            EXPECT_FALSE(node->icon(0).isNull()) << p;
            // Copies of one pixmap share a cache key, so equal keys prove that the node shows the
            // very picture its stored index stands for.
            EXPECT_EQ(node->icon(0).cacheKey(), images->Picture(picture).cacheKey()) << p;
            pictures.push_back(picture);
        }
        return pictures;
    }

    // Counts whole lines that are equal to the given one; a line that merely contains the text
    // does not count.
    static long Count(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::count(lines.begin(), lines.end(), line);
    }

    TestSeams fake;
    LoopbackPeer peer;
    frmICQMain* window = nullptr;
};

TEST_F(MainWindowTest, OpensWithUinCaptionAndTheContactListAllOffline)
{
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("123456"));
    // The constant is the last valid index, not the size: index 10 means eleven nodes.
    ASSERT_EQ(Tree()->topLevelItemCount(), CONTACT_LIST_LAST_INDEX + 1);
    for (int i = 0; i <= CONTACT_LIST_LAST_INDEX; ++i) {
        EXPECT_EQ(Tree()->topLevelItem(i)->text(0), QString::number(Live().ContactList[i])) << i;
        EXPECT_EQ(Tree()->topLevelItem(i)->childCount(), 0);
    }
    EXPECT_EQ(Pictures(), std::vector<int>(11, OFFLINE_IMAGE));
    EXPECT_EQ(Live().ContactList[0],
              6291456); // floor(1/16 * 100663296): the draws reached the tree
    EXPECT_EQ(window->StatusPanelText(), QStringLiteral("OFFLINE"));
    EXPECT_TRUE(Tree()->isHeaderHidden());
}

TEST_F(MainWindowTest, OpeningAnOpenWindowChangesNothing)
{
    // Leaves a mark that would be lost if the second open filled the tree again.
    Tree()->topLevelItem(0)->setText(0, QStringLiteral("changed"));
    OpenMainWindow();
    EXPECT_EQ(frmICQMain::Instance(), window);
    EXPECT_EQ(Tree()->topLevelItemCount(), 11);
    EXPECT_EQ(Tree()->topLevelItem(0)->text(0), QStringLiteral("changed"));
}

TEST_F(MainWindowTest, NegativeUinCaptionHasNoLeadingBlank)
{
    // The old window has to go first, because opening an already open one changes nothing. From
    // here on the window member is dangling, so the caption is read through Instance().
    delete window;
    Live().Session.Uin = -42;
    OpenMainWindow();
    EXPECT_EQ(frmICQMain::Instance()->windowTitle(), QStringLiteral("-42"));
}

// One expected menu line. For a separator only the name is compared, so its caption and enabled
// values are mere fillers.
struct MenuEntry
{
    std::string name; // a leading "-" marks a separator of that name
    std::string caption;
    bool enabled;
};

// What the user sees of the menu: an item shown only in some state is left out.
void ExpectMenu(QMenu* menu, const std::vector<MenuEntry>& expected)
{
    // A failed ASSERT in this helper leaves the helper only, so the caller still goes on to the
    // other menus.
    ASSERT_NE(menu, nullptr);
    QList<QAction*> actions;
    for (QAction* action : menu->actions()) {
        // Hidden items are skipped, so mnuReconnect does not upset the expected File menu.
        if (action->isVisible()) {
            actions.push_back(action);
        }
    }
    // Must come before the loop, which indexes both lists by the same position.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()))
        << menu->objectName().toStdString();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QAction* action = actions[static_cast<qsizetype>(i)];
        const std::string name =
            (action->isSeparator() ? "-" : "") + action->objectName().toStdString();
        EXPECT_EQ(name, expected[i].name) << i;
        if (!action->isSeparator()) {
            EXPECT_EQ(action->text().toStdString(), expected[i].caption) << name;
            EXPECT_EQ(action->isEnabled(), expected[i].enabled) << name;
        }
    }
}

TEST_F(MainWindowTest, MenusHaveEveryItemInOrderWithCaptionsAndDisabledState)
{
    const QList<QAction*> top = window->menuBar()->actions();
    // Stops the test before the indexing below if a menu is missing.
    ASSERT_EQ(top.size(), 4);
    EXPECT_EQ(top[0]->menu()->objectName(), QStringLiteral("mnuFile"));
    EXPECT_EQ(top[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(top[1]->menu()->objectName(), QStringLiteral("mnuSend"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("&Contacts"));
    EXPECT_EQ(top[2]->menu()->objectName(), QStringLiteral("mnuTools"));
    EXPECT_EQ(top[2]->text(), QStringLiteral("&Tools"));
    EXPECT_EQ(top[3]->menu()->objectName(), QStringLiteral("mnuHelp"));
    EXPECT_EQ(top[3]->text(), QStringLiteral("&Help"));

    ExpectMenu(top[0]->menu(), {{"mnuNew", "&New", false},
                                {"mnuOpen", "&Open", false},
                                {"mnuSaveAs", "&Save As...", false},
                                {"-sep00", "", true},
                                {"mnuLogin", "&Login", true},
                                {"mnuStatus", "My &Status", true},
                                {"-sep2", "", true},
                                {"mnuOpenRecvFolder", "Open &Received Files folder", false},
                                {"mnuProperties", "&Properties", false},
                                {"-sep3a", "", true},
                                {"mnuClose", "&Close", true}});
    // This menu hangs below File and is not in the menu bar, so it is looked up by name.
    ExpectMenu(window->findChild<QMenu*>(QStringLiteral("mnuStatus")),
               {{"mnuStatusOnline", "&Online", true},
                {"mnuStatusInvisible", "&Invisible", true},
                {"mnuStatusAway", "&Away", true},
                {"mnuStatusNA", "&Extended Away", true},
                {"mnuStatusOccupied", "&Busy", true},
                {"mnuStatusDND", "&Do Not Disturb", true}});
    // Lists Manager and Options were placeholders; their features are built now.
    ExpectMenu(top[1]->menu(), {{"muListManager", "&Lists Manager", true},
                                {"mnuSearch", "&Search User", false},
                                {"mnuViewProfile", "View &Profile", false},
                                {"mnuAddContact", "&Add User", true},
                                {"-sep", "", true},
                                {"mnuSendMessage", "Send &Message", true},
                                {"mnuSendURL", "Send &Web URL", true},
                                {"mnuSendFile", "Send &File", false},
                                {"mnuSendChat", "Request &Chat", false},
                                {"mnuSendEmail", "Send E-&Mail", false},
                                {"-sepHistory", "", true},
                                {"mnuHistory", "&History", true}});
    ExpectMenu(top[2]->menu(), {{"mnuCheckMail", "Check E-mail", false},
                                {"-sep6", "", true},
                                {"mnuOptions", "&Options", true},
                                {"mnuDebugWindow", "&Debug Window", true}});
    ExpectMenu(top[3]->menu(), {{"mnuAbout", "&About", true}});
    // Only while an attempt to log in again waits.
    EXPECT_FALSE(Item("mnuReconnect")->isVisible());
}

TEST_F(MainWindowTest, DisabledItemsNeverFire)
{
    // The same eleven items that the menu test expects to be disabled. QAction::trigger() does
    // nothing on a disabled action, so an item enabled by mistake would show up in the checks
    // below through its effects.
    for (const char* name :
         {"mnuNew", "mnuOpen", "mnuSaveAs", "mnuOpenRecvFolder", "mnuProperties", "mnuSearch",
          "mnuViewProfile", "mnuSendFile", "mnuSendChat", "mnuSendEmail", "mnuCheckMail"}) {
        Item(name)->trigger();
    }
    EXPECT_TRUE(DebugLogLines().empty());
    EXPECT_TRUE(Sent(peer).empty());
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_EQ(frmAddContact::Instance(), nullptr);
    EXPECT_EQ(frmMessageSend::Instance(), nullptr);
    EXPECT_EQ(frmICQMain::Instance(), window);
}

TEST_F(MainWindowTest, ListsManagerAndOptionsOpenTheirWindows)
{
    Item("muListManager")->trigger();
    ASSERT_NE(frmListsManager::Instance(), nullptr);
    EXPECT_TRUE(frmListsManager::Instance()->isVisible());
    Item("mnuOptions")->trigger();
    ASSERT_NE(frmOptions::Instance(), nullptr);
    EXPECT_TRUE(frmOptions::Instance()->isVisible());
    EXPECT_TRUE(Sent(peer).empty()); // opening sends nothing
    // TearDown does not delete these two windows, so the test has to do it, or they would still be
    // open in the next one.
    delete frmListsManager::Instance();
    delete frmOptions::Instance();
}

TEST_F(MainWindowTest, TheOwnStatusIsCheckedInMyStatus)
{
    // Collects all checked items instead of stopping at the first, so a previous status that
    // stayed checked beside the new one fails the comparison.
    const auto checked = [&] {
        std::vector<std::string> names;
        for (const char* name : {"mnuStatusOnline", "mnuStatusInvisible", "mnuStatusAway",
                                 "mnuStatusNA", "mnuStatusOccupied", "mnuStatusDND"}) {
            if (Item(name)->isChecked()) {
                names.emplace_back(name);
            }
        }
        return names;
    };
    EXPECT_TRUE(checked().empty()); // offline
    Item("mnuStatusAway")->trigger();
    EXPECT_EQ(checked(), std::vector<std::string>{"mnuStatusAway"});
    Item("mnuStatusDND")->trigger();
    EXPECT_EQ(checked(), std::vector<std::string>{"mnuStatusDND"});
    // Moves the check mark from Do Not Disturb to Online without a click on a status item.
    ShowLoginOutcome(""); // a login announces the own status, online
    EXPECT_EQ(checked(), std::vector<std::string>{"mnuStatusOnline"});
    SetAllContactsOffline();
    EXPECT_TRUE(checked().empty());
}

TEST_F(MainWindowTest, LoginToggleLogsInThenDisconnects)
{
    QAction* login = Item("mnuLogin");
    // The first click logs in: the item becomes Logout and one login packet goes out, with the
    // session's UIN and status 0.
    login->trigger();
    EXPECT_EQ(login->text(), QStringLiteral("&Logout"));
    EXPECT_EQ(Live().ConnectionState, LoggingIn);
    const std::vector<icq5::DecodedClientPacket> sent = Sent(peer, 1);
    ASSERT_EQ(Commands(sent), std::vector<std::uint16_t>{icq5::CMD_LOGIN});
    EXPECT_EQ(sent[0].uin, 123456u);
    EXPECT_EQ(icq5::ParseLoginBlock(sent[0].parameters).status, 0u);
    EXPECT_FALSE(Live().LocalIp.empty()); // the address was read again before the login

    // Nothing in the test answers the login, so this second click comes while the client is still
    // logging in. It must end the attempt and say goodbye, not send another login.
    login->trigger();
    EXPECT_EQ(login->text(), QStringLiteral("&Login"));
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    const std::vector<icq5::DecodedClientPacket> farewell = Sent(peer, 1);
    ASSERT_EQ(Commands(farewell), std::vector<std::uint16_t>{icq5::CMD_SEND_TEXT_CODE});
    EXPECT_EQ(icq5::ParseTextCode(farewell[0].parameters).text, "B_USER_DISCONNECTED");
    EXPECT_EQ(window->StatusPanelText(), QStringLiteral("OFFLINE"));
}

TEST_F(MainWindowTest, LoginItemFollowsADisconnectFromElsewhere)
{
    QAction* login = Item("mnuLogin");
    login->trigger();
    // Ends the session without touching the menu item. The caption has to follow the connection
    // state; an item that merely flipped at each click would still say Logout.
    Disconnect(); // as the resend queue does when it gives up
    EXPECT_EQ(login->text(), QStringLiteral("&Login"));
    // Drops the packets of the first login and its end, and the next line does the same for the
    // log, so the checks below see the second login alone.
    Sent(peer);
    ClearDebugLog();
    // The session is over: the item logs in again instead of saying goodbye a second time.
    login->trigger();
    EXPECT_EQ(login->text(), QStringLiteral("&Logout"));
    EXPECT_EQ(Live().ConnectionState, LoggingIn);
    EXPECT_EQ(Commands(Sent(peer, 1)), std::vector<std::uint16_t>{icq5::CMD_LOGIN});
    EXPECT_EQ(Count(DebugLogLines(), "UDPSend - Send Text Code : B_USER_DISCONNECTED"), 0);
}

TEST_F(MainWindowTest, StatusItemsSendTheCodeAndShowItsNameInAnyState)
{
    // One status item with the code its packet must carry and the name that the log and the status
    // panel must show.
    struct Case
    {
        const char* item;
        std::uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {"mnuStatusOnline", 0, "ONLINE"},      {"mnuStatusInvisible", 256, "INVISIBLE"},
        {"mnuStatusAway", 1, "AWAY"},          {"mnuStatusNA", 5, "EXTENDED AWAY"},
        {"mnuStatusOccupied", 17, "OCCUPIED"}, {"mnuStatusDND", 19, "DO NOT DISTURB"}};
    for (const Case& c : cases) {
        ClearDebugLog();
        Item(c.item)->trigger();
        const std::vector<icq5::DecodedClientPacket> sent = Sent(peer, 1);
        // Compared as a whole list, so a second packet for the same click fails too.
        ASSERT_EQ(Commands(sent), std::vector<std::uint16_t>{icq5::CMD_CHANGE_STATUS}) << c.item;
        EXPECT_EQ(icq5::ParseChangeStatus(sent[0].parameters).value, c.code) << c.item;
        EXPECT_EQ(Count(DebugLogLines(), std::string("UDPSend - Change user status to ") + c.name),
                  1)
            << c.item;
        EXPECT_EQ(window->StatusPanelText(), QString::fromLatin1(c.name)) << c.item;
    }
    // The items work without a session and do not start one. OwnStatus is still 0 although the
    // last item sent 19: choosing an item sends and shows the status but does not store it there.
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(Live().OwnStatus, 0);
}

TEST_F(MainWindowTest, CloseWhileNotConnectedSendsNothing)
{
    // Below Connected the menu item leaves the state as it is and says no goodbye. Closing the
    // window itself differs: the test further down expects a goodbye packet even when
    // disconnected.
    for (const std::int32_t state : {Disconnected, LoggingIn}) {
        Live().ConnectionState = state;
        Item("mnuClose")->trigger();
        EXPECT_TRUE(DebugLogLines().empty()) << state;
        EXPECT_TRUE(Sent(peer).empty()) << state;
        EXPECT_EQ(Live().ConnectionState, state);
    }
}

TEST_F(MainWindowTest, CloseWhileConnectedDisconnectsOnceAndSkipsTheCloseHandler)
{
    Live().ConnectionState = Connected;
    Item("mnuClose")->trigger();
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    // The program ends here; a window close that follows must not say goodbye again.
    window->close();
    // Both the menu item and the window close have run by now, and together they may produce just
    // one goodbye. The log is counted as well, so a second attempt is noticed even if its packet
    // did not arrive.
    EXPECT_EQ(Commands(Sent(peer, 1)), std::vector<std::uint16_t>{icq5::CMD_SEND_TEXT_CODE});
    EXPECT_EQ(Count(DebugLogLines(), "UDPSend - Send Text Code : B_USER_DISCONNECTED"), 1);
}

TEST_F(MainWindowTest, ClosingTheWindowDisconnectsInEveryState)
{
    // Runs in the Disconnected state that SetUp leaves, and the goodbye is sent all the same.
    window->close();
    EXPECT_EQ(Commands(Sent(peer, 1)), std::vector<std::uint16_t>{icq5::CMD_SEND_TEXT_CODE});
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    // The instance must be gone as soon as close() returns, before the deferred deletion on the
    // next line has run. After that line the window member may point to a deleted object, so the
    // rest of the test uses Instance().
    EXPECT_EQ(frmICQMain::Instance(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetAllContactsOffline(); // no window any more: nothing to do, nothing to crash
    SetContactIcon(Notice(Live().ContactList[0], 0));
    ShowLoginOutcome("");
    OpenMainWindow(); // a new load after the close builds a fresh window
    ASSERT_NE(frmICQMain::Instance(), nullptr);
    EXPECT_EQ(frmICQMain::Instance()->ContactTree()->topLevelItemCount(), 11);
}

TEST_F(MainWindowTest, ContactIconFollowsStatusOnEveryMatchingNode)
{
    const std::int32_t uin = Live().ContactList[3];
    // Becomes node 11, so nodes 3 and 11 now carry the same UIN and must change together.
    window->AppendContact(QString::number(uin), OFFLINE_IMAGE); // the same UIN twice

    struct Case
    {
        std::int32_t status;
        int picture;
    };
    // The -1 steps take the nodes back to offline, so a following picture cannot be left over from
    // an earlier step. The last two cases go from busy to free directly, without such a step.
    for (const Case c : {Case{0, ONLINE_IMAGE}, Case{-1, OFFLINE_IMAGE}, Case{1, AWAY_IMAGE},
                         Case{-1, OFFLINE_IMAGE}, Case{256, ONLINE_IMAGE}, Case{-1, OFFLINE_IMAGE},
                         Case{2, BUSY_IMAGE}, Case{32, FREE_IMAGE}}) {
        SetContactIcon(Notice(uin, c.status));
        // Built anew in each round with all twelve offline, so a notice that also reached some
        // other node would fail.
        std::vector<int> expected(12, OFFLINE_IMAGE);
        expected[3] = expected[11] = c.picture;
        EXPECT_EQ(Pictures(), expected) << c.status;
    }
}

// Pictures are repainted in batches, not through the view's usual per-item path: what reaches
// the screen must still be the new picture. Read back from the window's backing store, since
// rendering the widget afresh would show the new picture even when no repaint happened.
TEST_F(MainWindowTest, ChangedPictureOfAVisibleNodeReachesTheScreen)
{
    // Before the window is exposed nothing has been painted that could be read back. The short
    // wait after it lets the first painting settle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(100);
    const QTreeWidgetItem* node = Tree()->topLevelItem(0);
    // visualItemRect() is relative to the viewport while the grabbed picture covers the whole
    // window, so the corner is mapped first. The comparison covers the left 24 pixels of the row.
    const QRect rect(Tree()->viewport()->mapTo(window, Tree()->visualItemRect(node).topLeft()),
                     QSize(24, Tree()->visualItemRect(node).height()));
    auto shown = [&] {
        return QGuiApplication::primaryScreen()->grabWindow(window->winId()).copy(rect).toImage();
    };
    const QImage before = shown();

    SetContactIcon(Notice(Live().ContactList[0], 0));
    // Gives the batched repaint time to run on its own; a forced repaint at this point would hide
    // a missing one.
    QTest::qWait(150);
    const QImage after = shown();
    // Now the row is painted by force. The picture taken before must differ from the old one,
    // which proves a repaint, and must equal this one, which proves that it was complete.
    Tree()->viewport()->repaint();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, shown());
}

TEST_F(MainWindowTest, ContactIconForAnUnknownUinChangesNothing)
{
    // Puts one node online first, so both an online and an offline notice for the unknown UIN
    // would have something to spoil.
    SetContactIcon(Notice(Live().ContactList[0], 0));
    const std::vector<int> before = Pictures();
    SetContactIcon(Notice(99, 0));
    SetContactIcon(Notice(99, -1));
    EXPECT_EQ(Pictures(), before);
    EXPECT_EQ(before[0], ONLINE_IMAGE);
}

TEST_F(MainWindowTest, ContactIconReadsTheLeadingNumberOfANodeText)
{
    // Becomes node 11, and the plain 555 becomes node 12. The text reads as 555.5, which must not
    // be cut down to 555.
    window->AppendContact(QStringLiteral("555.5"), OFFLINE_IMAGE);
    window->AppendContact(QStringLiteral("555"), OFFLINE_IMAGE);
    SetContactIcon(Notice(555, 0));
    EXPECT_EQ(Pictures()[11], OFFLINE_IMAGE); // 555.5 is not 555
    EXPECT_EQ(Pictures()[12], ONLINE_IMAGE);
}

TEST_F(MainWindowTest, ContactIconFindsNodesHoweverTheTreeChanged)
{
    // Nodes that came in through the tree itself, not through the window.
    auto* direct = new QTreeWidgetItem(Tree(), QStringList{QStringLiteral("700")});
    auto* inserted = new QTreeWidgetItem(QStringList{QStringLiteral("701")});
    Tree()->insertTopLevelItem(0, inserted);
    auto* renamed = window->AppendContact(QStringLiteral("702"), OFFLINE_IMAGE);
    renamed->setText(0, QStringLiteral("703"));
    auto* child = new QTreeWidgetItem(direct, QStringList{QStringLiteral("704")});

    SetContactIcon(Notice(700, 0));
    SetContactIcon(Notice(701, 0));
    SetContactIcon(Notice(702, 0));
    SetContactIcon(Notice(703, 0));
    SetContactIcon(Notice(704, 0));
    EXPECT_EQ(frmICQMain::Picture(direct), ONLINE_IMAGE);
    EXPECT_EQ(frmICQMain::Picture(inserted), ONLINE_IMAGE);
    EXPECT_EQ(frmICQMain::Picture(renamed), ONLINE_IMAGE); // found by its new text only
    EXPECT_TRUE(child->icon(0).isNull());                  // only top-level nodes are contacts

    // A second rename, now of a node that has already been found once. The notice for 703 must
    // miss it and the one for 705 must reach it, so a lookup that remembers texts has to notice
    // the change.
    renamed->setText(0, QStringLiteral("705"));
    SetContactIcon(Notice(703, -1));
    EXPECT_EQ(frmICQMain::Picture(renamed), ONLINE_IMAGE); // 703 is gone
    SetContactIcon(Notice(705, -1));
    EXPECT_EQ(frmICQMain::Picture(renamed), OFFLINE_IMAGE);

    // Removed nodes are forgotten; a notice for them touches nothing that is left.
    QTreeWidgetItem* taken = Tree()->takeTopLevelItem(Tree()->indexOfTopLevelItem(inserted));
    // Deletes the child node 704 along with it.
    delete direct;
    SetContactIcon(Notice(700, -1));
    SetContactIcon(Notice(701, -1));
    EXPECT_EQ(frmICQMain::Picture(taken), ONLINE_IMAGE);
    delete taken;

    // A node moved back in is found again, under the text it has then.
    Tree()->clear();
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    SetContactIcon(Notice(Live().ContactList[0], 0)); // nothing left to change, nothing to crash
    auto* back = window->AppendContact(QString::number(Live().ContactList[0]), OFFLINE_IMAGE);
    SetContactIcon(Notice(Live().ContactList[0], 0));
    EXPECT_EQ(frmICQMain::Picture(back), ONLINE_IMAGE);
}

TEST_F(MainWindowTest, ContactIconMatchesTheNumberNotTheText)
{
    // Blanks, a sign, a leading zero or trailing words still read as the same UIN.
    const std::vector<QString> texts = {QStringLiteral(" 5 5 5"), QStringLiteral("+555"),
                                        QStringLiteral("0555"), QStringLiteral("555 (work)"),
                                        QStringLiteral("555.0")};
    std::vector<QTreeWidgetItem*> nodes;
    for (const QString& text : texts) {
        nodes.push_back(window->AppendContact(text, OFFLINE_IMAGE));
    }
    // Starts with 555 but is another number, so comparing the beginning of the text would be
    // wrong.
    auto* other = window->AppendContact(QStringLiteral("5550"), OFFLINE_IMAGE);
    auto* huge = window->AppendContact(QStringLiteral("99999999999"), OFFLINE_IMAGE);
    SetContactIcon(Notice(555, 0));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(frmICQMain::Picture(nodes[i]), ONLINE_IMAGE) << texts[i].toStdString();
    }
    EXPECT_EQ(frmICQMain::Picture(other), OFFLINE_IMAGE);
    EXPECT_EQ(frmICQMain::Picture(huge), OFFLINE_IMAGE);
    SetContactIcon(Notice(-1, 0)); // no node reads as -1
    EXPECT_EQ(frmICQMain::Picture(huge), OFFLINE_IMAGE);
}

TEST_F(MainWindowTest, AllContactsOfflineTurnsEveryNodeOffline)
{
    // Turns all the generated contacts online first; otherwise the offline pictures at the end
    // would prove nothing.
    for (const std::int32_t uin : Live().ContactList) {
        SetContactIcon(Notice(uin, 0));
    }
    window->AppendContact(QStringLiteral("555"), OFFLINE_IMAGE);
    SetContactIcon(Notice(555, 0));
    // Set by hand, as no login has run here, so that the change back to OFFLINE can be seen.
    window->SetStatusPanelText(QStringLiteral("ONLINE"));

    SetAllContactsOffline();

    // Added nodes too: after the session nobody is known to be online.
    EXPECT_EQ(Pictures(), std::vector<int>(12, OFFLINE_IMAGE));
    EXPECT_EQ(window->StatusPanelText(), QStringLiteral("OFFLINE"));
}

TEST_F(MainWindowTest, LoginFailureShowsTheBoxAndSendsNothing)
{
    ShowLoginOutcome(LOGIN_FAILURE_TEXT);
    // The helper's own ASSERT would end just the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(ExpectLoginErrorBox(fake.boxes));
    EXPECT_TRUE(DebugLogLines().empty());
    EXPECT_TRUE(Sent(peer).empty());
    EXPECT_EQ(window->StatusPanelText(), QStringLiteral("OFFLINE"));
}

TEST_F(MainWindowTest, LoginFailureTextKeepsLatin1Characters)
{
    // The single byte FC is a letter in Latin-1 but not valid UTF-8 by itself. The box must show
    // U+00FC, so the text has to be converted as Latin-1.
    ShowLoginOutcome("Fehler: \xFC");
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_TRUE(fake.boxes[0].prompt.endsWith(QString::fromUtf8("Fehler: \u00FC")));
}

TEST_F(MainWindowTest, LoginSuccessSendsTheThreeListsAndShowsTheOwnStatus)
{
    // Puts OCCUPIED into the status panel, so the ONLINE expected at the end must come from the
    // login.
    Item("mnuStatusOccupied")->trigger();
    // Adds a node to the tree and nothing else. The contact list packet below is compared with
    // ContactList alone, so a node added this way is not announced.
    window->AppendContact(QStringLiteral("555"), OFFLINE_IMAGE); // added during the run
    // Takes away the status packet of the first step, which would otherwise come before the three
    // lists.
    Sent(peer, 1);
    ClearDebugLog();

    ReportLoginOutcome("");

    const std::vector<icq5::DecodedClientPacket> sent = Sent(peer, 3);
    ASSERT_EQ(Commands(sent),
              (std::vector<std::uint16_t>{icq5::CMD_CONTACT_LIST, icq5::CMD_VIS_LIST,
                                          icq5::CMD_INVIS_LIST}));
    const std::vector<std::uint32_t> expected(Live().ContactList.begin(), Live().ContactList.end());
    EXPECT_EQ(icq5::ParseUinList(sent[0].parameters).uins, expected);
    EXPECT_TRUE(icq5::ParseUinList(sent[1].parameters).uins.empty());
    EXPECT_TRUE(icq5::ParseUinList(sent[2].parameters).uins.empty());
    EXPECT_EQ(DebugLogLines(), (std::vector<std::string>{"UDPSend - Send Contact List",
                                                         "UDPSend - Send Visible List",
                                                         "UDPSend - Send Invisible List"}));
    EXPECT_EQ(window->StatusPanelText(), QStringLiteral("ONLINE"));
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(MainWindowTest, TreeFillsTheAreaAboveTheStatusBar)
{
    for (const QSize size : {QSize(300, 400), QSize(150, 120), QSize(208, 300)}) {
        window->resize(size);
        // Lets the layout react to the new size before the positions are read.
        QCoreApplication::processEvents();
        const QRect tree = Tree()->geometry();
        const QRect bar = window->statusBar()->geometry();
        EXPECT_EQ(tree.width(), window->width()) << size.width();
        // QRect::bottom() is the last row inside the rectangle, so + 1 gives the row where the
        // next one starts: no gap and no overlap between tree and bar.
        EXPECT_EQ(tree.bottom() + 1, bar.top()) << size.height();
        EXPECT_EQ(bar.bottom() + 1, window->height()) << size.height();
    }
}

TEST_F(MainWindowTest, MenuItemsOpenEachDialogOnce)
{
    Item("mnuAddContact")->trigger();
    frmAddContact* add = frmAddContact::Instance();
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isVisible());
    // A second click must find the open dialog and not make another.
    Item("mnuAddContact")->trigger();
    EXPECT_EQ(frmAddContact::Instance(), add);

    Item("mnuSendMessage")->trigger();
    frmMessageSend* send = frmMessageSend::Instance();
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isVisible());
    auto* target = send->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    // A mark in the field: choosing Send Web URL has to reuse the open dialog and leave the typed
    // number alone.
    target->setText(QStringLiteral("777"));
    Item("mnuSendURL")->trigger();
    EXPECT_EQ(frmMessageSend::Instance(), send);
    EXPECT_EQ(target->text(), QStringLiteral("777"));
    EXPECT_TRUE(DebugLogLines().empty());
    EXPECT_TRUE(Sent(peer).empty());
}

// The debug window opened only when asked for: the clock does not make it, Tools > Debug Window
// does, with the lines logged meanwhile; closing it hides it and the session goes on.
TEST_F(MainWindowTest, DebugWindowNotOpenedAtStartComesFromToolsAndClosingOnlyHidesIt)
{
    // Puts the setting back when the test ends, even if a failed ASSERT leaves it early. The
    // setting is not part of the fixture, so a changed value would carry over into later tests.
    struct FirstVersionAgain
    {
        ~FirstVersionAgain() { SetDebugWindowAtStart(true); }
    } again;
    SetDebugWindowAtStart(false);
    // With false the call returns the window if there is one and does not create it, as the check
    // for null below relies on.
    delete DebugWindow(false);
    ClockTick();
    WriteDebugLog("UDPRecv", "while no window was open");
    EXPECT_EQ(DebugWindow(false), nullptr);

    Item("mnuDebugWindow")->trigger();
    // A QPointer turns null when its object is destroyed, which is what lets the loop tell a
    // hidden window from a deleted one.
    QPointer<ICQControl> debug = DebugWindow(false);
    ASSERT_NE(debug, nullptr);
    EXPECT_TRUE(debug->isVisible());
    const std::vector<std::string> lines = DebugLogLines();
    EXPECT_EQ(Count(lines, "UDPRecv - while no window was open"), 1);
    // Closing must merely hide the window in all three states, without a goodbye or a change of
    // state. The end of each round opens it again for the next.
    for (const std::int32_t state : {Disconnected, LoggingIn, Connected}) {
        SCOPED_TRACE(state);
        Live().ConnectionState = state;
        (void)Sent(peer);
        debug->close();
        // Runs any deletion that closing may have requested, so the check for a living window
        // cannot pass too early.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(debug.isNull());
        EXPECT_EQ(DebugWindow(false), debug.data());
        EXPECT_FALSE(debug->isVisible());
        EXPECT_EQ(Live().ConnectionState, state);
        EXPECT_TRUE(Sent(peer).empty()) << "no goodbye: the session goes on";
        // Still exactly one: hiding and showing the window neither loses the logged line nor adds
        // it a second time.
        EXPECT_EQ(Count(DebugLogLines(), "UDPRecv - while no window was open"), 1);
        Item("mnuDebugWindow")->trigger();
        EXPECT_TRUE(debug->isVisible());
    }
    // The loop ends in the Connected state, so the session is set back before TearDown deletes the
    // windows.
    Live().ConnectionState = Disconnected;
}

} // namespace
