// SPDX-License-Identifier: GPL-3.0-or-later
// The icon in the desktop's system tray: the own status picture, who wrote what is unread in
// its tooltip, and a menu to show or hide the main window, set the status, log in or out, quit.
// Where the desktop has no tray, the client goes on without it and says so once in the log.
#pragma once

class QSystemTrayIcon;

void ShowTrayIcon(bool on);
// The status picture and the tooltip brought up to date.
void UpdateTrayIcon();
// The icon while one is shown, else nullptr.
QSystemTrayIcon* TrayIcon();
class QMenu;
class QString;
// The icon's menu, made anew each time it opens; and its tooltip.
void FillTrayMenu(QMenu* menu);
QString TrayToolTip();
// A click on the icon: the oldest unread conversation, else the main window shown or hidden.
void ActivateTray();
