// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/app/modMainEnd.h"

#include "protocol/diagnostics/DebugLogFile.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modMainTransport.h"
#include "ui/app/ProfileLock.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmUserPass.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
// Reads the pipe while an event loop of the program runs.
QPointer<QSocketNotifier> notifier;

extern "C" void OnTerminationSignal(int number)
{
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // A full pipe already holds a quit that has not been read.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

std::string SignalName(int number)
{
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(number);
    }
}

void QuitOnSignal(int fd)
{
    char byte = 0;
    while (::read(fd, &byte, 1) == 1) {
        WriteDebugLog("Main", "Ending on " + SignalName(static_cast<unsigned char>(byte)));
    }
    EndProgramSayingGoodbye();
}

} // namespace

void QuitOnTerminationSignals()
{
    if (notifier) {
        notifier->setEnabled(true);
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    if (signalPipe[0] < 0) {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            WriteDebugLog("Main", "No pipe for the termination signals; they end the program at "
                                  "once");
            return;
        }
        struct sigaction action = {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            ::sigaction(number, &action, nullptr);
        }
    }
    notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier.data(), &QSocketNotifier::activated, notifier.data(),
                     [] { QuitOnSignal(signalPipe[0]); });
}

namespace {

// Each window hidden (closed) may have been the last one shown.
class HiddenWindowWatcher final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            QTimer::singleShot(0, this, EndIfNothingIsShown);
        }
        return false;
    }
};

} // namespace

void EndWhenNothingIsShown()
{
    static QPointer<HiddenWindowWatcher> watcher;
    if (watcher.isNull() && QCoreApplication::instance() != nullptr) {
        watcher = new HiddenWindowWatcher(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(watcher);
    }
}

void EndIfNothingIsShown()
{
    // The first version's debug window stays until it is closed, which ends the program.
    if (DebugWindowAtStart() || TrayIcon() != nullptr) {
        return;
    }
    // Any window still shown (a conversation with its typing, a dialog) keeps the program.
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window->isVisible() && type != Qt::Popup && type != Qt::ToolTip) {
            return;
        }
    }
    EndProgramSayingGoodbye();
}

void EndProgram(bool ownWindowsOnly)
{
    // A signal from now on waits in the pipe: the end is under way.
    if (notifier) {
        notifier->setEnabled(false);
    }
    // A login opened it; before one there is nothing to close.
    if (SavedContacts() != nullptr) {
        CloseProfile();
    }
    CloseTrace();
    ShowTrayIcon(false);
    delete frmICQMain::Instance();
    delete LoginDialog();
    delete DebugWindow(false);
    if (!ownWindowsOnly) {
        QList<QPointer<QWidget>> left;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            left.append(window);
        }
        // One may own another, which then goes with it.
        for (const QPointer<QWidget>& window : left) {
            delete window.data();
        }
    }
    StopDebugLogFile();
    ReleaseProfileLock();
}
