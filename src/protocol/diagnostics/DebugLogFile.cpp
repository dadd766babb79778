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
    : path_(std::move(path)), rotateBytes_(rotateBytes), keptOldFiles_(std::max(0, keptOldFiles))
{
    buffer_.reserve(BUFFER_BYTES);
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
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
        Fail(QStringLiteral("cannot create the folder of ") + path_);
        return;
    }
    // The log holds the texts of messages sent: for the user's eyes only, also when the file
    // was there before with wider rights.
    fd_ = ::open(Native(path_).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                 S_IRUSR | S_IWUSR);
    if (fd_ < 0) {
        Fail(QStringLiteral("cannot open ") + path_ + QStringLiteral(": ") + Reason());
        return;
    }
    struct stat info = {};
    if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0 || ::fstat(fd_, &info) != 0) {
        Fail(QStringLiteral("cannot restrict ") + path_ + QStringLiteral(": ") + Reason());
        return;
    }
    size_ = static_cast<std::int64_t>(info.st_size);
    error_.clear();
}

void DebugLogFile::Close()
{
    Flush();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// The log cannot report on itself; standard error is where a user starting from a terminal
// sees it.
void DebugLogFile::Fail(const QString& what)
{
    error_ = what;
    std::fprintf(stderr, "Debug log file: %s\n", what.toLocal8Bit().constData());
    buffer_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void DebugLogFile::Write(std::string_view line)
{
    if (fd_ < 0) {
        return;
    }
    const auto length = static_cast<std::int64_t>(line.size());
    if (size_ > 0 && size_ + length > rotateBytes_) {
        Rotate();
        if (fd_ < 0) {
            return;
        }
    }
    buffer_.append(line);
    size_ += length;
    if (buffer_.size() >= BUFFER_BYTES) {
        Flush();
    }
}

void DebugLogFile::Flush()
{
    std::size_t done = 0;
    while (fd_ >= 0 && done < buffer_.size()) {
        const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            Fail(QStringLiteral("cannot write ") + path_ + QStringLiteral(": ") + Reason());
            return;
        }
        done += static_cast<std::size_t>(written);
    }
    buffer_.clear();
}

void DebugLogFile::Rotate()
{
    Close();
    const auto numbered = [this](int n) {
        return Native(path_ + QLatin1Char('.') + QString::number(n));
    };
    if (keptOldFiles_ == 0) {
        ::unlink(Native(path_).constData());
    } else {
        ::unlink(numbered(keptOldFiles_).constData());
        for (int n = keptOldFiles_ - 1; n >= 1; --n) {
            ::rename(numbered(n).constData(), numbered(n + 1).constData());
        }
        if (::rename(Native(path_).constData(), numbered(1).constData()) != 0) {
            Fail(QStringLiteral("cannot rotate ") + path_ + QStringLiteral(": ") + Reason());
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
