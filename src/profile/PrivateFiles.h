// SPDX-License-Identifier: GPL-3.0-or-later
// The profile is the user's alone: the history holds every private message, the settings and
// contacts who the user talks to. What the process creates from the start on is made for the
// user only, and what an earlier version or another tool left wider is narrowed at start.
#pragma once

#include <QStringList>

// From now on every file and folder this process creates is the user's alone (umask 077).
void CreateFilesPrivate();
// Each folder and everything under it, symbolic links neither followed nor changed: the group's
// and the others' permissions taken away where there are any, the user's kept as they are.
// Folders that do not exist are skipped. Returns how many entries were narrowed; a failure to
// change one is counted in *failed.
int NarrowToUser(const QStringList& folders, int* failed = nullptr);
