// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/toolkit/ConversationWindows.h"

#include "messaging/Notifier.h"
#include "messaging/PeerText.h"
#include "profile/ContactStore.h"
#include "protocol/receive/UDPReceive.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmMessageRecv.h"

#include <QApplication>
#include <QRegularExpression>

namespace {

QString FirstLine(const HistoryEntry& entry)
{
    const QString text =
        entry.MessageType == MSG_URL
            ? ShownFromPeer(std::string_view(entry.Url.constData(),
                                             static_cast<std::size_t>(entry.Url.size())))
            : entry.Shown;
    QString line = text.section(QRegularExpression(QStringLiteral("[\r\n]")), 0, 0).trimmed();
    if (line.size() > 120) {
        line = line.left(119) + QChar(0x2026);
    }
    return line;
}

// The window that shows the message asks for attention, and a notification tells of it.
void Tell(const HistoryEntry& entry, QWidget* window)
{
    const Settings& options = Conversations::Get().Options();
    if (options.AlertWindow && window != nullptr) {
        QApplication::alert(window);
    }
    // The name costs a look into the contacts file: only when there is someone to tell.
    if (options.DesktopNotifications && NotificationServiceThere()) {
        const std::int32_t peer = entry.Peer;
        NotifyWithAction(PeerName(peer), FirstLine(entry), [peer] {
            if (Conversations::Get().History() != nullptr) {
                frmConversation::Open(peer);
            }
        });
    }
}

} // namespace

QString PeerName(std::int32_t uin)
{
    if (const ContactStore* store = SavedContacts()) {
        for (const SavedContact& contact : store->Contacts()) {
            if (contact.Uin == uin && !contact.Nickname.isEmpty()) {
                return contact.Nickname;
            }
        }
    }
    return QString::number(uin);
}

void RouteReceivedMessage(const MessageRecord& message)
{
    Conversations& conversations = Conversations::Get();
    const Settings& options = conversations.Options();
    HistoryEntry entry = conversations.Incoming(message);
    frmConversation* open = frmConversation::Find(message.Uin);
    // Whether the user looks at it is decided before a window comes up for it.
    const frmMessageRecv* sharedBefore = frmMessageRecv::Instance();
    const bool seen = (open != nullptr && open->Seen()) ||
                      (!options.MessagesToConversation && sharedBefore != nullptr &&
                       sharedBefore->isVisible() && sharedBefore->isActiveWindow());
    QWidget* shownIn = nullptr;
    if (options.MessagesToConversation) {
        if (open != nullptr || conversations.MayOpenStrangerWindow(InContactList(message.Uin))) {
            open = frmConversation::Open(message.Uin, false);
        }
        shownIn = open;
    } else {
        frmMessageRecv* shared = frmMessageRecv::Open();
        shared->Show(message);
        shownIn = shared;
    }
    conversations.Keep(entry, seen);
    if (!seen) {
        Tell(entry, shownIn);
    }
}

void ConnectConversationWindows(QObject* context)
{
    const Conversations* conversations = &Conversations::Get();
    QObject::connect(conversations, &Conversations::HistoryClosing, context, [] {
        for (frmConversation* window : frmConversation::All()) {
            delete window;
        }
    });
    QObject::connect(conversations, &Conversations::OptionsApplied, context,
                     [](const Settings& settings) { ShowTrayIcon(settings.TrayIcon); });
}
