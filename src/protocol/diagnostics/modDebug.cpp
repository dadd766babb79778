// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/diagnostics/modDebug.h"

#include "protocol/packet/CommandTable.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modNotify.h"

#include <array>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// English month names whatever the locale, so logs read the same on every machine.
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void AppendTwoDigits(std::string& out, int value)
{
    if (value < 0 || value > 99) {
        value = 0;
    }
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

constexpr std::array<std::pair<std::int32_t, const char*>, 8> STATUSES = {{
    {-1, "OFFLINE"},
    {0, "ONLINE"},
    {1, "AWAY"},
    {5, "EXTENDED AWAY"},
    {17, "OCCUPIED"},
    {19, "DO NOT DISTURB"},
    {32, "FREE FOR CHAT"},
    {256, "INVISIBLE"},
}};

} // namespace

void WriteDebugLog(const std::string& tag, const std::string& text)
{
    const auto [date, time] = LocalDateAndTime();

    // The stamp changes once a second, so it is written again only then.
    static qint64 stampedDay = std::numeric_limits<qint64>::min();
    static int stampedSecond = -1;
    static std::string stamp;
    const qint64 day = date.isValid() ? date.toJulianDay() : std::numeric_limits<qint64>::max();
    const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
    if (day != stampedDay || second != stampedSecond) {
        stamp.clear();
        stamp.push_back('(');
        AppendTwoDigits(stamp, date.isValid() ? date.day() : 0);
        stamp.push_back(' ');
        const int month = date.isValid() ? date.month() : 0;
        stamp.append(month >= 1 && month <= 12 ? MONTHS[static_cast<std::size_t>(month - 1)]
                                               : "???");
        stamp.push_back(' ');
        AppendTwoDigits(stamp, time.isValid() ? time.hour() : 0);
        stamp.push_back(':');
        AppendTwoDigits(stamp, time.isValid() ? time.minute() : 0);
        stamp.push_back(':');
        AppendTwoDigits(stamp, time.isValid() ? time.second() : 0);
        stamp.push_back(')');
        stampedDay = day;
        stampedSecond = second;
    }

    // Every packet logs: the line is built in one buffer kept from call to call, and only a
    // line logged while a listener still reads the outer one gets a buffer of its own.
    static std::string shared;
    static int depth = 0;
    std::string nested;
    std::string& line = depth == 0 ? shared : nested;
    line.clear();
    line.reserve(stamp.size() + tag.size() + text.size() + 5);
    line.append(stamp);
    line.append(tag);
    line.append(" - ");
    line.append(text);
    line.append("\r\n");

    ClientSession* hub = LiveSession();
    if (hub == nullptr || !hub->LogIsKept()) {
        // Nobody keeps the log (a tool driving the protocol alone, or the very end of the run).
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    struct Depth
    {
        Depth() { ++depth; }
        ~Depth() { --depth; }
    } inside;
    emit hub->LogWritten(LogLine{tag, text, line, LOG_TEXT_COLOUR});
    // One huge text does not keep its room for good.
    if (&line == &shared && shared.capacity() > 64 * 1024) {
        std::string().swap(shared);
    }
}

std::string SignPaddedNumber(std::int64_t value)
{
    std::string digits = std::to_string(value);
    if (value >= 0) {
        digits.insert(digits.begin(), ' ');
    }
    return digits;
}

std::string ServerCommandName(std::int16_t code)
{
    if (const std::string_view known = CommandName(SERVER_COMMANDS, code); !known.empty()) {
        return std::string(known);
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    const auto bits = static_cast<std::uint16_t>(code);
    const std::uint8_t low = bits & 0xFF;
    const std::uint8_t high = bits >> 8;
    std::string name = "Unknown" + SignPaddedNumber(code) + " ";
    name.push_back(HEX[low >> 4]);
    name.push_back(HEX[low & 0xF]);
    name.push_back(HEX[high >> 4]);
    name.push_back(HEX[high & 0xF]);
    return name;
}

std::string StatusName(std::int32_t code)
{
    for (const auto& [value, name] : STATUSES) {
        if (value == code) {
            return name;
        }
    }
    return {};
}
