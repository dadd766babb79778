// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP transport. It never reports to its callers: every failure becomes a "UDPSock" log
// line and the caller carries on, since the resend queue, not the socket, is what makes
// delivery reliable.
#include "protocol/session/modMainTransport.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modNotify.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QTimer>
#include <QUdpSocket>

#include <optional>

namespace {

std::string Latin1(const QString& text)
{
    return text.toLatin1().toStdString();
}

std::optional<QHostAddress> ResolveIpv4(const QString& host)
{
    QHostAddress literal;
    if (literal.setAddress(host)) {
        bool isV4 = false;
        const quint32 v4 = literal.toIPv4Address(&isV4);
        return isV4 ? std::optional<QHostAddress>(QHostAddress(v4)) : std::nullopt;
    }
    if (host.isEmpty()) {
        return std::nullopt;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            return address;
        }
    }
    return std::nullopt;
}

void ForgetEndpoint()
{
    Live().Transport.ServerAddress.clear();
    Live().Transport.ServerPort = 0;
}

// Met inside a send or a read, in the middle of whatever runs: the session ends after it.
void NoteRefusal(QUdpSocket* socket)
{
    if (Live().Transport.RefusalPending) {
        return;
    }
    Live().Transport.RefusalPending = true;
    const std::uint64_t opened = Live().Transport.Opened;
    QMetaObject::invokeMethod(
        socket,
        [opened] {
            Live().Transport.RefusalPending = false;
            if (opened != Live().Transport.Opened || Live().Transport.ServerAddress.isNull() ||
                Live().ConnectionState == Disconnected) {
                return; // closed or opened anew since, or no attempt to end
            }
            WriteDebugLog("UDPSock", "Nothing answers at " + Latin1(Live().ServerHost) + ":" +
                                         std::to_string(Live().Transport.ServerPort) +
                                         " (port unreachable)");
            ServerRefused();
        },
        Qt::QueuedConnection);
}

} // namespace

void AttachUdpSocket(QUdpSocket* socket)
{
    QObject::disconnect(Live().Transport.SocketArrivals);
    QObject::disconnect(Live().Transport.SocketErrors);
    Live().Transport.Socket = socket;
    Live().Transport.RefusalPending = false; // one waiting for the socket before goes with it
    if (socket != nullptr) {
        Live().Transport.SocketArrivals =
            QObject::connect(socket, &QUdpSocket::readyRead, socket, [] { HandleDatagram(); });
        Live().Transport.SocketErrors =
            QObject::connect(socket, &QUdpSocket::errorOccurred, socket,
                             [socket](QAbstractSocket::SocketError error) {
                                 if (error == QAbstractSocket::ConnectionRefusedError) {
                                     NoteRefusal(socket);
                                 }
                             });
    }
}

QUdpSocket* AttachedUdpSocket()
{
    return Live().Transport.Socket.data();
}

void AttachClockTimer(QTimer* timer)
{
    QObject::disconnect(Live().Transport.TimerTicks);
    Live().Transport.Timer = timer;
    if (timer != nullptr) {
        Live().Transport.TimerTicks =
            QObject::connect(timer, &QTimer::timeout, timer, [] { ClockTick(); });
    }
}

void StartTransport()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    if (Live().Transport.OwnSocket.isNull()) {
        Live().Transport.OwnSocket = new QUdpSocket(&Hub());
        Live().Transport.OwnSocket->setObjectName(QStringLiteral("UDP"));
        AttachUdpSocket(Live().Transport.OwnSocket);
    }
    if (Live().Transport.OwnTimer.isNull()) {
        Live().Transport.OwnTimer = new QTimer(&Hub());
        Live().Transport.OwnTimer->setObjectName(QStringLiteral("tmrControl"));
        Live().Transport.OwnTimer->setInterval(1000);
        AttachClockTimer(Live().Transport.OwnTimer);
    }
    Live().Transport.OwnTimer->start();
}

QTimer* ClockTimer()
{
    return Live().Transport.Timer.data();
}

