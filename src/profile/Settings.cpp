// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace {

// A count the file gives as a whole number, raised to `minimum`; `fallback` when it gives none.
int CountSetting(const QSettings& file, const QString& key, int minimum, int fallback)
{
    bool ok = false;
    // Read as 64 bits so that a number too large for an int is capped below instead of being
    // refused.
    const qlonglong value = file.value(key).toLongLong(&ok);
    if (!ok) {
        return fallback;
    }
    // With a minimum of 100, 5 gives 100 and 3000000000 gives 2147483647; negative numbers also
    // end at the minimum.
    return static_cast<int>(std::clamp<qlonglong>(value, minimum, INT32_MAX));
}

// On or off as the file says it, in the words QSettings writes; `fallback` for anything else.
bool SwitchSetting(const QSettings& file, const QString& key, bool fallback)
{
    // A plain toBool would take any unknown word as true. Here a typo, an empty value or a missing
    // key matches neither list and gives the fallback.
    const QString value = file.value(key).toString().trimmed().toLower();
    if (value == QLatin1String("true") || value == QLatin1String("1")) {
        return true;
    }
    if (value == QLatin1String("false") || value == QLatin1String("0")) {
        return false;
    }
    return fallback;
}

} // namespace

bool IsServerHost(const QString& host)
{
    // Nothing that could smuggle in blanks, a scheme or a path.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9._-]{0,251}[A-Za-z0-9])?$"));
    // One to 253 characters, beginning and ending with a letter or digit: "a" passes because the
    // group is optional, while "a-" and an empty text do not.
    return pattern.match(host).hasMatch();
}

std::optional<QString> OfferedPeerCodePage(const QString& name)
{
    // The table's own spelling is returned, not the caller's: "utf-8" comes back as "UTF-8". Save
    // relies on this when it compares the name exactly with the default.
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        const QString candidate = QString::fromLatin1(offered.name);
        if (name.compare(candidate, Qt::CaseInsensitive) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

QString Settings::FilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quilvane/quilvane-icq.conf");
}

Settings Settings::Load()
{
    // Starts out with the struct's defaults, which stay in place wherever a check below turns the
    // file's value down.
    Settings settings;
    const QSettings file(FilePath(), QSettings::IniFormat);
    const QString host = file.value(QStringLiteral("server/host")).toString();
    if (IsServerHost(host)) {
        settings.ServerHost = host;
    }
    bool ok = false;
    const int port = file.value(QStringLiteral("server/port")).toInt(&ok);
    // The range is checked before the cast, which would otherwise turn 70000 into 4464. A missing
    // key leaves ok false and keeps the default port.
    if (ok && port >= 1 && port <= 65535) {
        settings.ServerPort = static_cast<std::uint16_t>(port);
    }
    // The wider type lets 3000000000 be read and then refused by the range check, and ok is set
    // afresh for this key.
    const qlonglong uin = file.value(QStringLiteral("login/lastUin")).toLongLong(&ok);
    if (ok && uin > 0 && uin <= INT32_MAX) {
        settings.LastUin = static_cast<std::int32_t>(uin);
    }
    settings.RememberPassword =
        file.value(QStringLiteral("login/rememberPassword"), false).toBool();
    settings.ShowGeneratedContacts =
        file.value(QStringLiteral("contacts/showGenerated"), true).toBool();
    // The fallbacks passed here repeat the initialisers in the struct, so a changed default must
    // be changed in both places. Unlike SwitchSetting, toBool reads any text other than "false",
    // "0" or an empty one as true.
    const auto flag = [&file](const char* key, bool fallback) {
        return file.value(QLatin1String(key), fallback).toBool();
    };
    settings.MessagesToConversation = flag("messages/toConversation", false);
    settings.TrayIcon = flag("notify/trayIcon", true);
    settings.DesktopNotifications = flag("notify/desktop", true);
    settings.AlertWindow = flag("notify/alertWindow", true);
    settings.BoldUnread = flag("notify/boldUnread", true);
    settings.DebugWindowAtStart = flag("debug/windowAtStart", true);
    settings.KeepOnlineInTray = flag("notify/keepOnlineInTray", false);
    if (const std::optional<QString> codePage =
            OfferedPeerCodePage(file.value(QStringLiteral("peers/codePage")).toString())) {
        settings.PeerCodePage = *codePage;
    }
    // The member still holds its default here, so passing it as the fallback keeps that number in
    // one place.
    settings.DebugKeptLines = CountSetting(file, QStringLiteral("debug/keptLines"),
                                           MIN_DEBUG_KEPT_LINES, settings.DebugKeptLines);
    settings.KeptMessages = CountSetting(file, QStringLiteral("messages/kept"), MIN_KEPT_MESSAGES,
                                         settings.KeptMessages);
    settings.DebugLogToFile =
        SwitchSetting(file, QStringLiteral("debug/logToFile"), settings.DebugLogToFile);
    return settings;
}

bool Settings::Save(QString* error) const
{
    const QString path = FilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot create the folder of %1").arg(path);
        }
        return false;
    }
    // QSettings keeps the keys already in the file that are not set or removed here, so
    // hand-edited ones such as debug/keptLines survive a save.
    QSettings file(path, QSettings::IniFormat);
    file.setValue(QStringLiteral("server/host"), ServerHost);
    file.setValue(QStringLiteral("server/port"), ServerPort);
    // With no login yet the key is left alone, so a number already in the file stays.
    if (LastUin > 0) {
        file.setValue(QStringLiteral("login/lastUin"), LastUin);
    }
    file.setValue(QStringLiteral("login/rememberPassword"), RememberPassword);
    file.setValue(QStringLiteral("contacts/showGenerated"), ShowGeneratedContacts);
    file.setValue(QStringLiteral("messages/toConversation"), MessagesToConversation);
    file.setValue(QStringLiteral("notify/trayIcon"), TrayIcon);
    file.setValue(QStringLiteral("notify/desktop"), DesktopNotifications);
    file.setValue(QStringLiteral("notify/alertWindow"), AlertWindow);
    file.setValue(QStringLiteral("notify/boldUnread"), BoldUnread);
    // Written only away from the default, so a profile that never chose reads as before.
    const auto unlessDefault = [&file](const char* key, bool value, bool byDefault) {
        // Removing the key matters when a switch goes back to its default: the old value would
        // otherwise still be in the file and win at the next Load.
        if (value == byDefault) {
            file.remove(QLatin1String(key));
        } else {
            file.setValue(QLatin1String(key), value);
        }
    };
    // A fresh Settings supplies the default, so this comparison follows the struct when its
    // initialiser changes.
    unlessDefault("debug/windowAtStart", DebugWindowAtStart, Settings().DebugWindowAtStart);
    unlessDefault("notify/keepOnlineInTray", KeepOnlineInTray, Settings().KeepOnlineInTray);
    // The default is not written, so a profile that never chose one reads as before.
    if (PeerCodePage == Settings().PeerCodePage) {
        file.remove(QStringLiteral("peers/codePage"));
    } else {
        file.setValue(QStringLiteral("peers/codePage"), PeerCodePage);
    }
    // setValue and remove change only memory. Writing now lets the status checked next show
    // whether the file could be written.
    file.sync();
    if (file.status() != QSettings::NoError) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot write %1").arg(path);
        }
        return false;
    }
    return true;
}
