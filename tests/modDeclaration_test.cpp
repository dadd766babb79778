// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSeams.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/toolkit/UI_Client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace {

// Checks the groundwork a session stands on: rounding and number reading, the clock and random
// seams, the defaults built from them, and the start values of a new ClientSession. Live() reaches
// the state of the current session, and its seams are the functions through which the code gets
// the date, the time and random draws. A test replaces them through TestSeams or by assignment,
// and InstallDefaultSeams() puts the real ones in. ApplyDefaults joins these pieces, seeding from
// the clock and filling the contact list from the draws. A new ClientSession becomes the live one
// until its scope ends, and then the one before is live again.
struct RoundCase
{
    double value;
    double expected;
};

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    // The halves here are exact in a double, so the comparison can be exact too. At
    // 4503599627370497, which is 2^52 + 1, a double has no room for a fraction, and adding 0.5
    // before cutting down would give a result one too high. The sign of the zero from -0.5 is not
    // checked, since -0.0 equals 0.0.
    const RoundCase cases[] = {
        {12.5, 12.0},
        {13.5, 14.0},
        {0.5, 0.0},
        {1.5, 2.0},
        {2.5, 2.0},
        {-2.5, -2.0},
        {-3.5, -4.0},
        {-0.5, -0.0},
        {2.4999, 2.0},
        {2.5000001, 3.0},
        {-7.6, -8.0},
        {1e15 + 0.5, 1e15},
        {4503599627370497.0, 4503599627370497.0},
        {2147483647.5, 2147483648.0},
    };
    for (const RoundCase& c : cases) {
        EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
    }
    EXPECT_TRUE(std::isinf(RoundHalfEven(std::numeric_limits<double>::infinity())));
}

struct NumberCase
{
    const char* text;
    double expected;
};

TEST(LeadingNumber, ReadsTheNumberAtTheStartOfTheText)
{
    // Blanks are skipped even between digits, so " 1 2 3" is 123 and "- 5" is -5. Reading stops at
    // the first character that cannot go on the number: a second point, a later sign or a letter,
    // so "12e3" is 12 and "0x1F" is 0. Text with no number at its start gives 0.
    const NumberCase cases[] = {
        {"  123abc", 123.0}, {"12.5", 12.5},  {"13.5", 13.5}, {"", 0.0},      {"abc", 0.0},
        {" 1 2 3", 123.0},   {"-42", -42.0},  {"+7", 7.0},    {"- 5", -5.0},  {"1.2.3", 1.2},
        {".5", 0.5},         {"-", 0.0},      {"--5", 0.0},   {"12e3", 12.0}, {"7-1", 7.0},
        {"0x1F", 0.0},       {"\t 9\n", 9.0}, {"   ", 0.0},   {".", 0.0},     {"4000000000", 4e9},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(LeadingNumber(QString::fromLatin1(c.text)), c.expected) << '"' << c.text << '"';
    }
}

