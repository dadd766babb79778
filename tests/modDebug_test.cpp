// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modNotify.h"
#include "ui/diagnostics/ICQControl.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Follows a line from WriteDebugLog, which stamps it with the date and time seams, to the debug
// window's model and the helpers that read the log back, and then checks the formatting of
// numbers, server codes and statuses. A TestSeams at the head of a log test puts a fixed clock in
// place, 5 March 09:04:07, before anything is written, so whole stamped lines can be compared.
// DebugLogEntries gives entries with their stamp, DebugLogLines without it, and LineText one shown
// line, which is less than an entry when the text holds line breaks. The window is shared by the
// program, so a case about its absence deletes it first.
TEST(WriteDebugLog, StampTagAndTextInOrder)
{
    TestSeams fakes;
    // SignPaddedNumber(12) brings its own leading blank, so the text before it ends without one
    // and the line still reads "packet 12".
    WriteDebugLog("UDPRecv", "Server acknowledged packet" + SignPaddedNumber(12));
    const std::vector<std::string> entries = DebugLogEntries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0], "(05 Mar 09:04:07)UDPRecv - Server acknowledged packet 12");
    // The stored line ends in exactly one CRLF.
    DebugLogModel* log = DebugWindow()->LogModel();
    // A second line break at the end would show as an empty line and make this count 2, as the
    // case with line breaks inside a text shows.
    ASSERT_EQ(log->LineCount(), 1);
    EXPECT_EQ(log->LineText(0), "(05 Mar 09:04:07)UDPRecv - Server acknowledged packet 12");
}

TEST(WriteDebugLog, MonthsAreEnglishWhateverTheLocale)
{
    TestSeams fakes;
    // A default-constructed QLocale holds the default of this moment, kept to be put back once the
    // lines are written.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month) {
        // Day and hour move with the month but differ from it: March gives "12 Mar 13:00:59". The
        // days run from 10 to 21 and the hours from 11 to 22, so each date and time is valid and a
        // mixed-up field would show.
        fakes.date = QDate(2024, month, month + 9);
        fakes.time = QTime(month + 10, 0, 59);
        WriteDebugLog("UDP", "x");
    }
    // Restored before the first ASSERT, which would leave the test at once and let later tests run
    // under the German locale.
    QLocale::setDefault(before);
    const std::vector<std::string> entries = DebugLogEntries();
    ASSERT_EQ(entries.size(), 12U);
    for (int month = 1; month <= 12; ++month) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "(%02d %s %02d:00:59)UDP - x", month + 9,
                      months[month - 1], month + 10);
        EXPECT_EQ(entries[static_cast<std::size_t>(month - 1)], expected);
    }
}

TEST(WriteDebugLog, ClockIsReadOncePerLineAndPaddedToTwoDigits)
{
    TestSeams fakes;
    int dateReads = 0;
    int timeReads = 0;
    // The replaced seams count their calls. A line whose parts came from several readings could
    // mix two moments, such as the date before midnight with the time after it.
    Live().seams.today = [&] {
        ++dateReads;
        return QDate(2001, 1, 1);
    };
    Live().seams.timeOfDay = [&] {
        ++timeReads;
        return QTime(0, 0, 0);
    };
    WriteDebugLog("UDPSock", "Connection Closed");
    EXPECT_EQ(dateReads, 1);
    EXPECT_EQ(timeReads, 1);
    EXPECT_EQ(DebugLogEntries().at(0), "(01 Jan 00:00:00)UDPSock - Connection Closed");
}

TEST(WriteDebugLog, SameSecondKeepsCallOrderAndEmptyTextEndsInDash)
{
    TestSeams fakes;
    // Both lines carry the same stamp, so nothing but the order of the calls can tell them apart.
    WriteDebugLog("UDPSend", "first");
    WriteDebugLog("UDPSend", "second");
    WriteDebugLog("UDPQueu", "");
    const std::vector<std::string> lines = DebugLogLines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "UDPSend - first");
    EXPECT_EQ(lines[1], "UDPSend - second");
    // The separator stays whole when the text is empty, so the line ends in a blank after the
    // dash.
    EXPECT_EQ(lines[2], "UDPQueu - ");
    EXPECT_EQ(DebugWindow()->LogModel()->LineText(2), "(05 Mar 09:04:07)UDPQueu - ");
}

