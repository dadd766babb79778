// SPDX-License-Identifier: GPL-3.0-or-later
// The client's one session: everything a run of the protocol keeps (the session record and its
// connection, the resend table and wheel, the handled-packet ring, the transport with its socket
// and clock, the trace, the random generator and the seams), and the one doorway from the
// protocol to whatever shows or keeps what happens: one signal per protocol event. The program
// makes one at start-up and hands it by reference to what needs it; a test makes a fresh one per
// case. Every signal is emitted on the one thread and delivered at once (direct connections), so
// a listener's effect happens exactly where the protocol emits it.
#pragma once

#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"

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

// Everything one session keeps, each part written by the module that owns it.
struct ClientState
{
    SessionRecord Session;
    std::int32_t ConnectionState = Disconnected;
    QString ServerHost = QString::fromLatin1(DEFAULT_SERVER_HOST);
    std::uint16_t ServerPort = DEFAULT_SERVER_PORT; // unsigned: every port 1..65535 is reachable
    std::string LocalIp;
    std::int16_t LocalPort = 0;
    std::int32_t LoginFlag = 1;
    std::int32_t OwnStatus = 0;
    std::string ReportedIp;
    ContactListArray ContactList{};
    // The contacts beyond the generated list, in order: the saved ones, then those added during
    // the run. Every login announces them.
    std::vector<std::int32_t> AddedContacts;
    // Whether the generated list is shown and sent; without it the contact list packet carries
    // AddedContacts instead.
    bool GeneratedContactsUsed = true;
    std::int16_t TickCounter = 0;
    std::int16_t KeepAliveCounter = 0;
    // The host and port that --server chose; ApplyDefaults copies them into ServerHost/ServerPort.
    QString ConfiguredServerHost = QString::fromLatin1(DEFAULT_SERVER_HOST);
    std::uint16_t ConfiguredServerPort = DEFAULT_SERVER_PORT;
    // --server was given: the saved server does not replace it for this run.
    bool ServerChosenForRun = false;
    RandomGeneratorState RandomGenerator;
    Seams seams = DefaultSeams();
    ReceiveState Receive;
    ReliabilityState Reliability;
    TransportState Transport;
    TraceState Trace;
};

class ClientSession : public QObject
{
    Q_OBJECT
public:
    // The newest session made is the one the protocol acts for, until it goes; then the one
    // made before it is again.
    explicit ClientSession(QObject* parent = nullptr);
    ~ClientSession() override;
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // What the session holds, to read; it changes only through the protocol and the operations
    // below.
    const ClientState& State() const { return x_state; }

    // The UIN and the password the next login uses.
    void SetLoginIdentity(std::int32_t uin, const std::string& password);
    // The server --server named: the saved one does not replace it for this run.
    void ChooseServerForRun(const QString& host, std::uint16_t port);
    // The saved server, the one to use unless the run chose another.
    void SetSavedServer(const QString& host, std::uint16_t port);
    // The next login goes to the server chosen or saved.
    void UseConfiguredServer();
    // Whether the generated contacts are shown and announced, and which they are.
    void UseGeneratedContacts(bool used);
    void SetGeneratedContacts(const ContactListArray& contacts);
    // The contacts beyond the generated ones, announced at every login.
    void ForgetAddedContacts();
    void AddContact(std::int32_t uin);
    void RemoveContact(std::int32_t uin);
    // The own address the login reports; the port reported is 0.
    void SetLocalAddress(const std::string& ip);
    // Online, with the usual login flag, as every new main window starts.
    void ResetOwnStatus();
    // Where the protocol's message boxes go (the windows put the real modal box in place).
    void SetMessageBox(std::function<void(const MessageBoxRequest&)> box);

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
    ClientState x_state;
    ClientSession* x_before = nullptr; // the session that was live when this one was made
    // Asked at every log line, so worked out again only after a connection came or went:
    // 1 kept, 0 not, -1 not known.
    mutable std::atomic<int> x_logKept{-1};
};

// Within the protocol: the state of the session it acts for, and that session (null when none
// lives, as at the very end of a run).
namespace live_session {
extern ClientSession* session;
extern ClientState* state;
} // namespace live_session
inline ClientState& Live()
{
    return *live_session::state;
}
inline ClientSession* LiveSession()
{
    return live_session::session;
}

// The colour of every line the protocol logs.
inline constexpr std::uint32_t LOG_TEXT_COLOUR = 0xFFFFFF;
