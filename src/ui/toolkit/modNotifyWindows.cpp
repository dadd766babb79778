// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/toolkit/modNotifyWindows.h"
#include "protocol/session/modNotify.h"

#include "messaging/Notifier.h"
#include "profile/Settings.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmUserPass.h"

#include <QApplication>
#include <QMessageBox>
#include <QTreeWidget>

#include <cstdio>
#include <deque>

namespace {

// Lines logged while no debug window is open, the newest the log keeps.
std::deque<std::string>& WaitingLogLines()
{
    // Made at the first call, so a line logged early finds it ready. The functions that keep,
    // flush and drop lines share this one queue.
    static std::deque<std::string> lines;
    return lines;
}

bool HaveWindows()
{
    // A plain QCoreApplication, or none at all, answers false: without a QApplication no widget
    // may be created.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void KeepLogLine(const LogLine& line)
{
    if (!HaveWindows()) {
        // Written by its length, so the text needs no terminating zero. Nothing is added to it,
        // not even a line end.
        std::fwrite(line.Stamped.data(), 1, line.Stamped.size(), stderr);
        return;
    }
    // The log only grows at its end, so the oldest line stays at the top. A line never makes
    // the window: it waits for the window's banner.
    if (ICQControl* window = DebugWindow(false)) {
        window->InsertLogText(line.Stamped, true);
    } else {
        std::deque<std::string>& waiting = WaitingLogLines();
        waiting.emplace_back(line.Stamped);
        if (waiting.size() > static_cast<std::size_t>(Settings().DebugKeptLines)) {
            waiting.pop_front();
        }
    }
}

void ShowRealMessageBox(const MessageBoxRequest& request)
{
    // Without windows the message goes to the error output and the caller goes on at once, with no
    // answer to wait for.
    if (!HaveWindows()) {
        std::fprintf(stderr, "%s: %s\n", request.title.toLocal8Bit().constData(),
                     request.prompt.toLocal8Bit().constData());
        return;
    }
    // Over the window the user is in, which the dialog then centres on.
    QMessageBox box(request.warningIcon ? QMessageBox::Warning : QMessageBox::NoIcon, request.title,
                    request.prompt, QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // a prompt may quote what the user typed
    // Runs an event loop of its own until the user answers: the caller waits here, but timers and
    // session signals are still delivered meanwhile.
    box.exec();
}

} // namespace

void DropWaitingLogLines()
{
    // Thrown away without being shown, unlike in FlushWaitingLogLines().
    WaitingLogLines().clear();
}

void FlushWaitingLogLines()
{
    ICQControl* window = DebugWindow(false);
    std::deque<std::string>& waiting = WaitingLogLines();
    // Oldest first, so the window shows the lines in the order they were logged. Without a window
    // they stay in the queue. New lines go straight to a window that exists, so lines still
    // waiting when one is logged would end up after it.
    while (window != nullptr && !waiting.empty()) {
        window->InsertLogText(waiting.front(), true);
        waiting.pop_front();
    }
}

void SubscribeWindows(ClientSession& session)
{
    // Every connection has this object as its context, so all of them end with the session or
    // the application; a later session or application subscribes afresh.
    static const QString name = QStringLiteral("windowSubscriptions");
    QCoreApplication* application = QCoreApplication::instance();
    // The named child marks a session already subscribed. A second call stops here; otherwise each
    // signal would reach its function twice.
    if (application == nullptr || session.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        return;
    }
    auto* subscriptions = new QObject(&session);
    subscriptions->setObjectName(name);
    // Covers a session that outlives the application. If the session goes first, it deletes this
    // child, and the connection disappears with it, so the object is not deleted twice.
    QObject::connect(application, &QObject::destroyed, subscriptions,
                     [subscriptions] { delete subscriptions; });
    QObject* context = subscriptions;
    const ClientSession* hub = &session;
    QObject::connect(hub, &ClientSession::LogWritten, context, KeepLogLine);
    QObject::connect(hub, &ClientSession::LoginOutcome, context, ShowLoginOutcome);
    QObject::connect(hub, &ClientSession::ConnectionStateChanged, context, ShowConnectionState);
    QObject::connect(hub, &ClientSession::ContactStatusChanged, context, SetContactIcon);
    QObject::connect(hub, &ClientSession::AllContactsOffline, context, SetAllContactsOffline);
    // The history, the windows and the user's attention, all through the conversations.
    Conversations* conversations = &Conversations::Get();
    QObject::connect(hub, &ClientSession::MessageReceived, context, RouteReceivedMessage);
    QObject::connect(hub, &ClientSession::MessageSent, conversations, &Conversations::Sent);
    QObject::connect(hub, &ClientSession::PacketAcknowledged, conversations,
                     &Conversations::Acknowledged);
    QObject::connect(hub, &ClientSession::PacketGivenUp, conversations, &Conversations::GivenUp);
    // Slots run in the order they were connected, so the contact list is already marked offline
    // when the conversations hear that the session has ended.
    QObject::connect(hub, &ClientSession::AllContactsOffline, conversations,
                     &Conversations::SessionEnded);
    // Connected after ShowConnectionState and ShowLoginOutcome, so the tray icon is brought up to
    // date after they have returned. The lambdas leave out the signals' arguments.
    QObject::connect(hub, &ClientSession::ConnectionStateChanged, context,
                     [] { UpdateTrayIcon(); });
    QObject::connect(hub, &ClientSession::LoginOutcome, context, [] { UpdateTrayIcon(); });
    QObject::connect(hub, &ClientSession::ServerSilenceChanged, context, [] { UpdateTrayIcon(); });
    QObject::connect(conversations, &Conversations::UnreadChanged, context, ShowUnread);
    ConnectConversationWindows(context);
    // Takes the panel record apart into the separate values that ShowTickPanels expects.
    QObject::connect(hub, &ClientSession::ClockTicked, context, [](const TickPanels& panels) {
        ShowTickPanels(panels.TimerText, panels.KeepAliveText, panels.StatePicture,
                       panels.StateText, panels.Notice);
    });
    QObject::connect(hub, &ClientSession::StatusNotice, context, ShowStatusNotice);
    QObject::connect(hub, &ClientSession::ConnectionProblem, context, ShowConnectionProblem);
    // The state is read afresh from the hub, so the main window is redrawn for the present state
    // and not for one carried by the signal.
    QObject::connect(hub, &ClientSession::ReconnectChanged, context,
                     [] { ShowConnectionState(Hub().State().ConnectionState); });
    QObject::connect(hub, &ClientSession::Reconnected, context, [] {
        Notify(QStringLiteral("Connected again"),
               QStringLiteral("The connection to the server is back."));
    });
}

void InstallWindowSeams()
{
    InstallDefaultSeams();
    // Set after the defaults, so that nothing they install can take its place.
    Hub().SetMessageBox(ShowRealMessageBox);
}

void ShowLoginOutcome(const std::string& text)
{
    // An empty text means the login succeeded. With an error the status panel is left alone and
    // the user is taken back to the login dialog.
    if (!text.empty()) {
        ShowMessage(QStringLiteral("The following error has occured during login:\r\n\r\n") +
                        FromLatin1(text),
                    QStringLiteral("Login Error"), true);
        ReturnToLoginDialog();
        return;
    }
    // The main window may not exist yet or any more; the outcome is then not shown, and this is no
    // error.
    if (frmICQMain* window = frmICQMain::Instance()) {
        window->SetStatusPanelText(FromLatin1(StatusName(Hub().State().OwnStatus)));
    }
}

void ShowConnectionState(std::int32_t state)
{
    if (frmICQMain* window = frmICQMain::Instance()) {
        window->ShowConnectionState(state);
    }
}

void SetContactIcon(const UserStatusRecord& record)
{
    frmICQMain* window = frmICQMain::Instance();
    if (!window) {
        return;
    }
    // A UIN may stand more than once; every node of it changes.
    for (QTreeWidgetItem* node : window->ContactNodes(record.Uin)) {
        window->SetStatus(node, record.Status);
    }
}

void SetAllContactsOffline()
{
    frmICQMain* window = frmICQMain::Instance();
    if (!window) {
        return;
    }
    QTreeWidget* tree = window->ContactTree();
    // Every node: once the session has ended, nobody is known to be online.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        // The value -1 stands for offline here, for the contacts and for the user's own status in
        // the panel below.
        window->SetStatus(tree->topLevelItem(i), -1);
    }
    window->SetStatusPanelText(FromLatin1(StatusName(-1)));
}

void ShowReceivedMessage(const MessageRecord& message)
{
    frmMessageRecv::Open()->Show(message);
}

void ShowUnread(std::int32_t peer, int count)
{
    if (frmICQMain* window = frmICQMain::Instance()) {
        // Bold needs both something unread and the user's option: a count of 3 with the option off
        // passes false, and a count of 0 takes the bold away again.
        window->ShowUnread(peer, count > 0 && Conversations::Get().Options().BoldUnread);
    }
}

void ShowStatusNotice(const QString& text)
{
    if (frmICQMain* window = frmICQMain::Instance()) {
        window->ShowNotice(text);
    }
}

void ShowConnectionProblem(const QString& text)
{
    ShowMessage(text, QString(), true);
}

void ShowTickPanels(const std::string& timerText, const std::string& keepAliveText,
                    int statePicture, const std::string& stateText, const QString& notice)
{
    // The clock also ticks in a process without windows, where the debug window must not be
    // created.
    if (!HaveWindows()) {
        return;
    }
    // A debug window opened only when asked for is not made by the clock.
    ICQControl* window = DebugWindow(DebugWindowAtStart());
    if (window == nullptr) {
        return;
    }
    PanelStatusBar* bar = window->StatusBar();
    bar->SetPanelText(1, FromLatin1(timerText));
    bar->SetPanelText(2, FromLatin1(keepAliveText));
    // The picture is a 1-based index into the window's image list. An index outside it gives a
    // null icon, and the panel then hides its picture.
    bar->SetPanelPicture(3, window->Images()->Picture(statePicture));
    // A notice takes the place of the state's text for as long as it is passed in; the picture
    // beside it goes on showing the state.
    bar->SetPanelText(3, notice.isEmpty() ? FromLatin1(stateText) : notice);
}
