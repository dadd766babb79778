// SPDX-License-Identifier: GPL-3.0-or-later
// The client's memory under a flood of strangers: with "Show new messages in the sender's
// conversation" on, 10 000 text messages, each from another sender not in the list, go through
// the real intake (parsed, stored in the history by its thread, acknowledged to a loopback
// socket, dispatched, logged), with a turn of the event loop every 64. The resident size after
// the first 100 is the baseline for the size after all of them; the senders wait unread instead
// of opening a window each.
#include "profile/Settings.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/windows/frmConversation.h"

#include "IntakeSession.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace {

constexpr std::uint32_t OWN_UIN = 424242;
constexpr std::uint32_t SESSION_ID = 0x01020304;
constexpr std::uint32_t FIRST_STRANGER = 50000000;
constexpr int BASELINE_MESSAGES = 100;
constexpr int MESSAGES = 10000;
constexpr int TURN_EVERY = 64;
constexpr double TARGET = 1.5;

ByteText Message(int n)
{
    return IntakeSession::OnlineMessage(
        static_cast<std::uint16_t>(n), FIRST_STRANGER + static_cast<std::uint32_t>(n),
        "Hello, you do not know me. This is message " + std::to_string(n));
}

// Everything queued written and acknowledged, then the size.
double Settled()
{
    Conversations::Get().Keeper()->Drain();
    QCoreApplication::processEvents();
    DebugWindow()->LogModel()->Flush();
    return ResidentMegabytes();
}

} // namespace

int main(int argc, char** argv)
{
    const TemporaryProfile profile;
    // Made before the application, so it outlives the routines that end the application.
    ClientSession client;
    QApplication app(argc, argv);
    SubscribeWindows(client);
    StartTransport();
    InstallDefaultSeams();
    const IntakeSession session(OWN_UIN, SESSION_ID);
    OpenSavedContacts(Live().Session.Uin);
    Settings settings;
    settings.MessagesToConversation = true;
    settings.TrayIcon = false;
    settings.DesktopNotifications = false;
    Conversations::Get().ApplyOptions(settings);
    QCoreApplication::processEvents();

    double baseline = 0;
    for (int n = 1; n <= MESSAGES; ++n) {
        ProcessServerDatagram(Message(n));
        if (n % TURN_EVERY == 0) {
            QCoreApplication::processEvents();
        }
        if (n == BASELINE_MESSAGES) {
            baseline = Settled();
        }
    }
    const double after = Settled();
    const auto windows = frmConversation::All().size();
    const int unread = Conversations::Get().UnreadTotal();
    std::printf("after %d messages: VmRSS %.1f MB; after %d: %.1f MB; %zu windows open, %d "
                "unread\n",
                BASELINE_MESSAGES, baseline, MESSAGES, after, windows, unread);
    if (unread + static_cast<int>(windows) < MESSAGES) {
        std::printf("messages missing: %d unread and %zu windows of %d\n", unread, windows,
                    MESSAGES);
        return 1;
    }
    const double ratio = after / baseline;
    std::printf("@row|23|client memory after 10 000 messages from 10 000 senders not in the list, "
                "conversation windows on, against 100|%.2fx (%.1f MB vs %.1f MB; %zu windows "
                "opened)|<= %.1fx|%s\n",
                ratio, after, baseline, windows, TARGET, ratio <= TARGET ? "met" : "MISSED");
    CloseProfile();
    return 0;
}
