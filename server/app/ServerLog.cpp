#include "ServerLog.h"

#include <QDateTime>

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

} // namespace icq5d
