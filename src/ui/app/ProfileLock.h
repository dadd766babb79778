// SPDX-License-Identifier: GPL-3.0-or-later
// One client per profile: two clients writing one history and one settings file would lose
// each other's writes. The first start holds a lock file in the profile and listens on a local
// socket named after the profile; a second start finds the lock held, asks the running client
// through the socket to bring its windows forward, and ends. The lock is the kernel's, on the
// file: it ends with the process that holds it, so a killed client leaves none behind.
#pragma once

#include <QString>

#include <functional>

enum class ProfileLockOutcome {
    Taken,       // this process holds the profile
    Unavailable, // the lock cannot be made (a read-only folder): the start goes on without it
    RaisedOther, // another client holds it and brought its windows forward
    OtherSilent, // another client holds it and did not answer
};

// Tries once. For every outcome but Taken, *message says what happened in a line for stderr.
ProfileLockOutcome TakeProfileLock(QString* message);
// While the lock is held: each second start's request runs `bringForward`.
void AnswerSecondStarts(std::function<void()> bringForward);
void ReleaseProfileLock();
// Where the lock and the socket are.
QString ProfileLockPath();
QString ProfileSocketPath();
