// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/diagnostics/modDebug.h"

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

struct CodeName
{
    std::int16_t code;
    const char* name;
};

constexpr std::array<CodeName, 28> SERVER_COMMANDS = {{
    {10, "SRV_ACK"},
    {40, "SRV_FORCE_DISCONNECT"},
    {70, "SRV_NEW_UIN"},
    {90, "SRV_LOGIN_REPLY"},
    {100, "SRV_WRONG_PASSWORD"},
    {110, "SRV_USER_ONLINE"},
    {120, "SRV_USER_OFFLINE"},
    {130, "SRV_QUERY"},
    {140, "SRV_USER_FOUND"},
    {160, "SRV_END_OF_SEARCH"},
    {180, "SRV_NEW_USER"},
    {200, "SRV_UPDATE_EXT"},
    {220, "SRV_OFFLINE_MESSAGE"},
    {230, "SRV_X2"},
    {240, "SRV_GO_AWAY"},
    {250, "SRV_TRY_AGAIN"},
    {260, "SRV_ONLINE_MESSAGE"},
    {280, "SRV_INFO_REPLY"},
    {290, "SRV_EXT_INFO_REPLY"},
    {300, "SRV_INVALID_UIN"},
    {420, "SRV_STATUS_UPDATE"},
    {450, "SRV_SYSTEM_MESSAGE"},
    {480, "SRV_UPDATE"},
    {500, "SRV_AUTH_UPDATE"},
    {530, "SRV_MULTI_PACKET"},
    {540, "SRV_X1"},
    {590, "SRV_RAND_USER"},
    {990, "SRV_META_USER"},
}};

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

    EventHub& hub = Hub();
    if (!hub.LogIsKept()) {
        // Nobody keeps the log (a tool driving the protocol alone, or the very end of the run).
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    struct Depth
    {
        Depth() { ++depth; }
        ~Depth() { --depth; }
    } inside;
    emit hub.LogWritten(LogLine{tag, text, line, LOG_TEXT_COLOUR});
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
    for (const CodeName& entry : SERVER_COMMANDS) {
        if (entry.code == code) {
            return entry.name;
        }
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
