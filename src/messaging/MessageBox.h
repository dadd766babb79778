// SPDX-License-Identifier: GPL-3.0-or-later
// The program's name and its modal box, through the message-box seam.
#pragma once

#include <QString>

QString ProgramName();
// A modal box with an OK button; no title means the program's name. Goes through the seam.
void ShowMessage(const QString& prompt, const QString& title = QString(), bool warning = false);
