// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: the command line, the windows' subscriptions, the debug window and the login
// dialog.
#include "ui/app/modMain.h"
#include "protocol/session/ClientSession.h"

#include "messaging/Notifier.h"
#include "messaging/PeerText.h"
#include "profile/PrivateFiles.h"
#include "profile/ProfileDatabase.h"
#include "profile/Settings.h"
#include "protocol/diagnostics/DebugLogFile.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/app/ProfileLock.h"
#include "ui/app/modMainEnd.h"
#include "ui/app/modMainExitWhenShown.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/DialogChecks.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmUserPass.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

void PrintTo(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

constexpr int CONTINUE = -1;
constexpr int BAD_COMMAND_LINE = 2;
constexpr int NO_DISPLAY = 2;
constexpr int PROFILE_IN_USE = 3;

bool OnlyPrintsText(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "--help-all" ||
            argument == "-v" || argument == "--version") {
            return true;
        }
    }
    return false;
}

bool NeedsDisplayServer(QStringView platform)
{
    const QStringView name = platform.left(platform.indexOf(QLatin1Char(':')));
    return name == u"xcb" || name.startsWith(u"wayland");
}

// Without a display Qt's platform plugin aborts the process; a plain message is kinder. Only
// X11 and Wayland need one: offscreen, minimal, vnc, linuxfb and the rest do not.
bool DisplayMissing(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return false;
    }
    QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-platform" || argument == "--platform") {
            platforms = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    if (platforms.isEmpty()) {
        return true;
    }
    // Qt tries each of a list in turn, so one that needs no display is enough.
    for (const QStringView platform : QStringView(platforms).split(QLatin1Char(';'))) {
        if (!NeedsDisplayServer(platform)) {
            return false;
        }
    }
    return true;
}

int CannotTrace(const QString& path)
{
    PrintTo(stderr, QStringLiteral("quilvane-icq: cannot write the trace file \"") + path +
                        QStringLiteral("\".\n"));
    return BAD_COMMAND_LINE;
}

// Applies the options but the trace, whose file only the profile's one client may open;
// CONTINUE to go on with start-up, otherwise the exit status.
int ApplyCommandLine(const QStringList& arguments, QString* tracePath)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Desktop ICQ client speaking protocol version 5 over UDP."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("The ICQ server to log in to (default localhost:4000)."),
        QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Write every datagram sent and received to FILE, in libpcap format."),
        QStringLiteral("FILE"));
    parser.addOption(server);
    parser.addOption(trace);

    const QString program = QStringLiteral("quilvane-icq");
    if (!parser.parse(arguments)) {
        PrintTo(stderr, program + QStringLiteral(": ") + parser.errorText() +
                            QStringLiteral("\nTry --help.\n"));
        return BAD_COMMAND_LINE;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        PrintTo(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        PrintTo(stdout, ProgramName() + QStringLiteral(" ") +
                            QCoreApplication::applicationVersion() + QStringLiteral("\n"));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        PrintTo(stderr, program + QStringLiteral(": unexpected argument \"") +
                            parser.positionalArguments().first() +
                            QStringLiteral("\".\nTry --help.\n"));
        return BAD_COMMAND_LINE;
    }
    std::optional<ServerOption> chosen;
    if (parser.isSet(server)) {
        const QString value = parser.value(server);
        chosen = ParseServerOption(value);
        if (!chosen) {
            PrintTo(stderr, program + QStringLiteral(": --server \"") + value +
                                QStringLiteral("\" is not HOST or HOST:PORT with a port from 1 to "
                                               "65535.\n"));
            return BAD_COMMAND_LINE;
        }
    }
    if (parser.isSet(trace)) {
        *tracePath = parser.value(trace);
        if (tracePath->isEmpty()) {
            return CannotTrace(*tracePath);
        }
    }
    if (chosen) {
        Hub().ChooseServerForRun(chosen->host, chosen->port);
    }
    return CONTINUE;
}

void BringWindowsForward()
{
    // The main window may be hidden to the tray; a hidden login dialog was answered already.
    QWidget* login =
        LoginDialog() != nullptr && LoginDialog()->isVisible() ? LoginDialog() : nullptr;
    QWidget* main = frmICQMain::Instance();
    for (QWidget* window : {static_cast<QWidget*>(DebugWindow(false)), login, main}) {
        if (window != nullptr) {
            BringForward(window);
        }
    }
}

