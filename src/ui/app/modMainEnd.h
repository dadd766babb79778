// SPDX-License-Identifier: GPL-3.0-or-later
// The program's end. Every way of quitting leaves the event loop; what follows closes the parts
// in the order they need: the profile first (the history's last writes go in), then the tray
// icon and the windows while the application still lives, since their destructors talk to the
// display. SIGTERM, SIGINT and SIGHUP take the same road as closing the debug window.
#pragma once

// From the first call on, those signals end the program's event loop in order, until
// EndProgram.
void QuitOnTerminationSignals();
// With the debug window not opened at start: ends the program once none of its windows is shown
// and no tray icon is left to bring one back. Watched from start-up on, after each window hides.
void EndIfNothingIsShown();
void EndWhenNothingIsShown();
// After the event loop: the profile, the trace, the tray icon, the windows and the log file
// closed. `ownWindowsOnly` false also deletes every other top-level window left, for a process
// whose windows are all the program's.
void EndProgram(bool ownWindowsOnly);
