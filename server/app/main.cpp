// icq5d: the local version 5 server, and the account commands that act on its database.
#include "Accounts.h"
#include "Icq5Server.h"
#include "ServerLog.h"
#include "Store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using icq5d::Millis;

int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    // Nothing but write() is safe here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return false;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void fail(const QString& text)
{
    std::fprintf(stderr, "icq5d: %s\n", text.toLocal8Bit().constData());
}

std::optional<std::uint32_t> parseUin(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    const qulonglong value = text.toULongLong();
    if (value < icq5d::MIN_ACCOUNT_UIN || value > icq5d::MAX_ACCOUNT_UIN) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<int> parseCount(const QString& text, int minimum)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseProbability(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0.0 && value <= 1.0)) {
        return std::nullopt;
    }
    return value;
}

// "250ms", "1.5s"; a bare number is in `bareUnitMs` milliseconds.
std::optional<Millis> parseDuration(const QString& text, double bareUnitMs)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)(ms|s)?$"));
    const auto match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    const double ms = unit == QLatin1String("ms")  ? number
                      : unit == QLatin1String("s") ? number * 1000.0
                                                   : number * bareUnitMs;
    if (ms > 24.0 * 3600 * 1000) {
        return std::nullopt;
    }
    return Millis(static_cast<long long>(ms + 0.5));
}

bool parseListen(const QString& text, QHostAddress* address, quint16* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return false;
    }
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value > 65535 || !address->setAddress(host)) {
        return false;
    }
    *port = static_cast<quint16>(value);
    return true;
}

// A password as the client sends it: one byte per character, no zero byte.
std::optional<QByteArray> passwordBytes(const QString& text, QString* why)
{
    if (text.isEmpty()) {
        *why = QStringLiteral("the password must not be empty");
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0xFF) {
            *why = QStringLiteral("the password may hold only Latin-1 characters other than NUL");
            return std::nullopt;
        }
    }
    return text.toLatin1();
}

