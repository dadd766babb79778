// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerLog.h"

#include <QByteArray>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace icq5d {

namespace {

// Written when it holds this much even if nobody flushes.
constexpr std::size_t LOG_BUFFER_BYTES = 64 * 1024;

// Guards everything below it in this namespace: the buffer, the cached stamp and the hold count.
std::mutex logMutex;
std::string logBuffer;
// The local "hh:mm:ss" of the last second a line was stamped in: the time zone is looked up
// once a second, not once a line.
std::time_t stampedSecond = -1;
// Not NUL-terminated, so it is appended with an explicit length of 8.
std::array<char, 8> stamp{};
// Nesting depth of HoldLog; LogLine writes a full buffer by itself only while this is 0.
int held = 0;

// The caller holds logMutex. The buffer is empty afterwards even when the write failed, so lines
// that found no way out do not pile up.
void writeBuffer()
{
    std::size_t done = 0;
    while (done < logBuffer.size()) {
        const ssize_t n = ::write(STDERR_FILENO, logBuffer.data() + done, logBuffer.size() - done);
        // A signal came before any byte went out: `done` has not moved, so the same bytes are
        // offered again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // nowhere to write it; a server without its log still serves
        }
        // write may take less than it was given: 40000 of 65536 bytes leaves 25536 for the next
        // round.
        done += static_cast<std::size_t>(n);
    }
    logBuffer.clear();
}

} // namespace

void LogLine(const QString& text)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const QByteArray utf8 = text.toUtf8();
    const std::lock_guard<std::mutex> lock(logMutex);
    // Compared for equality, not order, so a wall clock set back also renews the stamp.
    if (now.tv_sec != stampedSecond) {
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        // Two digits with a leading zero and no terminator: 7 gives "07", 23 gives "23".
        const auto two = [](char* at, int value) {
            at[0] = static_cast<char>('0' + value / 10 % 10);
            at[1] = static_cast<char>('0' + value % 10);
        };
        two(stamp.data(), local.tm_hour);
        stamp[2] = ':';
        two(stamp.data() + 3, local.tm_min);
        stamp[5] = ':';
        two(stamp.data() + 6, local.tm_sec);
        stampedSecond = now.tv_sec;
    }
    // Cut, not rounded, so it never exceeds 999 and three digits are enough; 45600000 ns becomes
    // ".045 ".
    const long ms = now.tv_nsec / 1000000;
    const char fraction[5] = {'.', static_cast<char>('0' + ms / 100),
                              static_cast<char>('0' + ms / 10 % 10),
                              static_cast<char>('0' + ms % 10), ' '};
    logBuffer.append(stamp.data(), 8);
    logBuffer.append(fraction, sizeof fraction);
    logBuffer.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    logBuffer.push_back('\n');
    // Tested after the whole line is in, so an automatic write starts and ends between lines and
    // may exceed the limit by part of one.
    if (held == 0 && logBuffer.size() >= LOG_BUFFER_BYTES) {
        writeBuffer();
    }
}

// Each true needs its false. Letting go writes nothing itself: an overfull buffer leaves with the
// next LogLine or FlushLog.
void HoldLog(bool hold)
{
    const std::lock_guard<std::mutex> lock(logMutex);
    held += hold ? 1 : -1;
}

void FlushLog()
{
    const std::lock_guard<std::mutex> lock(logMutex);
    if (!logBuffer.empty()) {
        writeBuffer();
    }
}

// `limit` counts input bytes, and each may become four characters. The backslash is escaped too,
// so a client that sends the text \x0a is told apart from a real newline: it shows as \x5cx0a.
QString Printable(std::string_view bytes, std::size_t limit)
{
    QString out;
    const std::size_t n = bytes.size() < limit ? bytes.size() : limit;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += QLatin1Char(static_cast<char>(c));
        } else {
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        }
    }
    if (bytes.size() > limit) {
        out += QStringLiteral("...");
    }
    return out;
}

namespace {

// What the lines of each kind say, for the count that stands in for them.
const char* floodText(Flood kind)
{
    switch (kind) {
    case Flood::Undecodable:
        return "dropped a datagram that does not decode";
    case Flood::NoSession:
        return "dropped a packet from an address without a session";
    case Flood::ForeignSession:
        return "dropped a packet of another session";
    case Flood::LoginResent:
        return "acknowledged a resent login again";
    case Flood::LoginHeld:
        return "held back or dropped a login after failed ones";
    case Flood::LoginRefused:
        return "refused a login";
    case Flood::LoginBusy:
        return "answered a login with SRV_TRY_AGAIN";
    case Flood::LoginIgnored:
        return "ignored a login that does not read";
    case Flood::SendFailed:
        return "could not send a datagram";
    case Flood::TableFull:
        return "forgot the oldest entries of the full login slow-down";
    case Flood::Registration:
        return "did not answer a registration";
    }
    return "";
}

} // namespace

// With 20 lines per window, 50 events give 20 times true and 30 counted. A window starts at its
// first event, not at fixed times.
bool FloodLog::admit(Flood kind, Clock::time_point now)
{
    Window& w = windows_[static_cast<std::size_t>(kind)];
    // The old count is told before the caller writes the first line of the new window.
    if (w.open && now - w.start >= window_) {
        close(kind, w, now);
    }
    if (!w.open) {
        w = Window{now, 0, 0, true};
    }
    if (w.written < lines_) {
        ++w.written;
        return true;
    }
    ++w.counted;
    return false;
}

void FloodLog::flush(Clock::time_point now, bool all)
{
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        Window& w = windows_[i];
        if (w.open && (all || now - w.start >= window_)) {
            close(static_cast<Flood>(i), w, now);
        }
    }
}

void FloodLog::close(Flood kind, Window& w, Clock::time_point now)
{
    if (w.counted > 0) {
        // An overdue window is reported at its nominal length, not up to now. Rounded up: 2.3 s is
        // told as 3, and 0 as 1.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(
            std::min<Clock::duration>(now - w.start, window_));
        LogLine(QStringLiteral("%1 … and %2 more like it in the last %3 s")
                    .arg(QLatin1String(floodText(kind)))
                    .arg(w.counted)
                    .arg(std::max<long long>(1, seconds.count())));
    }
    w.open = false;
}

} // namespace icq5d
