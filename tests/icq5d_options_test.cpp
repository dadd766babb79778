// SPDX-License-Identifier: GPL-3.0-or-later
// icq5d's command line read in-process: defaults, where each value lands, and the exact
// message and status each wrong value is refused with.
#include "ServerOptions.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using icq5d::AccountCommand;
using icq5d::Millis;
using icq5d::ParsedServerOptions;
using icq5d::ServerSettings;
using Outcome = ParsedServerOptions::Outcome;

ParsedServerOptions parse(const std::vector<std::string>& args)
{
    QStringList arguments{QStringLiteral("icq5d")};
    for (const std::string& arg : args) {
        arguments << QString::fromStdString(arg);
    }
    return icq5d::ParseServerOptions(arguments);
}

std::string line(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> list;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        list.push_back(word);
    }
    return list;
}

// The settings the server would run with, given `args`.
ServerSettings serverSettings(const std::vector<std::string>& args)
{
    const ParsedServerOptions parsed = parse(args);
    EXPECT_EQ(parsed.outcome, Outcome::Run)
        << line(args) << ": " << parsed.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(parsed.options.account, AccountCommand::None) << line(args);
    return parsed.options.server;
}

// Every setting but the seed, one "name value" each, so that a failure names the setting.
std::vector<std::string> described(const ServerSettings& s)
{
    const auto ms = [](Millis value) { return std::to_string(value.count()) + "ms"; };
    const auto number = [](double value) { return QString::number(value).toStdString(); };
    const icq5d::FaultSettings& f = s.faults;
    return {
        "address " + s.address.toString().toStdString(),
        "port " + std::to_string(s.port),
        "db " + s.dbPath.toStdString(),
        "pbkdf2-iterations " + std::to_string(s.pbkdf2Iterations),
        std::string("echo ") + (s.echo ? "on" : "off"),
        "echo-uin " + std::to_string(s.echoUin),
        "session-timeout " + ms(s.sessionTimeout),
        "resend-interval " + ms(s.resendInterval),
        "resend-limit " + std::to_string(s.resendLimit),
        "tick " + ms(s.tick),
        "throttle-after " + std::to_string(s.throttleAfter),
        "throttle-window " + ms(s.throttleWindow),
        "throttle-delay " + ms(s.throttleBase),
        "throttle-max " + ms(s.throttleMax),
        "login-workers " + std::to_string(s.loginWorkers),
        "login-queue " + ms(s.loginQueue),
        "loss-in " + number(f.lossIn),
        "loss-out " + number(f.lossOut),
        "duplicate " + number(f.duplicate),
        "delay " + ms(f.delay),
        "try-again " + std::to_string(f.tryAgain),
        "go-away-after " + std::to_string(f.goAwayAfter),
        std::string("no-ack ") + (f.noAck ? "on" : "off"),
        std::string("db-full ") + (f.dbFull ? "on" : "off"),
        "fail-syncs " + std::to_string(f.failSyncs),
    };
}

