// SPDX-License-Identifier: GPL-3.0-or-later
// Where windows open under a window manager: a dialog over the window it belongs to, centred
// on it and kept on its screen; a window where the user left it; a window brought to the front
// when a second start asks.
#pragma once

class QSize;
class QString;
class QWidget;

// The window tied to its owner for the window manager (kept above it, placed with it) and
// moved so that its centre is the owner's. Called before the first show and again after a
// change of size. Without an owner shown, centred on the screen under the mouse.
void CentreOn(QWidget* window, const QWidget* owner);
// The room a window has on the screen of `near` (the screen under the mouse without it), its
// frame aside: no window is made larger.
QSize RoomOnScreen(const QWidget* near);
// The window no larger than the room on its screen, and moved inside it when it stood across an
// edge.
void FitOnScreen(QWidget* window);
// Shown, out of the minimized state, raised and given the keyboard.
void BringForward(QWidget* window);
// The window at the place the user left it under this name, when that place is on a screen
// now; false when it is not, and the window manager places it as a new one.
bool RestorePlace(QWidget* window, const QString& name);
void KeepPlace(const QWidget* window, const QString& name);
// The window activated and the keyboard in `field`: a dialog opened from a menu takes what the
// user types next.
void FocusFirstField(QWidget* window, QWidget* field);