QString readPasswordFromStdin(std::uint32_t uin)
{
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password for UIN %u: ", uin);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    QString text = QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

int runAccountCommand(const QCommandLineParser& parser, const QString& dbPath, int iterations)
{
    icq5d::Store store;
    QString error;
    if (!store.open(dbPath, &error)) {
        fail(error);
        return 1;
    }
    icq5d::Accounts accounts(store);

    if (parser.isSet(QStringLiteral("list-users"))) {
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

    const bool adding = parser.isSet(QStringLiteral("add-user"));
    const QString uinText =
        parser.value(adding ? QStringLiteral("add-user") : QStringLiteral("remove-user"));
    const auto uin = parseUin(uinText);
    if (!uin) {
        fail(QStringLiteral("\"%1\" is not a UIN (1 to %2)")
                 .arg(uinText)
                 .arg(icq5d::MAX_ACCOUNT_UIN));
        return 2;
    }

    if (!adding) {
        const auto removed = accounts.remove(*uin, &error);
        if (!removed) {
            fail(error);
            return 1;
        }
        if (!*removed) {
            fail(QStringLiteral("there is no account with UIN %1").arg(*uin));
            return 1;
        }
        std::printf("removed UIN %u\n", *uin);
        return 0;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        fail(QStringLiteral("--add-user takes one password at most"));
        return 2;
    }
    const QString text = positional.isEmpty() ? readPasswordFromStdin(*uin) : positional.front();
    QString why;
    auto password = passwordBytes(text, &why);
    if (!password) {
        fail(why);
        return 2;
    }
    const icq5d::AddResult result = accounts.add(*uin, *password, iterations, &error);
    password->fill('\0');
    switch (result) {
    case icq5d::AddResult::Added:
        std::printf("added UIN %u\n", *uin);
        return 0;
    case icq5d::AddResult::AlreadyExists:
        fail(QStringLiteral("an account with UIN %1 exists already").arg(*uin));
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
    QCoreApplication::setApplicationName(QStringLiteral("icq5d"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ICQ5D_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local ICQ version 5 server: accounts, presence, message relay and offline messages.\n"
        "Durations take \"ms\" or \"s\" (a bare number is seconds, for --delay milliseconds).\n"
        "Logins from one address that failed --throttle-after times within --throttle-window\n"
        "are answered only after --throttle-delay, doubling per further failure up to\n"
        "--throttle-max."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("password"),
                                 QStringLiteral("With --add-user: the password. Leave it out to "
                                                "type it on standard input instead (keeps it out "
                                                "of the shell history)."),
                                 QStringLiteral("[password]"));
    const QList<QCommandLineOption> options = {
        {QStringLiteral("listen"), QStringLiteral("Address and port to listen on."),
         QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:4000")},
        {QStringLiteral("db"), QStringLiteral("SQLite database file, created when missing."),
         QStringLiteral("FILE"), QStringLiteral("icq5d.sqlite")},
        {QStringLiteral("add-user"), QStringLiteral("Add an account and exit."),
         QStringLiteral("UIN")},
        {QStringLiteral("remove-user"),
         QStringLiteral("Remove an account and its offline messages, and exit."),
         QStringLiteral("UIN")},
        {QStringLiteral("list-users"), QStringLiteral("List the accounts and exit.")},
        {QStringLiteral("pbkdf2-iterations"),
         QStringLiteral("PBKDF2 iterations for new and upgraded password hashes."),
         QStringLiteral("N"), QString::number(icq5d::DEFAULT_PBKDF2_ITERATIONS)},
        {QStringLiteral("echo-uin"),
         QStringLiteral("UIN of the built-in echo account, always online."), QStringLiteral("UIN"),
         QString::number(icq5d::DEFAULT_ECHO_UIN)},
        {QStringLiteral("no-echo"), QStringLiteral("Run without the echo account.")},
        {QStringLiteral("session-timeout"),
         QStringLiteral("End a session after this long without a packet."),
         QStringLiteral("DURATION"), QStringLiteral("120")},
        {QStringLiteral("resend-interval"),
         QStringLiteral("Resend an unacknowledged server packet after this long."),
         QStringLiteral("DURATION"), QStringLiteral("10")},
        {QStringLiteral("resend-limit"),
         QStringLiteral("Resends of one packet before the session is given up."),
         QStringLiteral("N"), QStringLiteral("6")},
        {QStringLiteral("tick"),
         QStringLiteral("Interval of the timer that drives resends and "
                        "timeouts."),
         QStringLiteral("DURATION"), QStringLiteral("1")},
        {QStringLiteral("throttle-after"),
         QStringLiteral("Failed logins per address before answers slow down (0 = never)."),
         QStringLiteral("N"), QStringLiteral("3")},
        {QStringLiteral("throttle-window"), QStringLiteral("How long a failed login counts."),
         QStringLiteral("DURATION"), QStringLiteral("60")},
        {QStringLiteral("throttle-delay"),
         QStringLiteral("First delay once an address is slowed down."), QStringLiteral("DURATION"),
         QStringLiteral("1")},
        {QStringLiteral("throttle-max"), QStringLiteral("Longest delay."),
         QStringLiteral("DURATION"), QStringLiteral("30")},
        {QStringLiteral("loss-in"),
         QStringLiteral("Fault: probability of ignoring an incoming datagram."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("loss-out"),
         QStringLiteral("Fault: probability of not sending an outgoing datagram."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("duplicate"),
         QStringLiteral("Fault: probability of sending an outgoing datagram twice."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("delay"), QStringLiteral("Fault: delay every outgoing datagram."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("try-again"),
         QStringLiteral("Fault: answer the first N logins with SRV_TRY_AGAIN."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("go-away-after"),
         QStringLiteral("Fault: send SRV_GO_AWAY after N packets of a session."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("no-ack"), QStringLiteral("Fault: never acknowledge a client packet.")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the fault draws (random when left out)."),
         QStringLiteral("N")},
    };
    parser.addOptions(options);
    parser.process(app);

    const auto iterations = parseCount(parser.value(QStringLiteral("pbkdf2-iterations")), 1);
    if (!iterations) {
        fail(QStringLiteral("--pbkdf2-iterations needs a positive whole number"));
        return 2;
    }
    const QString dbPath = parser.value(QStringLiteral("db"));
    const int accountCommands = int(parser.isSet(QStringLiteral("add-user"))) +
                                int(parser.isSet(QStringLiteral("remove-user"))) +
                                int(parser.isSet(QStringLiteral("list-users")));
    if (accountCommands > 1) {
        fail(QStringLiteral("give one of --add-user, --remove-user, --list-users"));
        return 2;
    }
    if (accountCommands == 1) {
        return runAccountCommand(parser, dbPath, *iterations);
    }
    if (!parser.positionalArguments().isEmpty()) {
        fail(QStringLiteral("unexpected argument; a password goes only with --add-user"));
        return 2;
    }

    icq5d::ServerSettings settings;
    settings.dbPath = dbPath;
    settings.pbkdf2Iterations = *iterations;
    if (!parseListen(parser.value(QStringLiteral("listen")), &settings.address, &settings.port)) {
        fail(QStringLiteral("--listen needs ADDR:PORT, such as 127.0.0.1:4000 or [::1]:4000"));
        return 2;
    }
    bool usage = false;
    auto duration = [&](const char* name, Millis* out, double bareUnitMs, Millis minimum) {
        const auto value = parseDuration(parser.value(QLatin1String(name)), bareUnitMs);
        if (!value || *value < minimum) {
            fail(QStringLiteral("--%1 needs a duration of at least %2 ms, such as 10s or 250ms")
                     .arg(QLatin1String(name))
                     .arg(minimum.count()));
            usage = true;
            return;
        }
        *out = *value;
    };
    auto count = [&](const char* name, int* out, int minimum) {
        const auto value = parseCount(parser.value(QLatin1String(name)), minimum);
        if (!value) {
            fail(QStringLiteral("--%1 needs a whole number of at least %2")
                     .arg(QLatin1String(name))
                     .arg(minimum));
            usage = true;
            return;
        }
        *out = *value;
    };
    auto probability = [&](const char* name, double* out) {
        const auto value = parseProbability(parser.value(QLatin1String(name)));
        if (!value) {
            fail(QStringLiteral("--%1 needs a probability from 0 to 1").arg(QLatin1String(name)));
            usage = true;
            return;
        }
        *out = *value;
    };
    duration("session-timeout", &settings.sessionTimeout, 1000.0, Millis(1));
    duration("resend-interval", &settings.resendInterval, 1000.0, Millis(1));
    duration("tick", &settings.tick, 1000.0, Millis(1));
    duration("throttle-window", &settings.throttleWindow, 1000.0, Millis(0));
    duration("throttle-delay", &settings.throttleBase, 1000.0, Millis(0));
    duration("throttle-max", &settings.throttleMax, 1000.0, Millis(0));
    duration("delay", &settings.faults.delay, 1.0, Millis(0));
    count("resend-limit", &settings.resendLimit, 0);
    count("throttle-after", &settings.throttleAfter, 0);
    count("try-again", &settings.faults.tryAgain, 0);
    count("go-away-after", &settings.faults.goAwayAfter, 0);
    probability("loss-in", &settings.faults.lossIn);
    probability("loss-out", &settings.faults.lossOut);
    probability("duplicate", &settings.faults.duplicate);
    settings.faults.noAck = parser.isSet(QStringLiteral("no-ack"));
    settings.echo = !parser.isSet(QStringLiteral("no-echo"));
    const auto echoUin = parseUin(parser.value(QStringLiteral("echo-uin")));
    if (!echoUin) {
        fail(QStringLiteral("--echo-uin needs a UIN (1 to %1)").arg(icq5d::MAX_ACCOUNT_UIN));
        usage = true;
    } else {
        settings.echoUin = *echoUin;
    }
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        settings.faults.seed = parser.value(QStringLiteral("seed")).toULongLong(&ok);
        if (!ok) {
            fail(QStringLiteral("--seed needs a whole number"));
            usage = true;
        }
    } else {
        settings.faults.seed = QRandomGenerator::system()->generate64();
    }
    if (usage) {
        return 2;
    }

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
    QString error;
    if (!server.start(&error)) {
        fail(error);
        return 1;
    }
    // Exactly this, unstamped, so whoever started the server can read the port off it.
    const QHostAddress bound = server.boundAddress();
    const QString listening = QString::fromLatin1(bound.protocol() == QAbstractSocket::IPv6Protocol
                                                      ? "listening on [%1]:%2\n"
                                                      : "listening on %1:%2\n")
                                  .arg(bound.toString())
                                  .arg(server.boundPort());
    std::fputs(listening.toLatin1().constData(), stderr);
    std::fflush(stderr);
    icq5d::LogLine(
        QStringLiteral("database %1; echo account %2; session timeout %3 ms, resend "
                       "every %4 ms, at most %5 times")
            .arg(dbPath, settings.echo ? QString::number(settings.echoUin) : QStringLiteral("off"))
            .arg(settings.sessionTimeout.count())
            .arg(settings.resendInterval.count())
            .arg(settings.resendLimit));
    const auto& f = settings.faults;
    if (f.lossIn > 0 || f.lossOut > 0 || f.duplicate > 0 || f.delay.count() > 0 || f.tryAgain > 0 ||
        f.goAwayAfter > 0 || f.noAck) {
        icq5d::LogLine(QStringLiteral("faults: loss-in %1, loss-out %2, duplicate %3, delay %4 ms, "
                                      "try-again %5, go-away-after %6, no-ack %7, seed %8")
                           .arg(f.lossIn)
                           .arg(f.lossOut)
                           .arg(f.duplicate)
                           .arg(f.delay.count())
                           .arg(f.tryAgain)
                           .arg(f.goAwayAfter)
                           .arg(f.noAck ? QStringLiteral("on") : QStringLiteral("off"))
                           .arg(f.seed));
    }

    const int code = QCoreApplication::exec();
    server.stop();
    icq5d::LogLine(QStringLiteral("stopped"));
    return code;
}
