// SPDX-License-Identifier: GPL-3.0-or-later
// The one doorway from the protocol to everything that shows or keeps what happens: one signal
// per protocol event. The windows, and whatever else wants to hear, connect at start-up; the
// protocol knows none of them. Every signal is emitted on the one thread and delivered at once
// (direct connections), so a listener's effect happens exactly where the protocol emits it.
#pragma once

#include "protocol/receive/UDPReceive.h"
#include "protocol/send/UDPSend.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// One line of the debug log. The texts are Latin-1, one char per byte, and are valid while the
// signal is delivered: a listener that keeps one copies it. Every packet logs, so nothing is
// copied on the way.
struct LogLine
{
    std::string_view Tag;
    std::string_view Text;
    std::string_view Stamped; // "(dd Mmm hh:mm:ss)" + Tag + " - " + Text + CRLF
    std::uint32_t Colour = 0; // 24 bits, low byte red, high byte blue
};

// What the clock tick shows: the resend timer, the keep-alive count and the connection state
// with its picture (1 connected, 2 disconnected, 3 logging in).
struct TickPanels
{
    std::string TimerText;
    std::string KeepAliveText;
    int StatePicture = 0;
    std::string StateText;
    // What the state panel says instead while the client waits to log in again.
    QString Notice;
};

class EventHub : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether anything keeps the log lines.
    bool LogIsKept() const;

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

signals:
    // Empty text: the login succeeded and the three lists have gone out. Otherwise the reason
    // the login failed or was given up.
    void LoginOutcome(const std::string& text);
    // ConnectionState took a new value.
    void ConnectionStateChanged(std::int32_t state);
    void ContactStatusChanged(const UserStatusRecord& record);
    // The session ended: no contact can be known to be online any more.
    void AllContactsOffline();
    void MessageReceived(const MessageRecord& message);
    // A message went to the server under this sequence number; its acknowledgement or its
    // give-up follows as PacketAcknowledged or PacketGivenUp.
    void MessageSent(const MessageRecord& message, std::int16_t sequence);
    // The server acknowledged a packet that waited for it.
    void PacketAcknowledged(std::int16_t sequence, std::int16_t command);
    // The client stopped resending a packet while the session goes on. When the session ends
    // instead, AllContactsOffline says so for every packet still waiting.
    void PacketGivenUp(std::int16_t sequence, std::int16_t command);
    void ClockTicked(const TickPanels& panels);
    // A line for the main window's status panel about the connection (a countdown to the
    // next attempt, a server that does not answer); empty when there is none any more.
    void StatusNotice(const QString& text);
    // Something the user must be told in a box: a login the server never answered, a session
    // the server ended.
    void ConnectionProblem(const QString& text);
    // Whether an attempt to log in again waits.
    void ReconnectChanged(bool pending);
    // A lost session is back.
    void Reconnected();
    // Whether the server answers changed: ServerSilenceText() says how it stands now.
    void ServerSilenceChanged();
    void LogWritten(const LogLine& line);

private:
    // Asked at every log line, so worked out again only after a connection came or went:
    // 1 kept, 0 not, -1 not known.
    mutable std::atomic<int> logKept_{-1};
};

// The hub, made at its first use; it lives until the program ends.
EventHub& Hub();

// The colour of every line the protocol logs.
inline constexpr std::uint32_t LOG_TEXT_COLOUR = 0xFFFFFF;
