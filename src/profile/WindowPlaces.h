// SPDX-License-Identifier: GPL-3.0-or-later
// Where the user left a window: its inside's place and size on the screen, kept in the
// settings file under [windows] by a name of the caller's, so it reopens there.
#pragma once

#include <QRect>
#include <QString>

#include <optional>

std::optional<QRect> SavedPlace(const QString& name);
void SavePlace(const QString& name, const QRect& place);
