// SPDX-License-Identifier: GPL-3.0-or-later
// Unsigned arithmetic on HexString values in numeric order (most significant byte first).
// Exact at any width; callers cut results to 32 bits with FitBytes.
#pragma once

#include "protocol/hex/miscFunction.h"

enum class ShiftDirection { Left, Right };

HexString HexAdd(const HexString& a, const HexString& b);
HexString HexMultiply(const HexString& a, const HexString& b);
HexString HexShift(const HexString& value, int n, ShiftDirection direction);
HexString HexAnd(const HexString& a, const HexString& b);
HexString HexXor(const HexString& a, const HexString& b);
HexString HexNot(const HexString& value);
std::string HexToBits(const HexString& value);
HexString BitsToHex(const std::string& bits);
