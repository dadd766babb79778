// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5Commands.h"

#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmMessageSend.h"
#include "ui/windows/frmUserPass.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Runs the client's windows inside the test process and plays the server through peer, over
// loopback UDP. SetUp points the client at the peer's port before the login dialog opens; after
// that AcceptLoginDialog has to run before the helpers that use mainWindow. LogIn joins the steps:
// dialog, menu item, login packet, replies. Sent moves taken forward so that a datagram is handed
// out once, and Acknowledge watches the client's resend table, for at most the time set here, to
// learn that its replies were processed.
constexpr int DELIVERY_WAIT_MS = 5000;

} // namespace

void FlowTest::SetUp()
{
    // Start-up order of the program: the debug window, then the login dialog.
    ICQControl* debug = DebugWindow();
    ASSERT_NE(debug, nullptr);
    // Sent and Acknowledge turn the event loop, where a running timer would fire between the steps
    // of a test.
    debug->Timer()->stop();
    Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
    Live().ConfiguredServerPort = peer.port();
    // Eleven distinct contact-list draws for the main window's defaults.
    for (int i = 0; i <= CONTACT_LIST_LAST_INDEX; ++i) {
        // The draws run from 1/16 = 0.0625 to 11/16 = 0.6875, each an exact binary fraction below
        // 1.
        fake.draws.push_back((i + 1) / 16.0);
    }
    ASSERT_NE(OpenLoginDialog(), nullptr);
    // Drops what start-up logged, so a test finds only its own lines.
    ClearDebugLog();
}

void FlowTest::TearDown()
{
    // Deleting null does nothing, so windows the test did not open need no check.
    delete frmAddContact::Instance();
    delete frmMessageSend::Instance();
    delete frmMessageRecv::Instance();
    delete frmICQMain::Instance();
    delete LoginDialog();
    // Deferred deletions run now instead of during the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void FlowTest::AcceptLoginDialog(const QString& uin, const QString& password)
{
    frmUserPass* dialog = LoginDialog();
    ASSERT_NE(dialog, nullptr);
    auto* txtUIN = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    auto* txtPass = dialog->findChild<QLineEdit*>(QStringLiteral("txtPass"));
    auto* cmdOK = dialog->findChild<QPushButton*>(QStringLiteral("cmdOK"));
    // A failed ASSERT leaves only this function; the caller carries on, with mainWindow still
    // unset.
    ASSERT_TRUE(txtUIN && txtPass && cmdOK);
    QTest::keyClicks(txtUIN, uin);
    QTest::keyClicks(txtPass, password);
    QTest::mouseClick(cmdOK, Qt::LeftButton);
    // The click is handled before mouseClick returns, so the main window must exist by now.
    mainWindow = frmICQMain::Instance();
    ASSERT_NE(mainWindow, nullptr);
}

QAction* FlowTest::Item(const char* name) const
{
    QAction* item =
        mainWindow ? mainWindow->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
    // Records the failure but still returns null, which Choose then skips.
    EXPECT_NE(item, nullptr) << name;
    return item;
}

void FlowTest::Choose(const char* name) const
{
    if (QAction* item = Item(name)) {
        item->trigger();
    }
}

std::vector<icq5::DecodedClientPacket> FlowTest::Sent(std::size_t expected)
{
    if (expected > 0) {
        // The peer counts from its start: with 3 taken and 2 expected, this waits for 5 in total.
        EXPECT_TRUE(peer.waitForPackets(taken + expected))
            << "expected " << expected << " more datagrams";
    }
    // With expected at 0 this is the only look at the socket and it does not wait, so an empty
    // result covers just what has arrived so far.
    peer.poll();
    // The peer keeps what it took in: its replies are addressed from the last client packet.
    std::vector<icq5::DecodedClientPacket> sent;
    for (; taken < peer.packets().size(); ++taken) {
        const ReceivedPacket& packet = peer.packets()[taken];
        EXPECT_TRUE(packet.verified()) << packet.decoded.reason;
        sent.push_back(packet.decoded);
    }
    return sent;
}

void FlowTest::Deliver(const icq5::Bytes& packet)
{
    ASSERT_TRUE(peer.sendToClient(packet));
}

void FlowTest::Acknowledge(const std::vector<icq5::DecodedClientPacket>& packets)
{
    std::vector<std::uint16_t> waiting;
    for (const icq5::DecodedClientPacket& packet : packets) {
        // These two commands get no acknowledgement here and are not waited for.
        if (packet.command == icq5::CMD_ACK || packet.command == icq5::CMD_SEND_TEXT_CODE) {
            continue;
        }
        Deliver(peer.ack(packet.seq1));
        waiting.push_back(packet.seq1);
    }
    // An acknowledgement has no answer; the client has taken it in when the entry is free.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const std::uint16_t seq : waiting) {
                // Attempts at 0 marks a free entry. The table is indexed by the packet's own
                // sequence number, and the client empties the entry while qWaitFor turns the event
                // loop.
                if (Live().Reliability.ResendTable[seq].Attempts != 0) {
                    return false;
                }
            }
            return true;
        },
        DELIVERY_WAIT_MS));
}

