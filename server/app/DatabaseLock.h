// SPDX-License-Identifier: GPL-3.0-or-later
// One server per database: an exclusive flock() on the database file itself, held while the
// server runs. The lock belongs to the file, not to a name, so a hard link, a symlink or
// another path to it finds it taken. The kernel drops it when the process ends, however it
// ends, so a crash leaves nothing stale behind. The descriptor it holds also tells whether the
// file under the path is still the one the server opened.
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

    // Creates the file when missing. False with `error` set when another process holds the
    // lock or it cannot be taken.
    bool acquire(const QString& dbPath, QString* error);
    // Only once the database is closed: closing a descriptor of the file drops every POSIX
    // lock this process holds on it, SQLite's too.
    void release();
    bool held() const { return fd_ >= 0; }

    // Why the file at the path is no longer the one locked (deleted, replaced, read-only), or
    // empty while it is.
    QString lost() const;

private:
    int fd_ = -1;
    QString path_;
};

} // namespace icq5d
