// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' side of the session's signals: what each protocol event changes on screen. Start-up
// connects these to the hub once; tests may call them directly.
#pragma once

class ClientSession;

#include "protocol/session/modNotify.h"

#include <QString>

#include <string>

// Connects the windows to the session's signals: the debug window keeps the log, the main window
// shows the login outcome, the connection state and the contacts' pictures, the received-message
// window shows messages, the debug window's status bar shows the tick. Does nothing when
// connected to this session already. Needs the application object; the connections end with the
// session or the application, whichever goes first.
void SubscribeWindows(ClientSession& session);

// The lines logged while no debug window was open, into the one just made, after its banner.
void FlushWaitingLogLines();
void DropWaitingLogLines();

// The default seams with the real modal message box.
void InstallWindowSeams();

// Main window (frmICQMain); each does nothing while it is not open, but a failed login's box.
void ShowLoginOutcome(const std::string& text); // empty = success
void ShowConnectionState(std::int32_t state);
void SetContactIcon(const UserStatusRecord& record);
void SetAllContactsOffline();

// Received-message window (frmMessageRecv), opened when needed.
void ShowReceivedMessage(const MessageRecord& message);
// Main window: the peer's nodes bold while it has unread messages.
void ShowUnread(std::int32_t peer, int count);

// Debug window status bar: panel texts and the state picture (1 connected, 2 disconnected,
// 3 logging in).
// A notice, when there is one, stands in the state panel instead of the state.
void ShowTickPanels(const std::string& timerText, const std::string& keepAliveText,
                    int statePicture, const std::string& stateText,
                    const QString& notice = QString());

// Main window: a line about the connection over the own status, until it is empty again.
void ShowStatusNotice(const QString& text);
// A box saying what went wrong with the connection.
void ShowConnectionProblem(const QString& text);
