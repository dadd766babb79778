// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/ProfileLock.h"

#include "profile/ProfileDatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <memory>

namespace {

const QByteArray RAISE = "raise\n";
const QByteArray RAISED = "raised\n";
constexpr int ANSWER_WAIT_MS = 3000;

std::unique_ptr<QLockFile> lock;
std::unique_ptr<QLocalServer> server;

// The running client may be busy for a moment (a window opening); it answers once it is free.
bool AskToBringForward()
{
    QLocalSocket socket;
    socket.connectToServer(ProfileSocketPath());
    if (!socket.waitForConnected(ANSWER_WAIT_MS)) {
        return false;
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
    auto file = std::make_unique<QLockFile>(ProfileLockPath());
    // Only a holder that no longer runs makes a lock stale, however old it is.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        lock = std::move(file);
        return ProfileLockOutcome::Taken;
    }
    if (file->error() != QLockFile::LockFailedError) {
        *message = program + QStringLiteral("cannot lock the profile (") + ProfileLockPath() +
                   QStringLiteral("); a second client is not kept away.");
        return ProfileLockOutcome::Unavailable;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    file->getLockInfo(&pid, &host, &application);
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
    if (!lock || server) {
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
    lock.reset();
}
