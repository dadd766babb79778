// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientTestHelpers.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmHistory.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmListsManager.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmMessageSend.h"
#include "ui/windows/frmOptions.h"
#include "ui/windows/frmUserPass.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>

// Acts on the client's global state, sockets and windows the way its own code and a user do, then
// reads back packets, log lines and formatted text for comparison. The connecting helpers aim
// Live() at the loopback peer before opening the socket and clear the log afterwards; taking
// packets empties the peer, so each call sees only newer ones. Checks inside the helpers report to
// the running test, and a fatal one returns from the helper alone.
void PointAt(const LoopbackPeer& peer)
{
    Live().ServerHost = QStringLiteral("127.0.0.1");
    Live().ServerPort = peer.port();
}

void ConnectToPeer(const LoopbackPeer& peer)
{
    PointAt(peer);
    UdpConnect(0);
    ClearDebugLog();
}

void ConnectToPeer(const LoopbackPeer& peer, QUdpSocket& own)
{
    PointAt(peer);
    // A socket that is already attached stays in use, and `own` is then left untouched.
    if (AttachedUdpSocket() == nullptr) {
        AttachUdpSocket(&own);
    }
    UdpConnect(0);
    ClearDebugLog();
}

void DisconnectOwnSocket(QUdpSocket& own)
{
    // Closing comes first, while the client still has its socket. The comparison then detaches
    // only `own`, so the client keeps no pointer to a socket that the caller is about to destroy,
    // and any other socket stays attached.
    UdpClose();
    if (AttachedUdpSocket() == &own) {
        AttachUdpSocket(nullptr);
    }
}

std::vector<ReceivedPacket> Take(LoopbackPeer& peer)
{
    peer.poll();
    // Copied before the clear below, which empties the peer's own list.
    std::vector<ReceivedPacket> got = peer.packets();
    peer.clear();
    return got;
}

std::vector<std::uint32_t> AddedToListUins(LoopbackPeer& peer, std::size_t expected)
{
    // With 0 there is no wait, and only what a single poll finds is returned.
    if (expected > 0) {
        peer.waitForPackets(expected);
    }
    std::vector<std::uint32_t> uins;
    for (const ReceivedPacket& packet : Take(peer)) {
        EXPECT_TRUE(packet.verified()) << packet.decoded.reason;
        EXPECT_EQ(packet.decoded.command, icq5::CMD_ADD_TO_LIST);
        uins.push_back(icq5::ParseAddToList(packet.decoded.parameters).value);
    }
    return uins;
}

// A wrong count is reported without stopping the test: with no packet the caller gets an empty
// result, and with several the last one, which is also the only one verified.
icq5::DecodedClientPacket One(LoopbackPeer& peer)
{
    const std::vector<ReceivedPacket> got = Take(peer);
    EXPECT_EQ(got.size(), 1U);
    if (got.empty()) {
        return {};
    }
    EXPECT_TRUE(got.back().verified()) << got.back().decoded.reason;
    return got.back().decoded;
}

