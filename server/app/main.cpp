// SPDX-License-Identifier: GPL-3.0-or-later
// icq5d: the local version 5 server, and the account commands that act on its database.
#include "Accounts.h"
#include "Icq5Server.h"
#include "MetricsEndpoint.h"
#include "ServerLog.h"
#include "ServerOptions.h"
#include "Store.h"
#include "StoreMigration.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs the server, or a single account command, and turns the outcome into the exit code. main()
// parses the options and hands an account command to runAccountCommand; otherwise it installs the
// signal handlers, starts the server and the optional metrics endpoint, and enters the event loop.
// This socket pair joins the signal handler to that loop: onSignal writes into one end, and a
// notifier reads the other and quits the loop. Whatever ends the loop, the server is stopped after
// it, in main().
int signalPipe[2] = {-1, -1};

// The signal's number travels as the byte itself, so the reading end can tell SIGINT from SIGTERM.
void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    // Nothing but write() is safe here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool installSignalHandlers()
{
    // The pair has to exist before the handlers do, since onSignal may write to it as soon as
    // sigaction() returns.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return false;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls a signal interrupts are resumed where the system allows it, instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// Buffered log lines are written out first, so they do not turn up behind the error they led to.
void fail(const QString& text)
{
    icq5d::FlushLog();
    std::fprintf(stderr, "icq5d: %s\n", text.toLocal8Bit().constData());
}

// ADDR:PORT, IPv6 in brackets.
QString listenText(const QHostAddress& address, quint16 port)
{
    return QString::fromLatin1(address.protocol() == QAbstractSocket::IPv6Protocol ? "[%1]:%2"
                                                                                   : "%1:%2")
        .arg(address.toString())
        .arg(port);
}

// Prompts only on a terminal; from a pipe the first line is taken silently. The prompt goes to
// stderr, which leaves stdout to the command's result. At the end of input the result is an empty
// string, left for passwordBytes() to judge.
QString readPasswordFromStdin(std::uint32_t uin)
{
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password for UIN %u: ", uin);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only the echo is turned off, so line editing such as backspace still works. The saved
        // settings are put back once the line is read.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    // getline() drops the newline but not the carriage return of a CRLF line, which would
    // otherwise become part of the password.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    QString text = QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
    // The QString holds a converted copy of its own, so clearing this buffer does not touch the
    // result.
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

// Returns the exit code: 0 when done, 1 when the database or the command failed, 2 when the
// account options or the password cannot be used. Each command but Migrate, List and Remove falls
// through to adding an account.
int runAccountCommand(icq5d::ServerOptions& options)
{
    icq5d::Store store;
    QString error;
    // syncLater is false, so on SQLite too each commit has waited for the disk before success is
    // printed.
    if (!store.open(options.server.dbPath, &error, false, options.server.dbPasswordFile)) {
        fail(error);
        return 1;
    }
    // The store opened above is the target here; the source file is opened by MigrateFromSqlite
    // itself.
    if (options.account == icq5d::AccountCommand::Migrate) {
        const auto copied = icq5d::MigrateFromSqlite(options.migrateFrom, store, &error);
        if (!copied) {
            fail(error);
            return 1;
        }
        std::printf("copied %d accounts, %d offline messages and %d unconfirmed relayed messages "
                    "(now offline) from %s\n",
                    copied->accounts, copied->offline, copied->journalled,
                    options.migrateFrom.toLocal8Bit().constData());
        return 0;
    }
    icq5d::Accounts accounts(store);

    if (options.account == icq5d::AccountCommand::List) {
        const auto list = accounts.list(&error);
        if (!list) {
            fail(error);
            return 1;
        }
        for (const auto& account : *list) {
            std::printf("%u\tcreated %s\n", account.uin,
                        account.createdAt.toString(Qt::ISODate).toLatin1().constData());
        }
        return 0;
    }

    // Checked only now because the commands above take no UIN: an error in the account options
    // does not stop a listing or a migration.
    if (!options.accountError.isEmpty()) {
        fail(options.accountError);
        return 2;
    }
    const std::uint32_t uin = options.uin;
    if (options.account == icq5d::AccountCommand::Remove) {
        // Three outcomes: an empty optional is a database error, false means no such account, true
        // means it was removed.
        const auto removed = accounts.remove(uin, &error);
        if (!removed) {
            fail(error);
            return 1;
        }
        if (!*removed) {
            fail(QStringLiteral("there is no account with UIN %1").arg(uin));
            return 1;
        }
        std::printf("removed UIN %u\n", uin);
        return 0;
    }

    // Moved, not copied, because QByteArray shares its data. With a second holder, fill() below
    // would detach and zero only a fresh copy.
    std::optional<QByteArray> password = std::move(options.password);
    if (!password) {
        QString why;
        password = icq5d::passwordBytes(readPasswordFromStdin(uin), &why);
        if (!password) {
            fail(why);
            return 2;
        }
    }
    const icq5d::AddResult result =
        accounts.add(uin, *password, options.server.pbkdf2Iterations, &error);
    // Cleared before the switch, so that each of its ways out has it done.
    password->fill('\0');
    switch (result) {
    case icq5d::AddResult::Added:
        std::printf("added UIN %u\n", uin);
        return 0;
    case icq5d::AddResult::AlreadyExists:
        fail(QStringLiteral("an account with UIN %1 exists already").arg(uin));
        return 1;
    case icq5d::AddResult::Failed:
        break;
    }
    fail(error);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Whatever way the program ends normally, no buffered line is lost.
    std::atexit([] { icq5d::FlushLog(); });
    QCoreApplication::setApplicationName(QStringLiteral("icq5d"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ICQ5D_VERSION));

    using Outcome = icq5d::ParsedServerOptions::Outcome;
    icq5d::ParsedServerOptions parsed = icq5d::ParseServerOptions(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case Outcome::Help:
    case Outcome::Version:
        std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
        return 0;
    case Outcome::HelpAll: {
        QCommandLineParser parser;
        icq5d::DescribeServerOptions(parser);
        parser.process(app); // prints the help and exits
        return 0;
    }
    case Outcome::Refused:
        for (const QString& error : parsed.errors) {
            fail(error);
        }
        return parsed.exitCode;
    case Outcome::Run:
        break;
    }
    icq5d::ServerOptions& options = parsed.options;
    // An account command runs before the signal handlers are installed and without the event loop,
    // so Ctrl-C keeps its default effect and ends it at once.
    if (options.account != icq5d::AccountCommand::None) {
        return runAccountCommand(options);
    }
    const icq5d::ServerSettings& settings = options.server;

    // Installed before the server starts: the byte of a signal that comes during the start waits
    // in the socket until the event loop reads it.
    if (!installSignalHandlers()) {
        fail(QStringLiteral("cannot install the signal handlers"));
        return 1;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1) {
            icq5d::LogLine(
                QStringLiteral("%1 received, shutting down")
                    .arg(byte == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
        }
        app.quit();
    });

    icq5d::Icq5Server server(settings);
    // exit(1) only makes exec() return 1. The server is still stopped below, and the 1 becomes the
    // program's exit code.
    QObject::connect(&server, &icq5d::Icq5Server::databaseLost, &app, [](const QString& reason) {
        fail(reason);
        QCoreApplication::exit(1);
    });
    QString error;
    if (!server.start(&error)) {
        fail(error);
        return 1;
    }
    // Exactly this, unstamped, so whoever started the server can read the port off it.
    const QString listening = QStringLiteral("listening on %1\n")
                                  .arg(listenText(server.boundAddress(), server.boundPort()));
    // Scraped on this thread, between datagrams: the counters need no lock.
    std::unique_ptr<icq5d::MetricsEndpoint> metrics;
    if (options.metrics) {
        // The callback refers to the server, so the endpoint must not outlive it. Declared later,
        // it is destroyed first.
        metrics = std::make_unique<icq5d::MetricsEndpoint>(
            [&server] { return icq5d::PrometheusText(server.metrics(), server.gauges()); });
        if (!metrics->listen(options.metrics->address, options.metrics->port, &error)) {
            fail(QStringLiteral("cannot serve the metrics on %1: %2")
                     .arg(listenText(options.metrics->address, options.metrics->port), error));
            return 1;
        }
    }
    // Reached only once the metrics endpoint, if asked for, listens as well: whoever waits for the
    // line below can use both. Flushing the log first keeps earlier lines from being held back
    // past it.
    icq5d::FlushLog();
    std::fputs(listening.toLatin1().constData(), stderr);
    std::fflush(stderr);
    if (metrics) {
        icq5d::LogLine(QStringLiteral("metrics on http://%1/metrics")
                           .arg(listenText(options.metrics->address, metrics->port())));
    }
    icq5d::LogLine(QStringLiteral("database %1; echo account %2; session timeout %3 ms, resend "
                                  "every %4 ms, at most %5 times")
                       .arg(settings.dbPath, settings.echo ? QString::number(settings.echoUin)
                                                           : QStringLiteral("off"))
                       .arg(settings.sessionTimeout.count())
                       .arg(settings.resendInterval.count())
                       .arg(settings.resendLimit));
    icq5d::LogLine(QStringLiteral("passwords checked on %1 threads; a login waits for one at "
                                  "most %2 ms, then is told to try again")
                       .arg(server.loginWorkers())
                       .arg(settings.loginQueue.count()));
    const auto& f = settings.faults;
    // Logged when at least one fault is set; a seed alone does not bring the line up.
    if (f.lossIn > 0 || f.lossOut > 0 || f.duplicate > 0 || f.delay.count() > 0 || f.tryAgain > 0 ||
        f.goAwayAfter > 0 || f.noAck || f.dbFull) {
        const auto onOff = [](bool on) {
            return on ? QStringLiteral("on") : QStringLiteral("off");
        };
        icq5d::LogLine(QStringLiteral("faults: loss-in %1, loss-out %2, duplicate %3, delay %4 ms, "
                                      "try-again %5, go-away-after %6, no-ack %7, db-full %8, "
                                      "seed %9")
                           .arg(f.lossIn)
                           .arg(f.lossOut)
                           .arg(f.duplicate)
                           .arg(f.delay.count())
                           .arg(f.tryAgain)
                           .arg(f.goAwayAfter)
                           .arg(onOff(f.noAck), onOff(f.dbFull))
                           .arg(f.seed));
    }

    // quit() after a signal gives 0, a lost database 1. The final flush comes after stop(), so
    // that what stopping logs is written too.
    const int code = QCoreApplication::exec();
    server.stop();
    icq5d::LogLine(QStringLiteral("stopped"));
    icq5d::FlushLog();
    return code;
}