TEST(LeadingNumber, SurvivesTextsNoDoubleCanHold)
{
    // Four hundred nines lie far above the largest double, about 1.8e308, and become infinity with
    // the sign of the text.
    EXPECT_EQ(LeadingNumber(QString(400, QLatin1Char('9'))),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(LeadingNumber(QStringLiteral("-") + QString(400, QLatin1Char('9'))),
              -std::numeric_limits<double>::infinity());
    // About 1e-401 is below the smallest positive double and comes out as plain zero.
    EXPECT_EQ(
        LeadingNumber(QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1")),
        0.0);
    // Digits of other scripts are not decimal digits of a UIN.
    EXPECT_EQ(LeadingNumber(QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x92")), 0.0);
}

TEST(DefaultSeams, ClockAgreesWithQtsLocalTime)
{
    InstallDefaultSeams();
    // The date is read before and after the seam, so a midnight in between is accepted with either
    // date.
    const QDate before = QDate::currentDate();
    const QTime time = Live().seams.timeOfDay();
    const QDate date = Live().seams.today();
    const QTime qtTime = QTime::currentTime();
    const QDate after = QDate::currentDate();
    EXPECT_TRUE(date == before || date == after);
    ASSERT_TRUE(time.isValid());
    // The same moment, give or take the calls between; midnight may fall in between.
    const int apart = std::abs(time.msecsTo(qtTime));
    // The second half covers midnight: 23:59:59.900 against 00:00:00.100 is 86399800 ms apart by
    // msecsTo, though only 200 ms passed.
    EXPECT_TRUE(apart < 2000 || apart > 86400000 - 2000) << apart;
}

TEST(DefaultSeams, DateAndTimeTogetherComeFromTheSeamsInPlace)
{
    TestSeams fakes;
    int dateReads = 0;
    int timeReads = 0;
    const auto countedDate = [&] {
        ++dateReads;
        return QDate(2001, 1, 2);
    };
    const auto countedTime = [&] {
        ++timeReads;
        return QTime(3, 4, 5);
    };
    struct Case
    {
        const char* what;
        bool fakeDate;
        bool fakeTime;
    };
    // The mixed rows matter most: one half must come from the replaced seam while the other still
    // follows the real clock.
    const Case cases[] = {
        {"both faked", true, true},
        {"only the date faked", true, false},
        {"only the time faked", false, true},
        {"both real", false, false},
    };
    for (const Case& c : cases) {
        // Puts the real seams back first, or a fake from the row before would stay in place.
        InstallDefaultSeams();
        if (c.fakeDate) {
            Live().seams.today = countedDate;
        }
        if (c.fakeTime) {
            Live().seams.timeOfDay = countedTime;
        }
        // Zeroed right before the call under test, so the counts belong to that call alone.
        dateReads = timeReads = 0;
        const QDate before = QDate::currentDate();
        const auto [date, time] = LocalDateAndTime();
        const QTime qtTime = QTime::currentTime();
        const QDate after = QDate::currentDate();
        // A replaced seam is read exactly once for each call, and the counter of a seam left real
        // stays at 0.
        EXPECT_EQ(dateReads, c.fakeDate ? 1 : 0) << c.what;
        EXPECT_EQ(timeReads, c.fakeTime ? 1 : 0) << c.what;
        if (c.fakeDate) {
            EXPECT_EQ(date, QDate(2001, 1, 2)) << c.what;
        } else {
            EXPECT_TRUE(date == before || date == after) << c.what;
        }
        if (c.fakeTime) {
            EXPECT_EQ(time, QTime(3, 4, 5)) << c.what;
        } else {
            const int apart = std::abs(time.msecsTo(qtTime));
            EXPECT_TRUE(apart < 2000 || apart > 86400000 - 2000) << c.what << " " << apart;
        }
    }
}

TEST(Generator, SameSeedSameSequenceAndSeedsNearbyDiffer)
{
    InstallDefaultSeams();
    // Seeds, then takes four draws, so comparing two results compares the start of two sequences
    // element by element.
    auto draw = [](double seed) {
        Live().seams.seedRandom(seed);
        std::array<double, 4> values{};
        for (double& v : values) {
            v = Live().seams.nextRandom();
        }
        return values;
    };
    EXPECT_EQ(draw(32647.25), draw(32647.25));
    // The seeds are a thousandth apart, one millisecond when the seed is a time in seconds, and
    // already the first draw has to differ.
    EXPECT_NE(draw(32647.25)[0], draw(32647.251)[0]);
    // The two zeros are equal as numbers but differ in their bits, so a seed taken from the raw
    // bits would have to treat them alike.
    EXPECT_EQ(draw(0.0), draw(-0.0));
}

TEST(Generator, DrawsLieInTheUnitIntervalAndSpreadEvenly)
{
    InstallDefaultSeams();
    Live().seams.seedRandom(1234.5);
    std::array<int, 10> bins{};
    constexpr int DRAWS = 100000;
    for (int i = 0; i < DRAWS; ++i) {
        const double r = Live().seams.nextRandom();
        // These must stop the test rather than just record a failure, since a draw of 1.0 would
        // index bin 10, past the end of the array.
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        ++bins[static_cast<std::size_t>(r * 10)];
    }
    // Each bin expects 10000 draws with a standard deviation of about 95, so the tolerance of 400
    // is a little over four deviations.
    for (int count : bins) {
        // Seeded, so this is a fixed outcome; a generator with any visible bias misses it.
        EXPECT_NEAR(count, DRAWS / 10, 400);
    }
}

TEST(Generator, SeedComesFromTheSecondsSinceMidnight)
{
    TestSeams fakes;
    fakes.time = QTime(9, 4, 7, 250);
    // 9 * 3600 + 4 * 60 + 7 is 32647, and the 250 ms add the quarter.
    EXPECT_DOUBLE_EQ(SecondsSinceMidnight(), 32647.25);
    SeedRandomFromClock();
    ASSERT_EQ(fakes.seeds.size(), 1U);
    EXPECT_DOUBLE_EQ(fakes.seeds[0], 32647.25);
}

TEST(Generator, DrawsOutsideTheUnitIntervalAreKeptInside)
{
    TestSeams fakes;
    // The excluded upper bound, a negative, a value that is no number, and one far too large. NaN
    // fails both comparisons below, so it has to be replaced, not merely clamped by a comparison.
    fakes.draws = {1.0, -0.25, std::numeric_limits<double>::quiet_NaN(), 7.0};
    for (int i = 0; i < 4; ++i) {
        const double r = NextRandom();
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
    }
}

TEST(ApplyDefaults, FillsSettingsAndElevenContactsInRange)
{
    TestSeams fakes;
    Live().ConfiguredServerHost = QStringLiteral("icq.example.test");
    Live().ConfiguredServerPort = 4123;
    // Status and login flag start away from their defaults, so the reset to 0 and 1 can be seen.
    Live().OwnStatus = 19;
    Live().LoginFlag = 0;
    fakes.time = QTime(23, 59, 59, 500);
    // Each contact is the draw times 100663296, cut down to a whole number: 0.5 gives 50331648,
    // and 2^-25 gives exactly 3. The draw just under 1 gives 100663295, the largest value
    // possible.
    fakes.draws = {0.0, 0.9999999999, 0.5, 0.25, 0x1p-25, 0.75};
    // Serves the five contacts left after the six listed draws: 0.1 gives 10066329.6, cut to
    // 10066329 and not rounded up.
    fakes.fallbackDraw = 0.1;

    ApplyDefaults();

    EXPECT_EQ(Live().ServerHost, QStringLiteral("icq.example.test"));
    EXPECT_EQ(Live().ServerPort, 4123);
    EXPECT_EQ(Live().OwnStatus, 0);
    EXPECT_EQ(Live().LoginFlag, 1);
    ASSERT_EQ(fakes.seeds.size(), 1U);
    EXPECT_DOUBLE_EQ(fakes.seeds[0], 86399.5);
    const ContactListArray expected = {0,        100663295, 50331648, 25165824, 3,       75497472,
                                       10066329, 10066329,  10066329, 10066329, 10066329};
    EXPECT_EQ(Live().ContactList, expected);
    EXPECT_EQ(Live().ContactList.size(), 11U);

    QHostAddress local;
    EXPECT_TRUE(local.setAddress(QString::fromStdString(Live().LocalIp))) << Live().LocalIp;
    EXPECT_EQ(local.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_EQ(Live().LocalPort, 0);
}

TEST(ApplyDefaults, RealGeneratorKeepsEveryContactInRange)
{
    TestSeams fakes;
    // Copied first, because installing the default seams replaces the clock along with the
    // generator.
    const auto fakeClock = Live().seams.timeOfDay;
    InstallDefaultSeams(); // the real generator, seeded from the fake clock
    Live().seams.timeOfDay = fakeClock;
    std::set<std::int32_t> seen;
    for (int run = 0; run < 50; ++run) {
        // Steps of 37 ms, from 0 to 1813, give each of the fifty runs its own seed.
        fakes.time = QTime(0, 0).addMSecs(run * 37);
        ApplyDefaults();
        for (std::int32_t uin : Live().ContactList) {
            EXPECT_GE(uin, 0);
            EXPECT_LE(uin, 100663295);
            seen.insert(uin);
        }
    }
    // One list holds at most 11 different numbers, so more than that shows that the seeds lead to
    // different lists.
    EXPECT_GT(seen.size(), 11U);
}

// Every piece of the live session's state at its start value.
void ExpectStartValues()
{
    EXPECT_EQ(Live().Session.Uin, 0);
    EXPECT_TRUE(Live().Session.Password.empty());
    EXPECT_EQ(Live().Session.SeqNum1, 0);
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(Live().ServerHost, QStringLiteral("localhost"));
    EXPECT_EQ(Live().ServerPort, 4000);
    EXPECT_TRUE(Live().LocalIp.empty());
    EXPECT_EQ(Live().LocalPort, 0);
    EXPECT_EQ(Live().LoginFlag, 1);
    EXPECT_EQ(Live().OwnStatus, 0);
    EXPECT_TRUE(Live().ReportedIp.empty());
    EXPECT_EQ(Live().ContactList, ContactListArray{});
    EXPECT_EQ(Live().TickCounter, 0);
    EXPECT_EQ(Live().KeepAliveCounter, 0);
    EXPECT_EQ(Live().ConfiguredServerHost, QStringLiteral("localhost"));
    EXPECT_EQ(Live().ConfiguredServerPort, 4000);
    EXPECT_EQ(Live().RandomGenerator.State, 0U);
    EXPECT_TRUE(Live().AddedContacts.empty());
    EXPECT_TRUE(Live().GeneratedContactsUsed);
    EXPECT_FALSE(Live().ServerChosenForRun);
    EXPECT_FALSE(Live().Reliability.SessionWanted);
    EXPECT_EQ(Live().Reliability.ReconnectCountdown, 0);
    EXPECT_EQ(Live().Reliability.ReconnectAttempts, 0);
    EXPECT_EQ(Live().Receive.HandledCount, 0U);
    EXPECT_EQ(Live().Receive.HandledNext, 0U);
    // Entry 12 is looked at because the test that calls this has queued a packet under that number
    // in the session before.
    EXPECT_EQ(Live().Reliability.ResendTable[12].Attempts, 0);
    EXPECT_TRUE(Live().Reliability.ResendTable[12].Packet.empty());
    for (const WheelSlot& slot : Live().Reliability.TimingWheel) {
        EXPECT_EQ(slot.EntryCount, 0);
        EXPECT_TRUE(slot.SeqList.empty());
    }
    EXPECT_EQ(Live().Reliability.TicksElapsed, 0U);
    EXPECT_EQ(Live().Reliability.SentSerial, 0U);
    EXPECT_EQ(Live().Reliability.NewestAcknowledged, 0U);
    EXPECT_EQ(Live().Reliability.LoginRetryCountdown, 0);
    EXPECT_EQ(Live().Reliability.LoginRetryRefusals, 0);
    EXPECT_TRUE(ServerAddress().isNull());
    EXPECT_EQ(ServerEndpointPort(), 0);
    // The session before has a trace open at this point, and the new one must not share it.
    EXPECT_EQ(Live().Trace.File, nullptr);
    // Its own socket, attached and closed.
    ASSERT_NE(AttachedUdpSocket(), nullptr);
    EXPECT_EQ(AttachedUdpSocket()->state(), QAbstractSocket::UnconnectedState);
}

TEST(ClientSession, AFreshOneStartsWithEveryPieceOfStateAndTheOneBeforeKeepsItsOwn)
{
    TestSeams fakes;
    // The values set from here on differ from the start values, so a piece of state shared by two
    // sessions would show up in the new one.
    Live().Session.Uin = 5;
    Live().Session.Password = "secret";
    Live().Session.SeqNum1 = 9;
    Live().ConnectionState = Connected;
    Live().ServerHost = QStringLiteral("elsewhere");
    Live().ServerPort = 1;
    Live().LocalIp = "10.1.2.3";
    Live().LocalPort = 7;
    Live().LoginFlag = 0;
    Live().OwnStatus = 1;
    Live().ReportedIp = "1.2.3.4";
    Live().ContactList.fill(3);
    Live().TickCounter = 100;
    Live().KeepAliveCounter = 50;
    Live().ConfiguredServerHost = QStringLiteral("x");
    Live().ConfiguredServerPort = 2;
    Live().RandomGenerator.State = 77;
    fakes.Session().AddContact(2002);
    fakes.Session().UseGeneratedContacts(false);
    fakes.Session().ChooseServerForRun(QStringLiteral("chosen"), 3);
    Live().Reliability.SessionWanted = true;
    Live().Reliability.ReconnectCountdown = 5;
    Live().Reliability.ReconnectAttempts = 2;
    Live().Receive.HandledCount = 3;
    Live().Receive.HandledNext = 3;
    // Queued under number 12 with 4 attempts, which is what the resend table is asked for at the
    // end.
    QueuePacket("pkt", 12, 4);
    Live().Reliability.TicksElapsed = 500;
    Live().Reliability.SentSerial = 400;
    Live().Reliability.NewestAcknowledged = 300;
    Live().Reliability.LoginRetryCountdown = 20;
    Live().Reliability.LoginRetryRefusals = 2;
    Live().Transport.ServerAddress = QHostAddress(QHostAddress::LocalHost);
    Live().Transport.ServerPort = 4000;
    // The process id keeps test processes that run at the same time off each other's file.
    const QString tracePath = QDir::temp().filePath(
        QStringLiteral("reset-%1.pcap").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(OpenTrace(tracePath));

    {
        // Being constructed makes it the live session, so every Live() in this block means this
        // one.
        ClientSession fresh;
        // Comes before the check of the start values, which asks for an attached socket.
        StartTransport();
        ASSERT_EQ(LiveSession(), &fresh);
        ExpectStartValues();
    }

    // The session before is the live one again, with all it held.
    ASSERT_EQ(LiveSession(), &fakes.Session());
    EXPECT_EQ(Live().Session.Uin, 5);
    EXPECT_EQ(Live().Session.Password, "secret");
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(Live().ServerHost, QStringLiteral("elsewhere"));
    EXPECT_EQ(Live().ContactList[0], 3);
    EXPECT_EQ(Live().AddedContacts, std::vector<std::int32_t>{2002});
    EXPECT_TRUE(Live().ServerChosenForRun);
    EXPECT_EQ(Live().Reliability.ReconnectAttempts, 2);
    EXPECT_EQ(Live().Reliability.ResendTable[12].Attempts, 4);
    EXPECT_EQ(Live().Reliability.TicksElapsed, 500U);
    EXPECT_EQ(ServerEndpointPort(), 4000);
    EXPECT_NE(Live().Trace.File, nullptr);
    // The trace stayed open through the inner session, so it is closed before its file is removed.
    CloseTrace();
    QFile::remove(tracePath);
}

} // namespace
