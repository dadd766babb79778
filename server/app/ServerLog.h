// One line per event on stderr, time-stamped. Text that came from the network goes through
// Printable first so a client cannot forge or break log lines.
#pragma once

#include <QString>

#include <string_view>

namespace icq5d {

void LogLine(const QString& text);

// Control and non-ASCII bytes as \xNN, cut to `limit` bytes with "..." after.
QString Printable(std::string_view bytes, std::size_t limit = 64);

} // namespace icq5d
