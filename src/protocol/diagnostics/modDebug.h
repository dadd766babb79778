// SPDX-License-Identifier: GPL-3.0-or-later
// The one logging operation and the name tables for server commands and statuses.
#pragma once

#include <cstdint>
#include <string>

// Stamps the line as "(dd Mmm hh:mm:ss)" + tag + " - " + text + CRLF and hands it to the event
// hub's LogWritten, or to standard error when nothing listens. Texts are Latin-1, one char per
// byte.
void WriteDebugLog(const std::string& tag, const std::string& text);

// Decimal text with one leading blank when not negative, a minus sign when negative.
std::string SignPaddedNumber(std::int64_t value);

std::string ServerCommandName(std::int16_t code);
std::string StatusName(std::int32_t code);
