// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up measurement hook: it ends the event loop only once every window that was shown
// when it was installed has painted, and only when asked to.
#include "ui/app/modMainExitWhenShown.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const QWidget* window = static_cast<QWidget*>(watched)->window();
            if (window == first) {
                ++firstPaints;
            } else if (window == second) {
                ++secondPaints;
            }
        }
        return false;
    }
    const QWidget* first = nullptr;
    const QWidget* second = nullptr;
    int firstPaints = 0;
    int secondPaints = 0;
};

TEST(ExitWhenShown, DoesNothingUnlessAsked)
{
    qunsetenv(EXIT_WHEN_SHOWN_VARIABLE);
    EXPECT_FALSE(ExitWhenShownIfAsked());
}

TEST(ExitWhenShown, EndsTheLoopOnceBothWindowsHavePainted)
{
    QWidget window;
    window.resize(300, 200);
    QDialog dialog;
    auto* label = new QLabel(QStringLiteral("text"), &dialog);
    label->move(10, 10);
    PaintCounter counter;
    counter.first = &window;
    counter.second = &dialog;
    qApp->installEventFilter(&counter);

    window.show();
    dialog.show();
    qputenv(EXIT_WHEN_SHOWN_VARIABLE, "1");
    ASSERT_TRUE(ExitWhenShownIfAsked());
    qunsetenv(EXIT_WHEN_SHOWN_VARIABLE);

    QEventLoop loop;
    bool timedOut = false;
    QTimer::singleShot(10000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    qApp->removeEventFilter(&counter);
    // The hook stays installed but has nothing left to wait for.
    for (QObject* child : qApp->children()) {
        if (dynamic_cast<ExitWhenShownFilter*>(child) != nullptr) {
            qApp->removeEventFilter(child);
        }
    }

    EXPECT_FALSE(timedOut);
    EXPECT_GT(counter.firstPaints, 0);
    EXPECT_GT(counter.secondPaints, 0);
}

} // namespace
