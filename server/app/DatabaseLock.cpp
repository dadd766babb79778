// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatabaseLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace icq5d {

namespace {

// Takes the error number as an argument because errno may change before the message is built.
QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// The holder of the flock on the file open at `fd`, from the kernel's table of locks
// ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"); empty when it cannot be told.
QString holderOf(int fd)
{
    struct stat st
    {
    };
    QFile locks(QStringLiteral("/proc/locks"));
    if (::fstat(fd, &st) != 0 || !locks.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(static_cast<qulonglong>(st.st_ino));
    // A /proc file has no size, so it is read whole rather than up to its end.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file) {
            return QString::fromLatin1(fields[4]);
        }
    }
    return {};
}

// Whether the file system of `device` went read-only as a whole: a remount of its super block,
// or the emergency read-only state ext4 enters on an error with errors=remount-ro, which the
// mount flags statvfs() reads do not show. From the kernel's table of mounts ("36 35 98:0 /
// /mnt rw,relatime - ext4 /dev/vda1 rw,errors=remount-ro").
bool superBlockReadOnly(dev_t device)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray id =
        QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 3 || fields[2] != id || dash < 0 || dash + 3 >= fields.size()) {
            continue;
        }
        const QList<QByteArray> options = fields[dash + 3].split(',');
        return options.contains("ro") || options.contains("emergency_ro");
    }
    return false;
}

} // namespace

DatabaseLock::~DatabaseLock()
{
    release();
}

bool DatabaseLock::acquire(const QString& dbPath, QString* error)
{
    release();
    const QByteArray native = QFile::encodeName(dbPath);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the database %1: %2").arg(dbPath, systemError(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK) {
            const QString pid = holderOf(fd);
            *error =
                QStringLiteral("the database %1 is in use by another icq5d%2")
                    .arg(dbPath, pid.isEmpty() ? QString() : QStringLiteral(" (pid %1)").arg(pid));
        } else {
            *error = QStringLiteral("cannot lock %1: %2").arg(dbPath, systemError(why));
        }
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = dbPath;
    return true;
}

void DatabaseLock::release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

QString DatabaseLock::lost() const
{
    if (fd_ < 0) {
        return {};
    }
    struct stat open
    {
    };
    struct stat named
    {
    };
    struct statvfs volume
    {
    };
    if (::fstat(fd_, &open) != 0) {
        return QStringLiteral("cannot be looked at (%1)").arg(systemError(errno));
    }
    if (::stat(QFile::encodeName(path_).constData(), &named) != 0) {
        return open.st_nlink == 0 ? QStringLiteral("was deleted")
                                  : QStringLiteral("is no longer at its path");
    }
    if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
        return QStringLiteral("was replaced by another file");
    }
    if ((::fstatvfs(fd_, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) ||
        superBlockReadOnly(open.st_dev)) {
        return QStringLiteral("is on a file system that became read-only");
    }
    return {};
}

} // namespace icq5d
