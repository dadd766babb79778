// SPDX-License-Identifier: GPL-3.0-or-later
#include "WalSync.h"

#include <QMetaObject>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace icq5d {

WalSync::~WalSync()
{
    close();
}

bool WalSync::open(const QString& dbPath, const QString& walPath, int failFirst, QObject* context,
                   Done done, QString* error)
{
    // The kernel syncs the file, not the descriptor: this one reaches what SQLite writes
    // through its own. The server's lock on the database keeps the log file in place.
    fd_ = ::open(walPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(walPath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // At NORMAL a checkpoint syncs the log before it copies it and the database before the log
    // may start again, so nothing committed is ever only in a part of the log written over.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &checkpointer_, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(checkpointer_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        *error = QStringLiteral("cannot open %1 to checkpoint it: %2")
                     .arg(dbPath, QString::fromUtf8(sqlite3_errmsg(checkpointer_)));
        close();
        return false;
    }
    failLeft_ = failFirst;
    context_ = context;
    done_ = std::move(done);
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void WalSync::close()
{
    stopWorker();
    sqlite3_close(checkpointer_);
    checkpointer_ = nullptr;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void WalSync::stopWorker()
{
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    wanted_.reset();
}

void WalSync::request(std::uint64_t upTo, bool checkpoint)
{
    {
        const std::lock_guard lock(mutex_);
        wanted_ = upTo;
        checkpointWanted_ = checkpoint;
    }
    wake_.notify_one();
}

int WalSync::syncNow()
{
    if (failLeft_ > 0) {
        --failLeft_;
        return EIO;
    }
    return ::fdatasync(fd_) == 0 ? 0 : errno;
}

void WalSync::run()
{
    for (;;) {
        std::uint64_t upTo = 0;
        bool copy = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || wanted_.has_value(); });
            if (stopping_) {
                return;
            }
            upTo = *wanted_;
            copy = checkpointWanted_;
            wanted_.reset();
        }
        const int error = syncNow();
        if (error == 0 && copy) {
            checkpoint();
        }
        QMetaObject::invokeMethod(
            context_, [this, upTo, error] { done_(upTo, error); }, Qt::QueuedConnection);
    }
}

void WalSync::checkpoint()
{
    // Passive: a reader or another process's writer is never waited for; what it holds back is
    // copied by a later one.
    sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

} // namespace icq5d
