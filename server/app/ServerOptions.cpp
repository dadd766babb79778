// SPDX-License-Identifier: GPL-3.0-or-later
// Users and scripts read these messages: their wording and their order stay as they were.
#include "ServerOptions.h"

#include "PostgresConnection.h"
#include "ServerConfigFile.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace icq5d {

namespace {

// Turns the command line into a ParsedServerOptions, leaving all printing and exiting to the
// caller. The small parsers at the top each read one kind of value and give nothing for a bad one;
// ParseServerOptions decides what such a failure means. It goes in stages: a line Qt cannot parse,
// then version and help, then what the account commands need, and only for a server run the listen
// address and the remaining settings. The stages before the last stop at their first error, while
// the last gathers its errors in a list. Defaults are texts in the option table and pass through
// the same parsers as typed values.
std::optional<std::uint32_t> parseUin(const QString& text)
{
    // Digits only, so a sign, a space or an empty text is refused before the conversion.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    // Ten digits reach 9999999999, beyond 32 bits, so the range is tested on the 64-bit value and
    // narrowed only afterwards.
    const qulonglong value = text.toULongLong();
    if (value < MIN_ACCOUNT_UIN || value > MAX_ACCOUNT_UIN) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// An empty text, trailing letters and a number too large for int all clear `ok`, so they end like
// a value below the minimum.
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
    // Group 1 is the number, group 2 the unit, empty for a bare number. No sign, exponent or space
    // before the unit; ".5s" and "5.s" do not match either.
    static const QRegularExpression form(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)(ms|s)?$"));
    const auto match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    // "1.5s" gives 1500 and "250ms" gives 250; a bare "10" gives 10000 when the bare unit is 1000
    // and 10 when it is 1.
    const double ms = unit == QLatin1String("ms")  ? number
                      : unit == QLatin1String("s") ? number * 1000.0
                                                   : number * bareUnitMs;
    // At most a day, 86400000 ms, with the limit itself allowed. Tested while still a double,
    // since the pattern admits numbers that no integer type could hold.
    if (ms > 24.0 * 3600 * 1000) {
        return std::nullopt;
    }
    // Rounds to the nearest millisecond: "0.5ms" becomes 1, while "0.4ms" becomes 0 and is then up
    // to the caller's minimum.
    return Millis(static_cast<long long>(ms + 0.5));
}

// Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:4000" gives host
// "::1" and port 4000. The host must be a numeric address, as setAddress looks up no names. `port`
// is written only on success.
bool parseListen(const QString& text, QHostAddress* address, quint16* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    // Covers both no colon at all (-1) and nothing before it, as in ":4000".
    if (colon <= 0) {
        return false;
    }
    QString host = text.left(colon);
    // The brackets only fence off the port; QHostAddress wants the address without them.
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

// The UIN of --add-user or --remove-user, and --add-user's password; returns why they cannot be
// used, or nothing.
QString readAccountRequest(const QCommandLineParser& parser, ServerOptions* options)
{
    const bool adding = options->account == AccountCommand::Add;
    const QString uinText =
        parser.value(adding ? QStringLiteral("add-user") : QStringLiteral("remove-user"));
    const auto uin = parseUin(uinText);
    if (!uin) {
        return QStringLiteral("\"%1\" is not a UIN (1 to %2)").arg(uinText).arg(MAX_ACCOUNT_UIN);
    }
    options->uin = *uin;
    // A removal is complete with its UIN; positional arguments are not looked at.
    if (!adding) {
        return {};
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        return QStringLiteral("--add-user takes one password at most");
    }
    // Stays empty when no password was given, which is no error: options->password is then left
    // unset for the caller to notice.
    QString why;
    if (!positional.isEmpty()) {
        // For a bad password this stores nothing and fills `why`, which is what the caller gets
        // back.
        options->password = passwordBytes(positional.front(), &why);
    }
    return why;
}

// Starts from a fresh result, so settings read before the error do not travel with the refusal.
ParsedServerOptions refused(int exitCode, QStringList errors)
{
    ParsedServerOptions result;
    result.outcome = ParsedServerOptions::Outcome::Refused;
    result.errors = std::move(errors);
    result.exitCode = exitCode;
    return result;
}

} // namespace

// `why` is written only on failure and must point to a string; on success it keeps what it held.
std::optional<QByteArray> passwordBytes(const QString& text, QString* why)
{
    if (text.isEmpty()) {
        *why = QStringLiteral("the password must not be empty");
        return std::nullopt;
    }
    // Checked before the conversion, because toLatin1 puts a substitute for what it cannot
    // represent, and different passwords would then become the same bytes. "é" (U+00E9) passes as
    // the one byte 0xE9; a character outside the 16-bit range fails on its first surrogate.
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0xFF) {
            *why = QStringLiteral("the password may hold only Latin-1 characters other than NUL");
            return std::nullopt;
        }
    }
    return text.toLatin1();
}

void DescribeServerOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Local ICQ version 5 server: accounts, presence, message relay and offline messages.\n"
        "Durations take \"ms\" or \"s\" (a bare number is seconds, for --delay milliseconds).\n"
        "Logins from one address, or for one UIN, that failed --throttle-after times within\n"
        "--throttle-window are answered only after --throttle-delay, doubling per further\n"
        "failure up to --throttle-max."));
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
        {QStringLiteral("db"),
         QStringLiteral("SQLite database file, created when missing, or a PostgreSQL database "
                        "as a postgresql:// URI without a password."),
         QStringLiteral("FILE|URI"), QStringLiteral("icq5d.sqlite")},
        {QStringLiteral("db-password-file"),
         QStringLiteral("File whose first line is the PostgreSQL password (else libpq's "
                        "PGPASSWORD or PGPASSFILE)."),
         QStringLiteral("FILE")},
        {QStringLiteral("migrate-from"),
         QStringLiteral("Copy the accounts and waiting messages of this SQLite file into the "
                        "empty PostgreSQL database of --db, and exit."),
         QStringLiteral("FILE")},
        {QStringLiteral("config"),
         QStringLiteral("Read settings from FILE first, one \"option = value\" per line; the "
                        "command line overrides them."),
         QStringLiteral("FILE")},
        {QStringLiteral("add-user"), QStringLiteral("Add an account and exit."),
         QStringLiteral("UIN")},
        {QStringLiteral("remove-user"),
         QStringLiteral("Remove an account and its offline messages, and exit."),
         QStringLiteral("UIN")},
        {QStringLiteral("list-users"), QStringLiteral("List the accounts and exit.")},
        {QStringLiteral("pbkdf2-iterations"),
         QStringLiteral("PBKDF2 iterations for new and upgraded password hashes."),
         QStringLiteral("N"), QString::number(DEFAULT_PBKDF2_ITERATIONS)},
        {QStringLiteral("echo-uin"),
         QStringLiteral("UIN of the built-in echo account, always online."), QStringLiteral("UIN"),
         QString::number(DEFAULT_ECHO_UIN)},
        {QStringLiteral("no-echo"), QStringLiteral("Run without the echo account.")},
        {QStringLiteral("session-timeout"),
         QStringLiteral("End a session after this long without a packet."),
         QStringLiteral("DURATION"), QStringLiteral("300")},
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
        {QStringLiteral("login-workers"),
         QStringLiteral("Threads that check passwords (0 = about half the processors, 1 to 4)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("login-queue"),
         QStringLiteral("Answer a login or a registration with SRV_TRY_AGAIN when the "
                        "password checks and hashings before it would take longer than this."),
         QStringLiteral("DURATION"), QStringLiteral("2")},
        {QStringLiteral("metrics"),
         QStringLiteral("Serve metrics for Prometheus at http://ADDR:PORT/metrics (loopback "
                        "only, unless --metrics-allow-remote)."),
         QStringLiteral("ADDR:PORT")},
        {QStringLiteral("metrics-allow-remote"),
         QStringLiteral("Let --metrics listen on an address other machines can reach.")},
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
        {QStringLiteral("db-full"),
         QStringLiteral("Fault: the database may not grow beyond its size at start, as on a full "
                        "disk.")},
        {QStringLiteral("fail-syncs"),
         QStringLiteral("Fault: the first N syncs of the database fail, as on an I/O error."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("registration"),
         QStringLiteral("Whether anyone may register a new UIN: open or closed."),
         QStringLiteral("open|closed"), QStringLiteral("closed")},
        {QStringLiteral("registration-limit"),
         QStringLiteral("Registrations one address may make within an hour."), QStringLiteral("N"),
         QStringLiteral("3")},
        {QStringLiteral("search-limit"),
         QStringLiteral("Searches one session may make within a minute."), QStringLiteral("N"),
         QStringLiteral("20")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the fault draws (random when left out)."),
         QStringLiteral("N")},
    };
    parser.addOptions(options);
}

