// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopClient.h"

#include "ui/toolkit/UI_Client.h"
#include "ui/windows/frmICQMain.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtCore/qtestsupport_core.h>

#include <sys/prctl.h>

#include <csignal>
#include <utility>

// Starts a client program as a child process and drives it from outside with the xdotool command.
// Start records the pid by which Windows finds the client's windows and Children its child
// processes, so it has to succeed first. Window and TrayIconWindow repeat such a search through
// QTest::qWaitFor until a match turns up or the time is over. Keys and Enter activate a window and
// then type without naming it, so the input goes to whatever has the focus. Ended and ErrorOutput
// both drain stderr into errors_.
bool Xdotool(const QStringList& arguments, QString* output)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // False here means the tool could not start or was still running after 15 seconds. The second
    // wait reaps the killed child before the QProcess goes out of scope.
    if (!tool.waitForFinished(15000)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    // Stored before the exit code is checked, so a caller can get text along with false. Trimming
    // drops the last newline.
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

DesktopClient::DesktopClient(QString program) : program_(std::move(program))
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardOutputFile(QProcess::nullDevice());
    // Runs in the child between fork and exec. The kernel then kills the client when the thread
    // that started it dies, which covers a crashed test whose destructors do not run.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

DesktopClient::~DesktopClient()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool DesktopClient::Start(const QStringList& arguments)
{
    process_.start(program_, arguments);
    if (!process_.waitForStarted(10000)) {
        return false;
    }
    // Stays 0 until a start has succeeded.
    pid_ = process_.processId();
    return true;
}

QStringList DesktopClient::Windows(const QString& titlePattern) const
{
    QString ids;
    // With --all a window has to match both the pid and the name; otherwise one of the two would
    // do, and windows of other programs could slip in.
    if (!Xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                  QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid_),
                  QStringLiteral("--name"), titlePattern},
                 &ids)) {
        // A failed search and a search without matches look the same to the caller.
        return {};
    }
    return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString DesktopClient::Window(const QString& titlePattern, int timeoutMs) const
{
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            // value(0) gives an empty string for an empty list, which keeps the wait going; of
            // several matches the first is taken.
            found = Windows(titlePattern).value(0);
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

QString DesktopClient::TrayIconWindow(int timeoutMs) const
{
    constexpr int ICON_AT_MOST = 64; // the tray's height decides; no window of ours is so small
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            // The icon is told by its size, not its title, so the visible windows of the client
            // are measured in turn.
            for (const QString& window : Windows(QString())) {
                const Geometry geometry = GeometryOf(window);
                // The width check drops the all-zero geometry that GeometryOf returns when a
                // window vanished after the search. A 24 by 24 window passes, one of 300 by 40
                // does not.
                if (geometry.width > 0 && geometry.width <= ICON_AT_MOST &&
                    geometry.height <= ICON_AT_MOST) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

DesktopClient::Geometry DesktopClient::GeometryOf(const QString& window)
{
    QString text;
    Geometry geometry;
    if (!Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &text)) {
        return geometry;
    }
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Each line has the form NAME=number: "WIDTH=640" leaves "640" here and sets width to 640.
        // Lines with other names are passed over.
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X="))) {
            geometry.x = value.toInt();
        } else if (line.startsWith(QLatin1String("Y="))) {
            geometry.y = value.toInt();
        } else if (line.startsWith(QLatin1String("WIDTH="))) {
            geometry.width = value.toInt();
        } else if (line.startsWith(QLatin1String("HEIGHT="))) {
            geometry.height = value.toInt();
        }
    }
    return geometry;
}

bool DesktopClient::Keys(const QString& window, const QStringList& keys)
{
    // --sync waits until the window is really active; without it the first keys could land in the
    // window that had the focus before.
    if (!Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window})) {
        return false;
    }
    return Xdotool(
        QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + keys);
}

QString DesktopClient::Enter(const QString& uin, const QString& password)
{
    const QString dialog = Window(QStringLiteral("^Quilvane ICQ$"));
    if (dialog.isEmpty() ||
        !Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog})) {
        return {};
    }
    // The UIN box has the focus and holds the last UIN, if any.
    const bool typed =
        Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}) &&
        Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), uin}) &&
        Xdotool({QStringLiteral("key"), QStringLiteral("Tab")}) &&
        Xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), password}) &&
        Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    // The anchors demand the whole title, so 1234 does not match a window titled 12345. A failed
    // step stops the chain above, and the result is empty.
    return typed ? Window(QLatin1Char('^') + uin + QLatin1Char('$')) : QString();
}

bool DesktopClient::LogIn(const QString& uin, const QString& password)
{
    const QString main = Enter(uin, password);
    // True means the keys were sent, not that the login went through.
    return !main.isEmpty() && Keys(main, {QStringLiteral("alt+f"), QStringLiteral("l")});
}

bool DesktopClient::Ended(int timeoutMs)
{
    // waitForFinished returns false for a process that is no longer running, so an earlier end has
    // to be answered here.
    if (process_.state() == QProcess::NotRunning) {
        return true;
    }
    const bool ended = process_.waitForFinished(timeoutMs);
    // Read on a timeout too. Each read returns only what is new, so nothing is added to errors_
    // twice.
    errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return ended;
}

bool DesktopClient::Crashed() const
{
    // Tells something only once the client has ended; an exit with a nonzero code is not a crash.
    return process_.exitStatus() == QProcess::CrashExit;
}

int DesktopClient::ExitCode() const
{
    return process_.exitCode();
}

QString DesktopClient::ErrorOutput()
{
    errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return errors_;
}

std::vector<qint64> DesktopClient::Children() const
{
    std::vector<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Entries such as "self" are not processes by number.
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this open; it is skipped.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // pid (name) state ppid ...: the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // Counts from the last parenthesis: "812 (my (app)) S 700 1" leaves "S 700 1", so
        // fields[1] is the parent, 700. Only direct children match.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid_) {
            children.push_back(pid);
        }
    }
    return children;
}

bool ProcessAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    // A zombie keeps its /proc entry until its parent reaps it, so the state letter after the name
    // decides.
    return !line.mid(line.lastIndexOf(')') + 2).startsWith('Z');
}

void CloseWindowsAndProfile()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != frmICQMain::Instance() && window->isWindow() && window->isVisible()) {
            window->close();
        }
    }
    delete frmICQMain::Instance();
    // Runs the deletions that closing has put off, so those windows are gone before the profile
    // closes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CloseProfile();
}

QRect Framed(const QWidget* window)
{
    // Null as long as the widget has no native window; then its own geometry has to do.
    const QWindow* native = window->windowHandle();
    return native != nullptr ? native->frameGeometry() : window->frameGeometry();
}
