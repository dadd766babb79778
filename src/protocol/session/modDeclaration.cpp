// SPDX-License-Identifier: GPL-3.0-or-later
// The one pseudo-random generator and the default seams.
#include "protocol/session/modDeclaration.h"

#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modMainTransport.h"
#include "protocol/session/modNotify.h"

#include <QRandomGenerator>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {

// SplitMix64: small, fast, and its output passes the usual statistical batteries. The seed's
// bits go through the mixer first, so seeds a millisecond apart give unrelated sequences.
constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

std::uint64_t Mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void GeneratorSeed(double seed)
{
    seed += 0.0; // -0 and +0 are the same seed
    Live().RandomGenerator.State = Mix(std::bit_cast<std::uint64_t>(seed) + kGoldenGamma);
}

double GeneratorNext()
{
    Live().RandomGenerator.State += kGoldenGamma;
    // 53 random bits scaled into [0, 1); 1.0 itself can never come out.
    return static_cast<double>(Mix(Live().RandomGenerator.State) >> 11) * 0x1.0p-53;
}

void PrintMessageBox(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.title.toLocal8Bit().constData(),
                 request.prompt.toLocal8Bit().constData());
}

// The local wall clock straight from the C library: every log line reads it twice, and
// QDateTime's route re-reads the time zone each call, at twenty times the cost.
std::tm LocalNow(long* milliseconds)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // One conversion serves its whole second: each one looks at the time-zone file again.
    thread_local time_t convertedSecond = -1;
    thread_local std::tm local{};
    if (now.tv_sec != convertedSecond) {
        if (localtime_r(&now.tv_sec, &local) == nullptr) {
            local = std::tm{};
        }
        convertedSecond = now.tv_sec;
    }
    if (milliseconds != nullptr) {
        *milliseconds = now.tv_nsec / 1000000;
    }
    return local;
}

QDate DateOf(const std::tm& local)
{
    return QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

QTime TimeOf(const std::tm& local, long milliseconds)
{
    // A leap second reads as the last second of the minute.
    return QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                 static_cast<int>(milliseconds));
}

QDate LocalDate()
{
    return DateOf(LocalNow(nullptr));
}

QTime LocalTime()
{
    long milliseconds = 0;
    const std::tm local = LocalNow(&milliseconds);
    return TimeOf(local, milliseconds);
}

// Whether the seam holds the real clock function itself, not a stand-in.
template <typename Result> bool IsSeam(const std::function<Result()>& seam, Result (*real)())
{
    const auto* target = seam.template target<Result (*)()>();
    return target != nullptr && *target == real;
}

double SystemDraw()
{
    return QRandomGenerator::system()->generateDouble();
}

} // namespace

Seams DefaultSeams()
{
    Seams s;
    s.secureRandom = SystemDraw;
    s.today = LocalDate;
    s.timeOfDay = LocalTime;
    s.seedRandom = GeneratorSeed;
    s.nextRandom = GeneratorNext;
    s.messageBox = PrintMessageBox;
    return s;
}

void InstallDefaultSeams()
{
    Live().seams = DefaultSeams();
}

LocalMoment LocalDateAndTime()
{
    if (LiveSession() == nullptr ||
        (IsSeam(Live().seams.today, LocalDate) && IsSeam(Live().seams.timeOfDay, LocalTime))) {
        long milliseconds = 0;
        const std::tm local = LocalNow(&milliseconds);
        return {DateOf(local), TimeOf(local, milliseconds)};
    }
    return {Live().seams.today ? Live().seams.today() : QDate::currentDate(),
            Live().seams.timeOfDay ? Live().seams.timeOfDay() : QTime::currentTime()};
}

double SecondsSinceMidnight()
{
    const QTime now = Live().seams.timeOfDay ? Live().seams.timeOfDay() : LocalTime();
    if (!now.isValid()) {
        return 0.0;
    }
    return now.msecsSinceStartOfDay() / 1000.0;
}

void SeedRandomFromClock()
{
    const double seconds = SecondsSinceMidnight();
    if (Live().seams.seedRandom) {
        Live().seams.seedRandom(seconds);
    } else {
        GeneratorSeed(seconds);
    }
}

namespace {

// Callers scale a draw into an integer range; keep it where they expect it.
double InUnitRange(double r)
{
    if (!(r >= 0.0)) {
        return 0.0;
    }
    return r < 1.0 ? r : std::nextafter(1.0, 0.0);
}

} // namespace

double NextRandom()
{
    return InUnitRange(Live().seams.nextRandom ? Live().seams.nextRandom() : GeneratorNext());
}

double SecureRandom()
{
    return InUnitRange(Live().seams.secureRandom ? Live().seams.secureRandom() : SystemDraw());
}

double RoundHalfEven(double value)
{
    const double rounded = std::round(value); // halves away from zero
    if (std::fabs(value - std::trunc(value)) == 0.5) {
        return 2.0 * std::round(value / 2.0);
    }
    return rounded;
}

double LeadingNumber(const QString& text)
{
    // Collect digits and one decimal point, skipping blanks anywhere, then convert the collected
    // text independently of the locale so the value is the correctly rounded one.
    std::string number;
    bool negative = false;
    bool seenSign = false;
    bool seenDigit = false;
    bool seenPoint = false;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            continue;
        }
        if ((c == u'-' || c == u'+') && number.empty() && !seenSign) {
            negative = c == u'-';
            seenSign = true;
            continue;
        }
        if (c >= u'0' && c <= u'9') {
            number.push_back(static_cast<char>(c));
            seenDigit = true;
            continue;
        }
        if (c == u'.' && !seenPoint) {
            number.push_back('.');
            seenPoint = true;
            continue;
        }
        break;
    }
    if (!seenDigit) {
        return 0.0;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Too large for a double (too small ones read as 0): only the size matters then.
        const std::string whole = number.substr(0, number.find('.'));
        const bool large = whole.find_first_not_of('0') != std::string::npos;
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

void SetConnectionState(std::int32_t state)
{
    if (Live().ConnectionState == state) {
        return;
    }
    Live().ConnectionState = state;
    emit Hub().ConnectionStateChanged(state);
}