void UdpConnect(std::int32_t localPort)
{
    QUdpSocket* socket = AttachedUdpSocket();
    if (socket == nullptr) {
        WriteDebugLog("UDPSock", "Cannot open the socket: there is no socket object");
        return;
    }
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        socket->close();
    }
    ForgetEndpoint();

    const std::string host = Latin1(Live().ServerHost);
    const std::optional<QHostAddress> resolved = ResolveIpv4(Live().ServerHost);
    if (!resolved) {
        WriteDebugLog("UDPSock",
                      "Cannot resolve host " + host + " to an IPv4 address, not connected");
        return;
    }
    if (localPort < 0 || localPort > 65535) {
        WriteDebugLog("UDPSock", "Local port" + SignPaddedNumber(localPort) +
                                     " is out of range, using any free port");
        localPort = 0;
    }
    // Bind where the server is: a server on this machine never exposes the port to the network.
    const QHostAddress local = resolved->isLoopback() ? QHostAddress(QHostAddress::LocalHost)
                                                      : QHostAddress(QHostAddress::AnyIPv4);
    if (!socket->bind(local, static_cast<quint16>(localPort))) {
        WriteDebugLog("UDPSock", "Cannot open the socket on local port" +
                                     SignPaddedNumber(localPort) + ": " +
                                     Latin1(socket->errorString()));
        // The failed socket would keep that error and report no later one (a refused port
        // among them): a socket opened and closed again starts afresh.
        if (socket->bind(local, 0)) {
            socket->abort();
        }
        return;
    }
    // A burst (offline messages, a long list's presence) overflows the kernel's default buffer.
    // What was granted goes to stderr: the debug window keeps the lines it always had.
    // A benchmark's baseline sets QUILVANE_RECEIVE_BUFFER_BYTES=0: the kernel's default kept.
    const int receiveBuffer = qEnvironmentVariableIsSet("QUILVANE_RECEIVE_BUFFER_BYTES")
                                  ? qEnvironmentVariableIntValue("QUILVANE_RECEIVE_BUFFER_BYTES")
                                  : 4 * 1024 * 1024;
    if (receiveBuffer > 0) {
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
    }
    qInfo("UDPSock - Receive buffer of %lld bytes granted (%d asked)",
          socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toLongLong(),
          receiveBuffer);
    // Connected, the socket hears the "port unreachable" that answers a datagram nobody takes.
    socket->connectToHost(*resolved, Live().ServerPort);
    Live().Transport.ServerAddress = *resolved;
    Live().Transport.ServerPort = Live().ServerPort;
    ++Live().Transport.Opened;
    WriteDebugLog("UDPSock",
                  "Connecting to " + host + ":" + std::to_string(Live().ServerPort) + " ...");
}

void UdpSend(const ByteText& payload)
{
    QUdpSocket* socket = AttachedUdpSocket();
    const QAbstractSocket::SocketState state =
        socket != nullptr ? socket->state() : QAbstractSocket::UnconnectedState;
    if ((state != QAbstractSocket::ConnectedState && state != QAbstractSocket::BoundState) ||
        Live().Transport.ServerAddress.isNull()) {
        WriteDebugLog("UDPSock", "Send failed: socket is not open");
        return;
    }
    const auto size = static_cast<qint64>(payload.size());
    const qint64 written =
        state == QAbstractSocket::ConnectedState
            ? socket->write(payload.data(), size)
            : socket->writeDatagram(payload.data(), size, Live().Transport.ServerAddress,
                                    Live().Transport.ServerPort);
    if (written != static_cast<qint64>(payload.size())) {
        WriteDebugLog("UDPSock", "Send failed: " + Latin1(socket->errorString()));
        return;
    }
    TraceDatagram(true, payload);
}

void UdpClose()
{
    if (QUdpSocket* socket = AttachedUdpSocket()) {
        socket->close();
    }
    ForgetEndpoint();
    WriteDebugLog("UDPSock", "Connection Closed");
}

QHostAddress ServerAddress()
{
    return Live().Transport.ServerAddress;
}

std::uint16_t ServerEndpointPort()
{
    return Live().Transport.ServerPort;
}

void ResetTransport()
{
    if (QUdpSocket* socket = AttachedUdpSocket()) {
        socket->close();
    }
    ForgetEndpoint();
    Live().Transport.RefusalPending = false;
    CloseTrace();
}
