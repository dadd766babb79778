// SPDX-License-Identifier: GPL-3.0-or-later
// The hex byte-string toolkit: every byte buffer of the client is a HexString, two uppercase
// hex digits per byte, byte 0 first. These are pure functions; arithmetic is miscFunctionData.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using HexString = std::string; // hex digits, two per byte
using ByteText = std::string;  // raw bytes, one char per byte, code = byte value

// --- numbers and fields ---
HexString ToHexEven(std::uint64_t value);
HexString ToLittleEndianHex(std::int64_t value, int width); // width 1, 2 or 4
HexString ReverseBytes(HexString hex);
HexString FitBytes(HexString hex, int n);

// --- raw bytes ---
ByteText HexToByteText(const HexString& hex);
HexString ByteTextToHex(const ByteText& bytes);

// --- byte access ---
HexString HexByteAt(const HexString& hex, int i);
HexString HexBytes(const HexString& hex, int start, int count, bool reverse);
HexString HexOverwrite(HexString hex, const HexString& replacement, int i);
std::string DropLeft(std::string text, int n);
std::string DropRight(std::string text, int n);

// --- lists, texts, addresses ---
HexString JoinLengthPrefixed(const std::vector<ByteText>& list);
std::vector<std::string> SplitText(const std::string& text, char delimiter, int count);
HexString DottedIpToHex(const std::string& dotted);
std::string HexToDottedIp(const HexString& hex);

// The value of a hex text read as an unsigned number (its last 16 digits; "" is 0).
// Lowercase digits are accepted; a non-hex character counts as 0.
std::uint64_t HexToUnsigned(const HexString& hex);
// A wire-order field of `size` bytes at `offset`, read as a little-endian number: bytes past
// the end are absent (a field cut short keeps the bytes present as its low-order bytes).
std::uint32_t ReadLittleEndian(const HexString& hex, int offset, int size);
