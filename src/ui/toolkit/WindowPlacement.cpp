// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/toolkit/WindowPlacement.h"

#include "profile/WindowPlaces.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

QRect ScreenArea(const QWidget* owner)
{
    QScreen* screen = owner != nullptr ? owner->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::screenAt(QCursor::pos());
    }
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

QMargins FrameOf(const QWidget* window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// Before the window manager framed a window its frame is not known: a title bar and borders of
// the usual size stand for it.
QMargins FrameOrGuess(const QWidget* window)
{
    const QMargins frame = FrameOf(window);
    return frame.isNull() ? QMargins(4, 32, 4, 4) : frame;
}

} // namespace

QSize RoomOnScreen(const QWidget* near)
{
    const QRect area = ScreenArea(near);
    const QMargins frame = near != nullptr ? FrameOrGuess(near) : QMargins(4, 32, 4, 4);
    return area.isEmpty() ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : area.size().shrunkBy(frame);
}

void FitOnScreen(QWidget* window)
{
    const QRect area = ScreenArea(window);
    if (window == nullptr || area.isEmpty()) {
        return;
    }
    const QMargins frame = FrameOrGuess(window);
    window->resize(window->size().boundedTo(area.size().shrunkBy(frame)));
    if (!window->testAttribute(Qt::WA_Moved)) {
        return; // the window manager places it, inside the screen
    }
    QRect outer = window->geometry().marginsAdded(frame);
    if (area.contains(outer)) {
        return;
    }
    outer.moveRight(std::min(outer.right(), area.right()));
    outer.moveBottom(std::min(outer.bottom(), area.bottom()));
    outer.moveLeft(std::max(outer.left(), area.left()));
    outer.moveTop(std::max(outer.top(), area.top()));
    // The inside's place, which means the same before and after the window manager framed it.
    window->setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), window->size()));
}

void CentreOn(QWidget* window, const QWidget* owner)
{
    if (window == nullptr) {
        return;
    }
    const bool ownerShown = owner != nullptr && owner->isVisible();
    if (ownerShown && owner->windowHandle() != nullptr) {
        window->winId(); // the native window, to carry the hint
        window->windowHandle()->setTransientParent(owner->windowHandle());
    }
    if (!window->testAttribute(Qt::WA_Resized)) {
        window->adjustSize();
    }
    window->resize(window->size().boundedTo(RoomOnScreen(ownerShown ? owner : nullptr)));
    // Before the window manager framed the window its frame is not known: the owner's stands
    // for it.
    QMargins frame = FrameOf(window);
    if (frame.isNull() && ownerShown) {
        frame = FrameOf(owner);
    }
    const QRect area = ScreenArea(ownerShown ? owner : nullptr);
    const QPoint centre = ownerShown ? owner->frameGeometry().center() : area.center();
    QRect outer(QPoint(), window->size().grownBy(frame));
    outer.moveCenter(centre);
    // Kept on the owner's screen, the title bar first.
    if (!area.isEmpty()) {
        outer.moveRight(std::min(outer.right(), area.right()));
        outer.moveBottom(std::min(outer.bottom(), area.bottom()));
        outer.moveLeft(std::max(outer.left(), area.left()));
        outer.moveTop(std::max(outer.top(), area.top()));
    }
    // The inside's place, which means the same before and after the window manager framed it.
    window->setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), window->size()));
}

void BringForward(QWidget* window)
{
    if (window == nullptr) {
        return;
    }
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}

void FocusFirstField(QWidget* window, QWidget* field)
{
    window->raise();
    window->activateWindow();
    if (field != nullptr) {
        field->setFocus(Qt::ActiveWindowFocusReason);
    }
}

bool RestorePlace(QWidget* window, const QString& name)
{
    const std::optional<QRect> place = SavedPlace(name);
    if (!place) {
        return false;
    }
    // The title bar's middle, just above the inside, is what the user needs to reach.
    const QPoint grip(place->center().x(), place->top() - 1);
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(grip)) {
            window->setGeometry(*place);
            return true;
        }
    }
    return false;
}

void KeepPlace(const QWidget* window, const QString& name)
{
    // Minimized or maximized, the place it comes back to.
    const QRect place = window->normalGeometry();
    if (place.isValid()) {
        SavePlace(name, place);
    }
}
