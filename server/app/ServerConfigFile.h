// SPDX-License-Identifier: GPL-3.0-or-later
// /etc/icq5d.conf: one "key = value" per line, the keys being the long command-line options.
// The file is turned into command-line arguments, so that its values are read and checked by
// exactly what reads the command line, and an option added there is a key here at once.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace icq5d {

enum class OptionKind { Unknown, Flag, Valued, CommandLineOnly };

struct ConfigFile
{
    QString path;
    QStringList arguments; // "--key=value" and "--flag", in the order of the file
    QStringList errors;    // each naming the file and the line
    int exitCode = 0;      // of the errors: 1 when it cannot be read, 2 when a line is wrong

    // `errors` about the file's arguments (which name an option as "--key") with the file and
    // the line that set it in front.
    QStringList placed(const QStringList& errors) const;

private:
    friend ConfigFile ReadConfigFile(const QString&,
                                     const std::function<OptionKind(const QString&)>&);
    QStringList keys_; // of each argument
    QList<int> lines_;
};

// `kindOf` tells what a key names. A file that others may read is refused when it holds a
// secret (a key naming a password or secret, or a URI with a password in it).
ConfigFile ReadConfigFile(const QString& path,
                          const std::function<OptionKind(const QString& key)>& kindOf);

} // namespace icq5d
