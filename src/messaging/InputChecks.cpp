// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/InputChecks.h"
#include "protocol/session/modNotify.h"

#include "messaging/Latin1Text.h"
#include "messaging/MessageBox.h"
#include "profile/Settings.h"
#include "protocol/session/modDeclaration.h"

#include <QRegularExpression>

#include <charconv>
#include <limits>

// Turns what the user typed into values the program can use, or refuses it with a message box that
// gives the reason. A checker returns its value, or shows the box and returns nothing, so the
// caller only has to stop. ServerPortFromDigits and PlainDecimal show no box and can be used where
// silence is wanted. Host and port are tested with the blanks around them removed, while the
// refusal quotes the text as typed.
QString Quoted(const QString& typed)
{

    constexpr qsizetype QUOTED = 24;
    return typed.size() <= QUOTED ? QStringLiteral("\"%1\"").arg(typed)
                                  : QStringLiteral("\"%1\u2026\" (%2 characters)")
                                        .arg(typed.left(QUOTED))
                                        .arg(typed.size());
}

bool EnsureConnected()
{
    if (Hub().State().ConnectionState == Connected) {
        return true;
    }
    ShowMessage(QStringLiteral("You need to be at least connected to use this function"));
    return false;
}

// Converts first and looks for the culprit only on failure. The test handed on is ToLatin1 again,
// run on one character at a time, so the character named is the one that stopped the conversion.
std::optional<std::string> CheckedLatin1(const QString& text, const QString& fieldName)
{
    if (std::optional<std::string> bytes = ToLatin1(text)) {
        return bytes;
    }
    RefuseFirstCharacter(
        text, fieldName, [](const QString& character) { return ToLatin1(character).has_value(); },
        QStringLiteral("it takes only Latin-1 characters"));
    return std::nullopt;
}

// Shows nothing when every character fits, so it is meant for a text already known to be refused.
void RefuseFirstCharacter(const QString& text, const QString& fieldName,
                          const std::function<bool(const QString&)>& fits, const QString& rule)
{
    // Name the whole character, also one that takes two UTF-16 units.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        char32_t code = unit.unicode();
        qsizetype units = 1;
        // A high surrogate at the end of the text, or without a low one after it, is tested alone
        // as a single unit. U+1F600 arrives as D83D DE00 and is taken as one character of two
        // units.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(unit, text.at(i + 1));
            units = 2;
        }
        const QString character = text.mid(i, units);
        if (fits(character)) {
            // The loop adds the last unit itself, so a pair moves i on by two in all.
            i += units - 1;
            continue;
        }
        // At least four hex digits: 8364 becomes 20AC, and a code above U+FFFF keeps its five or
        // six.
        const QString codeText =
            QStringLiteral("%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper();
        ShowMessage(QStringLiteral("%1 holds the character \"%2\" (U+%3), which ICQ cannot carry: "
                                   "%4. Please remove or replace it.")
                        .arg(fieldName, character, codeText, rule),
                    QString(), true);
        return;
    }
}

std::optional<std::uint16_t> ServerPortFromDigits(const QString& digits)
{
    // At most five digits, so toInt() cannot overflow: 99999 still converts and falls to the range
    // test below. Leading zeros are let through, and 00080 gives 80.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,5}$"));
    if (!pattern.match(digits).hasMatch()) {
        return std::nullopt;
    }
    const int number = digits.toInt();
    if (number < 1 || number > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(number);
}

std::optional<QString> CheckedServerHost(const QString& typed)
{
    const QString host = typed.trimmed();
    if (IsServerHost(host)) {
        return host;
    }
    const QString rule = QStringLiteral(
        "a host name such as icq.example.org or a dotted address such as 192.0.2.7: letters, "
        "digits, dots, hyphens and underscores, starting and ending with a letter or digit, at "
        "most 253 characters.");
    // Blanks alone trim to nothing and get the sentence about an empty host, not a quotation of
    // spaces.
    ShowMessage(host.isEmpty()
                    ? QStringLiteral("The server host is empty: type ") + rule
                    : QStringLiteral("%1 is not a server host: the host is ").arg(Quoted(typed)) +
                          rule,
                QString(), true);
    return std::nullopt;
}

std::optional<std::uint16_t> CheckedServerPort(const QString& typed)
{
    const QString digits = typed.trimmed();
    if (const std::optional<std::uint16_t> port = ServerPortFromDigits(digits)) {
        return port;
    }
    const QString rule = QStringLiteral("a port is a whole number from 1 to 65535.");
    ShowMessage(digits.isEmpty() ? QStringLiteral("The server port is empty: ") + rule
                                 : QStringLiteral("%1 is not a port: ").arg(Quoted(typed)) + rule,
                QString(), true);
    return std::nullopt;
}

std::optional<std::int32_t> CheckedUin(double typed, const QString& typedText)
{
    const double rounded = RoundHalfEven(typed);
    // Compared as doubles before the cast, which is undefined for a value outside the range.
    // 2147483648 is refused here, and a NaN fails both comparisons and is refused too.
    if (rounded >= std::numeric_limits<std::int32_t>::min() &&
        rounded <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(rounded);
    }
    const QString quoted = Quoted(typedText);
    ShowMessage(QStringLiteral("%1 is not a valid UIN: a UIN is a whole number from -2147483648 "
                               "to 2147483647.")
                    .arg(quoted),
                QString(), true);
    return std::nullopt;
}

QString PlainDecimal(double value)
{
    if (value == 0) {
        return QStringLiteral("0"); // also for -0
    }
    // Fixed notation is long for tiny fractions; the shortest round trip keeps it exact.
    char digits[1100];
    // Given no precision, to_chars writes the fewest digits that read back as the same double: 0.1
    // stays 0.1, and 1e21 becomes a 1 with 21 zeros.
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (error != std::errc()) {
        return QString::number(value, 'g', 17);
    }
    // to_chars writes no terminating zero, so the length has to come from end.
    return QString::fromLatin1(digits, end - digits);
}