TEST(WriteDebugLog, LineBreaksInsideATextShowAsTheLinesTheyMake)
{
    TestSeams fakes;
    WriteDebugLog("UDPSock", "UDP Sock Disconnected\r\n");
    WriteDebugLog("UDPRecv", "URL message\r\nURL: http://a.example\r\nDescription: d");
    WriteDebugLog("UDPRecv", "after");

    DebugLogModel* log = DebugWindow()->LogModel();
    // The first text ends in its own CRLF and gives its line plus an empty one, the second gives
    // three and the third one: 2 + 3 + 1 = 6.
    ASSERT_EQ(log->LineCount(), 6);
    EXPECT_EQ(log->LineText(0), "(05 Mar 09:04:07)UDPSock - UDP Sock Disconnected");
    EXPECT_EQ(log->LineText(1), "");
    EXPECT_EQ(log->LineText(2), "(05 Mar 09:04:07)UDPRecv - URL message");
    EXPECT_EQ(log->LineText(3), "URL: http://a.example");
    EXPECT_EQ(log->LineText(4), "Description: d");
    EXPECT_EQ(log->LineText(5), "(05 Mar 09:04:07)UDPRecv - after");

    // Read back, each call is still one entry with its text as given.
    const std::vector<std::string> lines = DebugLogLines();
    // The six shown lines fold back into three entries. Only the CRLF that closes an entry is
    // taken off; the one the caller passed at the end of the first text stays.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "UDPSock - UDP Sock Disconnected\r\n");
    EXPECT_EQ(lines[1], "UDPRecv - URL message\r\nURL: http://a.example\r\nDescription: d");
    EXPECT_EQ(lines[2], "UDPRecv - after");
}

TEST(WriteDebugLog, Latin1BytesArriveAsTheirCharacters)
{
    TestSeams fakes;
    // Seven bytes, each one character in Latin-1, where byte E9 is U+00E9. Read as UTF-8, these
    // high bytes would be malformed and the letters lost.
    WriteDebugLog("UDPRecv", std::string("caf\xE9 \xFE\xFF", 7));
    DebugLogModel* log = DebugWindow()->LogModel();
    // The rows are read through the model interface, as a view does, and Flush() comes before the
    // first question about them.
    log->Flush();
    ASSERT_EQ(log->rowCount(), 1);
    EXPECT_EQ(log->data(log->index(0), Qt::DisplayRole).toString(),
              QStringLiteral("(05 Mar 09:04:07)UDPRecv - caf\u00E9 \u00FE\u00FF"));
}

TEST(WriteDebugLog, MakesNoWindowWhenItIsGoneAndTheNextWindowShowsTheLineAfterItsBanner)
{
    TestSeams fakes;
    // With false, DebugWindow gives the window there is or null and makes none. Deleting null does
    // nothing, so this works whether or not an earlier test left a window.
    delete DebugWindow(false);
    ASSERT_EQ(DebugWindow(false), nullptr);

    WriteDebugLog("UDPSend", "hello");

    EXPECT_EQ(DebugWindow(false), nullptr);
    EXPECT_TRUE(DebugLogEntries().empty());
    // Without an argument the call makes the window, so it has to come after the checks that none
    // exists.
    ICQControl* window = DebugWindow();
    EXPECT_TRUE(window->isVisible());
    const std::vector<std::string> entries = DebugLogEntries();
    // The line logged while there was no window was held back and comes second, after the banner
    // the new window starts with.
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0], DebugBanner() + "\r\n");
    EXPECT_EQ(entries[1], "(05 Mar 09:04:07)UDPSend - hello");
}

TEST(WriteDebugLog, ALineLoggedWhileAListenerReadsAnotherLeavesThatOneIntact)
{
    TestSeams fakes;
    // Both connections end when this object goes, so neither lambda outlives the test's locals.
    QObject context;
    // Logs from inside the signal for "outer". The nested line has the text "inner", so the
    // condition fails for it and the recursion ends after one level.
    QObject::connect(&Hub(), &ClientSession::LogWritten, &context, [](const LogLine& line) {
        if (line.Text == "outer") {
            WriteDebugLog("UDPSend", "inner");
        }
    });
    std::vector<std::string> heard;
    // Connected second, so it is called second. For "outer" the first listener runs first and its
    // nested line reaches this one before "outer" does, hence "inner" at the head of the list. The
    // outer stamp and text must survive that nested call.
    QObject::connect(&Hub(), &ClientSession::LogWritten, &context,
                     [&](const LogLine& line) { heard.emplace_back(line.Stamped); });
    WriteDebugLog("UDPRecv", "outer");
    EXPECT_EQ(heard, (std::vector<std::string>{"(05 Mar 09:04:07)UDPSend - inner\r\n",
                                               "(05 Mar 09:04:07)UDPRecv - outer\r\n"}));
}

