// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/Notifier.h"

#include "protocol/diagnostics/modDebug.h"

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
#include <optional>
#include <utility>

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

// Whether the service reads markup in a body: asked once of the service that holds the name,
// and again when another takes it.
struct MarkupQuestion
{
    std::optional<bool> answer;
    bool asking = false;
    int owner = 0; // counts the changes of the name's owner
    std::vector<std::function<void(bool)>> waiting;
};

MarkupQuestion& Markup()
{
    static MarkupQuestion question;
    return question;
}

void ServiceChanged()
{
    Markup().answer.reset();
    ++Markup().owner;
}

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
    if (there && !watched && QCoreApplication::instance() != nullptr) {
        watched = true;
        auto* watcher = new QDBusServiceWatcher(
            SERVICE, bus, QDBusServiceWatcher::WatchForOwnerChange, QCoreApplication::instance());
        QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, watcher,
                         [](const QString&, const QString&, const QString& owner) {
                             there = !owner.isEmpty();
                             ServiceChanged();
                         });
    }
    return there;
}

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
    call << QStringLiteral("Quilvane ICQ") << 0u << QStringLiteral("quilvane-icq") << summary
         << body << actions << QVariantMap() << -1;
    return call;
}

// Runs `then` with the answer, at once when it is known; nothing waits on the bus for it.
void WithBodyMarkupKnown(std::function<void(bool)> then)
{
    MarkupQuestion& question = Markup();
    if (question.answer) {
        then(*question.answer);
        return;
    }
    question.waiting.push_back(std::move(then));
    if (question.asking) {
        return;
    }
    question.asking = true;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask),
                                                QCoreApplication::instance());
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, owner = question.owner] {
            const QDBusPendingReply<QStringList> reply = *watcher;
            const bool markup =
                reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
            MarkupQuestion& asked = Markup();
            asked.asking = false;
            if (owner == asked.owner) {
                asked.answer = markup;
            }
            for (const std::function<void(bool)>& waiting : std::exchange(asked.waiting, {})) {
                waiting(markup);
            }
            watcher->deleteLater();
        });
}

// A body is sent as the text it is; a service that reads markup gets the three characters
// markup is made of escaped, so a peer's text never becomes a link or an image.
QString BodyAsText(const QString& body, bool markup)
{
    if (!markup) {
        return body; // shown literally: escaped, it would read "&lt;"
    }
    QString escaped;
    escaped.reserve(body.size());
    for (const QChar c : body) {
        switch (c.unicode()) {
        case u'&':
            escaped += QLatin1String("&amp;");
            break;
        case u'<':
            escaped += QLatin1String("&lt;");
            break;
        case u'>':
            escaped += QLatin1String("&gt;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Nothing waits for the answers: a slow service must not hold the protocol up. `shown` hears
// the id the service gave the notification.
void Send(const QString& summary, const QString& body, const QStringList& actions,
          std::function<void(uint)> shown)
{
    WithBodyMarkupKnown([=](bool markup) {
        const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(
            NotifyCall(summary, BodyAsText(body, markup), actions));
        if (!shown) {
            return;
        }
        auto* watcher = new QDBusPendingCallWatcher(call, &NotificationActions::Get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, shown] {
            const QDBusPendingReply<uint> reply = *watcher;
            if (reply.isValid()) {
                shown(reply.value());
            }
            watcher->deleteLater();
        });
    });
}

} // namespace

void Notify(const QString& summary, const QString& body)
{
    if (!Told(QDBusConnection::sessionBus())) {
        return;
    }
    Send(summary, body, {}, {});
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
    if (!ServiceThere(QDBusConnection::sessionBus())) {
        return;
    }
    NotificationActions::Get(); // listening before the service can say it was clicked
    Send(summary, body, {QStringLiteral("default"), QStringLiteral("Open")},
         [onClick = std::move(onClick)](uint id) {
             NotificationActions::Get().Expect(id, onClick);
         });
}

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
            early_.erase(early_.begin());
        }
        early_.push_back(id);
        return;
    }
    const std::function<void()> onClick = std::move(it->second);
    waiting_.erase(it);
    if (onClick) {
        onClick();
    }
}

void NotificationActions::NotificationClosed(uint id, uint /*reason*/)
{
    waiting_.erase(id);
}
