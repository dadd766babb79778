// SPDX-License-Identifier: GPL-3.0-or-later
// What /proc tells of a process under load: the CPU time it used and the datagrams the kernel
// dropped at its UDP socket.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

// utime + stime of a process, in seconds.
inline double CpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0.0;
    }
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0.0;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

// Datagrams the kernel dropped at the IPv4 UDP socket bound to the port because its receive
// buffer was full (the last column of /proc/net/udp); -1 when no such socket is listed.
inline long long SocketDropsOnce(quint16 port)
{
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray local = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    // All of it at once: a file in /proc has no size to tell where it ends.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() > 12 && fields[1].endsWith(':' + local)) {
            return fields.last().toLongLong();
        }
    }
    return -1;
}

// The kernel lists the sockets a page at a time and may skip one whose neighbours come and go
// in between (other programs' sockets do): a few readings before giving up.
inline long long SocketDrops(quint16 port)
{
    long long drops = -1;
    for (int attempt = 0; attempt < 5 && drops < 0; ++attempt) {
        drops = SocketDropsOnce(port);
    }
    return drops;
}
