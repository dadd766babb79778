// SPDX-License-Identifier: GPL-3.0-or-later
#include "WalSync.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace icq5d {

WalSync::~WalSync()
{
    close();
}

bool WalSync::open(const QString& walPath, int failFirst, QObject* context, Done done,
                   QString* error)
{
    // The kernel syncs the file, not the descriptor: this one reaches what SQLite writes
    // through its own. The server's lock on the database keeps the log file in place.
    fd_ = ::open(walPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(walPath, QString::fromLocal8Bit(std::strerror(errno)));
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

void WalSync::request(std::uint64_t upTo)
{
    {
        const std::lock_guard lock(mutex_);
        wanted_ = upTo;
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
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || wanted_.has_value(); });
            if (stopping_) {
                return;
            }
            upTo = *wanted_;
            wanted_.reset();
        }
        const int error = syncNow();
        QMetaObject::invokeMethod(
            context_, [this, upTo, error] { done_(upTo, error); }, Qt::QueuedConnection);
    }
}

} // namespace icq5d
