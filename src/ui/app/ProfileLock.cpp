// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/app/ProfileLock.h"

#include "profile/ProfileDatabase.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const QByteArray RAISE = "raise\n";
const QByteArray RAISED = "raised\n";
constexpr int ANSWER_WAIT_MS = 3000;
constexpr int RETRY_MS = 50;

int lockFd = -1;
std::unique_ptr<QLocalServer> server;

// The kernel lets go of the lock when its holder ends, however it ends, so no lock outlives a
// killed client and no pid is ever taken for a live holder by mistake. The file keeps the
// holder's pid for the message of a second start.
enum class Held { Ours, Theirs, Failed };
Held LockFile(const QString& path, qint64* holder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Held::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool theirs = errno == EWOULDBLOCK;
        char text[32] = {};
        const ssize_t read = ::pread(fd, text, sizeof text - 1, 0);
        *holder = read > 0 ? std::strtoll(text, nullptr, 10) : 0;
        ::close(fd);
        return theirs ? Held::Theirs : Held::Failed;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Held all the same when this fails; only a second start's message then lacks the pid.
    [[maybe_unused]] const bool written =
        ::ftruncate(fd, 0) == 0 &&
        ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    lockFd = fd;
    return Held::Ours;
}

// The running client listens once its first windows are shown, and may be busy for a moment
// (a window opening): it has a few seconds to answer.
bool AskToBringForward()
{
    QLocalSocket socket;
    QDeadlineTimer deadline(ANSWER_WAIT_MS);
    for (;;) {
        socket.connectToServer(ProfileSocketPath());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(RETRY_MS);
    }
    socket.write(RAISE);
    if (!socket.waitForBytesWritten(ANSWER_WAIT_MS)) {
        return false;
    }
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(ANSWER_WAIT_MS)) {
        answer += socket.readAll();
    }
    return answer == RAISED;
}

} // namespace

QString ProfileLockPath()
{
    return ProfileDataFolder() + QStringLiteral("/quilvane-icq.lock");
}

QString ProfileSocketPath()
{
    // In the user's runtime folder where there is one: a socket is no file to keep.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(runtime) || !QFileInfo(runtime).isDir()) {
        return ProfileDataFolder() + QStringLiteral("/quilvane-icq.socket");
    }
    const QByteArray profile = QFileInfo(ProfileDataFolder()).absoluteFilePath().toUtf8();
    const QByteArray name =
        QCryptographicHash::hash(profile, QCryptographicHash::Sha256).toHex().left(16);
    return runtime + QStringLiteral("/quilvane-icq-") + QString::fromLatin1(name);
}

ProfileLockOutcome TakeProfileLock(QString* message)
{
    const QString program = QStringLiteral("quilvane-icq: ");
    if (!QDir().mkpath(ProfileDataFolder())) {
        *message = program + QStringLiteral("cannot make the profile folder ") +
                   ProfileDataFolder() + QStringLiteral("; a second client is not kept away.");
        return ProfileLockOutcome::Unavailable;
    }
    qint64 pid = 0;
    switch (LockFile(ProfileLockPath(), &pid)) {
    case Held::Ours:
        return ProfileLockOutcome::Taken;
    case Held::Failed:
        *message = program + QStringLiteral("cannot lock the profile (") + ProfileLockPath() +
                   QStringLiteral("); a second client is not kept away.");
        return ProfileLockOutcome::Unavailable;
    case Held::Theirs:
        break;
    }
    const QString holder = QStringLiteral("process %1").arg(pid);
    if (AskToBringForward()) {
        *message = program + QStringLiteral("this profile is in use by the client running as ") +
                   holder + QStringLiteral("; its windows are brought forward.");
        return ProfileLockOutcome::RaisedOther;
    }
    *message = program + QStringLiteral("this profile is in use by ") + holder +
               QStringLiteral(", which does not answer; a second client does not start on it.");
    return ProfileLockOutcome::OtherSilent;
}

void AnswerSecondStarts(std::function<void()> bringForward)
{
    if (lockFd < 0 || server) {
        return;
    }
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket left there is a killed client's.
    QLocalServer::removeServer(ProfileSocketPath());
    if (!server->listen(ProfileSocketPath())) {
        server.reset();
        return;
    }
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [bringForward] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, bringForward] {
                constexpr qint64 LINE_AT_MOST = 64;
                if (!socket->canReadLine() && socket->bytesAvailable() <= LINE_AT_MOST) {
                    return;
                }
                if (socket->readLine() == RAISE) {
                    bringForward();
                    socket->write(RAISED);
                }
                socket->disconnectFromServer();
            });
        }
    });
}

void ReleaseProfileLock()
{
    server.reset();
    // The file stays: removing it would let a start lock a file a later one no longer sees.
    if (lockFd >= 0) {
        ::close(lockFd);
        lockFd = -1;
    }
}
