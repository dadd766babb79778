// The one logging operation and the name tables for server commands and statuses.
#pragma once

#include <cstdint>
#include <string>

// Appends "(dd Mmm hh:mm:ss)" + tag + " - " + text + CRLF to the debug window's log,
// creating the window first if it does not exist. Texts are Latin-1, one char per byte.
void WriteDebugLog(const std::string& tag, const std::string& text);

// Decimal text with one leading blank when not negative, a minus sign when negative.
std::string SignPaddedNumber(std::int64_t value);

std::string ServerCommandName(std::int16_t code);
std::string StatusName(std::int32_t code);
