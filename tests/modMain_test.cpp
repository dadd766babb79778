// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "messaging/Notifier.h"
#include "messaging/PeerText.h"
#include "profile/Settings.h"
#include "protocol/diagnostics/DebugLogFile.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modMainTransport.h"
#include "protocol/session/modNotify.h"
#include "ui/app/modMain.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmUserPass.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

// --- command line ---

struct ServerCase
{
    // Read as Latin-1, so the byte E9 in one row becomes a letter outside ASCII, which a host may
    // not hold.
    const char* value;
    bool accepted;
    // Host and port are compared only for accepted values; the refused rows just fill them with ""
    // and 0.
    const char* host;
    std::uint16_t port;
};

TEST(ParseServerOption, HostOrHostAndPort)
{
    // Without a colon the port is 4000. With one, only decimal digits from 1 to 65535 will do: a
    // leading zero is fine, but a sign, a trailing letter or an empty port is not. A second colon
    // is refused, and IPv6 addresses with it, bracketed or bare.
    const ServerCase cases[] = {
        {"localhost", true, "localhost", 4000},
        {"127.0.0.1:4001", true, "127.0.0.1", 4001},
        {"icq.example.test:1", true, "icq.example.test", 1},
        {"a:65535", true, "a", 65535},
        {"srv-1_b.lan", true, "srv-1_b.lan", 4000},
        {"host:04000", true, "host", 4000},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:99999", false, "", 0},
        {"host:", false, "", 0},
        {"host:-1", false, "", 0},
        {"host:+5", false, "", 0},
        {"host:12ab", false, "", 0},
        {"host:1:2", false, "", 0},
        {":4000", false, "", 0},
        {"", false, "", 0},
        {"[::1]:4000", false, "", 0},
        {"::1", false, "", 0},
        {"two words", false, "", 0},
        {"host/path", false, "", 0},
        {"-host", false, "", 0},
        {"host.", false, "", 0},
        {"h\xE9st", false, "", 0},
    };
    for (const ServerCase& c : cases) {
        const std::optional<ServerOption> option = ParseServerOption(QString::fromLatin1(c.value));
        // Stops at a wrong answer with the value in quotes, so that the empty one can be made out
        // in the message.
        ASSERT_EQ(option.has_value(), c.accepted) << '"' << c.value << '"';
        if (option) {
            EXPECT_EQ(option->host, QString::fromLatin1(c.host)) << c.value;
            EXPECT_EQ(option->port, c.port) << c.value;
        }
    }
    // Longer than a DNS name can be, though each character in it is allowed.
    EXPECT_FALSE(ParseServerOption(QString(300, QLatin1Char('a'))).has_value());
}

int RunProgram(std::vector<std::string> arguments)
{
    // Done before any pointer is taken, since inserting may move the strings and leave earlier
    // pointers dangling.
    arguments.insert(arguments.begin(), "quilvane-icq");
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        // The pointers refer into the strings of this function's own copy, which lives until
        // ProgramEntry has returned.
        argv.push_back(a.data());
    }
    // The C convention ends argv with a null pointer that argc does not count, so the size passed
    // below is that of the arguments.
    argv.push_back(nullptr);
    return ProgramEntry(static_cast<int>(arguments.size()), argv.data());
}

TEST(ProgramEntry, RefusesABadCommandLineWithStatusTwo)
{
    // A bad value, a missing one, an unknown option and a stray word all end alike. So does the
    // last row, where the option is well formed but its file cannot be created.
    const std::vector<std::vector<std::string>> cases = {
        {"--server", "host:0"},
        {"--server", "host:70000"},
        {"--server", "a b"},
        {"--server"},
        {"--bogus"},
        {"stray"},
        {"--trace", "/nonexistent-dir/x/trace.pcap"},
    };
    for (const auto& arguments : cases) {
        // New for each row, so the checks of host and port start from untouched defaults.
        TestSeams fakes;
        testing::internal::CaptureStderr();
        const int status = RunProgram(arguments);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2) << arguments.front();
        EXPECT_NE(err.find("quilvane-icq: "), std::string::npos) << err;
        // A refused command line leaves the configured server as it was, and no login dialog has
        // been made by the time the program returns.
        EXPECT_EQ(Live().ConfiguredServerHost, QStringLiteral("localhost"));
        EXPECT_EQ(Live().ConfiguredServerPort, 4000);
        EXPECT_EQ(LoginDialog(), nullptr);
    }
    TestSeams fakes;
    testing::internal::CaptureStderr();
    RunProgram({"--server", "host:0"});
    // The message quotes the value as it was typed and names the accepted form and range.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "\"host:0\" is not HOST or HOST:PORT with a port from 1 to 65535"),
              std::string::npos);
}

