// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry and the command line.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Start-up: options, the debug window, then the login dialog. Returns the exit status of the
// event loop (or 2 for a bad command line).
int ProgramEntry(int argc, char** argv);

// The value of --server: "HOST" (port 4000) or "HOST:PORT" with a port 1..65535; nothing when
// the value is neither.
struct ServerOption
{
    QString host;
    std::uint16_t port = 0;
};
std::optional<ServerOption> ParseServerOption(const QString& value);
