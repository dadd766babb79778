// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP transport towards the one server, and the --trace writer. The transport makes its own
// socket and one-second clock at start-up (StartTransport); attaching wires a socket to the
// datagram intake and a timer to the clock tick, and a test may attach its own instead.
#pragma once

#include "protocol/hex/miscFunction.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class QTimer;
class QUdpSocket;

struct TransportState
{
    QPointer<QUdpSocket> Socket; // attached: the own one, or a test's
    QPointer<QTimer> Timer;      // attached: the own one, or a test's
    // Made by StartTransport, children of the session.
    QPointer<QUdpSocket> OwnSocket;
    QPointer<QTimer> OwnTimer;
    QMetaObject::Connection SocketArrivals;
    QMetaObject::Connection SocketErrors;
    QMetaObject::Connection TimerTicks;
    // Where UdpConnect resolved ServerHost:ServerPort to; a null address while unresolved.
    QHostAddress ServerAddress;
    std::uint16_t ServerPort = 0;
    // Counts the opens, so a refusal reported after a close or a new open is known for stale.
    std::uint64_t Opened = 0;
    bool RefusalPending = false; // a refusal waits to be handled after the current event
};

struct TraceState
{
    std::unique_ptr<QFile> File; // open while tracing
    std::uint16_t NextIpId = 1;
};

// The socket's arrivals go to HandleDatagram, and a "port unreachable" answer to
// ServerRefused, after the event that met it; null detaches the one attached before.
void AttachUdpSocket(QUdpSocket* socket);
QUdpSocket* AttachedUdpSocket();
// The timer's timeouts go to ClockTick; null detaches.
void AttachClockTimer(QTimer* timer);
// The transport's own socket (object name "UDP") and one-second clock ("tmrControl"), made once
// as children of the live session and attached; the clock runs from here. Start-up calls it.
void StartTransport();
QTimer* ClockTimer(); // the attached one

void UdpConnect(std::int32_t localPort);
void UdpSend(const ByteText& payload);
void UdpClose();

// The endpoint UdpConnect resolved ServerHost:ServerPort to (null address while unresolved).
QHostAddress ServerAddress();
std::uint16_t ServerEndpointPort();

// --trace FILE: every datagram sent and received, as on the wire, in a libpcap file.
bool OpenTrace(const QString& path);
void TraceDatagram(bool outgoing, const ByteText& payload);
void CloseTrace();

// Closes the socket (which stays attached), forgets the endpoint and closes the trace.
void ResetTransport();
