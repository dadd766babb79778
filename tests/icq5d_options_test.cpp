// SPDX-License-Identifier: GPL-3.0-or-later
// icq5d's command line read in-process: defaults, where each value lands, and the exact
// message and status each wrong value is refused with.
#include "ServerOptions.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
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

// Runs the real option reader on one command line. QString::fromStdString decodes UTF-8, so a case
// can write a non-ASCII argument as raw bytes: "p\xC3\xA9w" is four bytes here but reaches the
// reader as three characters.
ParsedServerOptions parse(const std::vector<std::string>& args)
{
    // This element stands where argv[0] would, so the options under test begin at index 1, as they
    // do on a real command line.
    QStringList arguments{QStringLiteral("icq5d")};
    for (const std::string& arg : args) {
        arguments << QString::fromStdString(arg);
    }
    return icq5d::ParseServerOptions(arguments);
}

// Joins the arguments to label a failed row. Nothing is quoted: an empty last argument shows only
// as a trailing space, so {"--add-user", "5", ""} reads as "--add-user 5 ".
std::string line(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

// Splits on whitespace alone and knows no quoting, so it cannot yield an empty argument or one
// that holds a space. Rows that need those, such as " 7ms ", spell out their vector instead.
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
    // The checks here are EXPECT and not ASSERT because a function that returns a value cannot use
    // ASSERT, which returns void. After a refusal the caller still gets whatever settings the
    // result holds, so a comparison failure may follow the first one; the refusal and its messages
    // are the cause to look at.
    const ParsedServerOptions parsed = parse(args);
    EXPECT_EQ(parsed.outcome, Outcome::Run)
        << line(args) << ": " << parsed.errors.join(QLatin1Char('|')).toStdString();
    // An account command also ends with the outcome Run but leaves server values such as the tick
    // unread, so Run alone would not show that these settings came from the arguments.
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
        std::string("registration ") + (s.registrationOpen ? "open" : "closed"),
        "registration-limit " + std::to_string(s.registrationLimit),
        "search-limit " + std::to_string(s.searchLimit),
    };
}

// Distinct values throughout, so two options read into one setting cannot pass.
std::vector<std::string> everyOptionWords()
{
    return words("--listen [::1]:4101 --db other.sqlite --pbkdf2-iterations 1001 --echo-uin 1002 "
                 "--no-echo --session-timeout 1003ms --resend-interval 1004ms --resend-limit 1005 "
                 "--tick 1006ms --throttle-after 1007 --throttle-window 1008ms --throttle-delay "
                 "1009ms --throttle-max 1010ms --login-workers 1017 --login-queue 1018ms "
                 "--loss-in 0.11 --loss-out 0.12 --duplicate 0.13 "
                 "--delay 1014 --try-again 1015 --go-away-after 1016 --no-ack --db-full "
                 "--fail-syncs 1019 --registration open --registration-limit 1020 "
                 "--search-limit 1021");
}

TEST(Icq5dOptions, EachSettingHasItsDefaultAndTakesItsOwnValue)
{
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> settings;
    };
    const std::vector<std::string> everyOption = everyOptionWords();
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
          "fail-syncs 0",
          "registration closed",
          "registration-limit 3",
          "search-limit 20"}},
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
          "fail-syncs 1019",
          "registration open",
          "registration-limit 1020",
          "search-limit 1021"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(described(serverSettings(c.args)), c.settings) << line(c.args);
    }

    EXPECT_EQ(serverSettings({"--seed", "18446744073709551615"}).faults.seed,
              18446744073709551615ull);
    // Without --seed every run draws its own; equal by chance only once in 2^64.
    EXPECT_NE(serverSettings({}).faults.seed, serverSettings({}).faults.seed);
}