// CONTINUE when this is the profile's one client; otherwise the exit status.
int StartAsOnlyClient()
{
    QString message;
    const ProfileLockOutcome outcome = TakeProfileLock(&message);
    if (outcome == ProfileLockOutcome::Taken) {
        return CONTINUE;
    }
    PrintTo(stderr, message + QLatin1Char('\n'));
    switch (outcome) {
    case ProfileLockOutcome::RaisedOther:
        return 0;
    case ProfileLockOutcome::OtherSilent:
        return PROFILE_IN_USE;
    default:
        return CONTINUE; // without the lock rather than not at all
    }
}

int MakeProfilePrivate()
{
    return NarrowToUser({QFileInfo(Settings::FilePath()).path(), ProfileDataFolder(),
                         QFileInfo(DebugLogFile::DefaultPath()).path()});
}

} // namespace

std::optional<ServerOption> ParseServerOption(const QString& value)
{
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? value : value.left(colon);
    if (!IsServerHost(host)) {
        return std::nullopt;
    }
    ServerOption option{host, DEFAULT_SERVER_PORT};
    if (colon >= 0) {
        const std::optional<std::uint16_t> port = ServerPortFromDigits(value.mid(colon + 1));
        if (!port) {
            return std::nullopt;
        }
        option.port = *port;
    }
    return option;
}

int ProgramEntry(int argc, char** argv)
{
    CreateFilesPrivate();
    // Tests call this inside their own application object. --help and --version need no
    // display, so they get a plain core application.
    // The one session of the run, made before the application so that it outlives the routines
    // that end the application; what needs it gets it from here.
    ClientSession session;
    std::unique_ptr<QCoreApplication> application;
    if (QCoreApplication::instance() == nullptr) {
        if (OnlyPrintsText(argc, argv)) {
            application = std::make_unique<QCoreApplication>(argc, argv);
        } else if (DisplayMissing(argc, argv)) {
            PrintTo(stderr, QStringLiteral("quilvane-icq: no display: set DISPLAY or "
                                           "WAYLAND_DISPLAY\n"));
            return NO_DISPLAY;
        } else {
            application = std::make_unique<QApplication>(argc, argv);
        }
    }
    QCoreApplication::setApplicationName(ProgramName());
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILVANE_VERSION));
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        // Ties the windows to the desktop entry, whose name and icon the desktop then shows.
        QGuiApplication::setDesktopFileName(QStringLiteral("quilvane-icq"));
        QGuiApplication::setWindowIcon(ProgramIcon());
    }

    // The application removed its own options from argv.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QString tracePath;
    int status = ApplyCommandLine(arguments, &tracePath);
    if (status == CONTINUE) {
        status = StartAsOnlyClient();
    }
    if (status != CONTINUE) {
        return status;
    }
    if (!tracePath.isEmpty() && !OpenTrace(tracePath)) {
        ReleaseProfileLock();
        return CannotTrace(tracePath);
    }
    const int narrowed = MakeProfilePrivate();

    InstallWindowSeams();
    SubscribeWindows(session);
    StartTransport();
    const Settings settings = Settings::Load();
    ApplySettings(settings);
    session.UseGeneratedContacts(settings.ShowGeneratedContacts);
    SetPeerCodePage(settings.PeerCodePage);
    if (settings.DebugLogToFile) {
        StartDebugLogFile();
    }
    // The program ends with the debug window, not with the last of the other windows.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    SetDebugWindowAtStart(settings.DebugWindowAtStart);
    if (settings.DebugWindowAtStart) {
        DebugWindow();
    }
    if (narrowed > 0) {
        WriteDebugLog("Profile", "Narrowed " + std::to_string(narrowed) +
                                     " files and folders of the profile to the user alone");
    }
    OpenLoginDialog();
    // The login dialog closed with its close box, or any last window, may leave nothing shown.
    if (!settings.DebugWindowAtStart) {
        EndWhenNothingIsShown();
    }
    // Both ask the desktop (its tray, the session bus), which would hold up the windows'
    // showing; their log lines still come at start-up, once.
    QWidget* first = settings.DebugWindowAtStart ? static_cast<QWidget*>(DebugWindow())
                                                 : static_cast<QWidget*>(LoginDialog());
    AfterWindowsPainted({first, LoginDialog()}, [settings] {
        // The tray icon and the notification service, with the log to say if there is none.
        Conversations::Get().ApplyOptions(settings);
        // Once the event loop is free again; a second start waits for it meanwhile.
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [] { AnswerSecondStarts(BringWindowsForward); });
        if (settings.DesktopNotifications) {
            NotificationsAvailable();
        }
    });
    ExitWhenShownIfAsked(); // start-up measurement only
    QuitOnTerminationSignals();
    const int result = QCoreApplication::exec();

    EndProgram(application == nullptr);
    return result;
}
