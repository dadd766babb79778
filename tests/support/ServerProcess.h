// SPDX-License-Identifier: GPL-3.0-or-later
// An icq5d child process for tests. Needs nothing but Qt Core, so a test of the protocol alone
// can use it as well as the tests with windows.
#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>

// An icq5d child process on the loopback whose log goes to a file, so a long run keeps none of
// it in this process; it can be paused, resumed, stopped and started again on the same port
// with the same database.
class ServerProcess
{
public:
    explicit ServerProcess(QString path) : path_(std::move(path))
    {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setStandardOutputFile(QProcess::nullDevice());
        // A test that dies must not leave its server behind.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~ServerProcess()
    {
        if (running()) {
            stop(SIGKILL);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    QString dbPath() const { return dir_.filePath(QStringLiteral("icq5d.sqlite")); }

    bool addUser(std::uint32_t uin, const std::string& password)
    {
        QProcess add;
        add.start(path_, {QStringLiteral("--db"), dbPath(), QStringLiteral("--pbkdf2-iterations"),
                          QStringLiteral("1000"), QStringLiteral("--add-user"),
                          QString::number(uin), QString::fromStdString(password)});
        return add.waitForFinished(30000) && add.exitStatus() == QProcess::NormalExit &&
               add.exitCode() == 0;
    }

    // Listens on 127.0.0.1:port (0: a free one, the first time), until the "listening on" line.
    bool start(const QStringList& args = {}, quint16 port = 0)
    {
        lastArgs_ = args;
        logFile_ = dir_.filePath(QStringLiteral("icq5d-%1.log").arg(++starts_));
        lines_.clear();
        offset_ = 0;
        partial_.clear();
        process_.setStandardErrorFile(logFile_);
        process_.start(
            path_, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                               QStringLiteral("--db"), dbPath(),
                               QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")} +
                       args);
        if (!process_.waitForStarted(10000)) {
            return false;
        }
        static const QRegularExpression listening(QStringLiteral("^listening on [^ ]*:([0-9]+)$"));
        port_ = 0;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString& line : log()) {
                    const auto m = listening.match(line);
                    if (m.hasMatch()) {
                        port_ = static_cast<quint16>(m.captured(1).toUInt());
                        return true;
                    }
                }
                return !running();
            },
            10000);
        return port_ != 0;
    }
    // The same options on the same port, after a stop.
    bool restart() { return start(lastArgs_, port_); }

    // Signals our own child and waits for its exit; the exit code, or -1.
    int stop(int signal = SIGTERM)
    {
        if (!running()) {
            return -1;
        }
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // A server that stops answering, and comes back.
    void pause() { ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(process_.processId()), SIGCONT); }

    bool running() const { return process_.state() != QProcess::NotRunning; }
    quint16 port() const { return port_; }

    // Every log line of the current run so far.
    const QStringList& log()
    {
        QFile file(logFile_);
        if (file.open(QIODevice::ReadOnly) && file.seek(offset_)) {
            partial_ += file.readAll();
            offset_ = file.pos();
        }
        qsizetype newline;
        while ((newline = partial_.indexOf('\n')) >= 0) {
            lines_.push_back(QString::fromUtf8(partial_.left(newline)));
            partial_.remove(0, newline + 1);
        }
        return lines_;
    }
    int countLog(const QString& fragment)
    {
        int n = 0;
        for (const QString& line : log()) {
            n += line.contains(fragment) ? 1 : 0;
        }
        return n;
    }
    bool waitForLog(const QString& fragment, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return countLog(fragment) > 0; }, timeoutMs);
    }

private:
    QString path_;
    QTemporaryDir dir_;
    QProcess process_;
    QString logFile_;
    QStringList lastArgs_;
    QStringList lines_;
    QByteArray partial_;
    qint64 offset_ = 0;
    int starts_ = 0;
    quint16 port_ = 0;
};