TEST(Icq5dOptions, EachSettingHasItsDefaultAndTakesItsOwnValue)
{
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> settings;
    };
    // Distinct values throughout, so two options read into one setting cannot pass.
    const std::vector<std::string> everyOption =
        words("--listen [::1]:4101 --db other.sqlite --pbkdf2-iterations 1001 --echo-uin 1002 "
              "--no-echo --session-timeout 1003ms --resend-interval 1004ms --resend-limit 1005 "
              "--tick 1006ms --throttle-after 1007 --throttle-window 1008ms --throttle-delay "
              "1009ms --throttle-max 1010ms --login-workers 1017 --login-queue 1018ms --loss-in "
              "0.11 --loss-out 0.12 --duplicate 0.13 "
              "--delay 1014 --try-again 1015 --go-away-after 1016 --no-ack --db-full "
              "--fail-syncs 1019");
    const std::vector<Case> cases = {
        {{},
         {"address 127.0.0.1",
          "port 4000",
          "db icq5d.sqlite",
          "pbkdf2-iterations 100000",
          "echo on",
          "echo-uin 1000",
          "session-timeout 300000ms",
          "resend-interval 10000ms",
          "resend-limit 6",
          "tick 1000ms",
          "throttle-after 3",
          "throttle-window 60000ms",
          "throttle-delay 1000ms",
          "throttle-max 30000ms",
          "login-workers 0",
          "login-queue 2000ms",
          "loss-in 0",
          "loss-out 0",
          "duplicate 0",
          "delay 0ms",
          "try-again 0",
          "go-away-after 0",
          "no-ack off",
          "db-full off",
          "fail-syncs 0"}},
        {everyOption,
         {"address ::1",
          "port 4101",
          "db other.sqlite",
          "pbkdf2-iterations 1001",
          "echo off",
          "echo-uin 1002",
          "session-timeout 1003ms",
          "resend-interval 1004ms",
          "resend-limit 1005",
          "tick 1006ms",
          "throttle-after 1007",
          "throttle-window 1008ms",
          "throttle-delay 1009ms",
          "throttle-max 1010ms",
          "login-workers 1017",
          "login-queue 1018ms",
          "loss-in 0.11",
          "loss-out 0.12",
          "duplicate 0.13",
          "delay 1014ms",
          "try-again 1015",
          "go-away-after 1016",
          "no-ack on",
          "db-full on",
          "fail-syncs 1019"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(described(serverSettings(c.args)), c.settings) << line(c.args);
    }

    EXPECT_EQ(serverSettings({"--seed", "18446744073709551615"}).faults.seed,
              18446744073709551615ull);
    // Without --seed every run draws its own; equal by chance only once in 2^64.
    EXPECT_NE(serverSettings({}).faults.seed, serverSettings({}).faults.seed);
}

TEST(Icq5dOptions, DurationsTakeMsOrSecondsAndABareNumberInTheOptionsUnit)
{
    struct Case
    {
        std::vector<std::string> args;
        Millis (*read)(const ServerSettings&);
        long long ms;
    };
    const auto tick = [](const ServerSettings& s) { return s.tick; };
    const auto delay = [](const ServerSettings& s) { return s.faults.delay; };
    const auto throttleMax = [](const ServerSettings& s) { return s.throttleMax; };
    const std::vector<Case> cases = {
        {{"--tick", "250ms"}, tick, 250},
        {{"--tick", "1.5s"}, tick, 1500},
        {{"--tick", "2"}, tick, 2000}, // seconds
        {{"--tick", "0.25"}, tick, 250},
        {{"--tick", "0.5ms"}, tick, 1}, // rounded to the nearest millisecond
        {{"--tick", " 7ms "}, tick, 7},
        {{"--delay", "50"}, delay, 50}, // --delay alone counts bare numbers in milliseconds
        {{"--delay", "2s"}, delay, 2000},
        {{"--delay", "0"}, delay, 0},
        {{"--throttle-max", "0"}, throttleMax, 0},
        {{"--throttle-max", "86400s"}, throttleMax, 86400000}, // a day, the longest
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(serverSettings(c.args)), Millis(c.ms)) << line(c.args);
    }
}

TEST(Icq5dOptions, ListenTakesAnAddressAndAPort)
{
    struct Case
    {
        const char* listen;
        const char* address; // nullptr: refused
        quint16 port;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:4000", "127.0.0.1", 4000},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"10.1.2.3:65535", "10.1.2.3", 65535},
        {"[::1]:4001", "::1", 4001},
        {"::1:4002", "::1", 4002}, // the last colon parts the port off
        {"[fe80::1]:4003", "fe80::1", 4003},
        {"localhost:4000", nullptr, 0}, // no name look-up
        {":4000", nullptr, 0},
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:-1", nullptr, 0},
        {"127.0.0.1:40x", nullptr, 0},
        {"[::1]", nullptr, 0},
        {"nowhere", nullptr, 0},
    };
    for (const Case& c : cases) {
        const ParsedServerOptions parsed = parse({"--listen", c.listen});
        if (c.address == nullptr) {
            EXPECT_EQ(parsed.outcome, Outcome::Refused) << c.listen;
            EXPECT_EQ(parsed.exitCode, 2) << c.listen;
            EXPECT_EQ(parsed.errors,
                      QStringList{QStringLiteral(
                          "--listen needs ADDR:PORT, such as 127.0.0.1:4000 or [::1]:4000")})
                << c.listen;
            continue;
        }
        ASSERT_EQ(parsed.outcome, Outcome::Run) << c.listen;
        EXPECT_EQ(parsed.options.server.address, QHostAddress(QString::fromLatin1(c.address)))
            << c.listen;
        EXPECT_EQ(parsed.options.server.port, c.port) << c.listen;
    }
}

