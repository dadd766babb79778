// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/diagnostics/DebugLogFile.h"

#include "protocol/session/modNotify.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int FLUSH_MS = 1000;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QString Reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

DebugLogFile::DebugLogFile(QString path, std::int64_t rotateBytes, int keptOldFiles)
    : x_path(std::move(path)), x_rotateBytes(rotateBytes), x_keptOldFiles(std::max(0, keptOldFiles))
{
    x_buffer.reserve(BUFFER_BYTES);
    Open();
}

DebugLogFile::~DebugLogFile()
{
    Close();
}

QString DebugLogFile::DefaultPath()
{
    // The state folder as the XDG base directories define it: only an absolute path counts.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/Quilvane/debug.log");
}

void DebugLogFile::Open()
{
    if (!QDir().mkpath(QFileInfo(x_path).absolutePath())) {
        Fail(QStringLiteral("cannot create the folder of ") + x_path);
        return;
    }
    // The log holds the texts of messages sent: for the user's eyes only, also when the file
    // was there before with wider rights.
    x_fd = ::open(Native(x_path).constData(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (x_fd < 0) {
        Fail(QStringLiteral("cannot open ") + x_path + QStringLiteral(": ") + Reason());
        return;
    }
    struct stat info = {};
    if (::fchmod(x_fd, S_IRUSR | S_IWUSR) != 0 || ::fstat(x_fd, &info) != 0) {
        Fail(QStringLiteral("cannot restrict ") + x_path + QStringLiteral(": ") + Reason());
        return;
    }
    x_size = static_cast<std::int64_t>(info.st_size);
    x_error.clear();
}

void DebugLogFile::Close()
{
    Flush();
    if (x_fd >= 0) {
        ::close(x_fd);
        x_fd = -1;
    }
}

// The log cannot report on itself; standard error is where a user starting from a terminal
// sees it.
void DebugLogFile::Fail(const QString& what)
{
    x_error = what;
    std::fprintf(stderr, "Debug log file: %s\n", what.toLocal8Bit().constData());
    x_buffer.clear();
    if (x_fd >= 0) {
        ::close(x_fd);
        x_fd = -1;
    }
}

void DebugLogFile::Write(std::string_view line)
{
    if (x_fd < 0) {
        return;
    }
    const auto length = static_cast<std::int64_t>(line.size());
    if (x_size > 0 && x_size + length > x_rotateBytes) {
        Rotate();
        if (x_fd < 0) {
            return;
        }
    }
    x_buffer.append(line);
    x_size += length;
    if (x_buffer.size() >= BUFFER_BYTES) {
        Flush();
    }
}

void DebugLogFile::Flush()
{
    std::size_t done = 0;
    while (x_fd >= 0 && done < x_buffer.size()) {
        const ssize_t written = ::write(x_fd, x_buffer.data() + done, x_buffer.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            Fail(QStringLiteral("cannot write ") + x_path + QStringLiteral(": ") + Reason());
            return;
        }
        done += static_cast<std::size_t>(written);
    }
    x_buffer.clear();
}

void DebugLogFile::Rotate()
{
    Close();
    const auto numbered = [this](int n) {
        return Native(x_path + QLatin1Char('.') + QString::number(n));
    };
    if (x_keptOldFiles == 0) {
        ::unlink(Native(x_path).constData());
    } else {
        ::unlink(numbered(x_keptOldFiles).constData());
        for (int n = x_keptOldFiles - 1; n >= 1; --n) {
            ::rename(numbered(n).constData(), numbered(n + 1).constData());
        }
        if (::rename(Native(x_path).constData(), numbered(1).constData()) != 0) {
            Fail(QStringLiteral("cannot rotate ") + x_path + QStringLiteral(": ") + Reason());
            return;
        }
    }
    Open();
}

namespace {

struct FileLog
{
    std::unique_ptr<DebugLogFile> file;
    std::unique_ptr<QObject> context; // ends the connections with the file
    QTimer* timer = nullptr;
};

FileLog& TheFileLog()
{
    static FileLog log;
    return log;
}

} // namespace

bool StartDebugLogFile(const QString& path)
{
    StopDebugLogFile();
    auto file = std::make_unique<DebugLogFile>(path);
    if (!file->IsOpen()) {
        return false;
    }
    FileLog& log = TheFileLog();
    log.file = std::move(file);
    log.context = std::make_unique<QObject>();
    DebugLogFile* target = log.file.get();
    QObject::connect(&Hub(), &ClientSession::LogWritten, log.context.get(),
                     [target](const LogLine& line) { target->Write(line.Stamped); });
    log.timer = new QTimer(log.context.get());
    log.timer->setInterval(FLUSH_MS);
    QObject::connect(log.timer, &QTimer::timeout, log.context.get(), [target] { target->Flush(); });
    log.timer->start();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, log.context.get(),
                         [target] { target->Flush(); });
    }
    return true;
}

void StopDebugLogFile()
{
    FileLog& log = TheFileLog();
    log.context.reset();
    log.timer = nullptr;
    log.file.reset();
}
