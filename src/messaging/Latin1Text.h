// SPDX-License-Identifier: GPL-3.0-or-later
// The boundary between the protocol's byte texts and QString, one byte per character.
#pragma once

#include <QString>

#include <optional>
#include <string>

QString FromLatin1(const std::string& text);
// The text as one byte per character, or nothing when a character lies above U+00FF (the first
// such character is stored in *offending when given).
std::optional<std::string> ToLatin1(const QString& text, QChar* offending = nullptr);
