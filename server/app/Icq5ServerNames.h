// SPDX-License-Identifier: GPL-3.0-or-later
// Names and small conversions the server's log lines and packets share.
#pragma once

#include "Icq5Bytes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>

namespace icq5d {

const char* ClientCommandName(std::uint16_t command); // nullptr for an unknown code
const char* ServerCommandName(std::uint16_t command);
QString ClientName(std::uint16_t command); // "CMD_LOGIN", or "command 4242"
QString ServerName(std::uint16_t command);
QString StatusText(std::uint32_t status);       // "0x0100"
icq5::Ipv4 ToIpv4(const QHostAddress& address); // 0.0.0.0 for an IPv6 address
QByteArray ToQByteArray(const icq5::Bytes& bytes);
bool IsInvisible(std::uint32_t status);

} // namespace icq5d