// Each row reads back one setting through its own accessor, so a single table covers options whose
// bare numbers mean different units: "2" for --tick is 2000 ms, while "50" for --delay is 50 ms.
TEST(Icq5dOptions, DurationsTakeMsOrSecondsAndABareNumberInTheOptionsUnit)
{
    struct Case
    {
        std::vector<std::string> args;
        // A plain function pointer, which the lambdas below convert to only because they capture
        // nothing.
        Millis (*read)(const ServerSettings&);
        long long ms;
    };
    const auto tick = [](const ServerSettings& s) { return s.tick; };
    const auto delay = [](const ServerSettings& s) { return s.faults.delay; };
    const auto throttleMax = [](const ServerSettings& s) { return s.throttleMax; };
    // The rounding comes before the lower limit is applied: "0.5ms" becomes 1 ms and is taken,
    // although 0.5 is below the tick's minimum of 1. In the refusal table "0.4ms" becomes 0 and is
    // turned down.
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

// Pins both ends of the port range, 0 and 65535, with 65536 just past it. Brackets round an IPv6
// address are optional and are not part of the address that is stored.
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
        // Every malformed value gets the same single message, whether the address, the colon or
        // the port is at fault, so the rows need no text of their own.
        if (c.address == nullptr) {
            EXPECT_EQ(parsed.outcome, Outcome::Refused) << c.listen;
            EXPECT_EQ(parsed.exitCode, 2) << c.listen;
            EXPECT_EQ(parsed.errors,
                      QStringList{QStringLiteral(
                          "--listen needs ADDR:PORT, such as 127.0.0.1:4000 or [::1]:4000")})
                << c.listen;
            continue;
        }
        // The address and port mean nothing unless the line was accepted, hence ASSERT. It ends
        // the whole test, so later rows go unchecked after a failure here.
        ASSERT_EQ(parsed.outcome, Outcome::Run) << c.listen;
        // Compared as parsed addresses and not as text, so the way an IPv6 address happens to be
        // printed does not matter.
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
        {{"--registration", "maybe"}, 2, {QStringLiteral("--registration needs open or closed")}},
        {{"--registration-limit", "x"}, 2, {count("registration-limit")}},
        {{"--search-limit", "0"},
         2,
         {QStringLiteral("--search-limit needs a whole number of at least 1")}},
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

// Tests the conversion directly, since a NUL cannot be passed inside a real command-line argument.
TEST(Icq5dOptions, PasswordsAreOneLatin1BytePerCharacter)
{
    QString why;
    // U+00FF is the last Latin-1 character and must come out as the one byte FF; UTF-8 would make
    // it two. On success the reason stays empty.
    EXPECT_EQ(icq5d::passwordBytes(QStringLiteral("a\u00FFz"), &why), QByteArray("a\xFFz"));
    EXPECT_TRUE(why.isEmpty());
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    EXPECT_EQ(icq5d::passwordBytes(withNul, &why), std::nullopt);
    EXPECT_EQ(why, QStringLiteral("the password may hold only Latin-1 characters other than NUL"));
    // U+0100 is the first character past Latin-1. Its low byte is 0, so merely cutting it down to
    // eight bits would turn it into a NUL instead of a refusal.
    EXPECT_EQ(icq5d::passwordBytes(QStringLiteral("\u0100"), &why), std::nullopt);
}

// Asking for help or the version wins over wrong values and stray arguments, but not over an
// option the parser does not know: that line is still refused.
TEST(Icq5dOptions, HelpAndVersionComeBeforeAnyValueIsChecked)
{
    // The name and version belong to the whole process and would leak into other tests, so they
    // are saved here and put back at the end. The loop must keep to EXPECT: a failed ASSERT would
    // return before the restore.
    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationName(QStringLiteral("icq5d"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    struct Case
    {
        std::vector<std::string> args;
        Outcome outcome;
    };
    // With two such options on one line a single outcome is expected: version over help, and help
    // over help-all.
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
        // The help text must name the kind of value an option takes, which the "<DURATION>" check
        // pins. For Outcome::HelpAll only the outcome is checked.
        if (c.outcome == Outcome::Help) {
            EXPECT_TRUE(parsed.output.startsWith(QStringLiteral("Usage: "))) << line(c.args);
            EXPECT_TRUE(parsed.output.contains(QStringLiteral("--throttle-max <DURATION>")));
        } else if (c.outcome == Outcome::Version) {
            // The whole output is compared, including the final newline. The name and the number
            // are the ones set on the application above, so the text does not depend on the real
            // version.
            EXPECT_EQ(parsed.output, QStringLiteral("icq5d 9.8.7\n")) << line(c.args);
        }
    }
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
}

// --- the configuration file ---

// A configuration file in a temporary folder, with the mode given.
class ConfigFile
{
public:
    explicit ConfigFile(const std::string& text,
                        QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(text));
        file.close();
        EXPECT_TRUE(file.setPermissions(mode));
    }
    QString path() const { return dir_.filePath(QStringLiteral("icq5d.conf")); }
    std::string at(int line) const
    {
        return path().toStdString() + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
    }

private:
    QTemporaryDir dir_;
};

ParsedServerOptions parseWith(const ConfigFile& file, std::vector<std::string> args = {})
{
    args.insert(args.begin(), {"--config", file.path().toStdString()});
    return parse(args);
}

// "--key value --flag" as the lines of a configuration file.
std::string asFile(const std::vector<std::string>& args)
{
    std::string text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string key = args[i].substr(2);
        const bool flag = i + 1 == args.size() || args[i + 1].rfind("--", 0) == 0;
        text += flag ? key + "\n" : key + " = " + args[++i] + "\n";
    }
    return text;
}

