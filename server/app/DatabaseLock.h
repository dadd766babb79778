// SPDX-License-Identifier: GPL-3.0-or-later
// One server per database: an exclusive flock() on "<db>.lock" beside the file, held while the
// server runs. The kernel drops it when the process ends, however it ends, so a crash leaves
// nothing stale behind; the file itself may stay and only tells the holder's pid.
#pragma once

#include <QString>

namespace icq5d {

class DatabaseLock
{
public:
    DatabaseLock() = default;
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

    // False with `error` set when another process holds the lock or it cannot be taken.
    bool acquire(const QString& dbPath, QString* error);
    void release();
    bool held() const { return fd_ >= 0; }

    // The lock file that belongs to `dbPath`, named after the file's real location so that
    // every path to one database finds the same lock.
    static QString lockPathFor(const QString& dbPath);

private:
    int fd_ = -1;
};

} // namespace icq5d
