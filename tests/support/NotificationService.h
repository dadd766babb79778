// SPDX-License-Identifier: GPL-3.0-or-later
// What a desktop's notification daemon does, as far as the client can tell: it takes Notify,
// answers with an id, and can say a notification was clicked. Tests put it on a private bus.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>
#include <QVariantMap>

#include <vector>

class NotificationService : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationService(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    struct Shown
    {
        uint id;
        QString app;
        QString summary;
        QString body;
        QStringList actions;
    };
    std::vector<Shown> shown;
    // What GetCapabilities answers, and how often it was asked.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    int capabilityQuestions = 0;

public slots:
    uint Notify(const QString& app, uint /*replaces*/, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& /*hints*/, int /*timeout*/)
    {
        const auto id = static_cast<uint>(shown.size() + 1);
        shown.push_back({id, app, summary, body, actions});
        return id;
    }
    QStringList GetCapabilities()
    {
        ++capabilityQuestions;
        return capabilities;
    }
};