TEST(Icq5dConfigFile, EveryOptionOfTheCommandLineCanBeSetInTheFile)
{
    const std::vector<std::string> everyOption = everyOptionWords();
    const ConfigFile file("# icq5d\n\n" + asFile(everyOption));
    const ParsedServerOptions fromFile = parseWith(file);
    ASSERT_EQ(fromFile.outcome, Outcome::Run) << fromFile.errors.join(u'|').toStdString();
    EXPECT_EQ(described(fromFile.options.server), described(serverSettings(everyOption)));

    const ConfigFile more("seed = 42\nmetrics = 127.0.0.1:9405\n");
    const ParsedServerOptions parsed = parseWith(more);
    ASSERT_EQ(parsed.outcome, Outcome::Run);
    EXPECT_EQ(parsed.options.server.faults.seed, 42u);
    ASSERT_TRUE(parsed.options.metrics);
    EXPECT_EQ(parsed.options.metrics->port, 9405);
}

TEST(Icq5dConfigFile, TheCommandLineOverridesTheFile)
{
    struct Case
    {
        std::string file;
        std::vector<std::string> args;
        std::vector<std::string> expected; // lines of described()
    };
    const std::vector<Case> cases = {
        {"tick = 5ms\nlisten = [::1]:4101\n", {"--tick", "7ms"}, {"tick 7ms", "address ::1"}},
        {"tick = 5ms\n", {"--tick=8ms"}, {"tick 8ms"}},
        {"  resend-limit=9  \n", {}, {"resend-limit 9"}},
        {"db = /var/lib/icq5d/icq5d.sqlite\n", {"--db", "mine.sqlite"}, {"db mine.sqlite"}},
        {"db = /var/lib/icq5d/icq5d.sqlite\n", {}, {"db /var/lib/icq5d/icq5d.sqlite"}},
        // A flag is on bare or with yes, true, on or 1; off leaves it out.
        {"no-echo\n", {}, {"echo off"}},
        {"no-echo = yes\n", {}, {"echo off"}},
        {"no-echo = off\n", {}, {"echo on"}},
        {"no-ack = No\n", {"--no-ack"}, {"no-ack on"}},
        // A value keeps what follows the first "=", "#" included.
        {"db = a=b#c.sqlite\n", {}, {"db a=b#c.sqlite"}},
    };
    for (const Case& c : cases) {
        const ConfigFile file(c.file);
        const ParsedServerOptions parsed = parseWith(file, c.args);
        ASSERT_EQ(parsed.outcome, Outcome::Run)
            << c.file << ": " << parsed.errors.join(u'|').toStdString();
        const std::vector<std::string> all = described(parsed.options.server);
        for (const std::string& expected : c.expected) {
            EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end())
                << c.file << " + " << line(c.args) << ": no " << expected;
        }
    }

    // The file's database serves the account commands too.
    const ConfigFile file("db = /srv/icq5d.sqlite\npbkdf2-iterations = 1234\ntick = 5ms\n");
    const ParsedServerOptions parsed = parseWith(file, {"--add-user", "7"});
    ASSERT_EQ(parsed.outcome, Outcome::Run);
    EXPECT_EQ(parsed.options.account, AccountCommand::Add);
    EXPECT_EQ(parsed.options.server.dbPath, QStringLiteral("/srv/icq5d.sqlite"));
    EXPECT_EQ(parsed.options.server.pbkdf2Iterations, 1234);
}

