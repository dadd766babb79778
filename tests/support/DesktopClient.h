// SPDX-License-Identifier: GPL-3.0-or-later
// The real quilvane-icq as a child process in the desktop session of tests/desktop/, driven from
// outside the way a user drives it: its windows found by title among those of its own pid, keys
// and clicks sent with xdotool.
#pragma once

#include <QRect>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

// xdotool with these arguments; false when it fails. Its output goes to *output.
bool Xdotool(const QStringList& arguments, QString* output = nullptr);

class QWidget;
// A top-level widget's place with the window manager's frame, read from its native window: the
// widget's own frameGeometry() can keep a frame of 0 when the frame came after its last move.
QRect Framed(const QWidget* window);
// Every other window closed, the main window gone and the profile closed, as a test of this
// process's own windows leaves things for the next.
void CloseWindowsAndProfile();

class DesktopClient
{
public:
    // The program at this path (a test names it with QUILVANE_ICQ_PATH).
    explicit DesktopClient(QString program);
    // A client still running is killed: a failed test leaves nothing behind.
    ~DesktopClient();
    DesktopClient(const DesktopClient&) = delete;
    DesktopClient& operator=(const DesktopClient&) = delete;

    bool Start(const QStringList& arguments = {});
    qint64 Pid() const { return pid_; }

    // The X window of this client whose title matches the pattern, once mapped; empty when none
    // came within the time.
    QString Window(const QString& titlePattern, int timeoutMs = 15000) const;
    // Every such window mapped now.
    QStringList Windows(const QString& titlePattern) const;
    // The icon it shows in the system tray (a small window of its own, embedded in the tray).
    QString TrayIconWindow(int timeoutMs = 15000) const;
    // Its position and size on the screen, frame excluded.
    struct Geometry
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    static Geometry GeometryOf(const QString& window);
    // The login dialog filled in and accepted: the main window it opens (titled with the UIN),
    // or empty.
    QString Enter(const QString& uin, const QString& password);
    // And then File > Login there.
    bool LogIn(const QString& uin, const QString& password);
    // Activates the window and types these keys into it.
    static bool Keys(const QString& window, const QStringList& keys);

    // Waits for the end; false when it has not ended within the time.
    bool Ended(int timeoutMs);
    bool Crashed() const;
    int ExitCode() const;
    // What it wrote on stderr so far.
    QString ErrorOutput();
    // The processes it started, by pid, read from /proc while it runs.
    std::vector<qint64> Children() const;

private:
    QString program_;
    QProcess process_;
    qint64 pid_ = 0;
    QString errors_;
};

// Whether a process with this pid exists (a zombie counts as gone).
bool ProcessAlive(qint64 pid);