TEST(ProgramEntry, VersionAndHelpPrintAndEnd)
{
    TestSeams fakes;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunProgram({"--version"}), 0);
    // The version macro is a string literal that joins its neighbours at compile time, and the
    // whole output has to match, line end included.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Quilvane ICQ " QUILVANE_VERSION "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunProgram({"--help"}), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_NE(help.find("--server <HOST[:PORT]>"), std::string::npos);
    EXPECT_NE(help.find("--trace <FILE>"), std::string::npos);
}

// Records how long the log was when both start-up windows had first painted.
class FirstPaints : public QObject
{
public:
    // Zero doubles as "not yet", which works because the log holds at least the banner by the time
    // both windows paint.
    std::size_t entriesWhenShown = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            // window() leads from a painted child to its top-level window, so a label or button
            // painting counts for the window around it.
            painted_.insert(static_cast<QWidget*>(watched)->window()->objectName());
            if (entriesWhenShown == 0 && painted_.contains(QStringLiteral("ICQControl")) &&
                painted_.contains(QStringLiteral("frmUserPass"))) {
                entriesWhenShown = DebugLogEntries().size();
            }
        }
        // Only watches: false lets the event go on to its receiver, without which the windows
        // would not paint.
        return false;
    }

private:
    // Object names of the top-level windows that have had a paint event so far.
    QSet<QString> painted_;
};

// Counts the matching entries instead of answering yes or no, so a caller can also demand that a
// notice came no more than once.
std::size_t EntriesWith(const std::string& fragment)
{
    const std::vector<std::string> entries = DebugLogEntries();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const std::string& entry) {
            return entry.find(fragment) != std::string::npos;
        }));
}

// Asking the desktop for its tray and the session bus for its notification service waits on
// them, so both come after the windows have shown, yet still at start-up; a missing service is
// said once, in the first start-up of the process (so this test comes before the others that
// start the program). The network's plugin waits for a login.
TEST(ProgramEntry, AsksTheDesktopOnlyOnceBothWindowsHavePainted)
{
    TestSeams fakes;
    // With the old window gone the program has to make its own, whose log starts with the banner.
    delete DebugWindow(false);
    // Asked here for the machine the test runs on, so the expectations below fit a desktop with or
    // without a tray and a notification service.
    const bool trayThere = QSystemTrayIcon::isSystemTrayAvailable();
    const bool serviceThere = NotificationServiceThere();
    FirstPaints paints;
    qApp->installEventFilter(&paints);
    QTimer asked;
    // Runs within the program's own event loop, as RunProgram returns only when the program ends.
    // It looks every 10 ms until the work put off past the first paint is over.
    QObject::connect(&asked, &QTimer::timeout, [&] {
        ICQControl* debug = DebugWindow(false);
        if (debug != nullptr &&
            debug->findChild<QObject*>(QStringLiteral("afterWindowsPainted")) == nullptr) {
            // Stopped before the checks, so that they run once even though the window is still
            // closing when the next tick would come.
            asked.stop();
            // The test's own fixture, showing its options' tray icon, was the first to ask.
            EXPECT_EQ(TrayIcon() != nullptr, trayThere);
            EXPECT_LE(EntriesWith("Notify - No system tray on this desktop"), 1U);
            // Exactly one notice when the service is missing, where the tray notice above may also
            // have been logged before.
            EXPECT_EQ(EntriesWith("Notify - No desktop notification service"),
                      serviceThere ? 0U : 1U);
            // No login has taken place, so the network information must not be loaded yet.
            EXPECT_EQ(QNetworkInformation::instance(), nullptr);
            // Closing the debug window is what ends the program and lets RunProgram return.
            debug->close();
        }
    });
    asked.start(10);
    QTimer guard; // a safety net only
    guard.setSingleShot(true);
    // A program that hangs ends with 99 here, so the comparison with 0 fails and the test run goes
    // on.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);

    // Blocks until the debug window closes; the timers started above fire inside this call.
    EXPECT_EQ(RunProgram({"--server", "127.0.0.1:4321"}), 0);
    qApp->removeEventFilter(&paints);
    // The banner alone when the windows had painted.
    EXPECT_EQ(paints.entriesWhenShown, 1U);
}

