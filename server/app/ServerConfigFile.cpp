// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerConfigFile.h"

#include <QFile>
#include <QRegularExpression>

#include <optional>

#include <sys/stat.h>

namespace icq5d {

namespace {

bool holdsSecret(const QString& key, const QString& value)
{
    // A key ending in "-file" names where a secret is, not the secret.
    static const QRegularExpression secretKey(QStringLiteral("(password|secret)(?!.*-file$)"));
    // scheme://user:password@host
    static const QRegularExpression uriPassword(
        QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://[^/@]*:[^/@]*@"));
    return secretKey.match(key).hasMatch() || uriPassword.match(value).hasMatch();
}

bool readableByOthers(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & S_IROTH) != 0;
}

// A flag's value: on, off, or not a flag's value at all.
std::optional<bool> flagValue(const QString& value)
{
    static const QStringList on = {QStringLiteral("yes"), QStringLiteral("true"),
                                   QStringLiteral("on"), QStringLiteral("1")};
    static const QStringList off = {QStringLiteral("no"), QStringLiteral("false"),
                                    QStringLiteral("off"), QStringLiteral("0")};
    if (value.isEmpty() || on.contains(value, Qt::CaseInsensitive)) {
        return true;
    }
    if (off.contains(value, Qt::CaseInsensitive)) {
        return false;
    }
    return std::nullopt;
}

} // namespace

QStringList ConfigFile::placed(const QStringList& errors) const
{
    QStringList out;
    for (const QString& error : errors) {
        QString where = path;
        for (qsizetype i = 0; i < keys_.size(); ++i) {
            const QRegularExpression named(
                QStringLiteral("--%1(?![a-z0-9-])").arg(QRegularExpression::escape(keys_[i])));
            if (named.match(error).hasMatch()) {
                where += QStringLiteral(":%1").arg(lines_[i]);
                break;
            }
        }
        out << where + QStringLiteral(": ") + error;
    }
    return out;
}

ConfigFile ReadConfigFile(const QString& path,
                          const std::function<OptionKind(const QString& key)>& kindOf)
{
    ConfigFile config;
    config.path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        config.errors << QStringLiteral("cannot read the configuration file %1: %2")
                             .arg(path, file.errorString());
        config.exitCode = 1;
        return config;
    }
    static const QRegularExpression keyForm(QStringLiteral("^[a-z0-9][a-z0-9-]*$"));
    const bool exposed = readableByOthers(path);
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const auto at = [&](const QString& text) {
            config.errors << QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(text);
        };
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = (equals < 0 ? line : line.left(equals)).trimmed();
        const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        const OptionKind kind = keyForm.match(key).hasMatch() ? kindOf(key) : OptionKind::Unknown;
        if (kind == OptionKind::Unknown) {
            at(QStringLiteral("unknown key \"%1\"").arg(key));
            continue;
        }
        if (kind == OptionKind::CommandLineOnly) {
            at(QStringLiteral("%1 is for the command line only").arg(key));
            continue;
        }
        if (const qsizetype before = config.keys_.indexOf(key); before >= 0) {
            at(QStringLiteral("%1 is set already, on line %2").arg(key).arg(config.lines_[before]));
            continue;
        }
        if (exposed && holdsSecret(key, value)) {
            at(QStringLiteral("%1 holds a secret, and the file is readable by others: "
                              "chmod o-r %2")
                   .arg(key, path));
            continue;
        }
        QString argument; // none for a flag that is off
        if (kind == OptionKind::Flag) {
            const auto on = flagValue(value);
            if (!on) {
                at(QStringLiteral("%1 takes yes or no").arg(key));
                continue;
            }
            if (*on) {
                argument = QStringLiteral("--") + key;
            }
        } else if (value.isEmpty()) {
            at(QStringLiteral("%1 needs a value: %1 = VALUE").arg(key));
            continue;
        } else {
            argument = QStringLiteral("--%1=%2").arg(key, value);
        }
        config.keys_ << key;
        config.lines_ << number;
        if (!argument.isEmpty()) {
            config.arguments << argument;
        }
    }
    if (!config.errors.isEmpty()) {
        config.exitCode = 2;
    }
    return config;
}

} // namespace icq5d