TEST(Icq5dOptions, WrongValuesAreRefusedWithTheirMessages)
{
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        QStringList errors;
    };
    const auto duration = [](const char* name, int atLeast) {
        return QStringLiteral("--%1 needs a duration of at least %2 ms, such as 10s or 250ms")
            .arg(QLatin1String(name))
            .arg(atLeast);
    };
    const auto count = [](const char* name) {
        return QStringLiteral("--%1 needs a whole number of at least 0").arg(QLatin1String(name));
    };
    const auto probability = [](const char* name) {
        return QStringLiteral("--%1 needs a probability from 0 to 1").arg(QLatin1String(name));
    };
    const QString echoUin = QStringLiteral("--echo-uin needs a UIN (1 to 2147483647)");
    const QString seed = QStringLiteral("--seed needs a whole number");
    const QString iterations = QStringLiteral("--pbkdf2-iterations needs a positive whole number");
    const QString listen =
        QStringLiteral("--listen needs ADDR:PORT, such as 127.0.0.1:4000 or [::1]:4000");
    const QString inUri = QStringLiteral(
        "the database URI carries a password, where anyone can read it in the process list; "
        "give it in --db-password-file or through PGPASSWORD or PGPASSFILE instead");
    const std::vector<Case> cases = {
        // Qt's own complaints, with its status.
        {{"--bogus"}, 1, {QStringLiteral("Unknown option 'bogus'.")}},
        {{"--tick"}, 1, {QStringLiteral("Missing value after '--tick'.")}},
        {{"--no-ack=1"}, 1, {QStringLiteral("Unexpected value after '--no-ack'.")}},
        {{"--session-timeout", "soon"}, 2, {duration("session-timeout", 1)}},
        {{"--resend-interval", "0"}, 2, {duration("resend-interval", 1)}},
        {{"--tick", "0.4ms"}, 2, {duration("tick", 1)}},
        {{"--tick", "-1s"}, 2, {duration("tick", 1)}},
        {{"--throttle-window", "1m"}, 2, {duration("throttle-window", 0)}},
        {{"--throttle-delay", "1s2"}, 2, {duration("throttle-delay", 0)}},
        {{"--throttle-max", "86401s"}, 2, {duration("throttle-max", 0)}},
        {{"--delay", ".5"}, 2, {duration("delay", 0)}},
        {{"--login-queue", "soon"}, 2, {duration("login-queue", 0)}},
        {{"--login-workers", "-2"}, 2, {count("login-workers")}},
        {{"--resend-limit", "-1"}, 2, {count("resend-limit")}},
        {{"--throttle-after", "1.5"}, 2, {count("throttle-after")}},
        {{"--try-again", "x"}, 2, {count("try-again")}},
        {{"--go-away-after", ""}, 2, {count("go-away-after")}},
        {{"--loss-in", "1.5"}, 2, {probability("loss-in")}},
        {{"--loss-out", "nan"}, 2, {probability("loss-out")}},
        {{"--duplicate", "-0.1"}, 2, {probability("duplicate")}},
        {{"--echo-uin", "0"}, 2, {echoUin}},
        {{"--echo-uin", "2147483648"}, 2, {echoUin}},
        {{"--echo-uin", "+5"}, 2, {echoUin}},
        {{"--no-echo", "--echo-uin", "0"}, 2, {echoUin}}, // checked even when unused
        {{"--seed", "-1"}, 2, {seed}},
        {{"--seed", "18446744073709551616"}, 2, {seed}},
        {{"--pbkdf2-iterations", "0"}, 2, {iterations}},
        {{"stray"},
         2,
         {QStringLiteral("unexpected argument; a password goes only with --add-user")}},
        {{"--list-users", "--remove-user", "5"},
         2,
         {QStringLiteral("give one of --add-user, --remove-user, --list-users")}},
        // The database: a password never on the command line, and what fits only the other
        // back-end.
        {{"--db", "postgresql://icq5d:secret@db.example/icq5d", "--list-users"}, 2, {inUri}},
        {{"--db", "postgres://icq5d@/icq5d?host=/run/postgresql&password=secret"}, 2, {inUri}},
        {{"--db", "postgresql://a,b/icq5d"},
         2,
         {QStringLiteral("cannot read the database URI (several hosts, or a character that "
                         "needs percent-encoding?)")}},
        {{"--db", "icq5d.sqlite", "--db-password-file", "pw"},
         2,
         {QStringLiteral("--db-password-file goes with a postgresql:// --db")}},
        {{"--migrate-from", "old.sqlite"},
         2,
         {QStringLiteral("--migrate-from fills a PostgreSQL database: give --db "
                         "postgresql://...")}},
        {{"--db", "postgresql:///icq5d", "--migrate-from", "old.sqlite", "--list-users"},
         2,
         {QStringLiteral("--migrate-from goes without the account commands")}},
        {{"--db", "postgresql:///icq5d", "--fail-syncs", "1"},
         2,
         {QStringLiteral("--db-full and --fail-syncs work on an SQLite file only")}},
        // All the wrong values are told at once, in the order of the help...
        {{"--seed", "x", "--echo-uin", "0", "--loss-in", "2", "--resend-limit", "-1", "--tick",
          "0"},
         2,
         {duration("tick", 1), count("resend-limit"), probability("loss-in"), echoUin, seed}},
        // ...but these end the reading at once.
        {{"--tick", "0", "--listen", "nowhere"}, 2, {listen}},
        {{"--tick", "0", "--pbkdf2-iterations", "0"}, 2, {iterations}},
        {{"--tick", "0", "stray"},
         2,
         {QStringLiteral("unexpected argument; a password goes only with --add-user")}},
    };
    for (const Case& c : cases) {
        const ParsedServerOptions parsed = parse(c.args);
        EXPECT_EQ(parsed.outcome, Outcome::Refused) << line(c.args);
        EXPECT_EQ(parsed.exitCode, c.exitCode) << line(c.args);
        EXPECT_EQ(parsed.errors, c.errors) << line(c.args);
    }
}

