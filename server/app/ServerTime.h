// SPDX-License-Identifier: GPL-3.0-or-later
// The server's one clock: steady, so that a change of the wall clock moves no timeout.
#pragma once

#include <chrono>

namespace icq5d {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

} // namespace icq5d
