// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications through the freedesktop notification service on the session bus.
// Where no such service runs, the client goes on without them and says so once in the log.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <vector>

void Notify(const QString& summary, const QString& body);
// Whether a service is there; the first time there is none, the log says so.
bool NotificationsAvailable();
// Whether a service is there now, without a word in the log.
bool NotificationServiceThere();
// The same with a default action: a click on the notification runs `onClick`.
void NotifyWithAction(const QString& summary, const QString& body, std::function<void()> onClick);

// Hears the service's signals about the notifications this client showed.
class NotificationActions : public QObject
{
    Q_OBJECT
public:
    static NotificationActions& Get();
    void Expect(uint id, std::function<void()> onClick);

public slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    NotificationActions() = default;
    std::map<uint, std::function<void()>> waiting_;
    // Clicked before the service's answer told this client the id: a quick click, or a slow
    // answer.
    std::vector<uint> early_;
};
