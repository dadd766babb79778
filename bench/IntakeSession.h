// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks that feed the client's intake directly share: a profile of their own, a
// session as after a login whose acknowledgements go to a socket that reads and forgets them,
// and the process's resident size.
#pragma once

#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"

#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <cstdint>
#include <string>

// A fresh profile: the settings, contacts and history are not the user's. Before the
// application object, which reads the folders.
class TemporaryProfile
{
public:
    TemporaryProfile()
    {
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const QString folder = dir_.path() + QLatin1Char('/') + QLatin1String(variable);
            QDir().mkpath(folder);
            qputenv(variable, folder.toUtf8());
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

private:
    QTemporaryDir dir_;
};

class IntakeSession
{
public:
    IntakeSession(std::uint32_t ownUin, std::uint32_t sessionId)
    {
        DebugWindow()->Timer()->stop(); // no ticks: every log line comes from a datagram
        sink_.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&sink_, &QUdpSocket::readyRead, [this] {
            char buffer[2048];
            while (sink_.hasPendingDatagrams()) {
                sink_.readDatagram(buffer, sizeof buffer);
            }
        });
        Live().ServerHost = QStringLiteral("127.0.0.1");
        Live().ServerPort = sink_.localPort();
        UdpConnect(0);
        Live().Session.Uin = static_cast<std::int32_t>(ownUin);
        Live().Session.SessionId = static_cast<std::int32_t>(sessionId);
        Live().Session.SeqNum1 = 100;
        Live().Session.SeqNum2 = 1;
        Live().ConnectionState = Connected;
    }
    ~IntakeSession() { Live().ConnectionState = Disconnected; }

    // A text message of this session from `from`, as the server sends it.
    static ByteText OnlineMessage(std::uint16_t sequence, std::uint32_t from,
                                  const std::string& text)
    {
        icq5::ServerHeader header;
        header.sessionId = static_cast<std::uint32_t>(Live().Session.SessionId);
        header.command = icq5::SRV_ONLINE_MESSAGE;
        header.seq1 = sequence;
        header.uin = static_cast<std::uint32_t>(Live().Session.Uin);
        const icq5::Bytes bytes =
            icq5::BuildServerPacket(header, *icq5::OnlineMessageParams(from, icq5::MSG_TEXT, text));
        return ByteText(bytes.begin(), bytes.end());
    }
    IntakeSession(const IntakeSession&) = delete;
    IntakeSession& operator=(const IntakeSession&) = delete;

private:
    QUdpSocket sink_;
};

inline double ResidentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    return 0;
}
