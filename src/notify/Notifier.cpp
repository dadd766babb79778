// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/Notifier.h"

#include "diagnostics/modDebug.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

bool ServiceThere(const QDBusConnection& bus)
{
    const QDBusConnectionInterface* interface = bus.isConnected() ? bus.interface() : nullptr;
    if (interface == nullptr) {
        return false;
    }
    return interface->isServiceRegistered(SERVICE).value() ||
           interface->activatableServiceNames().value().contains(SERVICE);
}

} // namespace

void Notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!ServiceThere(bus)) {
        static bool told = false;
        if (!told) {
            told = true;
            WriteDebugLog("Notify", "No desktop notification service on the session bus; "
                                    "notifications are off");
        }
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, QStringLiteral("Notify"));
    call << QStringLiteral("Quilvane ICQ") << 0u << QStringLiteral("quilvane-icq") << summary
         << body << QStringList() << QVariantMap() << -1;
    // Nothing waits for the answer: a slow service must not hold the protocol up.
    bus.asyncCall(call);
}