// Deletes the windows directly instead of closing them, so nothing of one test's windows is left
// for the next. Deleting a null pointer does nothing, so a window that was never opened needs no
// check.
void DeleteEveryWindow()
{
    delete frmAddContact::Instance();
    delete frmMessageSend::Instance();
    delete frmMessageRecv::Instance();
    delete frmOptions::Instance();
    delete frmListsManager::Instance();
    delete frmHistory::Instance();
    for (frmConversation* conversation : frmConversation::All()) {
        delete conversation;
    }
    delete frmICQMain::Instance();
    delete LoginDialog();
    delete DebugWindow(false);
    // Objects released with deleteLater normally wait for an event loop to run; sending their
    // delete events here destroys them before the function returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Matches a whole line, not a part of one, so the caller must pass the complete text.
bool Logged(const std::string& line)
{
    const std::vector<std::string> lines = DebugLogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void ExpectLoginErrorBox(const std::vector<MessageBoxRequest>& boxes)
{
    // Fatal, because the checks below read the first box.
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Login Error"));
    EXPECT_TRUE(boxes[0].warningIcon);
    EXPECT_EQ(boxes[0].prompt,
              QStringLiteral("The following error has occured during login:\r\n\r\n"
                             "Unable to connect to the ICQ network.\r\n"
                             "Possible reason is wrong password or uin."));
}

bool operator==(const Styled& a, const Styled& b)
{
    return a.text == b.text && a.colour == b.colour && a.italic == b.italic && a.bold == b.bold;
}

// Found by the test library when a comparison fails, to show a run as text. The colour is printed
// as #rrggbb without its alpha, so two runs that differ only in alpha are unequal but print alike.
void PrintTo(const Styled& run, std::ostream* out)
{
    *out << "{\"" << run.text.toStdString() << "\" " << run.colour.name().toStdString()
         << (run.italic ? " italic" : "") << (run.bold ? " bold" : "") << "}";
}

// Joins neighbouring runs of the same look within a paragraph. `next` moves through the view's
// runs across all paragraphs, while `left` counts the characters the current paragraph still has
// to cover. For "see link now" held as runs of 4, 4 and 4 characters, `left` goes 12, 8, 4, 0 and
// one run results. An empty paragraph takes no run.
std::vector<Styled> Runs(const RichTextView* view)
{
    std::vector<Styled> runs;
    const std::vector<RichTextView::Run> all = view->Runs();
    std::size_t next = 0;
    for (int p = 0; p < view->ParagraphCount(); ++p) {
        // A link or a tip splits a run the look does not: those are read on their own.
        qsizetype left = view->ParagraphText(p).size();
        bool first = true;
        for (; left > 0 && next < all.size(); ++next, first = false) {
            const RichTextView::Run& run = all[next];
            left -= run.text.size();
            // The first run of a paragraph is not joined to the one before it, so a paragraph
            // break stays visible in the result. The test also keeps back() from being called on
            // an empty list.
            if (!first && runs.back().colour == run.colour && runs.back().italic == run.italic &&
                runs.back().bold == run.bold) {
                runs.back().text += run.text;
                continue;
            }
            runs.push_back({run.text, run.colour, run.italic, run.bold});
        }
    }
    return runs;
}

void ForEachTheme(const std::function<void(const Theme&)>& each)
{
    const Theme themes[] = {
        {"light", QColor(0xff, 0xff, 0xff), QColor(0, 0, 0), QColor(0, 0, 0xff)},
        {"near black", QColor(0x19, 0x19, 0x19), QColor(0xee, 0xee, 0xee), QColor(0, 0, 0xff)},
        {"dark grey", QColor(0x3c, 0x3c, 0x3c), QColor(0xdd, 0xdd, 0xdd), QColor(0x80, 0x80, 0xff)},
        {"dim", QColor(0x60, 0x60, 0x60), QColor(0xff, 0xff, 0xff), QColor(0x2a, 0x82, 0xda)},
    };
    const QPalette original = QApplication::palette();
    for (const Theme& theme : themes) {
        SCOPED_TRACE(theme.name);
        // Each theme starts from the original palette, so nothing of the theme before it carries
        // over.
        QPalette palette = original;
        palette.setColor(QPalette::Base, theme.base);
        palette.setColor(QPalette::Text, theme.text);
        palette.setColor(QPalette::Link, theme.link);
        QApplication::setPalette(palette);
        // A fatal check inside `each` returns only from that call, so the remaining themes still
        // run and the palette is still put back.
        each(theme);
    }
    QApplication::setPalette(original);
}

QStringList TipsOf(const RichTextView* view)
{
    QStringList tips;
    for (const RichTextView::Run& run : view->Runs()) {
        if (!run.tip.isEmpty()) {
            tips.append(run.tip);
        }
    }
    return tips;
}

// Searches paragraph by paragraph, so text that runs over a paragraph break is not found. The
// second number is the offset inside the paragraph, not in the whole view.
RichTextView::Position Find(const RichTextView* view, const QString& text)
{
    for (int p = 0; p < view->ParagraphCount(); ++p) {
        const qsizetype at = view->ParagraphText(p).indexOf(text);
        if (at >= 0) {
            return {p, static_cast<int>(at)};
        }
    }
    return {-1, 0};
}

void StartLikeAUser(quint16 port, std::mt19937& generator)
{
    // Holds the generator by reference, so it must live as long as the client draws from it.
    // Dividing a 32-bit draw by 2 to the power 32 gives values from 0 up to but not including 1.
    Live().seams.nextRandom = [&generator] {
        return static_cast<double>(generator()) / 4294967296.0;
    };
    // Both sources share the one generator, so a draw from either moves the other along.
    Live().seams.secureRandom = Live().seams.nextRandom;
    Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
    Live().ConfiguredServerPort = port;
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

frmICQMain* AcceptLoginAs(std::int32_t uin, const QString& password)
{
    frmUserPass* dialog = OpenLoginDialog();
    auto* txtUIN = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN")) : nullptr;
    auto* txtPass = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("txtPass")) : nullptr;
    auto* cmdOK = dialog ? dialog->findChild<QPushButton*>(QStringLiteral("cmdOK")) : nullptr;
    // Reports a missing dialog or field as a test failure and returns, so a renamed widget gives a
    // message instead of a crash.
    if (txtUIN == nullptr || txtPass == nullptr || cmdOK == nullptr) {
        ADD_FAILURE() << "no login dialog to type into";
        return nullptr;
    }
    txtUIN->setText(QString::number(uin));
    txtPass->setText(password);
    QTest::mouseClick(cmdOK, Qt::LeftButton);
    return frmICQMain::Instance();
}

void SayInConversation(std::int32_t peer, const QString& text)
{
    frmConversation* window = frmConversation::Open(peer);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->Input()->setFocus();
    // One character above 0xFF sends the whole text by the other way: "é" (0xE9) is typed, while
    // any text with "€" (0x20AC) is committed in one piece.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; })) {
        QTest::keyClicks(window->Input(), text);
    } else {
        // What no key types comes as an input method or an emoji picker puts it in.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(window->Input(), &commit);
    }
    // Checked before Return is pressed, so a failure here means the text did not get into the box,
    // and a failure after it that the message was not sent.
    ASSERT_EQ(window->Input()->toPlainText(), text);
    QTest::keyClick(window->Input(), Qt::Key_Return);
    ASSERT_TRUE(window->Input()->toPlainText().isEmpty()) << "not sent";
}

HistoryStore& WrittenHistory()
{
    HistoryStore* store = Conversations::Get().History();
    EXPECT_NE(store, nullptr);
    if (HistoryKeeper* keeper = Conversations::Get().Keeper()) {
        // Waits for the queued entries to be written; a reader of the store could otherwise miss
        // the newest messages.
        keeper->Drain();
    }
    return *store;
}
