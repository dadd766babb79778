// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/Latin1Text.h"

// Converts between byte strings and QString by number, each byte being the character of the same
// code, so a text ToLatin1 accepts comes back unchanged through FromLatin1.
QString FromLatin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<std::string> ToLatin1(const QString& text, QChar* offending)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar ch : text) {
        // Looks at UTF-16 units, so for a surrogate pair the high half is reported.
        if (ch.unicode() > 0xFF) {
            if (offending != nullptr) {
                *offending = ch;
            }
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(ch.unicode()));
    }
    return bytes;
}