TEST(ClientSession, TheLogIsKeptWhileSomethingListensToIt)
{
    ClientSession hub;
    // Held by pointer so that one step can destroy the receiver in mid-test; Qt then drops its
    // connections by itself.
    auto listener = std::make_unique<QObject>();
    QObject other;
    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool kept;
    };
    // The steps build on one another and their order matters: after the second listener is
    // disconnected the first still keeps the log, and only its destruction ends that.
    const Step steps[] = {
        {"nothing connected", [] {}, false},
        {"another signal only",
         [&] { QObject::connect(&hub, &ClientSession::AllContactsOffline, &other, [] {}); }, false},
        {"a listener",
         [&] {
             QObject::connect(&hub, &ClientSession::LogWritten, listener.get(),
                              [](const LogLine&) {});
         },
         true},
        {"a second one",
         [&] { QObject::connect(&hub, &ClientSession::LogWritten, &other, [](const LogLine&) {}); },
         true},
        {"the second disconnected",
         [&] { QObject::disconnect(&hub, &ClientSession::LogWritten, &other, nullptr); }, true},
        {"the first destroyed", [&] { listener.reset(); }, false},
        {"connected again",
         [&] { QObject::connect(&hub, &ClientSession::LogWritten, &other, [](const LogLine&) {}); },
         true},
        {"everything disconnected", [&] { QObject::disconnect(&hub, nullptr, nullptr, nullptr); },
         false},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(hub.LogIsKept(), step.kept) << step.what;
    }
}

TEST(SignPaddedNumber, BlankBeforeNonNegativeMinusBeforeNegative)
{
    // The smallest 64-bit value has no positive counterpart, so its digits cannot be had by
    // negating it first.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, " 0"},
        {7, " 7"},
        {12, " 12"},
        {-1, "-1"},
        {-32768, "-32768"},
        {2147483647, " 2147483647"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(SignPaddedNumber(value), expected);
    }
}

TEST(ServerCommandName, KnownCodes)
{
    const std::pair<std::int16_t, const char*> cases[] = {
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
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(ServerCommandName(code), expected) << code;
    }
}

TEST(ServerCommandName, UnknownCodesNameTheNumberAndItsWireBytes)
{
    // The number comes with its sign or blank, then its two bytes in hex with the low one first:
    // 999 is 03E7 and shows as E703, and -990 is FC22 and shows as 22FC.
    const std::pair<std::int16_t, const char*> cases[] = {
        {999, "Unknown 999 E703"},     {0, "Unknown 0 0000"},          {-1, "Unknown-1 FFFF"},
        {1, "Unknown 1 0100"},         {256, "Unknown 256 0001"},      {11, "Unknown 11 0B00"},
        {32767, "Unknown 32767 FF7F"}, {-32768, "Unknown-32768 0080"}, {-990, "Unknown-990 22FC"},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(ServerCommandName(code), expected) << code;
    }
}

TEST(StatusName, KnownCodesAndEmptyForOthers)
{
    // The whole value has to match. 0x10000 has sixteen zero low bits and would pass for ONLINE if
    // it were cut to 16 bits.
    const std::pair<std::int32_t, const char*> cases[] = {
        {-1, "OFFLINE"},
        {0, "ONLINE"},
        {1, "AWAY"},
        {5, "EXTENDED AWAY"},
        {17, "OCCUPIED"},
        {19, "DO NOT DISTURB"},
        {32, "FREE FOR CHAT"},
        {256, "INVISIBLE"},
        {2, ""},
        {-2, ""},
        {0x10000, ""},
        {std::numeric_limits<std::int32_t>::max(), ""},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(StatusName(code), expected) << code;
    }
}

} // namespace
