// SPDX-License-Identifier: GPL-3.0-or-later
// What the dialogs check in what the user typed, and their fixed size.
#pragma once

#include "messaging/InputChecks.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

// A window that the user cannot resize, at this outer size.
void SetFixedOuterSize(QWidget* window, QSize outer);

// A UIN to add to the contact list: a plain positive number (blanks around it aside) that is
// neither the own UIN nor in the list already.
std::optional<std::int32_t> CheckedNewContact(const QString& typed);
