// Program entry and the UDP transport towards the one server.
#pragma once

#include "hex/miscFunction.h"

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <optional>

class QUdpSocket;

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

// The debug window owns the socket object and hands it to the transport when it is created.
void AttachUdpSocket(QUdpSocket* socket);
QUdpSocket* AttachedUdpSocket();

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

// Closes the socket and the trace and forgets the server endpoint (tests only).
void ResetTransportState();
