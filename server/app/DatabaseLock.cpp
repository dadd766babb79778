// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatabaseLock.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace icq5d {

namespace {

// Takes the error number as an argument because errno may change before the message is built.
QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// What the holder wrote; empty while it is still writing or when the file says nothing useful.
QString readPid(int fd)
{
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) {
        return {};
    }
    bool ok = false;
    // "4321\n" is trimmed to 4321; text that is no number, or a number below 1, gives an empty
    // string.
    const qint64 pid = QByteArray(buffer, static_cast<qsizetype>(n)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? QString::number(pid) : QString();
}

} // namespace

DatabaseLock::~DatabaseLock()
{
    release();
}

QString DatabaseLock::lockPathFor(const QString& dbPath)
{
    // A database that does not exist yet has no canonical path, so its directory is resolved
    // instead and the name appended. A regular file created there later gives the same lock path.
    const QFileInfo info(dbPath);
    const QString real = info.exists() ? info.canonicalFilePath() : QString();
    if (!real.isEmpty()) {
        return real + QStringLiteral(".lock");
    }
    const QString dir = info.absoluteDir().canonicalPath();
    return (dir.isEmpty() ? info.absolutePath() : dir) + QLatin1Char('/') + info.fileName() +
           QStringLiteral(".lock");
}

bool DatabaseLock::acquire(const QString& dbPath, QString* error)
{
    // flock() belongs to one open of the file, so a lock still held here would refuse the second
    // open even within this process.
    release();
    const QString path = lockPathFor(dbPath);
    const QByteArray native = QFile::encodeName(path);
    // There is no O_TRUNC, since that would wipe the holder's pid before the lock is decided.
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the
    // lock.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the lock file %1: %2").arg(path, systemError(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK) {
            const QString pid = readPid(fd);
            *error =
                QStringLiteral("the database %1 is in use by another icq5d%2")
                    .arg(dbPath, pid.isEmpty() ? QString() : QStringLiteral(" (pid %1)").arg(pid));
        } else {
            *error = QStringLiteral("cannot lock %1: %2").arg(path, systemError(why));
        }
        ::close(fd);
        return false;
    }
    // Truncating first matters: "99\n" written over "12345\n" would leave "99\n45\n".
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    // Only a hint for whoever is refused; the lock holds without it.
    [[maybe_unused]] const bool told =
        ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), pid.size(), 0) == pid.size();
    // Set only once the lock is taken, so held() is false after every failure.
    fd_ = fd;
    return true;
}

void DatabaseLock::release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace icq5d
