// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/WindowPlaces.h"

#include "profile/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QString Key(const QString& name)
{
    return QStringLiteral("windows/") + name;
}

} // namespace

std::optional<QRect> SavedPlace(const QString& name)
{
    const QSettings file(Settings::FilePath(), QSettings::IniFormat);
    const QVariant value = file.value(Key(name));
    // A hand-edited value that is no rectangle, or an empty one, counts as none.
    if (!value.canConvert<QRect>() || !value.toRect().isValid()) {
        return std::nullopt;
    }
    return value.toRect();
}

void SavePlace(const QString& name, const QRect& place)
{
    if (!QDir().mkpath(QFileInfo(Settings::FilePath()).absolutePath())) {
        return;
    }
    QSettings file(Settings::FilePath(), QSettings::IniFormat);
    file.setValue(Key(name), place);
}
