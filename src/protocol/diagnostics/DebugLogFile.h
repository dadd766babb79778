// SPDX-License-Identifier: GPL-3.0-or-later
// The debug log on disk, when the settings ask for it: every stamped line appended to
// Quilvane/debug.log in the XDG state folder, readable by the user alone. Lines collect in a
// buffer that goes out when it is full, at least once a second and at the end, so a busy log
// costs a write call per buffer, not per line. A file that reaches its size limit becomes
// debug.log.1, the older ones move up one, and the oldest beyond the kept number is deleted.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

class DebugLogFile
{
public:
    static constexpr std::int64_t ROTATE_BYTES = 10 * 1024 * 1024;
    static constexpr int KEPT_OLD_FILES = 3;
    static constexpr std::size_t BUFFER_BYTES = 64 * 1024;

    // Opens (or creates, mode 0600) the file at `path` for appending, its folder made first.
    explicit DebugLogFile(QString path, std::int64_t rotateBytes = ROTATE_BYTES,
                          int keptOldFiles = KEPT_OLD_FILES);
    ~DebugLogFile();
    DebugLogFile(const DebugLogFile&) = delete;
    DebugLogFile& operator=(const DebugLogFile&) = delete;

    bool IsOpen() const { return x_fd >= 0; }
    // Why the file is not open: it could not be opened, or a write failed and writing stopped.
    // The reason also goes to standard error when it happens.
    QString Error() const { return x_error; }
    void Write(std::string_view line);
    void Flush();

    // $XDG_STATE_HOME/Quilvane/debug.log, ~/.local/state/Quilvane/debug.log without it.
    static QString DefaultPath();

private:
    void Open();
    void Close();
    void Rotate();
    void Fail(const QString& what);

    QString x_path;
    std::int64_t x_rotateBytes;
    int x_keptOldFiles;
    int x_fd = -1;
    std::int64_t x_size = 0; // the file's bytes and the buffer's
    std::string x_buffer;
    QString x_error;
};

// From start-up on, every line the session's LogWritten carries goes to the file too; the
// buffer goes out once a second and when the application quits. False, with the reason on
// standard error, when the file cannot be opened.
bool StartDebugLogFile(const QString& path = DebugLogFile::DefaultPath());
void StopDebugLogFile();
