// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerLog.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

namespace icq5d {

void LogLine(const QString& text)
{
    const QByteArray line =
        (QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz ")) + text + QLatin1Char('\n'))
            .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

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
    }
    return "";
}

} // namespace

bool FloodLog::admit(Flood kind, Clock::time_point now)
{
    Window& w = windows_[static_cast<std::size_t>(kind)];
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
