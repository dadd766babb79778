// SPDX-License-Identifier: GPL-3.0-or-later
// icq5d's command line read into settings, without printing or exiting, so that a test can
// read it in-process; the program prints what comes back.
#pragma once

#include "Icq5Server.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace icq5d {

enum class AccountCommand { None, Add, Remove, List, Migrate };

struct ServerOptions
{
    // dbPath and pbkdf2Iterations hold for the account commands too; the rest is read only
    // when there is no account command.
    ServerSettings server;

    AccountCommand account = AccountCommand::None;
    std::uint32_t uin = 0; // of --add-user and --remove-user
    // --add-user's password when it is on the command line; without it, it comes from stdin.
    std::optional<QByteArray> password;
    // Where --metrics serves them, if it does.
    struct Listen
    {
        QHostAddress address;
        quint16 port = 0;
    };
    std::optional<Listen> metrics;

    // --migrate-from's SQLite file.
    QString migrateFrom;
    // Why the account command cannot run. Told (status 2) only after the database has opened,
    // so a database that cannot open is still the first complaint.
    QString accountError;
};

struct ParsedServerOptions
{
    enum class Outcome {
        Run,
        Help,    // print `output` on stdout, status 0
        HelpAll, // Qt alone can list its own options: let it print this help
        Version, // print `output` on stdout, status 0
        Refused, // print each of `errors` as "icq5d: <error>" on stderr, status `exitCode`
    };
    Outcome outcome = Outcome::Run;
    ServerOptions options; // for Run
    QString output;
    QStringList errors;
    int exitCode = 0; // 1 when Qt cannot parse the line, 2 when a value is wrong
};

// `parser` with icq5d's options, their help texts and their defaults.
void DescribeServerOptions(QCommandLineParser& parser);

// `arguments` as from QCoreApplication::arguments(), the program first. With --config FILE the
// file's settings come first and the command line's override them.
ParsedServerOptions ParseServerOptions(const QStringList& arguments);

// A password as the client sends it: one byte per character, no zero byte.
std::optional<QByteArray> passwordBytes(const QString& text, QString* why);

} // namespace icq5d
