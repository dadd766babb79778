// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/Notifier.h"

#include "diagnostics/modDebug.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace {

// Sends desktop notifications as D-Bus calls on the session bus and runs a callback when one is
// clicked. Both senders first check that the service is there, mostly from a cached flag, and then
// send without waiting for the answer. For a clickable notification the answer brings its id,
// which ties a later click signal to the callback held by NotificationActions. Answer and click
// can arrive in either order, so that object keeps callbacks waiting for a click as well as clicks
// waiting for their callback.
const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

// A service that is not running but can be activated counts as there, because the bus starts it on
// the first call. Without a bus connection the answer is false and nothing is asked.
bool AskTheBus(const QDBusConnection& bus)
{
    const QDBusConnectionInterface* interface = bus.isConnected() ? bus.interface() : nullptr;
    if (interface == nullptr) {
        return false;
    }
    return interface->isServiceRegistered(SERVICE).value() ||
           interface->activatableServiceNames().value().contains(SERVICE);
}

// Once seen, the service is taken to stay until the bus says its owner went: a message must
// not cost two round trips to the bus. Not seen, it is asked for again each time.
bool ServiceThere(const QDBusConnection& bus)
{
    static bool there = false;
    static bool watched = false;
    if (there) {
        return true;
    }
    there = AskTheBus(bus);
    // `watched` stays true after the service goes away, so finding it again later does not add a
    // second watcher.
    if (there && !watched && QCoreApplication::instance() != nullptr) {
        watched = true;
        auto* watcher = new QDBusServiceWatcher(
            SERVICE, bus, QDBusServiceWatcher::WatchForOwnerChange, QCoreApplication::instance());
        // An empty new owner means the name was given up: the flag drops and the next check asks
        // the bus again. A new owner sets it back without a round trip.
        QObject::connect(
            watcher, &QDBusServiceWatcher::serviceOwnerChanged, watcher,
            [](const QString&, const QString&, const QString& owner) { there = !owner.isEmpty(); });
    }
    return there;
}

// The log line appears at most once per run, even if the service comes and goes.
bool Told(const QDBusConnection& bus)
{
    if (ServiceThere(bus)) {
        return true;
    }
    static bool told = false;
    if (!told) {
        told = true;
        WriteDebugLog("Notify", "No desktop notification service on the session bus; "
                                "notifications are off");
    }
    return false;
}

QDBusMessage NotifyCall(const QString& summary, const QString& body, const QStringList& actions)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, QStringLiteral("Notify"));
    // The service matches arguments by order and type, hence the unsigned 0, which replaces no
    // earlier notification. The final -1 leaves the display time to the service.
    call << QStringLiteral("Quilvane ICQ") << 0u << QStringLiteral("quilvane-icq") << summary
         << body << actions << QVariantMap() << -1;
    return call;
}

} // namespace

void Notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!Told(bus)) {
        return;
    }
    // Nothing waits for the answer: a slow service must not hold the protocol up.
    bus.asyncCall(NotifyCall(summary, body, {}));
}

bool NotificationServiceThere()
{
    return ServiceThere(QDBusConnection::sessionBus());
}

bool NotificationsAvailable()
{
    return Told(QDBusConnection::sessionBus());
}

void NotifyWithAction(const QString& summary, const QString& body, std::function<void()> onClick)
{
    // Said once at start-up where there is none; a message must not add to the log.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!ServiceThere(bus)) {
        return;
    }
    // Fetched before the call is sent, so the signal connections exist before this notification
    // can be clicked.
    NotificationActions& actions = NotificationActions::Get();
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(
            NotifyCall(summary, body, {QStringLiteral("default"), QStringLiteral("Open")})),
        &actions);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &actions,
                     [watcher, onClick = std::move(onClick)]() mutable {
                         const QDBusPendingReply<uint> reply = *watcher;
                         // An error reply carries no id, so the callback is dropped and only the
                         // watcher is cleaned up.
                         if (reply.isValid()) {
                             NotificationActions::Get().Expect(reply.value(), std::move(onClick));
                         }
                         // Deletion is deferred because this code runs inside the watcher's own
                         // signal.
                         watcher->deleteLater();
                     });
}

// The initialiser runs once, so each signal is connected once and a click is not delivered twice.
NotificationActions& NotificationActions::Get()
{
    static NotificationActions* actions = [] {
        auto* made = new NotificationActions;
        made->setParent(QCoreApplication::instance());
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(SERVICE, PATH, SERVICE, QStringLiteral("ActionInvoked"), made,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(SERVICE, PATH, SERVICE, QStringLiteral("NotificationClosed"), made,
                    SLOT(NotificationClosed(uint, uint)));
        return made;
    }();
    return *actions;
}

// If id 7 was clicked before its answer came, ActionInvoked left 7 in `early_`; it is taken out
// here, the callback runs at once and nothing is stored in `waiting_`.
void NotificationActions::Expect(uint id, std::function<void()> onClick)
{
    // A service that never says a notification closed must not make this grow for ever.
    if (const auto early = std::find(early_.begin(), early_.end(), id); early != early_.end()) {
        early_.erase(early);
        if (onClick) {
            onClick();
        }
        return;
    }
    if (waiting_.size() >= 256) {
        // The map is sorted by id, so the lowest id gives way and its click no longer does
        // anything.
        waiting_.erase(waiting_.begin());
    }
    waiting_[id] = std::move(onClick);
}

void NotificationActions::ActionInvoked(uint id, const QString& action)
{
    if (action != QLatin1String("default")) {
        return;
    }
    const auto it = waiting_.find(id);
    if (it == waiting_.end()) {
        // Other programs' notifications are told to every listener too: only a few are kept.
        if (early_.size() >= 16) {
            // New ids go to the back, so the front is the oldest.
            early_.erase(early_.begin());
        }
        early_.push_back(id);
        return;
    }
    // Moved out and erased before the call, so the callback may itself change `waiting_` without
    // upsetting an iterator still in use here.
    const std::function<void()> onClick = std::move(it->second);
    waiting_.erase(it);
    if (onClick) {
        onClick();
    }
}

void NotificationActions::NotificationClosed(uint id, uint /*reason*/)
{
    // An unknown id erases nothing, so the closing of other programs' notifications does no harm.
    // `early_` is left alone: a click that came before the answer still runs its callback after
    // the notification has closed.
    waiting_.erase(id);
}
