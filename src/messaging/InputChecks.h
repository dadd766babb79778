// SPDX-License-Identifier: GPL-3.0-or-later
// What the user typed, checked before anything is sent or kept.
#pragma once

#include "profile/Settings.h" // IsServerHost

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Each shows why it refuses in a message box and returns false (or nothing).
bool EnsureConnected();
// The text one byte per character; fieldName starts the prompt ("The UIN", "The message").
std::optional<std::string> CheckedLatin1(const QString& text, const QString& fieldName);
// Names in a message box the first whole character of text that `fits` refuses, and why: rule
// ends the sentence ("it takes only Latin-1 characters").
void RefuseFirstCharacter(const QString& text, const QString& fieldName,
                          const std::function<bool(const QString&)>& fits, const QString& rule);
// The typed UIN rounded halves to even, when it fits a signed 32-bit value.
std::optional<std::int32_t> CheckedUin(double typed, const QString& typedText);

// "1" to "65535" in digits only; nothing for any other text.
std::optional<std::uint16_t> ServerPortFromDigits(const QString& digits);
// What the Options boxes hold, blanks around it aside.
std::optional<QString> CheckedServerHost(const QString& typed);
std::optional<std::uint16_t> CheckedServerPort(const QString& typed);

// A number as plain decimal text: no exponent, no trailing zeros.
QString PlainDecimal(double value);

// A pasted wall of digits would make a box wider than the screen: quote its start only.
QString Quoted(const QString& typed);