TEST(Icq5dConfigFile, WrongLinesAreRefusedNamingTheirLine)
{
    struct Case
    {
        std::string file;
        std::vector<std::string> args;
        std::vector<std::pair<int, std::string>> errors; // line (0: the file), message
    };
    const std::string tick = "--tick needs a duration of at least 1 ms, such as 10s or 250ms";
    const std::vector<Case> cases = {
        {"# comment\n\nbogus = 1\n", {}, {{3, "unknown key \"bogus\""}}},
        {"--tick = 5\n", {}, {{1, "unknown key \"--tick\""}}},
        {"Tick = 5\n", {}, {{1, "unknown key \"Tick\""}}},
        {"tick = 0\n", {}, {{1, tick}}},
        // Wrong in the file even where the command line would override it.
        {"listen = 127.0.0.1:4000\ntick = soon\n", {"--tick", "1s"}, {{2, tick}}},
        {"listen = nowhere\n",
         {},
         {{1, "--listen needs ADDR:PORT, such as 127.0.0.1:4000 or [::1]:4000"}}},
        {"tick = 1s\nresend-limit = 1\ntick = 2s\n", {}, {{3, "tick is set already, on line 1"}}},
        {"tick\n", {}, {{1, "tick needs a value: tick = VALUE"}}},
        {"db =\n", {}, {{1, "db needs a value: db = VALUE"}}},
        {"no-echo = maybe\n", {}, {{1, "no-echo takes yes or no"}}},
        {"add-user = 5\n", {}, {{1, "add-user is for the command line only"}}},
        {"config = other.conf\n", {}, {{1, "config is for the command line only"}}},
        {"help\n", {}, {{1, "help is for the command line only"}}},
        // Every wrong line is told at once; values are checked once the lines are.
        {"x = 1\ntick = 0\ny\n", {}, {{1, "unknown key \"x\""}, {3, "unknown key \"y\""}}},
        {"tick = 0\nthrottle-after = -1\n",
         {},
         {{1, tick}, {2, "--throttle-after needs a whole number of at least 0"}}},
        {"metrics = 0.0.0.0:9405\n",
         {},
         {{1, "--metrics 0.0.0.0 is not a loopback address; add --metrics-allow-remote to "
              "serve the metrics there"}}},
    };
    for (const Case& c : cases) {
        const ConfigFile file(c.file);
        const ParsedServerOptions parsed = parseWith(file, c.args);
        EXPECT_EQ(parsed.outcome, Outcome::Refused) << c.file;
        EXPECT_EQ(parsed.exitCode, 2) << c.file;
        QStringList expected;
        for (const auto& [number, message] : c.errors) {
            expected << QString::fromStdString(file.at(number) + message);
        }
        EXPECT_EQ(parsed.errors, expected) << c.file;
    }

    const ParsedServerOptions missing = parse({"--config", "/nonexistent/icq5d.conf"});
    EXPECT_EQ(missing.outcome, Outcome::Refused);
    EXPECT_EQ(missing.exitCode, 1);
    ASSERT_EQ(missing.errors.size(), 1);
    EXPECT_TRUE(missing.errors[0].startsWith(
        QStringLiteral("cannot read the configuration file /nonexistent/icq5d.conf: ")))
        << missing.errors[0].toStdString();
}