// Records the windows in the order they are first shown.
class ShowOrder : public QObject
{
public:
    // Each window is listed once, at its first showing, so hiding and showing it again does not
    // change the order.
    std::vector<QString> names;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Null for objects that are no widgets; an event filter on the application sees those as
        // well.
        auto* widget = qobject_cast<QWidget*>(watched);
        // isWindow() leaves out child widgets, which get show events of their own when their
        // window appears.
        if (event->type() == QEvent::Show && widget != nullptr && widget->isWindow() &&
            std::find(names.begin(), names.end(), widget->objectName()) == names.end()) {
            names.push_back(widget->objectName());
        }
        return false;
    }
};

TEST(ProgramEntry, OpensTheDebugWindowThenTheLoginDialogAndEndsWithTheDebugWindow)
{
    TestSeams fakes;
    delete DebugWindow(false);
    ShowOrder order;
    qApp->installEventFilter(&order);
    bool checked = false;
    // A zero timer fires once an event loop runs, here the program's, by which time both start-up
    // windows exist.
    QTimer::singleShot(0, [&] {
        ICQControl* debug = DebugWindow(false);
        frmUserPass* login = LoginDialog();
        // Inside a lambda ASSERT leaves only the lambda. The window would then stay open until the
        // guard timer ends the program, and the checks after the run would fail.
        ASSERT_NE(debug, nullptr);
        ASSERT_NE(login, nullptr);
        EXPECT_TRUE(debug->isVisible());
        EXPECT_TRUE(login->isVisible());
        EXPECT_TRUE(debug->Timer()->isActive());
        const std::vector<std::string> entries = DebugLogEntries();
        ASSERT_GE(entries.size(), 1U);
        EXPECT_EQ(entries[0], DebugBanner() + "\r\n");
        // Then only what the desktop lacks, a tray or a notification service, should the windows
        // have painted already.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const bool lacking =
                entries[i].find("Notify - No system tray on this desktop") != std::string::npos ||
                entries[i].find("Notify - No desktop notification service") != std::string::npos;
            EXPECT_TRUE(lacking) << entries[i];
        }
        // The banner and at most one notice each for the tray and the notification service.
        EXPECT_LE(entries.size(), 3U);
        EXPECT_EQ(Live().ConnectionState, Disconnected);
        EXPECT_EQ(Live().ConfiguredServerHost, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(Live().ConfiguredServerPort, 4321);
        // Closing the login dialog leaves the program running.
        login->close();
        // Queued behind the closing of the dialog, so this step runs only if the event loop is
        // still going after it.
        QTimer::singleShot(0, [&] {
            EXPECT_NE(DebugWindow(false), nullptr);
            // Proves that both timer steps were reached; without it, a program that ended early
            // with status 0 would skip their checks unseen.
            checked = true;
            DebugWindow(false)->close();
        });
    });
    // A safety net only: the test ends as soon as the window closes.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);

    EXPECT_EQ(RunProgram({"--server", "127.0.0.1:4321"}), 0);
    qApp->removeEventFilter(&order);
    EXPECT_TRUE(checked);
    EXPECT_EQ(order.names,
              (std::vector<QString>{QStringLiteral("ICQControl"), QStringLiteral("frmUserPass")}));
    // Neither window outlives the program's run, though the process and its QApplication go on.
    EXPECT_EQ(DebugWindow(false), nullptr);
    EXPECT_EQ(LoginDialog(), nullptr);
}

TEST(ProgramEntry, StartsWithTheCodePageSavedForPeers)
{
    TestSeams fakes;
    delete DebugWindow(false);
    Settings saved;
    saved.PeerCodePage = QStringLiteral("KOI8-R");
    // Written to the settings file before the program starts, since that is where the program gets
    // the code page from.
    ASSERT_TRUE(saved.Save());
    QString atStart;
    QTimer::singleShot(0, [&] {
        // Copied while the program runs, because the window's closing ends the run before the
        // comparison is made.
        atStart = PeerCodePage();
        DebugWindow(false)->close();
    });
    QTimer guard; // a safety net only
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);

    EXPECT_EQ(RunProgram({"--server", "127.0.0.1:4321"}), 0);
    EXPECT_EQ(atStart, QStringLiteral("KOI8-R"));
}

