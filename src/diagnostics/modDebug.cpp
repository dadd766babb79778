// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/modDebug.h"

#include "session/modDeclaration.h"
#include "session/modNotify.h"

#include <array>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// English month names whatever the locale, so logs read the same on every machine.
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes exactly two characters for each call, so the fields of a log stamp keep their width: 7
// gives "07".
void AppendTwoDigits(std::string& out, int value)
{
    // A value that two digits can't hold becomes 00. Without this, the digit arithmetic below
    // would yield characters outside '0' to '9'.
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

// Searched from the front by exact code, so order is free, but a duplicate code would never get
// past its first entry.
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

// Codes are compared whole, not as bit flags: 17 matches its own entry, while 257 matches none
// even though 256 and 1 are both listed.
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

// The day text, the line buffer and its in-use flag are function statics without a lock, so calls
// must not overlap across threads. Calls nested on the same thread are handled.
void WriteDebugLog(const std::string& tag, const std::string& text)
{
    // A seam that is set replaces the system clock, for the date and the time separately.
    const QDate date = seams.today ? seams.today() : QDate::currentDate();
    const QTime time = seams.timeOfDay ? seams.timeOfDay() : QTime::currentTime();

    // Splitting a date into day and month is a calendar computation; it changes once a day.
    static qint64 stampedDay = std::numeric_limits<qint64>::min();
    static std::string dayPart;
    const qint64 day = date.isValid() ? date.toJulianDay() : std::numeric_limits<qint64>::max();
    if (day != stampedDay) {
        dayPart.clear();
        AppendTwoDigits(dayPart, date.isValid() ? date.day() : 0);
        dayPart.push_back(' ');
        const int month = date.isValid() ? date.month() : 0;
        dayPart.append(month >= 1 && month <= 12 ? MONTHS[static_cast<std::size_t>(month - 1)]
                                                 : "???");
        stampedDay = day;
    }

    // Listeners get the line as a view and keep none, so one buffer serves every line; only a
    // line written while another is being handed on (a listener that logs) takes one of its own.
    static std::string shared;
    static bool sharedInUse = false;
    std::string own;
    // Decided before the flag is raised and kept for the whole call, because the cleanup below
    // must know whether this call took the shared buffer.
    const bool useShared = !sharedInUse;
    std::string& line = useShared ? shared : own;
    line.clear();
    line.reserve(20 + tag.size() + text.size());
    line.push_back('(');
    line.append(dayPart);
    line.push_back(' ');
    AppendTwoDigits(line, time.isValid() ? time.hour() : 0);
    line.push_back(':');
    AppendTwoDigits(line, time.isValid() ? time.minute() : 0);
    line.push_back(':');
    AppendTwoDigits(line, time.isValid() ? time.second() : 0);
    line.push_back(')');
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
    // Releases the shared buffer on leaving the scope, even by an exception from a listener. A
    // nested call has set == false and leaves the flag up, since the outer line is still being
    // read.
    struct InUse
    {
        bool& flag;
        const bool set;
        ~InUse()
        {
            if (set) {
                flag = false;
            }
        }
    } inUse{sharedInUse, useShared};
    sharedInUse = true;
    emit hub.LogWritten(LogLine{tag, text, line, LOG_TEXT_COLOUR});
}

std::string SignPaddedNumber(std::int64_t value)
{
    std::string digits = std::to_string(value);
    if (value >= 0) {
        digits.insert(digits.begin(), ' ');
    }
    return digits;
}

// An unlisted code yields its decimal value and its two bytes in hex, low byte first: 1000 is
// 0x03E8 and gives "Unknown 1000 E803", -2 gives "Unknown-2 FEFF".
std::string ServerCommandName(std::int16_t code)
{
    for (const CodeName& entry : SERVER_COMMANDS) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Going unsigned keeps the right shift from copying the sign bit, so each nibble is a valid
    // index into HEX.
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

// An unlisted code gives an empty string, with no fallback text as in ServerCommandName.
std::string StatusName(std::int32_t code)
{
    for (const auto& [value, name] : STATUSES) {
        if (value == code) {
            return name;
        }
    }
    return {};
}