TEST(Icq5dConfigFile, ASecretInAFileOthersMayReadIsRefused)
{
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    const auto group = owner | QFile::ReadGroup;
    const auto everyone = group | QFile::ReadOther;
    enum class Refusal { None, ReadableByOthers, PasswordInUri };
    struct Case
    {
        std::string file;
        QFile::Permissions mode;
        Refusal refusal;
    };
    // A password never rides in the URI, wherever the URI comes from: it has its own file.
    const std::vector<Case> cases = {
        {"db = postgresql://icq5d:hunter2@db.example/icq5d\n", everyone, Refusal::ReadableByOthers},
        {"db = postgresql://icq5d:hunter2@db.example/icq5d\n", group, Refusal::PasswordInUri},
        {"db = postgresql://icq5d:hunter2@db.example/icq5d\n", owner, Refusal::PasswordInUri},
        {"db = postgresql://icq5d@db.example/icq5d\n", everyone, Refusal::None}, // no password
        {"db = /var/lib/icq5d/icq5d.sqlite\n", everyone, Refusal::None},
    };
    for (const Case& c : cases) {
        const ConfigFile file(c.file, c.mode);
        const ParsedServerOptions parsed = parseWith(file);
        if (c.refusal == Refusal::None) {
            EXPECT_EQ(parsed.outcome, Outcome::Run)
                << c.file << parsed.errors.join(u'|').toStdString();
            continue;
        }
        EXPECT_EQ(parsed.outcome, Outcome::Refused) << c.file;
        if (c.refusal == Refusal::ReadableByOthers) {
            const QStringList expected = {QString::fromStdString(
                file.at(1) + "db holds a secret, and the file is readable by others: chmod o-r " +
                file.path().toStdString())};
            EXPECT_EQ(parsed.errors, expected);
        } else {
            EXPECT_TRUE(parsed.errors.join(u' ').contains(QStringLiteral("carries a password")))
                << parsed.errors.join(u'|').toStdString();
        }
        // The refusal does not repeat the secret.
        EXPECT_FALSE(parsed.errors.join(u' ').contains(QStringLiteral("hunter2")));
    }
}

TEST(Icq5dOptions, MetricsListenOnLoopbackUnlessAllowedElsewhere)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* address; // nullptr: refused with `error`
        quint16 port;
        QString error;
    };
    const auto notLoopback = [](const char* address) {
        return QStringLiteral("--metrics %1 is not a loopback address; add --metrics-allow-remote "
                              "to serve the metrics there")
            .arg(QLatin1String(address));
    };
    const QString form = QStringLiteral("--metrics needs ADDR:PORT, such as 127.0.0.1:9405");
    const std::vector<Case> cases = {
        {{"--metrics", "127.0.0.1:9405"}, "127.0.0.1", 9405, {}},
        {{"--metrics", "127.3.2.1:0"}, "127.3.2.1", 0, {}},
        {{"--metrics", "[::1]:9405"}, "::1", 9405, {}},
        {{"--metrics", "0.0.0.0:9405"}, nullptr, 0, notLoopback("0.0.0.0")},
        {{"--metrics", "[::]:9405"}, nullptr, 0, notLoopback("::")},
        {{"--metrics", "192.0.2.7:9405"}, nullptr, 0, notLoopback("192.0.2.7")},
        {{"--metrics", "192.0.2.7:9405", "--metrics-allow-remote"}, "192.0.2.7", 9405, {}},
        {{"--metrics", "localhost:9405"}, nullptr, 0, form},
        {{"--metrics", "9405"}, nullptr, 0, form},
    };
    for (const Case& c : cases) {
        const ParsedServerOptions parsed = parse(c.args);
        if (c.address == nullptr) {
            EXPECT_EQ(parsed.outcome, Outcome::Refused) << line(c.args);
            EXPECT_EQ(parsed.exitCode, 2) << line(c.args);
            EXPECT_EQ(parsed.errors, QStringList{c.error}) << line(c.args);
            continue;
        }
        ASSERT_EQ(parsed.outcome, Outcome::Run) << line(c.args);
        ASSERT_TRUE(parsed.options.metrics) << line(c.args);
        EXPECT_EQ(parsed.options.metrics->address, QHostAddress(QString::fromLatin1(c.address)));
        EXPECT_EQ(parsed.options.metrics->port, c.port);
    }
    EXPECT_FALSE(parse({}).options.metrics);
}

} // namespace