// The settings file turns the log file on; the program's lines are in it when it ends.
TEST(ProgramEntry, WritesTheDebugLogToItsFileOnlyWhenTheSettingsSaySo)
{
    // Covers an empty file, the switch off and the switch on; with nothing said, the log file
    // stays off.
    const struct
    {
        const char* file;
        bool written;
    } cases[] = {
        {"", false}, {"[debug]\nlogToFile=false\n", false}, {"[debug]\nlogToFile=true\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TestSeams fakes;
        delete DebugWindow(false);
        // A log file left by an earlier row or run would make the check for its absence fail.
        QFile::remove(DebugLogFile::DefaultPath());
        // QFile creates a missing file but not a missing directory.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Settings::FilePath()).absolutePath()));
        QFile settings(Settings::FilePath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(c.file);
        // Closing flushes the text to disk, where the program reads it when it starts.
        settings.close();

        // The line is logged and the window closed in the same step, so the file has to be
        // complete when the program ends, with no later event to finish it.
        QTimer::singleShot(0, [] {
            WriteDebugLog("UDPRecv", "a line for the file");
            DebugWindow(false)->close();
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        EXPECT_EQ(RunProgram({}), 0);

        QFile log(DebugLogFile::DefaultPath());
        // When switched off, the file must not even be created empty.
        ASSERT_EQ(log.exists(), c.written);
        if (c.written) {
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            // The program stamps with the real clock.
            const QByteArray text = log.readAll();
            EXPECT_TRUE(text.endsWith(")UDPRecv - a line for the file\r\n")) << text.toStdString();
            // A single CRLF means a single line: the banner that opens the window's log does not
            // go to the file.
            EXPECT_EQ(text.count("\r\n"), 1);
        }
    }
}

// --- transport ---

TEST(UdpTransport, ConnectSendsEveryByteUnchangedToTheServer)
{
    TestSeams fakes;
    LoopbackPeer peer;
    PointAt(peer);
    // Local port 0 lets the system choose a free one, which is read back from the socket further
    // down.
    UdpConnect(0);
    EXPECT_EQ(DebugLogLines(),
              std::vector<std::string>{"UDPSock - Connecting to 127.0.0.1:" +
                                       std::to_string(Live().ServerPort) + " ..."});
    EXPECT_EQ(ServerAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(ServerEndpointPort(), Live().ServerPort);

    // All 256 byte values and then four more, 260 bytes in all. A zero byte must not end the text
    // and a high byte must not be re-encoded.
    std::string payload;
    for (int b = 0; b < 256; ++b) {
        payload.push_back(static_cast<char>(b));
    }
    payload += std::string("\0\0\x80\xFF", 4);
    UdpSend(payload);
    // A datagram of one zero byte, which code that measured its text as a C string would take for
    // empty.
    UdpSend(std::string(1, '\0'));

    ASSERT_TRUE(peer.waitForPackets(2));
    const ReceivedPacket& first = peer.packets()[0];
    EXPECT_EQ(first.raw.size(), payload.size());
    EXPECT_EQ(first.raw, payload);
    EXPECT_EQ(first.from, QHostAddress(QHostAddress::LocalHost));
    // The peer sees the same port that the socket reports as its own, so answers sent there reach
    // this client.
    EXPECT_EQ(first.fromPort, AttachedUdpSocket()->localPort());
    EXPECT_EQ(peer.packets()[1].raw, std::string(1, '\0'));
    // Sending writes no log line of its own.
    EXPECT_EQ(DebugLogLines().size(), 1U);
}

TEST(UdpTransport, LocalhostReachesAServerOnTheLoopbackAddress)
{
    TestSeams fakes;
    LoopbackPeer peer;
    PointAt(peer);
    // Set after PointAt, which has filled in the peer's address and port; only the host is changed
    // and the port stays the peer's.
    Live().ServerHost = QStringLiteral("localhost");
    UdpConnect(0);
    EXPECT_TRUE(
        Logged("UDPSock - Connecting to localhost:" + std::to_string(Live().ServerPort) + " ..."));
    // The name may also stand for the IPv6 loopback address, but the client speaks IPv4 and the
    // peer waits there.
    EXPECT_EQ(ServerAddress(), QHostAddress(QHostAddress::LocalHost));
    UdpSend("hi");
    ASSERT_TRUE(peer.waitForPackets(1));
    EXPECT_EQ(peer.last().raw, "hi");
}

TEST(UdpTransport, ConnectingAgainReopensTheSocket)
{
    TestSeams fakes;
    LoopbackPeer peer;
    PointAt(peer);
    UdpConnect(0);
    // The second call finds the socket open and bound. It has to close it before binding again, as
    // a bound socket cannot be bound a second time.
    UdpConnect(0);
    EXPECT_EQ(AttachedUdpSocket()->state(), QAbstractSocket::ConnectedState);
    UdpSend("again");
    ASSERT_TRUE(peer.waitForPackets(1));
    EXPECT_EQ(peer.last().raw, "again");
}

TEST(UdpTransport, CloseLogsAlsoWhenNotOpenAndSendingAfterIsSurvived)
{
    TestSeams fakes;
    // Nothing has been opened yet, and the closing is logged all the same.
    UdpClose();
    UdpSend("lost");
    LoopbackPeer peer;
    PointAt(peer);
    UdpConnect(0);
    UdpClose();
    UdpSend("lost too");
    EXPECT_EQ(AttachedUdpSocket()->state(), QAbstractSocket::UnconnectedState);
    // Closing also forgets the resolved address, so the next connect has to find it anew.
    EXPECT_TRUE(ServerAddress().isNull());
    const std::string connecting =
        "UDPSock - Connecting to 127.0.0.1:" + std::to_string(Live().ServerPort) + " ...";
    EXPECT_EQ(DebugLogLines(),
              (std::vector<std::string>{"UDPSock - Connection Closed",
                                        "UDPSock - Send failed: socket is not open", connecting,
                                        "UDPSock - Connection Closed",
                                        "UDPSock - Send failed: socket is not open"}));
    // Takes in whatever may have arrived: neither of the two texts sent on a closed socket may
    // have gone out.
    peer.poll();
    EXPECT_TRUE(peer.packets().empty());
}

TEST(UdpTransport, UnresolvableHostIsLoggedAndLeavesTheSocketClosed)
{
    // None of these needs a name server: each is refused before any lookup.
    for (const char* host : {"", "bad host", "::1"}) {
        // A new session for each host, so the comparison with a single log line sees that host's
        // attempt alone.
        TestSeams fakes;
        Live().ServerHost = QString::fromLatin1(host);
        UdpConnect(0);
        // The host is put into the message as it stands, so the empty one leaves two blanks in a
        // row.
        EXPECT_EQ(DebugLogLines(),
                  std::vector<std::string>{"UDPSock - Cannot resolve host " + std::string(host) +
                                           " to an IPv4 address, not connected"})
            << host;
        EXPECT_EQ(AttachedUdpSocket()->state(), QAbstractSocket::UnconnectedState);
        UdpSend("x");
        EXPECT_TRUE(Logged("UDPSock - Send failed: socket is not open"));
    }
}

TEST(UdpTransport, APortTakenByAnotherSocketIsLogged)
{
    TestSeams fakes;
    LoopbackPeer peer;
    PointAt(peer);
    // Stays bound to the end of the test, so the port is in use while UdpConnect asks for it.
    QUdpSocket taken;
    ASSERT_TRUE(taken.bind(QHostAddress(QHostAddress::LocalHost), 0));
    UdpConnect(taken.localPort());
    const std::vector<std::string> lines = DebugLogLines();
    ASSERT_EQ(lines.size(), 1U);
    // rfind with position 0 matches only at the start. What follows the colon is left open,
    // because the system's wording of the error varies.
    EXPECT_EQ(lines[0].rfind("UDPSock - Cannot open the socket on local port " +
                                 std::to_string(taken.localPort()) + ": ",
                             0),
              0U)
        << lines[0];
    // The failed bind leaves the socket closed, and sending then reports the same failure as after
    // a plain close.
    UdpSend("x");
    EXPECT_TRUE(Logged("UDPSock - Send failed: socket is not open"));
}

// A port nobody listens on: the kernel answers the datagram with "port unreachable".
quint16 ClosedPort()
{
    QUdpSocket probe;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that has one to give.
    EXPECT_TRUE(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    return probe.localPort(); // closed when the probe goes
}

TEST(UdpTransport, AnUnreachablePortEndsTheAttemptAtOnceAndTheWaitForTheNextBegins)
{
    struct Case
    {
        // The state put in place by hand before the datagram goes out; no login takes place here.
        std::int32_t state;
        // Whether the session is wanted. It decides if a refused attempt is followed by a wait for
        // the next one.
        bool wanted;
        // Whether the refusal is acted on at all, which depends on the state: when Disconnected it
        // is ignored even though the session is wanted.
        bool handled;
        QString notice; // what the main window's panel is told last
    };
    for (const Case& c :
         {Case{LoggingIn, true, true, QString::fromUtf8(" \u2014 reconnecting in 5 s")},
          Case{Connected, false, true, QString()}, Case{Disconnected, true, false, QString()}}) {
        TestSeams fakes;
        Live().ServerHost = QStringLiteral("127.0.0.1");
        Live().ServerPort = ClosedPort();
        const std::string where = "127.0.0.1:" + std::to_string(Live().ServerPort);
        // Holds the latest notice only, since each new one overwrites it.
        QString told;
        const QMetaObject::Connection listener = QObject::connect(
            &Hub(), &ClientSession::StatusNotice, [&told](const QString& text) { told = text; });
        UdpConnect(0);
        // Set after the socket is open and before anything is sent, so the refusal finds the
        // session in this state.
        Live().ConnectionState = c.state;
        Live().Reliability.SessionWanted = c.wanted;
        // An open UDP socket learns nothing about the other side; only a datagram brings the "port
        // unreachable" back.
        UdpSend("anyone?");
        // Waits with the event loop running, so the socket's error can be delivered. When handling
        // is expected, 2000 ms is just a limit and the wait ends with the log line. When it is
        // not, the whole 300 ms pass, as only time can show that nothing came.
        const bool logged = QTest::qWaitFor(
            [&] { return Logged("UDPSock - Nothing answers at " + where + " (port unreachable)"); },
            c.handled ? 2000 : 300);
        // The listener writes to a local of this round, so it is taken off before the round ends.
        QObject::disconnect(listener);
        EXPECT_EQ(logged, c.handled) << c.state;
        if (!c.handled) {
            continue;
        }
        EXPECT_EQ(Live().ConnectionState, Disconnected);
        EXPECT_EQ(CurrentServerSilence(), ServerSilence::Refused);
        // A wait for the next attempt begins only for a wanted session; the row with Connected and
        // not wanted ends without one.
        EXPECT_EQ(ReconnectPending(), c.wanted);
        // No farewell to a port where nobody listens.
        EXPECT_FALSE(Logged("UDPSend - Send Text Code : B_USER_DISCONNECTED"));
        // The notice names host and port, and only a wanted session adds the five seconds until
        // the next attempt.
        EXPECT_EQ(told,
                  QStringLiteral("nothing answers at ") + QString::fromStdString(where) + c.notice);
        // Ends the wait and also takes back the refusal that CurrentServerSilence() reported.
        StopReconnecting();
        EXPECT_EQ(CurrentServerSilence(), ServerSilence::None);
    }
}

TEST(UdpTransport, ARefusalMetBeforeTheSocketClosedIsForgotten)
{
    TestSeams fakes;
    Live().ServerHost = QStringLiteral("127.0.0.1");
    Live().ServerPort = ClosedPort();
    UdpConnect(0);
    Live().ConnectionState = Connected;
    UdpSend("anyone?");
    // The "port unreachable" is read, then the socket closes before its turn comes.
    ASSERT_TRUE(QTest::qWaitFor([] { return Live().Transport.RefusalPending; }, 2000));
    // Closing has to drop the refusal noted on the old socket, which was read but not yet acted
    // on.
    UdpClose();
    // Opened again to the same closed port but with nothing sent, so a refusal reported from now
    // on could only be the old one.
    UdpConnect(0);
    // Gives a handler still queued time to run; without the wait, the loop below could look too
    // early.
    QTest::qWait(50);
    for (const std::string& line : DebugLogLines()) {
        EXPECT_EQ(line.find("Nothing answers"), std::string::npos) << line;
    }
    // Acting on the old refusal would have ended the new connection and set this to Disconnected.
    EXPECT_EQ(Live().ConnectionState, Connected);
}

TEST(UdpTransport, DatagramTooLongIsLoggedNotSent)
{
    TestSeams fakes;
    LoopbackPeer peer;
    PointAt(peer);
    UdpConnect(0);
    // An IPv4 datagram carries at most 65535 - 20 - 8 = 65507 bytes of payload, so the system
    // refuses this one.
    UdpSend(std::string(70000, 'x'));
    const std::vector<std::string> lines = DebugLogLines();
    // The connecting line and the failure, and nothing more.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].rfind("UDPSock - Send failed: ", 0), 0U);
}

// --- trace ---

std::uint32_t Little32(const QByteArray& b, qsizetype at)
{
    // The bytes D4 C3 B2 A1 give A1B2C3D4. Each goes through uint8_t because a plain char may be
    // signed, and a high byte would otherwise spread ones over the upper bits. The last one is
    // widened to unsigned before the shift by 24, which would reach the sign bit of an int.
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

std::uint16_t Big16(const QByteArray& b, qsizetype at)
{
    // High byte first, the network order of the IP and UDP headers, unlike the little-endian
    // fields of the pcap headers around them.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) << 8 |
                                      static_cast<std::uint8_t>(b[at + 1]));
}

// The ones'-complement sum over a range that includes its checksum field is 0xFFFF.
std::uint16_t OnesSum(const QByteArray& b, std::uint32_t sum = 0)
{
    // Adds up the 16-bit words on top of the starting sum, through which the pseudo-header gets
    // into a UDP checksum.
    for (qsizetype i = 0; i + 1 < b.size(); i += 2) {
        sum += Big16(b, i);
    }
    if (b.size() % 2 != 0) {
        // An odd last byte counts as the high half of a word whose low half is zero.
        sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(b.back())) << 8;
    }
    // Folds the carries back in until 16 bits hold the sum: 1FFFE becomes FFFE + 1 = FFFF.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(sum);
}

// One record cut at fixed places: 20 bytes of IPv4 header without options, 8 of UDP header, and
// the rest as payload.
struct TracedPacket
{
    QByteArray ip;
    QByteArray udp;
    QByteArray payload;
};

TEST(Trace, EveryDatagramBothWaysAsAPcapFileOfRawIpv4)
{
    TestSeams fakes;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.pcap"));
    ASSERT_TRUE(OpenTrace(path));
    LoopbackPeer peer;
    PointAt(peer);
    UdpConnect(0);
    const std::uint16_t local = AttachedUdpSocket()->localPort();
    // Eleven bytes: the six escapes, the four characters of " odd" and the literal's closing zero.
    // The odd length puts the checksum's padding to the test.
    const std::string sent("\x05\x00\x00\x00\xFF\x80 odd", 11);
    UdpSend(sent);
    const std::string received("\x05\x00\x0A\x00", 4);
    // Handed straight to the trace as an incoming datagram, so the peer need not send anything.
    TraceDatagram(false, received);

    // Flushed per packet: readable before the trace is closed.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    CloseTrace();

    // The 24 bytes are the pcap file header, which the fixed offsets below read without a check of
    // their own.
    ASSERT_GE(bytes.size(), 24);
    // The pcap magic number for microsecond timestamps; read this way round, it also shows that
    // the file is little-endian.
    EXPECT_EQ(Little32(bytes, 0), 0xA1B2C3D4U);
    EXPECT_EQ(Little32(bytes, 4), 0x00040002U); // version 2.4
    EXPECT_EQ(Little32(bytes, 16), 65535U);
    EXPECT_EQ(Little32(bytes, 20), 101U); // raw IPv4

    std::vector<TracedPacket> packets;
    qsizetype at = 24;
    // Each record opens with 16 bytes: seconds, microseconds, captured length and original length.
    // The loop ends when no whole record header is left.
    while (at + 16 <= bytes.size()) {
        const std::uint32_t captured = Little32(bytes, at + 8);
        // Equal lengths mean that the packet was recorded whole and not cut short.
        EXPECT_EQ(Little32(bytes, at + 12), captured);
        EXPECT_LT(Little32(bytes, at + 4), 1000000U);
        const QByteArray packet = bytes.mid(at + 16, captured);
        // mid() stops quietly at the end of the data, so a file that breaks off shows here as a
        // packet that is too short.
        ASSERT_EQ(packet.size(), static_cast<qsizetype>(captured));
        packets.push_back({packet.left(20), packet.mid(20, 8), packet.mid(28)});
        at += 16 + captured;
    }
    // Nothing is left over behind the last record.
    EXPECT_EQ(at, bytes.size());
    ASSERT_EQ(packets.size(), 2U);

    const std::pair<std::string, bool> expected[] = {{sent, true}, {received, false}};
    for (std::size_t i = 0; i < 2; ++i) {
        const TracedPacket& p = packets[i];
        const auto& [payload, outgoing] = expected[i];
        EXPECT_EQ(p.payload.toStdString(), payload);
        // Version 4 and a header of five 32-bit words, the 20 bytes the packet was cut at.
        EXPECT_EQ(static_cast<std::uint8_t>(p.ip[0]), 0x45);
        // The total length takes in both headers: 28 + 11 = 39 for the sent datagram and 28 + 4 =
        // 32 for the received one.
        EXPECT_EQ(Big16(p.ip, 2), 28 + payload.size());
        // The protocol number of UDP.
        EXPECT_EQ(static_cast<std::uint8_t>(p.ip[9]), 17);
        EXPECT_EQ(OnesSum(p.ip), 0xFFFF);
        // Source and destination are both the loopback address, so only the ports below tell the
        // two directions apart.
        EXPECT_EQ(p.ip.mid(12, 4), QByteArray("\x7F\x00\x00\x01", 4));
        EXPECT_EQ(p.ip.mid(16, 4), QByteArray("\x7F\x00\x00\x01", 4));
        EXPECT_EQ(Big16(p.udp, 0), outgoing ? local : Live().ServerPort);
        EXPECT_EQ(Big16(p.udp, 2), outgoing ? Live().ServerPort : local);
        EXPECT_EQ(Big16(p.udp, 4), 8 + payload.size());
        // Pseudo-header: addresses, protocol, UDP length.
        const std::uint32_t pseudo = 0x7F00 + 0x0001 + 0x7F00 + 0x0001 + 17 + Big16(p.udp, 4);
        // The pseudo-header already counts the UDP length, and the UDP header holds it again; the
        // checksum is defined over both.
        EXPECT_EQ(OnesSum(p.udp + p.payload, pseudo), 0xFFFF);
    }
}

TEST(Trace, WiresharkReadsTheFileAndFindsTheChecksumsGood)
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    // Without the tool the test is skipped rather than failed.
    if (tshark.isEmpty()) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    TestSeams fakes;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.pcap"));
    ASSERT_TRUE(OpenTrace(path));
    LoopbackPeer peer;
    PointAt(peer);
    UdpConnect(0);
    UdpSend(std::string("\x05\x00\xFF\x00\x80", 5));
    TraceDatagram(false, std::string("\x05\x00\x00\x0A\x00\x01", 6));
    // Closed before the other program opens it, so the file is complete by then.
    CloseTrace();

    QProcess process;
    // With its ICQ dissector off, tshark leaves the payload as plain data and prints it in hex.
    // The two checksum options have to be switched on, as it does not verify them by default. Each
    // packet becomes one line of ports, the two checksum states and the payload.
    process.start(tshark, {QStringLiteral("-r"),
                           path,
                           QStringLiteral("--disable-protocol"),
                           QStringLiteral("icq"),
                           QStringLiteral("-o"),
                           QStringLiteral("ip.check_checksum:TRUE"),
                           QStringLiteral("-o"),
                           QStringLiteral("udp.check_checksum:TRUE"),
                           QStringLiteral("-T"),
                           QStringLiteral("fields"),
                           QStringLiteral("-E"),
                           QStringLiteral("separator=,"),
                           QStringLiteral("-e"),
                           QStringLiteral("udp.srcport"),
                           QStringLiteral("-e"),
                           QStringLiteral("udp.dstport"),
                           QStringLiteral("-e"),
                           QStringLiteral("ip.checksum.status"),
                           QStringLiteral("-e"),
                           QStringLiteral("udp.checksum.status"),
                           QStringLiteral("-e"),
                           QStringLiteral("data.data")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    // The socket is still open after the trace is closed, so it can still name the local port.
    const QString local = QString::number(AttachedUdpSocket()->localPort());
    const QString server = QString::number(Live().ServerPort);
    // Status 1 is a checksum that verified.
    EXPECT_EQ(
        QString::fromLatin1(process.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList{local + QLatin1Char(',') + server + QStringLiteral(",1,1,0500ff0080"),
                     server + QLatin1Char(',') + local + QStringLiteral(",1,1,0500000a0001")}));
}

TEST(Trace, NothingIsWrittenWithoutATraceAndAFailedOpenIsReported)
{
    TestSeams fakes;
    // No trace is open, so the datagram is dropped without an error.
    TraceDatagram(true, "ignored");
    // The failure is told by the return value alone, as the empty log at the end shows, and no
    // half-open trace stays behind for the next datagram.
    EXPECT_FALSE(OpenTrace(QStringLiteral("/nonexistent-dir/x/trace.pcap")));
    TraceDatagram(false, "still ignored");
    EXPECT_TRUE(DebugLogLines().empty());
}

TEST(Trace, TheFileIsForItsOwnerAloneNewOrNot)
{
    // It holds the login, password included.
    TestSeams fakes;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("new.pcap"));
    const QString existing = dir.filePath(QStringLiteral("old.pcap"));
    {
        // The block closes this handle before the trace opens the same path.
        QFile old(existing);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Readable by everyone at first, mode 0644. Opening an existing file does not change its
        // mode, so the trace has to narrow it itself.
        ASSERT_TRUE(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    for (const QString& path : {fresh, existing}) {
        ASSERT_TRUE(OpenTrace(path)) << path.toStdString();
        CloseTrace();
        // The struct keyword is needed because the function stat has the same name and hides the
        // type.
        struct stat info
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask takes off the bits for the kind of file and leaves the permissions: read and
        // write for the owner, nothing for the rest.
        EXPECT_EQ(info.st_mode & 0777, 0600U) << path.toStdString();
    }
}

} // namespace
