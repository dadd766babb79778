// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications through the freedesktop notification service on the session bus.
// Where no such service runs, the client goes on without them and says so once in the log.
#pragma once

#include <QString>

void Notify(const QString& summary, const QString& body);
