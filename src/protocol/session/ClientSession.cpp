// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/session/ClientSession.h"

#include <QMetaMethod>

#include <algorithm>
#include <utility>

namespace live_session {
// Holds the pointers behind Live() and LiveSession(), and the operations that change a session's
// state from outside the protocol. Sessions form a stack linked by x_before: construction puts one
// on top, destruction uncovers the one below. The setters only record values; a configured server
// reaches ServerHost and ServerPort, which UdpConnect reads, through UseConfiguredServer.
ClientSession* session = nullptr;
ClientState* state = nullptr;
} // namespace live_session

ClientSession::ClientSession(QObject* parent) : QObject(parent), x_before(live_session::session)
{
    live_session::session = this;
    live_session::state = &x_state;
}

ClientSession::~ClientSession()
{
    if (live_session::session != this) {
        return; // sessions go in the reverse order they came
    }
    // Works through Live(), so it must run before the pointers move back; afterwards it would
    // close the earlier session's socket and trace.
    ResetTransport();
    live_session::session = x_before;
    // Null once the outermost session goes, so Live() must not be used after that.
    live_session::state = x_before != nullptr ? &x_before->x_state : nullptr;
}

bool ClientSession::LogIsKept() const
{
    int kept = x_logKept.load(std::memory_order_relaxed);
    if (kept < 0) {
        static const QMetaMethod signal = QMetaMethod::fromSignal(&ClientSession::LogWritten);
        kept = isSignalConnected(signal) ? 1 : 0;
        x_logKept.store(kept, std::memory_order_relaxed);
    }
    return kept == 1;
}

void ClientSession::connectNotify(const QMetaMethod& /*signal*/)
{
    // Whichever signal was connected, the cached answer is dropped; the next LogIsKept() asks Qt
    // again.
    x_logKept.store(-1, std::memory_order_relaxed);
}

// Also called when a receiver goes, and with no valid signal when everything is disconnected.
void ClientSession::disconnectNotify(const QMetaMethod& /*signal*/)
{
    x_logKept.store(-1, std::memory_order_relaxed);
}

void ClientSession::SetLoginIdentity(std::int32_t uin, const std::string& password)
{
    x_state.Session.Uin = uin;
    x_state.Session.Password = password;
}

void ClientSession::ChooseServerForRun(const QString& host, std::uint16_t port)
{
    x_state.ConfiguredServerHost = host;
    x_state.ConfiguredServerPort = port;
    x_state.ServerChosenForRun = true;
}

void ClientSession::SetSavedServer(const QString& host, std::uint16_t port)
{
    // The run's choice wins in either order: made later it overwrites the saved server, made
    // earlier it stops it here.
    if (x_state.ServerChosenForRun) {
        return;
    }
    x_state.ConfiguredServerHost = host;
    x_state.ConfiguredServerPort = port;
}

void ClientSession::UseConfiguredServer()
{
    x_state.ServerHost = x_state.ConfiguredServerHost;
    x_state.ServerPort = x_state.ConfiguredServerPort;
}

void ClientSession::UseGeneratedContacts(bool used)
{
    x_state.GeneratedContactsUsed = used;
}

void ClientSession::SetGeneratedContacts(const ContactListArray& contacts)
{
    x_state.ContactList = contacts;
}

void ClientSession::ForgetAddedContacts()
{
    x_state.AddedContacts.clear();
}

void ClientSession::AddContact(std::int32_t uin)
{
    x_state.AddedContacts.push_back(uin);
}

void ClientSession::RemoveContact(std::int32_t uin)
{
    std::vector<std::int32_t>& added = x_state.AddedContacts;
    // Removes every occurrence and keeps the order of the rest: {5, 7, 5} without 5 leaves {7}. An
    // absent number changes nothing.
    added.erase(std::remove(added.begin(), added.end(), uin), added.end());
}

void ClientSession::SetLocalAddress(const std::string& ip)
{
    x_state.LocalIp = ip;
    x_state.LocalPort = 0;
}

void ClientSession::ResetOwnStatus()
{
    x_state.OwnStatus = 0;
    x_state.LoginFlag = 1;
}

void ClientSession::SetMessageBox(std::function<void(const MessageBoxRequest&)> box)
{
    // Replaces the default that prints to standard error; a later InstallDefaultSeams() on this
    // session puts that back.
    x_state.seams.messageBox = std::move(box);
}
