// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icq5ServerNames.h"

#include "Icq5Commands.h"
#include "Icq5Directory.h"

namespace icq5d {

// Turns command codes, status words, addresses and byte buffers into the texts and types that log
// lines and packets use. The two lookups treat unknown codes differently: the client one returns
// nullptr, which ClientName replaces with the code's number, while the server one returns a
// fallback name, so ServerName converts it without a test.
const char* ClientCommandName(std::uint16_t command)
{
    switch (command) {
    case icq5::CMD_ACK:
        return "CMD_ACK";
    case icq5::CMD_SEND_MESSAGE:
        return "CMD_SEND_MESSAGE";
    case icq5::CMD_LOGIN:
        return "CMD_LOGIN";
    case icq5::CMD_CONTACT_LIST:
        return "CMD_CONTACT_LIST";
    case icq5::CMD_KEEP_ALIVE:
        return "CMD_KEEP_ALIVE";
    case icq5::CMD_SEND_TEXT_CODE:
        return "CMD_SEND_TEXT_CODE";
    case icq5::CMD_ACK_MESSAGES:
        return "CMD_ACK_MESSAGES";
    case icq5::CMD_LOGIN_1:
        return "CMD_LOGIN_1";
    case icq5::CMD_CHANGE_STATUS:
        return "CMD_CHANGE_STATUS";
    case icq5::CMD_ADD_TO_LIST:
        return "CMD_ADD_TO_LIST";
    case icq5::CMD_INVIS_LIST:
        return "CMD_INVIS_LIST";
    case icq5::CMD_VIS_LIST:
        return "CMD_VIS_LIST";
    case icq5::CMD_REG_NEW_USER:
        return "CMD_REG_NEW_USER";
    case icq5::CMD_SEARCH_UIN:
        return "CMD_SEARCH_UIN";
    case icq5::CMD_SEARCH_USER:
        return "CMD_SEARCH_USER";
    case icq5::CMD_INFO_REQ:
        return "CMD_INFO_REQ";
    case icq5::CMD_EXT_INFO_REQ:
        return "CMD_EXT_INFO_REQ";
    case icq5::CMD_META_USER:
        return "CMD_META_USER";
    default:
        return nullptr;
    }
}

// The returned pointers are string literals, so they stay valid for the whole run and are not to
// be freed; a code without a case still gives a usable name.
const char* ServerCommandName(std::uint16_t command)
{
    switch (command) {
    case icq5::SRV_ACK:
        return "SRV_ACK";
    case icq5::SRV_LOGIN_REPLY:
        return "SRV_LOGIN_REPLY";
    case icq5::SRV_WRONG_PASSWORD:
        return "SRV_WRONG_PASSWORD";
    case icq5::SRV_USER_ONLINE:
        return "SRV_USER_ONLINE";
    case icq5::SRV_USER_OFFLINE:
        return "SRV_USER_OFFLINE";
    case icq5::SRV_OFFLINE_MESSAGE:
        return "SRV_OFFLINE_MESSAGE";
    case icq5::SRV_X2:
        return "SRV_X2";
    case icq5::SRV_GO_AWAY:
        return "SRV_GO_AWAY";
    case icq5::SRV_FORCE_DISCONNECT:
        return "SRV_FORCE_DISCONNECT";
    case icq5::SRV_TRY_AGAIN:
        return "SRV_TRY_AGAIN";
    case icq5::SRV_ONLINE_MESSAGE:
        return "SRV_ONLINE_MESSAGE";
    case icq5::SRV_INVALID_UIN:
        return "SRV_INVALID_UIN";
    case icq5::SRV_STATUS_UPDATE:
        return "SRV_STATUS_UPDATE";
    case icq5::SRV_MULTI_PACKET:
        return "SRV_MULTI_PACKET";
    case icq5::SRV_X1:
        return "SRV_X1";
    case icq5::SRV_NEW_UIN:
        return "SRV_NEW_UIN";
    case icq5::SRV_USER_FOUND:
        return "SRV_USER_FOUND";
    case icq5::SRV_END_OF_SEARCH:
        return "SRV_END_OF_SEARCH";
    case icq5::SRV_INFO_REPLY:
        return "SRV_INFO_REPLY";
    case icq5::SRV_EXT_INFO_REPLY:
        return "SRV_EXT_INFO_REPLY";
    case icq5::SRV_META_USER:
        return "SRV_META_USER";
    default:
        return "SRV_UNKNOWN";
    }
}

QString ClientName(std::uint16_t command)
{
    const char* name = ClientCommandName(command);
    return name ? QString::fromLatin1(name) : QStringLiteral("command %1").arg(command);
}

QString ServerName(std::uint16_t command)
{
    return QString::fromLatin1(ServerCommandName(command));
}

// Four hex digits are the least, not the most: 0x20 gives 0x0020, while 0x10100 keeps all five
// digits.
QString StatusText(std::uint32_t status)
{
    return QStringLiteral("0x%1").arg(status, 4, 16, QLatin1Char('0'));
}

icq5::Ipv4 ToIpv4(const QHostAddress& address)
{
    // ok has to be tested, because the number alone cannot tell a failed conversion from an
    // address of all zeros.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok) {
        return {};
    }
    // Most significant byte first: 0xC0A80102 becomes 192, 168, 1, 2. Each cast keeps the low
    // eight bits, so the second shift gives 0xC0A8 and stores 0xA8.
    return {static_cast<std::uint8_t>(v4 >> 24), static_cast<std::uint8_t>(v4 >> 16),
            static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)};
}

// Copies with an explicit length, so zero bytes inside the data survive and the result does not
// depend on the source buffer.
QByteArray ToQByteArray(const icq5::Bytes& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Tests one flag, since the status can carry other bits beside it; comparing the whole word would
// miss those cases.
bool IsInvisible(std::uint32_t status)
{
    return (status & icq5::STATUS_INVISIBLE) != 0;
}

} // namespace icq5d
