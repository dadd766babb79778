// SPDX-License-Identifier: GPL-3.0-or-later
// A measurement hook for start-up timing: the program ends as soon as every window that is
// visible when this is called has painted once. Set QUILVANE_EXIT_WHEN_SHOWN to use it; the
// start-up benchmark does, and so does its bare baseline program, so both stop at the same
// moment of their start. Nothing in normal use reads it.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QWidget>

inline constexpr const char* EXIT_WHEN_SHOWN_VARIABLE = "QUILVANE_EXIT_WHEN_SHOWN";

class ExitWhenShownFilter : public QObject
{
public:
    explicit ExitWhenShownFilter(QObject* parent) : QObject(parent)
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                waiting_.insert(window);
            }
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && !waiting_.isEmpty()) {
            waiting_.remove(static_cast<QWidget*>(watched)->window());
            if (waiting_.isEmpty()) {
                // After the paint that is under way has reached the screen.
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            }
        }
        return false;
    }

private:
    QSet<QWidget*> waiting_;
};

// Installs the hook when the variable is set; returns whether it did.
inline bool ExitWhenShownIfAsked()
{
    if (!qEnvironmentVariableIsSet(EXIT_WHEN_SHOWN_VARIABLE) || qApp == nullptr) {
        return false;
    }
    qApp->installEventFilter(new ExitWhenShownFilter(qApp));
    return true;
}