TEST(Icq5dOptions, AccountCommandsTakeTheirUinAndPasswordAndLeaveServerValuesUnread)
{
    struct Case
    {
        std::vector<std::string> args;
        AccountCommand account;
        std::uint32_t uin;
        std::optional<QByteArray> password;
        QString error;
    };
    const QString notUin = QStringLiteral("\"%1\" is not a UIN (1 to 2147483647)");
    const std::vector<Case> cases = {
        {{"--list-users"}, AccountCommand::List, 0, std::nullopt, {}},
        {{"--list-users", "--tick", "0", "--listen", "nowhere", "stray"},
         AccountCommand::List,
         0,
         std::nullopt,
         {}},
        {{"--add-user", "5", "pw"}, AccountCommand::Add, 5, QByteArray("pw"), {}},
        {{"--add-user=2147483647", "p\xC3\xA9w", "--tick", "0"},
         AccountCommand::Add,
         2147483647u,
         QByteArray("p\xE9w"), // one byte per character
         {}},
        {{"--add-user", "5"}, AccountCommand::Add, 5, std::nullopt, {}}, // read from stdin
        {{"--remove-user", "7", "stray", "stray"}, AccountCommand::Remove, 7, std::nullopt, {}},
        // Told only once the database has opened, so the outcome is still to run.
        {{"--add-user", "12ab", "pw"},
         AccountCommand::Add,
         0,
         std::nullopt,
         notUin.arg(QStringLiteral("12ab"))},
        {{"--add-user", "0", "pw"},
         AccountCommand::Add,
         0,
         std::nullopt,
         notUin.arg(QStringLiteral("0"))},
        {{"--remove-user", "2147483648"},
         AccountCommand::Remove,
         0,
         std::nullopt,
         notUin.arg(QStringLiteral("2147483648"))},
        {{"--add-user", "5", "pw", "other"},
         AccountCommand::Add,
         5,
         std::nullopt,
         QStringLiteral("--add-user takes one password at most")},
        {{"--add-user", "5", ""},
         AccountCommand::Add,
         5,
         std::nullopt,
         QStringLiteral("the password must not be empty")},
        {{"--add-user", "5", "p\xE2\x82\xACw"},
         AccountCommand::Add,
         5,
         std::nullopt,
         QStringLiteral("the password may hold only Latin-1 characters other than NUL")},
    };
    for (const Case& c : cases) {
        const ParsedServerOptions parsed = parse(c.args);
        ASSERT_EQ(parsed.outcome, Outcome::Run) << line(c.args);
        const icq5d::ServerOptions& o = parsed.options;
        EXPECT_EQ(o.account, c.account) << line(c.args);
        EXPECT_EQ(o.uin, c.uin) << line(c.args);
        EXPECT_EQ(o.password, c.password) << line(c.args);
        EXPECT_EQ(o.accountError, c.error) << line(c.args);
    }

    const ParsedServerOptions parsed =
        parse({"--db", "accounts.sqlite", "--pbkdf2-iterations", "1000", "--list-users"});
    EXPECT_EQ(parsed.options.server.dbPath, QStringLiteral("accounts.sqlite"));
    EXPECT_EQ(parsed.options.server.pbkdf2Iterations, 1000);

    const ParsedServerOptions migrating =
        parse({"--db", "postgresql://icq5d@/icq5d?host=/run/postgresql", "--db-password-file",
               "/etc/icq5d/db-password", "--migrate-from", "old.sqlite", "--tick", "0"});
    ASSERT_EQ(migrating.outcome, Outcome::Run);
    EXPECT_EQ(migrating.options.account, AccountCommand::Migrate);
    EXPECT_EQ(migrating.options.migrateFrom, QStringLiteral("old.sqlite"));
    EXPECT_EQ(migrating.options.server.dbPasswordFile, QStringLiteral("/etc/icq5d/db-password"));
}

