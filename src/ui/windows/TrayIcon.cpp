// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/TrayIcon.h"
#include "protocol/session/modNotify.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmICQMain.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

// Keeps one tray icon, with its picture, tooltip and menu, in step with the session and the unread
// messages. ShowTrayIcon makes or destroys the icon, and the pointer here turns null by itself
// when the icon dies, so it also tells whether there is one. A change of unread messages runs
// UpdateTrayIcon, a click runs ActivateTray, and the menu is filled again before it opens. A
// change of status or connection is not connected here: UpdateTrayIcon has to be called for it.
QPointer<QSystemTrayIcon> tray;

const char* PictureFile(int picture)
{
    switch (picture) {
    case ONLINE_IMAGE:
        return ":/icons/online.svg";
    case AWAY_IMAGE:
        return ":/icons/online-away.svg";
    case BUSY_IMAGE:
        return ":/icons/online-busy.svg";
    case FREE_IMAGE:
        return ":/icons/online-free.svg";
    default:
        return ":/icons/offline.svg";
    }
}

// The main window's own item, so the tray does exactly what the menu bar does.
QAction* MainItem(const char* name)
{
    // Found by object name, so a renamed action drops out of the tray menu without an error;
    // nullptr also when there is no main window.
    frmICQMain* window = frmICQMain::Instance();
    return window != nullptr ? window->findChild<QAction*>(QLatin1String(name)) : nullptr;
}

// A closed main window comes back once the login dialog has given a UIN: it opens as after
// the dialog's OK, logged out.
bool MayReopenMainWindow()
{
    return Hub().State().Session.Uin != 0;
}

void ShowMainWindow()
{
    if (frmICQMain::Instance() == nullptr && MayReopenMainWindow()) {
        OpenMainWindow();
    }
    // Asked for again, as the window may have been made just above or may still be missing.
    if (frmICQMain* main = frmICQMain::Instance()) {
        main->show();
        main->raise();
        main->activateWindow();
    }
}

} // namespace

void FillTrayMenu(QMenu* menu)
{
    // Clearing deletes the actions the menu owns, with their connections, and only takes out those
    // borrowed from the main window.
    menu->clear();
    frmICQMain* window = frmICQMain::Instance();
    QAction* show = menu->addAction(window != nullptr && window->isVisible()
                                        ? QStringLiteral("&Hide the main window")
                                        : QStringLiteral("&Show the main window"));
    show->setObjectName(QStringLiteral("trayShow"));
    show->setEnabled(window != nullptr || MayReopenMainWindow());
    QObject::connect(show, &QAction::triggered, menu, [] {
        // Looked up at the click: the window may have been closed or hidden since the menu was
        // filled.
        frmICQMain* main = frmICQMain::Instance();
        if (main != nullptr && main->isVisible()) {
            main->hide();
        } else {
            ShowMainWindow();
        }
    });
    if (QMenu* status =
            window != nullptr ? window->findChild<QMenu*>(QStringLiteral("mnuStatus")) : nullptr) {
        menu->addMenu(status);
    }
    for (const char* name : {"mnuLogin", "mnuReconnect"}) {
        if (QAction* item = MainItem(name)) {
            menu->addAction(item);
        }
    }
    menu->addSeparator();
    if (QAction* close = MainItem("mnuClose")) {
        menu->addAction(close);
    } else {
        // Without a main window there is no close item to borrow, so the menu brings its own way
        // to end the event loop.
        QAction* quit = menu->addAction(QStringLiteral("&Close"));
        QObject::connect(quit, &QAction::triggered, menu, [] { QCoreApplication::exit(0); });
    }
}

QSystemTrayIcon* TrayIcon()
{
    return tray.data();
}

void ShowTrayIcon(bool on)
{
    if (!on) {
        // The menu at once too: no event loop may come to take a later delete.
        if (tray) {
            // A tray icon does not own its context menu, so deleting the icon alone would not
            // delete the menu here and now.
            delete tray->contextMenu();
        }
        // Deleting sets the pointer to null, so a later ShowTrayIcon(true) makes a new icon; with
        // no icon this does nothing.
        delete tray.data();
        return;
    }
    if (tray || QCoreApplication::instance() == nullptr) {
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        static bool told = false;
        if (!told) {
            told = true;
            WriteDebugLog("Notify", "No system tray on this desktop; the tray icon is off");
        }
        return;
    }
    tray = new QSystemTrayIcon(QCoreApplication::instance());
    tray->setObjectName(QStringLiteral("trayIcon"));
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("trayMenu"));
    // Covers an icon that dies with the application, its parent, and not through
    // ShowTrayIcon(false). If the menu went first, this connection went with it.
    QObject::connect(tray.data(), &QObject::destroyed, menu, &QObject::deleteLater);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { FillTrayMenu(menu); });
    FillTrayMenu(menu);
    tray->setContextMenu(menu);
    QObject::connect(tray.data(), &QSystemTrayIcon::activated, tray.data(),
                     [](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger ||
                             reason == QSystemTrayIcon::DoubleClick) {
                             ActivateTray();
                         }
                     });
    QObject::connect(&Conversations::Get(), &Conversations::UnreadChanged, tray.data(),
                     [] { UpdateTrayIcon(); });
    // The picture is set before show(), as Qt warns about a tray icon shown without one.
    UpdateTrayIcon();
    tray->show();
}

void UpdateTrayIcon()
{
    if (!tray) {
        return;
    }
    // A server that does not answer leaves the user as good as offline.
    const bool online =
        Hub().State().ConnectionState == Connected && CurrentServerSilence() == ServerSilence::None;
    tray->setIcon(
        QIcon(QLatin1String(PictureFile(online ? StatusPicture(Hub().State().OwnStatus) : 1))));
    tray->setToolTip(TrayToolTip());
}

QString TrayToolTip()
{
    // Only the connection counts here, unlike in UpdateTrayIcon: while the server is silent the
    // picture is the offline one, but the first line still names the own status and the silence
    // gets a line of its own.
    const bool online = Hub().State().ConnectionState == Connected;
    QString tip = ProgramName() + QStringLiteral(" - ") +
                  (online ? StatusText(Hub().State().OwnStatus) : QStringLiteral("Offline"));
    if (const QString silence = NotAnsweringLine(); !silence.isEmpty()) {
        tip += QLatin1Char('\n') + silence;
    }
    const int unread = Conversations::Get().UnreadTotal();
    if (unread > 0) {
        tip += unread == 1 ? QStringLiteral("\n1 unread message")
                           : QStringLiteral("\n%1 unread messages").arg(unread);
        // Who wrote them, the one waiting longest first, as a click takes them.
        for (const std::int32_t peer : Conversations::Get().UnreadPeers()) {
            tip += QStringLiteral("\n%1: %2")
                       .arg(PeerName(peer))
                       .arg(Conversations::Get().Unread(peer));
        }
    }
    return tip;
}

void ActivateTray()
{
    // Both are needed: with unread messages but no history store, the click goes on to the main
    // window.
    if (const std::int32_t peer = Conversations::Get().FirstUnreadPeer();
        peer != 0 && Conversations::Get().History() != nullptr) {
        frmConversation::Open(peer);
        return;
    }
    frmICQMain* main = frmICQMain::Instance();
    // A window that is visible but not active is brought to the front; only the active one is
    // hidden.
    if (main != nullptr && main->isVisible() && main->isActiveWindow()) {
        main->hide();
    } else {
        ShowMainWindow();
    }
}