namespace {

// The command line as it is, without a configuration file.
ParsedServerOptions parseArguments(const QStringList& arguments)
{
    using Outcome = ParsedServerOptions::Outcome;
    QCommandLineParser parser;
    DescribeServerOptions(parser);
    ParsedServerOptions result;
    if (!parser.parse(arguments)) {
        return refused(1, {parser.errorText()});
    }
    // In the order QCommandLineParser::process() answers them.
    if (parser.isSet(QStringLiteral("version"))) {
        result.outcome = Outcome::Version;
        result.output = QCoreApplication::applicationName() + QLatin1Char(' ') +
                        QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        result.outcome = Outcome::Help;
        result.output = parser.helpText();
        return result;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        result.outcome = Outcome::HelpAll;
        return result;
    }

    ServerOptions& options = result.options;
    ServerSettings& settings = options.server;
    const auto iterations = parseCount(parser.value(QStringLiteral("pbkdf2-iterations")), 1);
    if (!iterations) {
        return refused(2, {QStringLiteral("--pbkdf2-iterations needs a positive whole number")});
    }
    settings.pbkdf2Iterations = *iterations;
    settings.dbPath = parser.value(QStringLiteral("db"));
    settings.dbPasswordFile = parser.value(QStringLiteral("db-password-file"));
    const bool postgres = IsPostgresUri(settings.dbPath);
    if (postgres) {
        const QString problem = PostgresUriProblem(settings.dbPath);
        if (!problem.isEmpty()) {
            return refused(2, {problem});
        }
    } else if (!settings.dbPasswordFile.isEmpty()) {
        return refused(2, {QStringLiteral("--db-password-file goes with a postgresql:// --db")});
    }
    const bool adding = parser.isSet(QStringLiteral("add-user"));
    const bool removing = parser.isSet(QStringLiteral("remove-user"));
    const bool listing = parser.isSet(QStringLiteral("list-users"));
    const bool migrating = parser.isSet(QStringLiteral("migrate-from"));
    if (int(adding) + int(removing) + int(listing) > 1) {
        return refused(2, {QStringLiteral("give one of --add-user, --remove-user, --list-users")});
    }
    if (migrating && (adding || removing || listing)) {
        return refused(2, {QStringLiteral("--migrate-from goes without the account commands")});
    }
    if (migrating) {
        if (!postgres) {
            return refused(2, {QStringLiteral("--migrate-from fills a PostgreSQL database: give "
                                              "--db postgresql://...")});
        }
        options.account = AccountCommand::Migrate;
        options.migrateFrom = parser.value(QStringLiteral("migrate-from"));
        return result;
    }
    if (listing) {
        options.account = AccountCommand::List;
        return result;
    }
    if (adding || removing) {
        options.account = adding ? AccountCommand::Add : AccountCommand::Remove;
        options.accountError = readAccountRequest(parser, &options);
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refused(
            2, {QStringLiteral("unexpected argument; a password goes only with --add-user")});
    }

    if (!parseListen(parser.value(QStringLiteral("listen")), &settings.address, &settings.port)) {
        return refused(
            2, {QStringLiteral("--listen needs ADDR:PORT, such as 127.0.0.1:4000 or [::1]:4000")});
    }
    // Every wrong value is told, not only the first.
    QStringList errors;
    auto take = [&errors](auto* out, const auto& value, const QString& message) {
        if (value) {
            *out = *value;
        } else {
            errors << message;
        }
    };
    auto duration = [&](const char* name, Millis* out, double bareUnitMs, Millis minimum) {
        auto value = parseDuration(parser.value(QLatin1String(name)), bareUnitMs);
        if (value && *value < minimum) {
            value.reset();
        }
        take(out, value,
             QStringLiteral("--%1 needs a duration of at least %2 ms, such as 10s or 250ms")
                 .arg(QLatin1String(name))
                 .arg(minimum.count()));
    };
    auto count = [&](const char* name, int* out, int minimum) {
        take(out, parseCount(parser.value(QLatin1String(name)), minimum),
             QStringLiteral("--%1 needs a whole number of at least %2")
                 .arg(QLatin1String(name))
                 .arg(minimum));
    };
    auto probability = [&](const char* name, double* out) {
        take(out, parseProbability(parser.value(QLatin1String(name))),
             QStringLiteral("--%1 needs a probability from 0 to 1").arg(QLatin1String(name)));
    };
    duration("session-timeout", &settings.sessionTimeout, 1000.0, Millis(1));
    duration("resend-interval", &settings.resendInterval, 1000.0, Millis(1));
    duration("tick", &settings.tick, 1000.0, Millis(1));
    duration("throttle-window", &settings.throttleWindow, 1000.0, Millis(0));
    duration("throttle-delay", &settings.throttleBase, 1000.0, Millis(0));
    duration("throttle-max", &settings.throttleMax, 1000.0, Millis(0));
    duration("login-queue", &settings.loginQueue, 1000.0, Millis(0));
    duration("delay", &settings.faults.delay, 1.0, Millis(0));
    count("resend-limit", &settings.resendLimit, 0);
    count("throttle-after", &settings.throttleAfter, 0);
    count("login-workers", &settings.loginWorkers, 0);
    count("try-again", &settings.faults.tryAgain, 0);
    count("go-away-after", &settings.faults.goAwayAfter, 0);
    count("fail-syncs", &settings.faults.failSyncs, 0);
    count("registration-limit", &settings.registrationLimit, 0);
    count("search-limit", &settings.searchLimit, 1);
    if (const QString policy = parser.value(QStringLiteral("registration"));
        policy == QLatin1String("open") || policy == QLatin1String("closed")) {
        settings.registrationOpen = policy == QLatin1String("open");
    } else {
        errors << QStringLiteral("--registration needs open or closed");
    }
    probability("loss-in", &settings.faults.lossIn);
    probability("loss-out", &settings.faults.lossOut);
    probability("duplicate", &settings.faults.duplicate);
    if (parser.isSet(QStringLiteral("metrics"))) {
        ServerOptions::Listen metrics;
        if (!parseListen(parser.value(QStringLiteral("metrics")), &metrics.address,
                         &metrics.port)) {
            errors << QStringLiteral("--metrics needs ADDR:PORT, such as 127.0.0.1:9405");
        } else if (!metrics.address.isLoopback() &&
                   !parser.isSet(QStringLiteral("metrics-allow-remote"))) {
            // They tell who is online and how busy the server is, to whoever asks.
            errors << QStringLiteral("--metrics %1 is not a loopback address; add "
                                     "--metrics-allow-remote to serve the metrics there")
                          .arg(metrics.address.toString());
        } else {
            options.metrics = metrics;
        }
    }
    settings.faults.noAck = parser.isSet(QStringLiteral("no-ack"));
    settings.faults.dbFull = parser.isSet(QStringLiteral("db-full"));
    if (postgres && (settings.faults.dbFull || settings.faults.failSyncs > 0)) {
        errors << QStringLiteral("--db-full and --fail-syncs work on an SQLite file only");
    }
    settings.echo = !parser.isSet(QStringLiteral("no-echo"));
    take(&settings.echoUin, parseUin(parser.value(QStringLiteral("echo-uin"))),
         QStringLiteral("--echo-uin needs a UIN (1 to %1)").arg(MAX_ACCOUNT_UIN));
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        settings.faults.seed = parser.value(QStringLiteral("seed")).toULongLong(&ok);
        if (!ok) {
            errors << QStringLiteral("--seed needs a whole number");
        }
    } else {
        settings.faults.seed = QRandomGenerator::system()->generate64();
    }
    if (!errors.isEmpty()) {
        return refused(2, std::move(errors));
    }
    return result;
}