icq5::DecodedClientPacket FlowTest::LogIn(const QString& uin, const QString& password)
{
    AcceptLoginDialog(uin, password);
    Choose("mnuLogin");
    const std::vector<icq5::DecodedClientPacket> login = Sent(1);
    EXPECT_EQ(login.size(), 1U);
    // EXPECT does not stop the function, so this guards login[0]; the caller gets a default
    // packet.
    if (login.size() != 1) {
        return {};
    }
    AnswerLogin(login[0]);
    return login[0];
}

std::vector<icq5::DecodedClientPacket> FlowTest::AnswerLogin(const icq5::DecodedClientPacket& login)
{
    Deliver(peer.ack(login.seq1));
    Deliver(peer.loginReply());
    // Has to come before Acknowledge, which needs the sequence numbers of these answers.
    const std::vector<icq5::DecodedClientPacket> answers = Sent(5);
    Acknowledge(answers);
    EXPECT_EQ(Live().ConnectionState, Connected);
    return answers;
}

QTreeWidget* FlowTest::Tree() const
{
    return mainWindow->ContactTree();
}

std::vector<int> FlowTest::Pictures() const
{
    const auto* images = mainWindow->findChild<ImageList*>(QStringLiteral("imgList"));
    std::vector<int> pictures;
    for (int p = 0; p < Tree()->topLevelItemCount(); ++p) {
        const QTreeWidgetItem* node = Tree()->topLevelItem(p);
        const int picture = frmICQMain::Picture(node);
        // Equal cache keys mean the node shows the very image from the list, without comparing
        // pixels.
        EXPECT_EQ(node->icon(0).cacheKey(), images->Picture(picture).cacheKey()) << p;
        pictures.push_back(picture);
    }
    return pictures;
}

QString FlowTest::StatusPanel() const
{
    return mainWindow->StatusPanelText();
}

QString FlowTest::StatePanel() const
{
    return DebugWindow()->StatusBar()->PanelText(3);
}

int FlowTest::StatePicture() const
{
    ICQControl* window = DebugWindow();
    const qint64 shown = window->StatusBar()->PanelPicture(3).cacheKey();
    // Pictures are counted from 1, which leaves 0 to say that none matches.
    for (int index = 1; index <= window->Images()->Count(); ++index) {
        if (window->Images()->Picture(index).cacheKey() == shown) {
            return index;
        }
    }
    return 0;
}

std::vector<std::uint16_t> CommandsOf(const std::vector<icq5::DecodedClientPacket>& packets)
{
    std::vector<std::uint16_t> commands;
    for (const icq5::DecodedClientPacket& packet : packets) {
        commands.push_back(packet.command);
    }
    return commands;
}