TEST(Icq5dOptions, PasswordsAreOneLatin1BytePerCharacter)
{
    QString why;
    EXPECT_EQ(icq5d::passwordBytes(QStringLiteral("a\u00FFz"), &why), QByteArray("a\xFFz"));
    EXPECT_TRUE(why.isEmpty());
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    EXPECT_EQ(icq5d::passwordBytes(withNul, &why), std::nullopt);
    EXPECT_EQ(why, QStringLiteral("the password may hold only Latin-1 characters other than NUL"));
    EXPECT_EQ(icq5d::passwordBytes(QStringLiteral("\u0100"), &why), std::nullopt);
}

TEST(Icq5dOptions, HelpAndVersionComeBeforeAnyValueIsChecked)
{
    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationName(QStringLiteral("icq5d"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    struct Case
    {
        std::vector<std::string> args;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {{"--help", "--tick", "0", "stray"}, Outcome::Help},
        {{"-h"}, Outcome::Help},
        {{"--help-all", "--pbkdf2-iterations", "0"}, Outcome::HelpAll},
        {{"--help", "--help-all"}, Outcome::Help},
        {{"--version", "--listen", "nowhere"}, Outcome::Version},
        {{"-v", "--help"}, Outcome::Version}, // as QCommandLineParser::process() has it
        {{"--help", "--bogus"}, Outcome::Refused},
    };
    for (const Case& c : cases) {
        const ParsedServerOptions parsed = parse(c.args);
        EXPECT_EQ(parsed.outcome, c.outcome) << line(c.args);
        if (c.outcome == Outcome::Help) {
            EXPECT_TRUE(parsed.output.startsWith(QStringLiteral("Usage: "))) << line(c.args);
            EXPECT_TRUE(parsed.output.contains(QStringLiteral("--throttle-max <DURATION>")));
        } else if (c.outcome == Outcome::Version) {
            EXPECT_EQ(parsed.output, QStringLiteral("icq5d 9.8.7\n")) << line(c.args);
        }
    }
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
}

} // namespace