// What a key of the configuration file names, found by asking the command line's own parser.
OptionKind optionKind(const QString& key)
{
    static const QStringList commandLineOnly = {
        QStringLiteral("help"),       QStringLiteral("help-all"),    QStringLiteral("version"),
        QStringLiteral("config"),     QStringLiteral("add-user"),    QStringLiteral("remove-user"),
        QStringLiteral("list-users"), QStringLiteral("migrate-from")};
    if (commandLineOnly.contains(key)) {
        return OptionKind::CommandLineOnly;
    }
    const auto parses = [](const QString& argument) {
        QCommandLineParser parser;
        DescribeServerOptions(parser);
        return parser.parse({QStringLiteral("icq5d"), argument});
    };
    if (parses(QStringLiteral("--") + key)) {
        return OptionKind::Flag;
    }
    return parses(QStringLiteral("--%1=x").arg(key)) ? OptionKind::Valued : OptionKind::Unknown;
}

} // namespace

ParsedServerOptions ParseServerOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    DescribeServerOptions(parser);
    if (!parser.parse(arguments) || !parser.isSet(QStringLiteral("config")) ||
        parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(QStringLiteral("version"))) {
        return parseArguments(arguments);
    }
    const ConfigFile file = ReadConfigFile(parser.value(QStringLiteral("config")), optionKind);
    if (!file.errors.isEmpty()) {
        return refused(file.exitCode, file.errors);
    }
    const QString program = arguments.value(0, QStringLiteral("icq5d"));
    // The file's values are checked on their own first, so that a wrong one names its line
    // even when the command line overrides it.
    const ParsedServerOptions alone = parseArguments(QStringList{program} + file.arguments);
    if (alone.outcome == ParsedServerOptions::Outcome::Refused) {
        return refused(alone.exitCode, file.placed(alone.errors));
    }
    // Of an option given twice the parser takes the last: the command line's.
    return parseArguments(QStringList{program} + file.arguments + arguments.mid(1));
}

} // namespace icq5d
